// Explorer's thumbnails of Pi and GRA files: the thumbnail provider's COM
// class (IThumbnailProvider, initialised with a stream), served by
// pitool-thumbnails.dll. Windows only.
#pragma once
#include <windows.h>

// The class factory of the provider for DllGetClassObject:
// CLASS_E_CLASSNOTAVAILABLE for another class id.
HRESULT thumbnail_provider_class_object(REFCLSID clsid, REFIID iid, void** object);
// For DllCanUnloadNow: S_OK when no object of the DLL lives and no lock
// is held, else S_FALSE.
HRESULT thumbnail_provider_can_unload();
