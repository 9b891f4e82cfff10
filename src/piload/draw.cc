// Line output: four decoded lines at a time from the line ring into the
// four graphic VRAM planes, whole bytes stored straight, the partial bytes
// at the ends of a line and transparent pixels through the GRCG's masked
// write so that no bit outside the picture changes.
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "decoder.h"
#include "pc98/vram.h"

namespace {

constexpr int16_t kPageBytes = 32000;

struct PlaneBytes {
  uint8_t blue, red, green, intensity;
};

// Eight pixel bytes (colour in the high four bits) into the four plane
// bytes, the first pixel in bit 7: each colour bit is masked to bit 0 of
// its byte and the multiply gathers the eight bits into the top byte.
inline PlaneBytes gather_eight(const uint8_t* pixels) {
  constexpr uint64_t kLowBits = 0x0101010101010101;
  constexpr uint64_t kGather = 0x8040201008040201;
  uint64_t x;
  std::memcpy(&x, pixels, 8);
  return PlaneBytes{uint8_t((((x >> 4) & kLowBits) * kGather) >> 56),
                    uint8_t((((x >> 5) & kLowBits) * kGather) >> 56),
                    uint8_t((((x >> 6) & kLowBits) * kGather) >> 56),
                    uint8_t((((x >> 7) & kLowBits) * kGather) >> 56)};
}

// Two bytes of each plane, the first byte in the low half: as they stand
// in the plane when stored as a little-endian word.
struct PlaneWords {
  uint16_t blue, red, green, intensity;
};

// Sixteen pixels into two bytes of each plane at once.
inline PlaneWords gather_sixteen(const uint8_t* pixels) {
#if defined(__SSE2__)
  // With the pixels of each half in reverse order, the top bit of every byte
  // (colour bit 3) is gathered by one movemask, and each doubling brings the
  // next colour bit up.
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels));
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);   // words 3 2 1 0
  v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));  // bytes in each word
  const unsigned intensity = unsigned(_mm_movemask_epi8(v));
  v = _mm_add_epi8(v, v);
  const unsigned green = unsigned(_mm_movemask_epi8(v));
  v = _mm_add_epi8(v, v);
  const unsigned red = unsigned(_mm_movemask_epi8(v));
  v = _mm_add_epi8(v, v);
  const unsigned blue = unsigned(_mm_movemask_epi8(v));
  return PlaneWords{uint16_t(blue), uint16_t(red), uint16_t(green), uint16_t(intensity)};
#else
  const PlaneBytes p = gather_eight(pixels), q = gather_eight(pixels + 8);
  return PlaneWords{uint16_t(p.blue | q.blue << 8), uint16_t(p.red | q.red << 8),
                    uint16_t(p.green | q.green << 8), uint16_t(p.intensity | q.intensity << 8)};
#endif
}

inline void store_word(uint8_t* at, uint16_t value) { std::memcpy(at, &value, 2); }

// The four planes of the drawing page from `offset` on.
struct PlaneRows {
  uint8_t *blue, *red, *green, *intensity;
};
inline PlaneRows drawing_rows(uint32_t offset) {
  auto& page = pc98::machine.planes[pc98::machine.drawing_page];
  return PlaneRows{page[pc98::PlaneBlue] + offset, page[pc98::PlaneRed] + offset,
                   page[pc98::PlaneGreen] + offset, page[pc98::PlaneIntensity] + offset};
}

// The whole bytes of a line that lies within the plane, GRCG off: straight
// into the four planes of the drawing page, the change counted once. The
// first `done` bytes have been stored already.
inline void store_whole_bytes_from(const uint8_t* pixels, uint32_t offset, unsigned whole,
                                   unsigned done) {
  const auto [blue, red, green, intensity] = drawing_rows(offset);
  unsigned i = done;
  pixels += 8 * done;
  for (; i + 2 <= whole; i += 2, pixels += 16) {
    const PlaneWords w = gather_sixteen(pixels);
    store_word(blue + i, w.blue);
    store_word(red + i, w.red);
    store_word(green + i, w.green);
    store_word(intensity + i, w.intensity);
  }
  if (i < whole) {
    const PlaneBytes p = gather_eight(pixels);
    blue[i] = p.blue;
    red[i] = p.red;
    green[i] = p.green;
    intensity[i] = p.intensity;
  }
  if (whole != 0) ++pc98::machine.changes;
}

void store_whole_bytes_plain(const uint8_t* pixels, uint32_t offset, unsigned whole) {
  store_whole_bytes_from(pixels, offset, whole, 0);
}

#if defined(__x86_64__) && defined(__GNUC__)
// Thirty-two pixels into four bytes of each plane at once, as gather_sixteen
// does for sixteen; the rest of the line as without AVX2.
__attribute__((target("avx2"))) void store_whole_bytes_avx2(const uint8_t* pixels, uint32_t offset,
                                                            unsigned whole) {
  const auto [blue, red, green, intensity] = drawing_rows(offset);
  // Each group of eight pixels in reverse order, so that the first lands in bit 7.
  const __m256i reverse = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7,
                                           6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
  unsigned i = 0;
  for (; i + 4 <= whole; i += 4, pixels += 32) {
    __m256i v =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixels)), reverse);
    const uint32_t intensity_bits = uint32_t(_mm256_movemask_epi8(v));
    v = _mm256_add_epi8(v, v);
    const uint32_t green_bits = uint32_t(_mm256_movemask_epi8(v));
    v = _mm256_add_epi8(v, v);
    const uint32_t red_bits = uint32_t(_mm256_movemask_epi8(v));
    v = _mm256_add_epi8(v, v);
    const uint32_t blue_bits = uint32_t(_mm256_movemask_epi8(v));
    std::memcpy(blue + i, &blue_bits, 4);
    std::memcpy(red + i, &red_bits, 4);
    std::memcpy(green + i, &green_bits, 4);
    std::memcpy(intensity + i, &intensity_bits, 4);
  }
  store_whole_bytes_from(pixels - 8 * i, offset, whole, i);
}
#endif

using StoreWholeBytes = void (*)(const uint8_t*, uint32_t, unsigned);

// The AVX2 line output when the processor has it, else the plain one.
StoreWholeBytes line_output() {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();  // this may run before the library has set up its processor data
  if (__builtin_cpu_supports("avx2")) return &store_whole_bytes_avx2;
#endif
  return &store_whole_bytes_plain;
}

// Chosen once, by what the processor has.
StoreWholeBytes store_whole_bytes = line_output();

// Fewer than eight pixels, each shifted in at bit 0, then moved up by `shift`.
inline PlaneBytes gather_some(const uint8_t* pixels, unsigned count, unsigned shift) {
  unsigned blue = 0, red = 0, green = 0, intensity = 0;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned colour = pixels[i] >> 4;
    blue = (blue << 1) | (colour & 1);
    red = (red << 1) | ((colour >> 1) & 1);
    green = (green << 1) | ((colour >> 2) & 1);
    intensity = (intensity << 1) | (colour >> 3);
  }
  return PlaneBytes{uint8_t(blue << shift), uint8_t(red << shift), uint8_t(green << shift),
                    uint8_t(intensity << shift)};
}

// Bits whose pixel differs from the transparent colour in some plane.
inline uint8_t differing(const PlaneBytes& p, uint8_t transparent) {
  auto plane = [transparent](uint8_t byte, int bit) {
    return uint8_t((transparent >> bit) & 1 ? ~byte : byte);
  };
  return uint8_t(plane(p.blue, 0) | plane(p.red, 1) | plane(p.green, 2) | plane(p.intensity, 3));
}

inline void load_tiles(const PlaneBytes& p) {
  pc98::grcg_set_tiles(p.blue, p.red, p.green, p.intensity);
}

// One byte of which only the bits in `mask` are the picture's.
inline void masked_byte(uint32_t offset, const PlaneBytes& p, uint8_t mask, bool transparent,
                        uint8_t transparent_colour) {
  if (transparent) mask &= differing(p, transparent_colour);
  pc98::grcg_set_mode(pc98::kGrcgReadModifyWrite);
  load_tiles(p);
  pc98::plane_store(pc98::PlaneBlue, offset, mask);
  pc98::grcg_set_mode(pc98::kGrcgOff);
}

void draw_line(const LoaderWorkArea* wa, const uint8_t* pixels) {
  const unsigned lead = wa->pos_x & 7;
  const unsigned width = wa->width;
  const unsigned trail = wa->line_span_pixels & 7;
  const bool transparent = (wa->flags & FlagTransparent) != 0;
  const uint8_t transparent_colour = wa->transparent_colour & 15;
  uint32_t offset = wa->vram_offset;

  if (lead != 0 && lead + width < 8) {
    // The whole line lies inside one byte, with bits of the screen on both sides.
    const unsigned shift = 8 - lead - width;
    masked_byte(offset, gather_some(pixels, width, shift), uint8_t(((1u << width) - 1) << shift),
                transparent, transparent_colour);
    return;
  }

  unsigned whole = width / 8;
  if (lead != 0) {
    const unsigned count = 8 - lead;
    masked_byte(offset, gather_some(pixels, count, 0), uint8_t((1u << count) - 1), transparent,
                transparent_colour);
    ++offset;
    pixels += count;
    whole = (width - count) / 8;
  }

  if (!transparent) {
    if (!(pc98::machine.grcg_mode & 0x80) && offset + whole <= pc98::kPlaneBytes) {
      (loader_hooks.plain_line_output ? store_whole_bytes_plain : store_whole_bytes)(pixels, offset,
                                                                                     whole);
      pixels += 8 * whole;
      offset += whole;
    } else {
      // A line that runs off the plane, or a GRCG left on by the caller: byte
      // by byte, as the hardware would take each store.
      for (unsigned i = 0; i < whole; ++i, pixels += 8, ++offset) {
        const PlaneBytes p = gather_eight(pixels);
        pc98::plane_store4(offset, p.blue, p.red, p.green, p.intensity);
      }
    }
  } else if (whole != 0) {
    for (unsigned i = 0; i < whole; ++i, pixels += 8, ++offset) {
      const PlaneBytes p = gather_eight(pixels);
      pc98::grcg_set_mode(pc98::kGrcgReadModifyWrite);
      load_tiles(p);
      pc98::plane_store(pc98::PlaneBlue, offset, differing(p, transparent_colour));
    }
    pc98::grcg_set_mode(pc98::kGrcgOff);
  }

  if (trail != 0) {
    masked_byte(offset, gather_some(pixels, trail, 8 - trail), uint8_t(0xFF << (8 - trail)),
                transparent, transparent_colour);
  }
}

}  // namespace

LoaderHooks loader_hooks;

bool avx2_line_output_available() { return store_whole_bytes != &store_whole_bytes_plain; }

bool draw_ring_lines(LoaderWorkArea* wa) {
  uint8_t* const base = work_area_bytes(wa);
  // Once per group of four lines: past the bottom of a page, drawing moves
  // on to the top of page 1.
  if (int16_t(wa->vram_offset) >= kPageBytes) {
    wa->vram_offset = uint16_t(wa->vram_offset - kPageBytes);
    wa->output_state |= 0x01;
    pc98::set_drawing_page(1);
  }
  const size_t width = wa->width;
  const uint8_t* row = base + wa->ring_restart;
  for (int i = 0; i < 4; ++i, row += width) {
    draw_line(wa, row);
    wa->vram_offset = uint16_t(wa->vram_offset + 80);
    if (--wa->lines_left == 0) return false;
  }
  return true;
}
