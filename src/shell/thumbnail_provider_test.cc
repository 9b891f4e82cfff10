// pitool-thumbnails.dll as Explorer uses it: loaded by its file (or, with
// MEKTO_THUMBNAIL_REGISTERED=PATH, created through its registered class
// id, as an installed copy is, which must be the DLL at PATH), its
// provider given each file as a memory
// stream. The bitmap must be the pixels that pitool's own thumbnail code
// makes of the same bytes in this program, and a file that gives none
// must give a failed HRESULT and no bitmap: the samples, E004.PI and its
// companions, damaged copies of them and every fuzz corpus file.
// MEKTO_THUMBNAIL_OUT=DIR keeps the bitmaps of the samples and the real
// pictures as DIR/NAME.ppm, which scripts/windows.sh compares with the
// Linux `pitool thumbnail`'s PNG files.
#include <gtest/gtest.h>
#include <windows.h>
// clang-format off: objidl.h before the shell's headers that use it.
#include <objidl.h>
#include <propsys.h>
#include <shlwapi.h>
#include <thumbcache.h>
// clang-format on

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pitool/pi_files.h"
#include "pitool/thumbnail.h"
#include "support/corpus.h"

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The provider's class as the test reaches it: the DLL loaded by its path,
// or COM's object for the registered class id.
class Provider {
 public:
  Provider() {
    registered_ = std::getenv("MEKTO_THUMBNAIL_REGISTERED") != nullptr;
    if (!registered_) {
      module_ = LoadLibraryA(MEKTO_THUMBNAIL_DLL);
      if (module_ == nullptr) return;
      get_class_object_ = reinterpret_cast<decltype(get_class_object_)>(
          reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
      can_unload_ = reinterpret_cast<decltype(can_unload_)>(
          reinterpret_cast<void*>(GetProcAddress(module_, "DllCanUnloadNow")));
    }
    CLSIDFromString(class_id_text().c_str(), &class_id_);
  }
  ~Provider() {
    if (module_ != nullptr) FreeLibrary(module_);
  }
  bool ready() const { return registered_ || (get_class_object_ && can_unload_); }
  bool registered() const { return registered_; }

  static std::wstring class_id_text() {
    std::wstring text;
    for (const char* c = kThumbnailProviderClsid; *c; ++c) text += wchar_t(*c);
    return text;
  }

  // The registered DLL, loaded as COM loads it.
  bool load_from_user_classes() {
    if (module_ != nullptr) return get_class_object_ != nullptr;
    const std::wstring server =
        L"Software\\Classes\\CLSID\\" + class_id_text() + L"\\InprocServer32";
    wchar_t path[MAX_PATH], threading[64];
    DWORD size = sizeof(path), threading_size = sizeof(threading);
    if (RegGetValueW(HKEY_CURRENT_USER, server.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, path,
                     &size) != ERROR_SUCCESS ||
        RegGetValueW(HKEY_CURRENT_USER, server.c_str(), L"ThreadingModel", RRF_RT_REG_SZ, nullptr,
                     threading, &threading_size) != ERROR_SUCCESS ||
        lstrcmpiW(threading, L"Apartment") != 0)
      return false;
    module_ = LoadLibraryW(path);
    if (module_ == nullptr) return false;
    get_class_object_ = reinterpret_cast<decltype(get_class_object_)>(
        reinterpret_cast<void*>(GetProcAddress(module_, "DllGetClassObject")));
    return get_class_object_ != nullptr;
  }

  HRESULT class_object(REFCLSID clsid, IClassFactory** factory) {
    return get_class_object_(clsid, __uuidof(IClassFactory), reinterpret_cast<void**>(factory));
  }
  HRESULT can_unload() { return can_unload_(); }

  // A new provider. A registered one through COM, which finds the class
  // in the user's classes on Windows; Wine's COM reads the machine's alone
  // (Wine 8), and there the class is found in the user's classes as
  // Windows' COM finds it: its in-process server, apartment-threaded.
  HRESULT create(IThumbnailProvider** provider) {
    *provider = nullptr;
    if (registered_) {
      const HRESULT result =
          CoCreateInstance(class_id_, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IThumbnailProvider),
                           reinterpret_cast<void**>(provider));
      if (result != REGDB_E_CLASSNOTREG) return result;
      if (!load_from_user_classes()) return result;
    }
    IClassFactory* factory = nullptr;
    HRESULT result = class_object(class_id_, &factory);
    if (FAILED(result)) return result;
    result = factory->CreateInstance(nullptr, __uuidof(IThumbnailProvider),
                                     reinterpret_cast<void**>(provider));
    factory->Release();
    return result;
  }

 private:
  bool registered_ = false;
  HMODULE module_ = nullptr;
  CLSID class_id_{};
  HRESULT(WINAPI* get_class_object_)(REFCLSID, REFIID, void**) = nullptr;
  HRESULT(WINAPI* can_unload_)() = nullptr;
};

// What the provider gave for one file.
struct Given {
  HRESULT result = E_FAIL;
  bool bitmap = false;
  WTS_ALPHATYPE alpha = WTSAT_UNKNOWN;
  bool top_down_32 = false;
  Thumbnail pixels;  // the bitmap's, as RGB
};

Given thumbnail_from(Provider* dll, const std::vector<uint8_t>& bytes, UINT size) {
  Given given;
  IThumbnailProvider* provider = nullptr;
  given.result = dll->create(&provider);
  if (FAILED(given.result)) return given;
  IInitializeWithStream* init = nullptr;
  given.result =
      provider->QueryInterface(__uuidof(IInitializeWithStream), reinterpret_cast<void**>(&init));
  IStream* stream = SHCreateMemStream(bytes.empty() ? nullptr : bytes.data(), UINT(bytes.size()));
  if (SUCCEEDED(given.result) && stream != nullptr) {
    given.result = init->Initialize(stream, STGM_READ);
    stream->Release();
    if (SUCCEEDED(given.result)) {
      HBITMAP bitmap = nullptr;
      given.result = provider->GetThumbnail(size, &bitmap, &given.alpha);
      if (bitmap != nullptr) {
        given.bitmap = true;
        DIBSECTION section{};
        if (GetObject(bitmap, sizeof(section), &section) == sizeof(section) &&
            section.dsBm.bmBitsPixel == 32 && section.dsBm.bmBits != nullptr) {
          // Read from the top of its memory: a bottom-up DIB's lines come
          // out the other way round and do not match.
          given.top_down_32 = true;
          const int width = section.dsBm.bmWidth, height = section.dsBm.bmHeight;
          given.pixels.width = width;
          given.pixels.height = height;
          const uint8_t* bits = static_cast<const uint8_t*>(section.dsBm.bmBits);
          for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
              const uint8_t* pixel = bits + size_t(y) * section.dsBm.bmWidthBytes + size_t(x) * 4;
              given.pixels.rgb.insert(given.pixels.rgb.end(), {pixel[2], pixel[1], pixel[0]});
              if (pixel[3] != 0xFF) given.top_down_32 = false;
            }
        }
        DeleteObject(bitmap);
      }
    }
  } else if (SUCCEEDED(given.result)) {
    given.result = E_OUTOFMEMORY;
  }
  if (init != nullptr) init->Release();
  provider->Release();
  return given;
}

// pitool's thumbnail of the bytes, told by their content as the DLL tells
// them; false when it makes none.
bool expected_thumbnail(std::vector<uint8_t> bytes, int size, Thumbnail* thumbnail) {
  bool from_gra = false;
  std::string error;
  DataEnd data_end;
  return pi_bytes_by_content(&bytes, &from_gra, &error) &&
         thumbnail_of_pi_file(bytes, std::min(size, kLargestThumbnailSize), thumbnail, &data_end,
                              &error);
}

// The provider's answer for the bytes against pitool's; "" when they agree.
std::string check_file(Provider* dll, const std::vector<uint8_t>& bytes, UINT size) {
  Thumbnail want;
  const bool made = expected_thumbnail(bytes, int(size), &want);
  const Given given = thumbnail_from(dll, bytes, size);
  char line[200];
  if (!made) {
    if (SUCCEEDED(given.result) || given.bitmap) {
      std::snprintf(line, sizeof(line), "gave a bitmap (0x%08lx) where pitool makes none",
                    long(given.result));
      return line;
    }
    return "";
  }
  if (given.result != S_OK || !given.bitmap) {
    std::snprintf(line, sizeof(line), "failed (0x%08lx) where pitool makes a %d x %d thumbnail",
                  long(given.result), want.width, want.height);
    return line;
  }
  if (!given.top_down_32 || given.alpha != WTSAT_RGB) return "not an opaque 32-bit top-down DIB";
  if (given.pixels.width != want.width || given.pixels.height != want.height) {
    std::snprintf(line, sizeof(line), "%d x %d where pitool makes %d x %d", given.pixels.width,
                  given.pixels.height, want.width, want.height);
    return line;
  }
  if (given.pixels.rgb != want.rgb) return "other pixels than pitool's";
  return "";
}

std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// The samples and, when they are there, the real pictures.
std::vector<fs::path> pictures() {
  std::vector<fs::path> files;
  for (const fs::path& file : files_in(fs::path(MEKTO_SOURCE_DIR) / "samples"))
    if (file.extension() == ".GRA") files.push_back(file);
  if (MEKTO_HAVE_CORPUS)
    for (const fs::path& file : files_in(MEKTO_CORPUS_DIR)) files.push_back(file);
  return files;
}

class ThumbnailProviderTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(dll_.ready()) << "cannot load " MEKTO_THUMBNAIL_DLL;
  }
  void TearDown() override { CoUninitialize(); }
  Provider dll_;
};

TEST_F(ThumbnailProviderTest, PicturesGivePitoolsPixels) {
  const char* out = std::getenv("MEKTO_THUMBNAIL_OUT");
  const std::vector<fs::path> files = pictures();
  ASSERT_FALSE(files.empty());
  for (const fs::path& file : files) {
    const std::vector<uint8_t> bytes = file_bytes(file);
    // Explorer's sizes, the smallest, and one larger than most pictures.
    for (UINT size : {256u, 1u, 96u, 1024u, 5000u})
      EXPECT_EQ(check_file(&dll_, bytes, size), "") << file << " at " << size;
    if (out == nullptr) continue;
    const Given given = thumbnail_from(&dll_, bytes, 256);
    if (given.result != S_OK) continue;
    const fs::path ppm = fs::path(out) / (file.filename().string() + ".ppm");
    std::ofstream write(ppm, std::ios::binary);
    write << "P6\n" << given.pixels.width << ' ' << given.pixels.height << "\n255\n";
    write.write(reinterpret_cast<const char*>(given.pixels.rgb.data()),
                std::streamsize(given.pixels.rgb.size()));
    EXPECT_TRUE(write.good()) << ppm;
  }
}

// Cut short, their bytes spoiled, and what is no picture at all: a
// damaged file's picture as far as its data goes, or a failure, never
// anything else.
TEST_F(ThumbnailProviderTest, DamagedFilesGivePitoolsAnswer) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> cases = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"a Pi signature alone", {'P', 'i'}},
      {"a GRA mark alone", {0x1A, 0x00, 0x00, 0x00, 0x00, 0x04}},
  };
  for (const fs::path& file : pictures()) {
    const std::vector<uint8_t> bytes = file_bytes(file);
    const std::string name = file.filename().string();
    for (size_t keep : {size_t(0x40), size_t(0x80), bytes.size() / 3, bytes.size() * 2 / 3})
      if (keep < bytes.size())
        cases.push_back({name + " cut at " + std::to_string(keep),
                         std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(keep))});
    std::vector<uint8_t> spoiled = bytes;
    for (size_t i = 0x60; i < spoiled.size(); i += 97) spoiled[i] ^= 0xA5;
    cases.push_back({name + " spoiled", spoiled});
  }
  for (const auto& [what, bytes] : cases) EXPECT_EQ(check_file(&dll_, bytes, 256), "") << what;
}

TEST_F(ThumbnailProviderTest, FuzzCorporaGivePitoolsAnswer) {
  int files = 0;
  for (const char* set : {"corpus", "regressions"}) {
    std::error_code error;
    for (const auto& entry :
         fs::directory_iterator(fs::path(MEKTO_SOURCE_DIR) / "fuzz" / set, error)) {
      if (!entry.is_directory()) continue;
      for (const fs::path& file : files_in(entry.path())) {
        EXPECT_EQ(check_file(&dll_, file_bytes(file), 256), "") << file;
        ++files;
      }
    }
  }
  EXPECT_GT(files, 0);
}

// A stream that is endless zeros, or that says it is larger than any
// picture file: refused, the endless one once it has given more.
class LargeStream final : public IStream {
 public:
  explicit LargeStream(bool says_its_size) : says_its_size_(says_its_size) {}
  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IStream) ||
        iid == __uuidof(ISequentialStream)) {
      *object = static_cast<IStream*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  STDMETHODIMP_(ULONG) Release() override { return --references_; }
  STDMETHODIMP Read(void* into, ULONG count, ULONG* got) override {
    std::fill_n(static_cast<uint8_t*>(into), count, uint8_t(0));
    given += count;
    if (got) *got = count;
    return S_OK;
  }
  STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  STDMETHODIMP SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override {
    return E_NOTIMPL;
  }
  STDMETHODIMP Commit(DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Revert() override { return E_NOTIMPL; }
  STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP Stat(STATSTG* status, DWORD) override {
    if (!says_its_size_) return E_NOTIMPL;
    *status = STATSTG{};
    status->type = STGTY_STREAM;
    status->cbSize.QuadPart = kMaxPictureFileBytes + 1;
    return S_OK;
  }
  STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }
  uint64_t given = 0;

 private:
  bool says_its_size_;
  ULONG references_ = 1;
};

TEST_F(ThumbnailProviderTest, StreamsLargerThanAnyPictureAreRefused) {
  for (bool says_its_size : {true, false}) {
    LargeStream stream(says_its_size);
    IThumbnailProvider* provider = nullptr;
    ASSERT_EQ(dll_.create(&provider), S_OK);
    IInitializeWithStream* init = nullptr;
    ASSERT_EQ(
        provider->QueryInterface(__uuidof(IInitializeWithStream), reinterpret_cast<void**>(&init)),
        S_OK);
    ASSERT_EQ(init->Initialize(&stream, STGM_READ), S_OK);
    HBITMAP bitmap = nullptr;
    WTS_ALPHATYPE alpha;
    EXPECT_EQ(provider->GetThumbnail(256, &bitmap, &alpha),
              HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE))
        << says_its_size;
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_LE(stream.given, kMaxPictureFileBytes + (uint64_t(1) << 20)) << says_its_size;
    init->Release();
    provider->Release();
  }
}

TEST_F(ThumbnailProviderTest, RegisteredClassIsTheInstalledDll) {
  const char* installed = std::getenv("MEKTO_THUMBNAIL_REGISTERED");
  if (installed == nullptr) GTEST_SKIP() << "the DLL loaded by its file";
  IThumbnailProvider* provider = nullptr;
  ASSERT_EQ(dll_.create(&provider), S_OK);
  const HMODULE module = GetModuleHandleA(kThumbnailProviderDll);
  ASSERT_NE(module, nullptr);
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, MAX_PATH);
  EXPECT_EQ(lstrcmpiA(std::string(path, length).c_str(), installed), 0) << path;
  provider->Release();
}

// What COM's rules ask of the DLL: its class alone, one stream per
// provider, no thumbnail before it, and unloadable once all is released.
TEST_F(ThumbnailProviderTest, KeepsComsRules) {
  if (dll_.registered()) GTEST_SKIP() << "the DLL's own exports, loaded by its file";
  IClassFactory* factory = nullptr;
  EXPECT_EQ(dll_.class_object(__uuidof(IThumbnailProvider), &factory), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(factory, nullptr);

  IThumbnailProvider* provider = nullptr;
  ASSERT_EQ(dll_.create(&provider), S_OK);
  EXPECT_EQ(dll_.can_unload(), S_FALSE);
  HBITMAP bitmap = nullptr;
  WTS_ALPHATYPE alpha;
  EXPECT_EQ(provider->GetThumbnail(256, &bitmap, &alpha), E_UNEXPECTED);
  IInitializeWithStream* init = nullptr;
  ASSERT_EQ(
      provider->QueryInterface(__uuidof(IInitializeWithStream), reinterpret_cast<void**>(&init)),
      S_OK);
  const std::vector<uint8_t> bytes = file_bytes(fs::path(MEKTO_SOURCE_DIR) / "samples/SUNSET.GRA");
  IStream* stream = SHCreateMemStream(bytes.data(), UINT(bytes.size()));
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(init->Initialize(stream, STGM_READ), S_OK);
  EXPECT_EQ(init->Initialize(stream, STGM_READ), HRESULT_FROM_WIN32(ERROR_ALREADY_INITIALIZED));
  EXPECT_EQ(provider->GetThumbnail(0, &bitmap, &alpha), E_INVALIDARG);
  EXPECT_EQ(provider->GetThumbnail(256, nullptr, &alpha), E_POINTER);
  stream->Release();
  init->Release();
  provider->Release();
  EXPECT_EQ(dll_.can_unload(), S_OK);
}

}  // namespace
