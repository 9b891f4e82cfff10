// PNG files through Windows' Imaging Component (windowscodecs.dll, reached
// through COM): its PNG encoder into a stream on memory, its decoder from
// the file's bytes in memory. COM is started once on each thread that
// asks, and a thread that the program's caller started in another mode
// (RPC_E_CHANGED_MODE) is used as it is.
#include "host/system_png.h"

#include <windows.h>
// The codec's class and interface identifiers, defined here rather than
// taken from a library.
#include <initguid.h>
#include <objbase.h>
#include <ocidl.h>
#include <wincodec.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace host::system_png {
namespace {

// COM on this thread for as long as it runs.
struct ComOnThread {
  // True when COM can be used on this thread, whoever started it.
  bool ready = false;
  bool started = false;  // by us: ended with the thread
  ComOnThread() {
    const HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // S_FALSE counts as success here: the thread already had COM in this mode, yet the call still
    // adds a count that needs its own CoUninitialize.
    started = SUCCEEDED(result);
    // RPC_E_CHANGED_MODE adds no count, so `started` stays false and the destructor leaves the
    // other starter's COM running.
    ready = started || result == RPC_E_CHANGED_MODE;
  }
  ~ComOnThread() {
    if (started) ::CoUninitialize();
  }
};

// The first call on a thread builds its ComOnThread; later ones there only read the answer, a
// failure included.
bool com_ready() {
  thread_local ComOnThread com;
  return com.ready;
}

// An interface pointer released at the end of its scope.
template <typename T>
struct Held {
  T* p = nullptr;
  Held() = default;
  // A copy would release the same reference a second time.
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
  // For calls that hand back a new interface. The pointer is overwritten without a release, so
  // pass it only while the holder is empty.
  T** out() { return &p; }
};

// The message with the code in eight hex digits: E_FAIL ends it with "(0x80004005)". snprintf cuts
// a longer text to 95 characters.
std::string reason(const char* what, HRESULT result) {
  char text[96];
  std::snprintf(text, sizeof text, "%s (0x%08lx)", what, static_cast<unsigned long>(result));
  return text;
}

// On false `*result` says why: E_FAIL when the thread has no COM, otherwise CoCreateInstance's own
// code. decode() puts it into its message.
bool make_factory(Held<IWICImagingFactory>* factory, HRESULT* result) {
  if (!com_ready()) {
    *result = E_FAIL;
    return false;
  }
  *result = ::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IWICImagingFactory, reinterpret_cast<void**>(factory->out()));
  return SUCCEEDED(*result);
}

// nullptr for a depth that PNG palettes do not have; encode_into turns that into E_INVALIDARG
// before it creates anything.
const GUID* indexed_format(int bits) {
  switch (bits) {
    case 1: return &GUID_WICPixelFormat1bppIndexed;
    case 2: return &GUID_WICPixelFormat2bppIndexed;
    case 4: return &GUID_WICPixelFormat4bppIndexed;
    case 8: return &GUID_WICPixelFormat8bppIndexed;
    default: return nullptr;
  }
}

// The frame's one encoder option: rows of indices unfiltered, as the
// libpng build writes them (filters gain nothing there).
HRESULT set_no_filter(IPropertyBag2* options) {
  PROPBAG2 option{};
  option.pstrName = const_cast<LPOLESTR>(L"FilterOption");
  // The option is typed: the filter goes in as a single unsigned byte (VT_UI1).
  VARIANT value{};
  value.vt = VT_UI1;
  value.bVal = WICPngFilterNone;
  return options->Write(1, &option, &value);
}

// The encoder's calls; the caller's stream holds the file when they succeed.
HRESULT encode_into(IWICImagingFactory* factory, IStream* stream, const Picture& picture) {
  // Every depth but 24 is taken as palette indices, and indexed_format then sorts out the ones
  // that do not exist.
  const bool indexed = picture.bits != 24;
  const GUID* wanted = indexed ? indexed_format(picture.bits) : &GUID_WICPixelFormat24bppBGR;
  if (!wanted) return E_INVALIDARG;
  Held<IWICBitmapEncoder> encoder;
  HRESULT result = factory->CreateEncoder(GUID_ContainerFormatPng, nullptr, encoder.out());
  if (SUCCEEDED(result)) result = encoder->Initialize(stream, WICBitmapEncoderNoCache);
  Held<IWICBitmapFrameEncode> frame;
  Held<IPropertyBag2> options;
  if (SUCCEEDED(result)) result = encoder->CreateNewFrame(frame.out(), options.out());
  // The options have to be written before the frame's Initialize, which takes them in.
  if (SUCCEEDED(result) && indexed && options.p) set_no_filter(options.p);  // a hint only
  if (SUCCEEDED(result)) result = frame->Initialize(options.p);
  if (SUCCEEDED(result)) result = frame->SetSize(UINT(picture.width), UINT(picture.height));
  // A copy, because SetPixelFormat writes the format it settled on back through the pointer; the
  // comparison below needs `wanted` unchanged.
  GUID format = *wanted;
  if (SUCCEEDED(result)) result = frame->SetPixelFormat(&format);
  // The codec may offer another format in its place: not ours to write.
  if (SUCCEEDED(result) && !IsEqualGUID(format, *wanted))
    result = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
  if (SUCCEEDED(result) && indexed) {
    Held<IWICPalette> palette;
    WICColor colours[256];
    // Each entry becomes 0xAARRGGBB, fully opaque: red 0x12, green 0x34, blue 0x56 give
    // 0xFF123456. encode() has checked that the size is 1 to 256, so the array holds them all.
    for (int i = 0; i < picture.palette_size; ++i)
      colours[i] = 0xFF000000u | WICColor(picture.palette[i][0]) << 16 |
                   WICColor(picture.palette[i][1]) << 8 | picture.palette[i][2];
    result = factory->CreatePalette(palette.out());
    if (SUCCEEDED(result)) result = palette->InitializeCustom(colours, UINT(picture.palette_size));
    // An indexed frame needs its palette before the first pixels are written.
    if (SUCCEEDED(result)) result = frame->SetPalette(palette.p);
  }
  if (SUCCEEDED(result)) {
    if (indexed) {
      // Indices are already in the codec's form, so all rows go in one call with the picture's own
      // stride. encode() has checked that the byte count fits 32 bits.
      result = frame->WritePixels(UINT(picture.height), UINT(picture.stride),
                                  UINT(picture.stride * size_t(picture.height)),
                                  const_cast<BYTE*>(picture.rows));
    } else {
      // The codec takes B, G, R: a band of rows at a time turned round.
      constexpr int kBand = 64;
      const size_t row_bytes = size_t(picture.width) * 3;
      std::vector<uint8_t> band(row_bytes * kBand);
      // A picture 400 rows high takes seven bands, six of 64 rows and one of 16. The rows in
      // `band` lie close together, whatever the picture's stride, and a failed write ends the
      // loop.
      for (int y = 0; SUCCEEDED(result) && y < picture.height; y += kBand) {
        const int rows = std::min(kBand, picture.height - y);
        for (int r = 0; r < rows; ++r) {
          const uint8_t* from = picture.rows + size_t(y + r) * picture.stride;
          uint8_t* to = &band[size_t(r) * row_bytes];
          // Red and blue change places and green stays: bytes 1, 2, 3 become 3, 2, 1.
          for (size_t x = 0; x < row_bytes; x += 3) {
            to[x] = from[x + 2];
            to[x + 1] = from[x + 1];
            to[x + 2] = from[x];
          }
        }
        result = frame->WritePixels(UINT(rows), UINT(row_bytes), UINT(row_bytes * size_t(rows)),
                                    band.data());
      }
    }
  }
  // The frame is committed before its encoder; the file in the stream is complete only after both.
  if (SUCCEEDED(result)) result = frame->Commit();
  if (SUCCEEDED(result)) result = encoder->Commit();
  return result;
}

// The bytes that the stream on memory holds.
bool stream_bytes(IStream* stream, std::vector<uint8_t>* out) {
  STATSTG about{};
  // This handle remains the stream's own, so it is unlocked after use but not freed here.
  HGLOBAL memory = nullptr;
  if (FAILED(stream->Stat(&about, STATFLAG_NONAME)) ||
      FAILED(::GetHGlobalFromStream(stream, &memory)))
    return false;
  // The length comes from the stream, since the memory block behind it may be larger than what was
  // written.
  const size_t size = size_t(about.cbSize.QuadPart);
  const void* bytes = ::GlobalLock(memory);
  if (!bytes) return false;
  out->assign(static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + size);
  ::GlobalUnlock(memory);
  return true;
}

// A pixel format that decode() passes on as the codec gives it, with the layout reported for it.
struct KnownLayout {
  const GUID* format;
  Layout layout;
  int bits;  // a pixel
};
// A format not listed here is converted to 32-bit BGRA by decode().
const KnownLayout kLayouts[] = {
    {&GUID_WICPixelFormatBlackWhite, Layout::kGrey1, 1},
    {&GUID_WICPixelFormat2bppGray, Layout::kGrey2, 2},
    {&GUID_WICPixelFormat4bppGray, Layout::kGrey4, 4},
    {&GUID_WICPixelFormat8bppGray, Layout::kGrey8, 8},
    {&GUID_WICPixelFormat16bppGray, Layout::kGrey16, 16},
    {&GUID_WICPixelFormat1bppIndexed, Layout::kIndexed1, 1},
    {&GUID_WICPixelFormat2bppIndexed, Layout::kIndexed2, 2},
    {&GUID_WICPixelFormat4bppIndexed, Layout::kIndexed4, 4},
    {&GUID_WICPixelFormat8bppIndexed, Layout::kIndexed8, 8},
    {&GUID_WICPixelFormat24bppBGR, Layout::kBgr8, 24},
    {&GUID_WICPixelFormat32bppBGRA, Layout::kBgra8, 32},
    {&GUID_WICPixelFormat48bppRGB, Layout::kRgb16, 48},
    {&GUID_WICPixelFormat64bppRGBA, Layout::kRgba16, 64},
};

bool is_indexed(Layout layout) {
  return layout == Layout::kIndexed1 || layout == Layout::kIndexed2 ||
         layout == Layout::kIndexed4 || layout == Layout::kIndexed8;
}

}  // namespace

// `out` holds the whole file on true and is empty on false.
bool encode(const Picture& picture, std::vector<uint8_t>* out) {
  out->clear();
  if (picture.width <= 0 || picture.height <= 0 || !picture.rows) return false;
  if (picture.bits != 24 &&
      (!picture.palette || picture.palette_size < 1 || picture.palette_size > 256))
    return false;
  // The codec counts bytes in 32 bits.
  if (picture.stride * size_t(picture.height) > 0xFFFFFFFFu) return false;
  Held<IWICImagingFactory> factory;
  HRESULT result;
  if (!make_factory(&factory, &result)) return false;
  Held<IStream> stream;
  // TRUE ties the memory to the stream: it is freed at the last release, after stream_bytes has
  // copied it out.
  if (FAILED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.out()))) return false;
  if (FAILED(encode_into(factory.p, stream.p, picture)) || !stream_bytes(stream.p, out)) {
    out->clear();
    return false;
  }
  return true;
}

// The codec's stream reads `bytes` in place, so they must stay valid throughout the call. The
// pixels are copied into `decoded` before the interfaces are released.
bool decode(const uint8_t* bytes, size_t size, Decoded* decoded, std::string* error) {
  *decoded = Decoded{};
  if (size > 0xFFFFFFFFu) {
    *error = "file too large";
    return false;
  }
  Held<IWICImagingFactory> factory;
  HRESULT result;
  if (!make_factory(&factory, &result)) {
    *error = reason("the system's image codec is not available", result);
    return false;
  }
  Held<IWICStream> stream;
  Held<IWICBitmapDecoder> decoder;
  Held<IWICBitmapFrameDecode> frame;
  result = factory->CreateStream(stream.out());
  if (SUCCEEDED(result))
    result = stream->InitializeFromMemory(const_cast<BYTE*>(bytes), DWORD(size));
  if (SUCCEEDED(result))
    result = factory->CreateDecoder(GUID_ContainerFormatPng, nullptr, decoder.out());
  if (SUCCEEDED(result)) result = decoder->Initialize(stream.p, WICDecodeMetadataCacheOnDemand);
  // A PNG has a single picture, frame 0.
  if (SUCCEEDED(result)) result = decoder->GetFrame(0, frame.out());
  UINT width = 0, height = 0;
  WICPixelFormatGUID format{};
  if (SUCCEEDED(result)) result = frame->GetSize(&width, &height);
  if (SUCCEEDED(result)) result = frame->GetPixelFormat(&format);
  if (FAILED(result)) {
    *error = reason("the system's codec cannot decode it", result);
    return false;
  }

  // Where the pixels are copied from: the frame itself, or the converter laid over it when the
  // format is not in kLayouts.
  IWICBitmapSource* source = frame.p;
  Held<IWICFormatConverter> converter;
  const KnownLayout* known = nullptr;
  for (const KnownLayout& candidate : kLayouts)
    if (IsEqualGUID(format, *candidate.format)) known = &candidate;
  static const KnownLayout kConverted = {&GUID_WICPixelFormat32bppBGRA, Layout::kBgra8, 32};
  if (!known) {
    result = factory->CreateFormatConverter(converter.out());
    if (SUCCEEDED(result))
      result = converter->Initialize(frame.p, GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom);
    if (FAILED(result)) {
      *error = reason("the system's codec cannot convert its pixels", result);
      return false;
    }
    source = converter.p;
    known = &kConverted;
  }
  decoded->width = int(width);
  decoded->height = int(height);
  decoded->layout = known->layout;
  // Bits rounded up to whole bytes, with no further padding: 10 pixels of 1 bit take (10 + 7) / 8
  // = 2 bytes, 3 pixels of 24 bits take 9.
  decoded->stride = (size_t(width) * size_t(known->bits) + 7) / 8;
  const size_t total = decoded->stride * size_t(height);
  if (total > 0xFFFFFFFFu) {
    *error = "picture too large";
    return false;
  }
  decoded->pixels.resize(total);
  // A null rectangle asks for the whole picture.
  result = source->CopyPixels(nullptr, UINT(decoded->stride), UINT(total), decoded->pixels.data());
  if (SUCCEEDED(result) && is_indexed(known->layout)) {
    Held<IWICPalette> palette;
    UINT count = 0;
    WICColor colours[256];
    result = factory->CreatePalette(palette.out());
    // The palette is read from the frame; indexed layouts come only from kLayouts, so no converter
    // stands between.
    if (SUCCEEDED(result)) result = frame->CopyPalette(palette.p);
    if (SUCCEEDED(result)) result = palette->GetColorCount(&count);
    // `count` goes in as the room in `colours`, at most 256, and comes back as the number of
    // entries written.
    if (SUCCEEDED(result)) result = palette->GetColors(std::min(count, 256u), colours, &count);
    if (SUCCEEDED(result)) decoded->palette.assign(colours, colours + count);
  }
  // Reached by a failed pixel copy or a failed palette: the half-filled result is dropped, so no
  // indices are left without their colours.
  if (FAILED(result)) {
    *decoded = Decoded{};
    *error = reason("the system's codec cannot decode it", result);
    return false;
  }
  return true;
}

}  // namespace host::system_png
