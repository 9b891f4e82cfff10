// The loader tests' common ground: a fresh machine, a lent buffer, Pi files
// written to disk and loaded, and the drawn pixels read back from the model.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "pc98/machine.h"
#include "piload/piload.h"
#include "support/pi_test_writer.h"

class LoadFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kViewerBuffer = 28672;

  void SetUp() override {
    pc98::reset();
    pc98::machine_hooks.port_log = nullptr;
    dos::dos_hooks.read_fault_countdown = 0;
    std::memset(buffer_, 0, sizeof buffer_);
  }
  void TearDown() override {
    pc98::machine_hooks.port_log = nullptr;
    dos::dos_hooks.read_fault_countdown = 0;
  }

  // The lent buffer, `misalign` bytes past a 16-byte boundary.
  uint8_t* buffer(unsigned misalign = 0) { return buffer_ + misalign; }
  LoaderWorkArea* work_area() { return reinterpret_cast<LoaderWorkArea*>(buffer_); }

  int16_t load(const std::vector<uint8_t>& file, int16_t x = -1, int16_t y = -1,
               uint16_t tone = 100, uint16_t flags = 0, uint16_t length = kViewerBuffer,
               unsigned misalign = 0) {
    const std::string path = pi_test::write_temp_file(file);
    return load_pi_to_vram(path.c_str(), buffer(misalign), length, x, y, tone, flags);
  }

  void record_ports() {
    log_.clear();
    pc98::machine_hooks.port_log = &log_;
  }

  // Colour number of a pixel, `line` counted from the top of `page`.
  static unsigned pixel(int page, int x, int line) {
    const auto& planes = pc98::machine.planes[page];
    const uint32_t offset = uint32_t(line) * 80 + uint32_t(x) / 8;
    const int bit = 7 - x % 8;
    unsigned colour = 0;
    for (int p = 0; p < 4; ++p) colour |= ((planes[p][offset] >> bit) & 1u) << p;
    return colour;
  }

  // Every plane byte of both pages set to `value`.
  static void fill_vram(uint8_t value) {
    std::memset(pc98::machine.planes, value, sizeof pc98::machine.planes);
  }

  // A width x height picture of colours made from the pixel index.
  static std::vector<uint8_t> pattern(int width, int height, unsigned seed = 1) {
    std::vector<uint8_t> pixels(size_t(width) * size_t(height));
    uint32_t state = seed * 2654435761u + 1;
    for (auto& p : pixels) {
      state = state * 1103515245u + 12345u;
      p = uint8_t((state >> 16) & 15);
    }
    return pixels;
  }

  static std::vector<uint8_t> picture_file(int width, int height,
                                           const std::vector<uint8_t>& pixels,
                                           pi_test::Header header = {}) {
    header.width = uint16_t(width);
    header.height = uint16_t(height);
    return pi_test::pi_file(header, pi_test::colour_code_body(width, height, pixels));
  }

  // True when the picture stands at (x, y) of page 0, line by line.
  static ::testing::AssertionResult drawn_at(int x, int y, int width, int height,
                                             const std::vector<uint8_t>& pixels) {
    for (int line = 0; line < height; ++line)
      for (int column = 0; column < width; ++column) {
        const unsigned want = pixels[size_t(line) * size_t(width) + size_t(column)];
        const unsigned got = pixel(0, x + column, y + line);
        if (got != want)
          return ::testing::AssertionFailure()
                 << "pixel " << column << "," << line << " is " << got << ", want " << want;
      }
    return ::testing::AssertionSuccess();
  }

  std::vector<pc98::PortEvent> log_;

 private:
  alignas(16) uint8_t buffer_[65536 + 16];
};
