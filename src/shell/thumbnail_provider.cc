// The thumbnail provider: Explorer gives it a file's stream and asks for
// a bitmap of at most cx pixels on its longer side. The file is told by
// its content (Pi, or GRA through the converter's header rewrite, as
// `pitool thumbnail` reads a file whose name says neither) and its pixels
// are `pitool thumbnail`'s. The provider runs inside Explorer (and every
// program with a file dialog): whatever the file holds, it returns an
// HRESULT, and no exception leaves it.
#include "shell/thumbnail_provider.h"

#include <windows.h>
// clang-format off: objidl.h before the shell's headers that use it.
#include <objidl.h>
#include <propsys.h>
#include <thumbcache.h>
// clang-format on

#include <atomic>
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "pitool/pi_files.h"
#include "pitool/thumbnail.h"

namespace {

// The objects and the class factory's locks that keep the DLL loaded.
std::atomic<long> module_references{0};

// A stream's whole content, at most kMaxPictureFileBytes: a larger one is
// refused as soon as it shows as one, by its size or by what it gives.
HRESULT read_stream(IStream* stream, std::vector<uint8_t>* bytes) {
  bytes->clear();
  STATSTG status{};
  if (SUCCEEDED(stream->Stat(&status, STATFLAG_NONAME))) {
    if (status.cbSize.QuadPart > kMaxPictureFileBytes)
      return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    bytes->reserve(size_t(status.cbSize.QuadPart));
  }
  constexpr ULONG kChunk = 1 << 20;
  for (;;) {
    const size_t have = bytes->size();
    if (have > kMaxPictureFileBytes) return HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
    bytes->resize(have + kChunk);
    ULONG got = 0;
    const HRESULT result = stream->Read(bytes->data() + have, kChunk, &got);
    if (FAILED(result)) return result;
    if (got > kChunk) return E_UNEXPECTED;
    bytes->resize(have + got);
    if (got == 0) return S_OK;
  }
}

// The thumbnail as a 32-bit top-down DIB section, blue, green, red and an
// opaque alpha in each pixel.
HRESULT make_bitmap(const Thumbnail& thumbnail, HBITMAP* bitmap) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = thumbnail.width;
  info.bmiHeader.biHeight = -thumbnail.height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP made = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (made == nullptr || bits == nullptr) {
    if (made != nullptr) DeleteObject(made);
    return E_OUTOFMEMORY;
  }
  uint8_t* out = static_cast<uint8_t*>(bits);
  const size_t pixels = size_t(thumbnail.width) * size_t(thumbnail.height);
  for (size_t i = 0; i < pixels; ++i) {
    out[i * 4 + 0] = thumbnail.rgb[i * 3 + 2];
    out[i * 4 + 1] = thumbnail.rgb[i * 3 + 1];
    out[i * 4 + 2] = thumbnail.rgb[i * 3 + 0];
    out[i * 4 + 3] = 0xFF;
  }
  GdiFlush();
  *bitmap = made;
  return S_OK;
}

class ThumbnailProvider final : public IThumbnailProvider, public IInitializeWithStream {
 public:
  ThumbnailProvider() { ++module_references; }
  ~ThumbnailProvider() {
    if (stream_ != nullptr) stream_->Release();
    --module_references;
  }
  ThumbnailProvider(const ThumbnailProvider&) = delete;
  ThumbnailProvider& operator=(const ThumbnailProvider&) = delete;

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IThumbnailProvider)) {
      *object = static_cast<IThumbnailProvider*>(this);
    } else if (iid == __uuidof(IInitializeWithStream)) {
      *object = static_cast<IInitializeWithStream*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++references_); }
  STDMETHODIMP_(ULONG) Release() override {
    const long left = --references_;
    if (left == 0) delete this;
    return ULONG(left);
  }

  // Explorer initialises a provider once; the stream is read when the
  // thumbnail is asked for.
  STDMETHODIMP Initialize(IStream* stream, DWORD mode) override {
    if (stream == nullptr) return E_INVALIDARG;
    if (stream_ != nullptr) return HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED);
    stream_ = stream;
    stream_->AddRef();
    return S_OK;
  }

  STDMETHODIMP GetThumbnail(UINT cx, HBITMAP* bitmap, WTS_ALPHATYPE* alpha) override {
    if (bitmap == nullptr) return E_POINTER;
    *bitmap = nullptr;
    if (alpha != nullptr) *alpha = WTSAT_UNKNOWN;
    if (stream_ == nullptr) return E_UNEXPECTED;
    if (cx == 0) return E_INVALIDARG;
    try {
      std::vector<uint8_t> bytes;
      HRESULT result = read_stream(stream_, &bytes);
      if (FAILED(result)) return result;
      bool from_gra = false;
      std::string error;
      if (!pi_bytes_by_content(&bytes, &from_gra, &error)) return E_FAIL;
      const int size = cx > UINT(kLargestThumbnailSize) ? kLargestThumbnailSize : int(cx);
      Thumbnail thumbnail;
      DataEnd data_end;
      if (!thumbnail_of_pi_file(bytes, size, &thumbnail, &data_end, &error)) return E_FAIL;
      result = make_bitmap(thumbnail, bitmap);
      if (FAILED(result)) return result;
      if (alpha != nullptr) *alpha = WTSAT_RGB;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }

 private:
  std::atomic<long> references_{1};
  IStream* stream_ = nullptr;
};

class ClassFactory final : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IClassFactory)) {
      *object = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // One factory for the DLL's life: its references are the module's.
  STDMETHODIMP_(ULONG) AddRef() override { return ULONG(++module_references); }
  STDMETHODIMP_(ULONG) Release() override { return ULONG(--module_references); }

  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    ThumbnailProvider* provider = new (std::nothrow) ThumbnailProvider();
    if (provider == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = provider->QueryInterface(iid, object);
    provider->Release();
    return result;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    if (lock) ++module_references;
    else --module_references;
    return S_OK;
  }
};

ClassFactory class_factory;

// The class id that pitool register writes, from its one spelling.
bool provider_class_id(CLSID* clsid) {
  wchar_t text[40];
  size_t i = 0;
  for (; kThumbnailProviderClsid[i] != '\0' && i + 1 < sizeof(text) / sizeof(text[0]); ++i)
    text[i] = wchar_t(kThumbnailProviderClsid[i]);
  text[i] = L'\0';
  return SUCCEEDED(CLSIDFromString(text, clsid));
}

}  // namespace

HRESULT thumbnail_provider_class_object(REFCLSID clsid, REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  CLSID ours;
  if (!provider_class_id(&ours) || clsid != ours) return CLASS_E_CLASSNOTAVAILABLE;
  return class_factory.QueryInterface(iid, object);
}

HRESULT thumbnail_provider_can_unload() { return module_references == 0 ? S_OK : S_FALSE; }
