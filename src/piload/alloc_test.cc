// A load allocates nothing: all its state lives in the lent work area.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pc98/machine.h"
#include "piload/piload.h"
#include "support/corpus.h"

namespace {
std::atomic<long> allocations{0};
}

void* operator new(size_t size) {
  ++allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

TEST(LoadAllocation, LoadsAllocateNothing) {
  SKIP_WITHOUT_CORPUS();
  alignas(16) static uint8_t buffer[28672];
  const std::string path = std::string(MEKTO_CORPUS_DIR) + "/E004.PI";
  pc98::reset();
  // The first load may set up the platform's own process-wide state.
  ASSERT_EQ(load_pi_to_vram(path.c_str(), buffer, sizeof buffer, 0, 0, 100, 0x000F), LoadOk);
  const long before = allocations.load();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(load_pi_to_vram(path.c_str(), buffer, sizeof buffer, 13, 5, 100, 0x005F), LoadOk);
  EXPECT_EQ(allocations.load() - before, 0);
}

}  // namespace
