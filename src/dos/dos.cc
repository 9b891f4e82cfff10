// The small DOS and C library services: environment, heap, numbers.
#include "dos/dos.h"

#include <cstdint>
#include <cstdlib>

#include "host/process.h"

namespace dos {

DosHooks dos_hooks;

const char* get_environment(const char* name) { return std::getenv(name); }

void* heap_allocate(uint16_t size) {
  // A block of exactly the limit still passes; the default limit refuses none.
  if (int64_t(size) > dos_hooks.heap_limit) return nullptr;
  // A request for zero bytes takes one, so nullptr here can only mean that the allocation failed.
  return std::malloc(size ? size : 1);
}

void heap_release(void* block) { std::free(block); }

// Stops at the first byte that is no digit: " -12x" gives -12, "x" gives 0.
int32_t parse_decimal(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  // Unsigned, so that overflow wraps instead of being undefined: "4294967297" gives 1.
  uint32_t value = 0;
  while (*p >= '0' && *p <= '9') value = value * 10u + uint32_t(*p++ - '0');
  if (negative) value = 0u - value;
  return int32_t(value);
}

void init_host() { host::init(); }

void exit_when_memory_runs_out(void (*report)()) { host::exit_when_memory_runs_out(report); }

void exit_process(int code) { host::exit_process(code); }

}  // namespace dos
