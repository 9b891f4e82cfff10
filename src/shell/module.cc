// pitool-thumbnails.dll's entry points (exports.def): Explorer loads the
// DLL for the class that `pitool register` names and asks it for the
// thumbnail provider.
#include <windows.h>

#include "shell/thumbnail_provider.h"

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return thumbnail_provider_class_object(clsid, iid, object);
}

STDAPI DllCanUnloadNow() { return thumbnail_provider_can_unload(); }
