// What loads leave behind, one line per load, for comparing two builds of
// the loader: the result, then a digest of both VRAM pages, the palette
// registers, every port write in order, the comment bytes written, and the
// palette, tone and flags that the work area keeps for later tone changes.
//
//   piload_dump --fuzz FILE...   each file an input of the load fuzz target
//                                (12 bytes choosing the call, then the file)
//   piload_dump --pi FILE...     each file loaded at several placements,
//                                with and without a transparent colour
//   piload_dump --random COUNT SEED
//                                COUNT random files: random header fields,
//                                random or short coded data, random calls
//                                (work-area sizes, placements, failing reads)
//
// Lines read "NAME VARIANT result R digest D".
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/machine.h"
#include "piload/piload.h"

namespace {

std::string comment_bytes;
void keep_comment(const char* bytes, unsigned length) { comment_bytes.append(bytes, length); }

// Earlier revisions, which scripts/compare_loader.sh builds this program
// against too, had functions where the platform now has hooks records.
#if defined(PILOAD_DUMP_SEAM_FUNCTIONS)
void set_read_fault(int nth_read, int16_t code) { dos::inject_read_fault(nth_read, code); }
void catch_console_output() { console::capture_output(keep_comment); }
#else
void set_read_fault(int nth_read, int16_t code) {
  dos::dos_hooks.read_fault_countdown = nth_read;
  dos::dos_hooks.read_fault_code = code;
}
void catch_console_output() { console::console_hooks.output_sink = keep_comment; }
#endif
#if defined(PILOAD_DUMP_PORT_LOG_IN_MACHINE)
void log_ports(std::vector<pc98::PortEvent>* log) { pc98::machine.port_log = log; }
#else
void log_ports(std::vector<pc98::PortEvent>* log) { pc98::machine_hooks.port_log = log; }
#endif

struct Digest {
  uint64_t state = 1469598103934665603ull;  // FNV-1a
  void add(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) state = (state ^ p[i]) * 1099511628211ull;
  }
};

bool read_file(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes->insert(bytes->end(), chunk, chunk + got);
  const bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool write_file(const std::string& path, const uint8_t* data, size_t length) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  const bool ok = length == 0 || std::fwrite(data, 1, length, file) == length;
  return std::fclose(file) == 0 && ok;
}

struct Call {
  uint16_t buffer_length = 28672;
  unsigned short_of_boundary = 0;
  int16_t x = -1, y = -1;
  uint16_t tone = 100, flags = 0x000F;
  int failing_read = 0;
};

// One load on a fresh machine into a buffer of exactly the asked length.
void load_and_print(const char* name, const char* variant, const std::string& path,
                    const Call& call) {
  pc98::reset();
  std::vector<pc98::PortEvent> ports;
  log_ports(&ports);
  comment_bytes.clear();

  const size_t lead = (16 - call.short_of_boundary) & 15;
  std::vector<uint8_t> storage(lead + call.buffer_length + 32);
  uint8_t* aligned =
      storage.data() + ((16 - (reinterpret_cast<uintptr_t>(storage.data()) & 15)) & 15);
  uint8_t* buffer = aligned + lead;

  set_read_fault(call.failing_read, dos::kErrReadFault);
  const int16_t result = load_pi_to_vram(path.c_str(), buffer, call.buffer_length, call.x, call.y,
                                         call.tone, call.flags);
  set_read_fault(0, 0);
  log_ports(nullptr);

  Digest digest;
  digest.add(&result, sizeof result);
  digest.add(pc98::machine.planes, sizeof pc98::machine.planes);
  digest.add(pc98::machine.palette, sizeof pc98::machine.palette);
  for (const auto& event : ports) {
    const uint8_t record[4] = {uint8_t(event.kind), uint8_t(event.port), uint8_t(event.port >> 8),
                               event.value};
    digest.add(record, sizeof record);
  }
  digest.add(comment_bytes.data(), comment_bytes.size());
  const uint8_t state[3] = {pc98::machine.drawing_page, pc98::machine.grcg_mode,
                            uint8_t(pc98::machine.lines_200)};
  digest.add(state, sizeof state);
  if (result != LoadBufferTooSmall) {
    const auto* wa = reinterpret_cast<const LoaderWorkArea*>(aligned + 16 * (lead != 0));
    digest.add(wa->palette, sizeof wa->palette);
    digest.add(&wa->tone, 1);
    digest.add(&wa->flags, 1);
    digest.add(&wa->transparent_colour, 1);
    digest.add(wa->tone_table, sizeof wa->tone_table);
  }
  std::printf("%s %s result %d digest %016llx\n", name, variant, result,
              static_cast<unsigned long long>(digest.state));
}

uint16_t word(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

int dump_fuzz_input(const char* path, const std::string& scratch) {
  std::vector<uint8_t> data;
  if (!read_file(path, &data)) {
    std::fprintf(stderr, "piload_dump: cannot read %s\n", path);
    return 1;
  }
  if (data.size() < 12) return 0;  // the fuzz target passes these over
  Call call;
  call.buffer_length = word(data.data());
  call.short_of_boundary = data[2] & 15;
  call.x = int16_t(word(data.data() + 3));
  call.y = int16_t(word(data.data() + 5));
  call.tone = word(data.data() + 7);
  call.flags = word(data.data() + 9);
  call.failing_read = data[11];
  if (!write_file(scratch, data.data() + 12, data.size() - 12)) {
    std::fprintf(stderr, "piload_dump: cannot write %s\n", scratch.c_str());
    return 1;
  }
  load_and_print(path, "fuzz", scratch, call);
  return 0;
}

int dump_pi_file(const char* path) {
  struct Variant {
    const char* name;
    int16_t x, y;
    uint16_t flags;
  };
  // The viewer's call, odd placements (a leading and a trailing byte, past
  // the bottom into page 1), and transparent colours given and from the file.
  static const Variant variants[] = {
      {"viewer", -1, -1, 0x000F},     {"at13,2", 13, 2, 0x000F},
      {"at5,398", 5, 398, 0x000F},    {"transparent0", 3, 10, 0x004F},
      {"transparent9", 0, 0, 0x094F}, {"file-transparent", -1, -1, 0x0001},
  };
  for (const Variant& v : variants) {
    Call call;
    call.x = v.x;
    call.y = v.y;
    call.flags = v.flags;
    load_and_print(path, v.name, path, call);
  }
  return 0;
}

// A small generator of its own, so that every build makes the same files.
struct Random {
  uint64_t state;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return uint32_t(state >> 33);
  }
  uint32_t below(uint32_t n) { return next() % n; }
};

int dump_random(int count, uint64_t seed, const std::string& scratch) {
  Random random{seed * 2654435761u + 1};
  for (int n = 0; n < count; ++n) {
    std::vector<uint8_t> file = {'P', 'i'};
    const unsigned comment = random.below(4) == 0 ? random.below(300) : random.below(8);
    for (unsigned i = 0; i < comment; ++i) file.push_back(uint8_t('a' + random.below(26)));
    file.push_back(0x1A);
    file.push_back(0x00);
    const bool palette = random.below(3) != 0;
    file.push_back(palette ? 0x00 : 0x80);
    file.push_back(random.below(4) == 0 ? 2 : 1);
    file.push_back(1);
    file.push_back(4);
    for (char c : {'P', 'C', '9', '8'}) file.push_back(uint8_t(c));
    std::vector<uint8_t> records;
    if (random.below(3) == 0) {
      const uint16_t x = uint16_t(random.below(640)), y = uint16_t(random.below(420));
      records.insert(records.end(), {1, uint8_t(x >> 8), uint8_t(x), uint8_t(y >> 8), uint8_t(y)});
    }
    if (random.below(3) == 0)
      records.insert(records.end(), {2, 0, 0, 0, uint8_t(random.below(16))});
    file.push_back(uint8_t(records.size() >> 8));
    file.push_back(uint8_t(records.size()));
    file.insert(file.end(), records.begin(), records.end());
    // Widths from the narrowest to the widest, most of them small enough
    // for many lines.
    static const uint16_t kWidths[] = {3, 4, 5, 6, 7, 8, 9, 15, 16, 17, 31, 32, 33, 34, 63, 64, 65};
    uint16_t width;
    switch (random.below(4)) {
      case 0: width = kWidths[random.below(sizeof kWidths / sizeof kWidths[0])]; break;
      case 1: width = uint16_t(3 + random.below(1278)); break;
      default: width = uint16_t(3 + random.below(200)); break;
    }
    const uint32_t max_height = 300000 / width + 1;
    const uint16_t height = uint16_t(1 + random.below(max_height < 700 ? max_height : 700));
    file.insert(file.end(),
                {uint8_t(width >> 8), uint8_t(width), uint8_t(height >> 8), uint8_t(height)});
    if (palette)
      for (int i = 0; i < 48; ++i) file.push_back(uint8_t(random.next()));
    // Random bits are a valid stream of every kind of code; runs of equal
    // bytes give long copies and runs. Some files end early, so that the
    // loader goes on over the bytes that earlier reads left behind.
    const uint32_t data = random.below(4) == 0 ? random.below(64) : 1000 + random.below(120000);
    for (uint32_t i = 0; i < data;) {
      const uint32_t stretch = 1 + random.below(64);
      const bool same = random.below(5) == 0;
      const uint8_t fill = uint8_t(random.next());
      for (uint32_t k = 0; k < stretch && i < data; ++k, ++i)
        file.push_back(same ? fill : uint8_t(random.next()));
    }
    if (!write_file(scratch, file.data(), file.size())) {
      std::fprintf(stderr, "piload_dump: cannot write %s\n", scratch.c_str());
      return 1;
    }
    Call call;
    call.buffer_length =
        uint16_t(kWorkAreaMinimum + 16 + random.below(65535 - kWorkAreaMinimum - 16));
    if (random.below(2)) call.buffer_length = 28672;
    call.short_of_boundary = random.below(16);
    call.x = random.below(3) == 0 ? int16_t(random.below(640)) : -1;
    call.y = random.below(3) == 0 ? int16_t(random.below(420)) : -1;
    call.tone = uint16_t(random.below(256));
    call.flags = uint16_t(0x000D | (random.below(3) == 0 ? 0x0040 : 0) |
                          (random.below(3) == 0 ? 0x0010 : 0));
    call.flags |= uint16_t(random.below(4) == 0 ? 0xFF00 : random.below(16) << 8);
    call.failing_read = random.below(4) == 0 ? int(1 + random.below(6)) : 0;
    const std::string name = "random" + std::to_string(seed) + "-" + std::to_string(n);
    load_and_print(name.c_str(), "random", scratch, call);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool random = argc == 4 && std::strcmp(argv[1], "--random") == 0;
  if (!random &&
      (argc < 2 || (std::strcmp(argv[1], "--fuzz") != 0 && std::strcmp(argv[1], "--pi") != 0))) {
    std::fprintf(stderr,
                 "usage: piload_dump --fuzz FILE... | --pi FILE... | --random COUNT SEED\n");
    return 2;
  }
  console::init();
  console::set_mode(console::Mode::Sjis);
  catch_console_output();
  dos::use_literal_paths();
  const bool fuzz = std::strcmp(argv[1], "--fuzz") == 0;
  const char* tmp = std::getenv("TMPDIR");
  const std::string scratch =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/piload_dump_" + std::to_string(getpid()) + ".PI";
  if (random) {
    const int status =
        dump_random(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10), scratch);
    std::remove(scratch.c_str());
    return status;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i)
    status |= fuzz ? dump_fuzz_input(argv[i], scratch) : dump_pi_file(argv[i]);
  if (fuzz) std::remove(scratch.c_str());
  return status;
}
