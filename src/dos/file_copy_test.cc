// dos::copy: the kernel's copy and each way back to the buffer give the
// bytes that reads and writes through the buffer give.
#include <errno.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/dos_temp_dir.h"

namespace {

class FileCopyTest : public test_support::TempDir {
 protected:
  void TearDown() override { dos::dos_hooks = dos::DosHooks{}; }
};

// Bytes no stretch of which repeats another, so that a piece out of place
// shows.
std::string numbered_bytes(size_t count) {
  std::string bytes(count, '\0');
  uint32_t state = 12345;
  for (char& byte : bytes) {
    state = state * 1103515245u + 12345u;
    byte = char(state >> 16);
  }
  return bytes;
}

// As the conversion does it: a header block read and a new header written,
// then the rest in copies of `per_copy` bytes through a buffer of `chunk`.
// The copy result that ended the loop.
// `between` runs after the header's read, before the copy.
int16_t convert_like(const std::string& in, const std::string& out, uint16_t chunk,
                     uint32_t per_copy, uint64_t* copied,
                     const std::function<void()>& between = [] {}) {
  int16_t input = 0, output = 0;
  if (dos::open_read(in.c_str(), &input) != dos::kOk) return -1;
  if (dos::create(out.c_str(), &output) != dos::kOk) return -1;
  char block[64];
  uint16_t got = 0, written = 0;
  dos::read(input, block, sizeof block, &got);
  dos::write(output, "HEADER", 6, &written);
  between();
  std::vector<uint8_t> buffer(chunk);
  int16_t result = dos::kOk;
  *copied = 0;
  while (result == dos::kOk && !dos::at_end(input)) {
    uint32_t moved = 0;
    result = dos::copy(input, output, buffer.data(), chunk, per_copy, &moved);
    *copied += moved;
    if (result == dos::kOk && moved == 0) break;
  }
  dos::close(input);
  dos::close(output);
  return result;
}

TEST_F(FileCopyTest, EveryWayGivesTheBytesOfReadAndWrite) {
  struct Case {
    const char* what;
    uint32_t limit;      // bytes per kernel copy, 0: any
    int fault_at;        // the kernel copy that fails, 0: none
    int fault_errno;
    bool kernel_copies;  // whether the kernel moved any bytes
  };
  const Case cases[] = {
      {"the kernel copies", 0, 0, 0, true},
      {"another file system", 0, 1, EXDEV, false},
      {"no kernel support", 0, 1, ENOSYS, false},
      {"short kernel copies", 1000, 0, 0, true},
      {"a read error in the middle", 5000, 3, EIO, true},
  };
  // Bodies that end in the read-ahead, at a chunk's end, and far past both.
  for (size_t body : {size_t(0), size_t(100), size_t(4032), size_t(2048 * 8 - 64),
                      size_t(65536 - 64), size_t(65536 - 63), size_t(70000), size_t(300001)}) {
    const std::string input = numbered_bytes(64 + body);
    make_file("in.gra", input);
    for (const Case& c : cases) {
      for (uint32_t per_copy : {2048u, 16384u, 262144u}) {
        dos::dos_hooks = dos::DosHooks{};
        uint64_t kernel_bytes = 0;
        dos::dos_hooks.kernel_copied = &kernel_bytes;
        dos::dos_hooks.copy_range_limit = c.limit;
        dos::dos_hooks.copy_range_fault_countdown = c.fault_at;
        dos::dos_hooks.copy_range_errno = c.fault_errno;
        uint64_t copied = 0;
        EXPECT_EQ(convert_like(path("in.gra"), path("out.pi"), 2048, per_copy, &copied), dos::kOk)
            << c.what;
        EXPECT_EQ(copied, body) << c.what;
        EXPECT_TRUE(contents("out.pi") == "HEADER" + input.substr(64))
            << c.what << ", body of " << body << ", copies of " << per_copy;
        // Bodies within the read-ahead never reach the kernel.
        if (body > 65536) {
          EXPECT_EQ(kernel_bytes > 0, c.kernel_copies) << c.what << ", body of " << body;
        }
      }
    }
  }
}

// A file that grows or shrinks after its header was read is copied as it
// is at the end: the end test asks the file again, whether the body had
// been read whole with the header or is left for the kernel.
TEST_F(FileCopyTest, AFileThatChangesDuringTheCopyIsCopiedAsItEnds) {
  struct Case {
    const char* what;
    size_t body;
    size_t appended;    // bytes added after the header's read
    ssize_t truncated;  // the file's length afterwards, -1: as it is
  };
  const Case cases[] = {
      {"a small file grows", 1000, 5000, -1},
      {"a small file grows past the buffer", 1000, 100000, -1},
      {"a large file grows", 200000, 3000, -1},
      // (What the header's read had taken in before the file shrank stays.)
      {"a large file shrinks", 200000, 0, 64 + 100000},
  };
  for (const Case& c : cases) {
    for (bool kernel : {true, false}) {
      dos::dos_hooks = dos::DosHooks{};
      if (!kernel) {
        dos::dos_hooks.copy_range_fault_countdown = 1;
        dos::dos_hooks.copy_range_errno = ENOSYS;
      }
      const std::string input = numbered_bytes(64 + c.body + c.appended);
      make_file("in.gra", input.substr(0, 64 + c.body));
      const std::string in_path = path("in.gra");
      uint64_t copied = 0;
      EXPECT_EQ(convert_like(in_path, path("out.pi"), 2048, 16384, &copied,
                             [&] {
                               if (c.appended) {
                                 std::ofstream(in_path, std::ios::binary | std::ios::app)
                                     << input.substr(64 + c.body);
                               }
                               if (c.truncated >= 0) {
                                 ASSERT_EQ(::truncate(in_path.c_str(), c.truncated), 0);
                               }
                             }),
                dos::kOk)
          << c.what;
      const size_t end = c.truncated >= 0 ? size_t(c.truncated) : input.size();
      EXPECT_EQ(copied, end - 64) << c.what << (kernel ? "" : ", through the buffer");
      EXPECT_TRUE(contents("out.pi") == "HEADER" + input.substr(64, end - 64))
          << c.what << (kernel ? "" : ", through the buffer");
    }
  }
}

TEST_F(FileCopyTest, AReadFaultEndsTheCopyWithItsCode) {
  const std::string input = numbered_bytes(64 + 20000);
  make_file("in.gra", input);
  // The header's read is the first; the copy's third read fails.
  dos::dos_hooks.read_fault_countdown = 4;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  uint64_t copied = 0;
  EXPECT_EQ(convert_like(path("in.gra"), path("out.pi"), 2048, 16384, &copied),
            dos::kErrReadFault);
  EXPECT_EQ(copied, 2u * 2048u);  // the two chunks before it
}

TEST_F(FileCopyTest, MemoryAndInvalidHandles) {
  const std::string bytes = numbered_bytes(5000);
  int16_t input = 0, output = 0;
  ASSERT_EQ(dos::open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                             &input),
            dos::kOk);
  ASSERT_EQ(dos::create(path("out.pi").c_str(), &output), dos::kOk);
  uint64_t kernel_bytes = 0;
  dos::dos_hooks.kernel_copied = &kernel_bytes;
  uint8_t buffer[1000];
  uint32_t got = 0;
  EXPECT_EQ(dos::copy(input, output, buffer, sizeof buffer, 100000, &got), dos::kOk);
  EXPECT_EQ(got, bytes.size());
  EXPECT_EQ(kernel_bytes, 0u);
  // Into a read handle nothing is written.
  EXPECT_NE(dos::copy(output, input, buffer, sizeof buffer, 10, &got), dos::kOk);
  EXPECT_EQ(dos::copy(999, output, buffer, sizeof buffer, 10, &got), dos::kErrInvalidHandle);
  dos::close(input);
  dos::close(output);
  EXPECT_EQ(contents("out.pi"), bytes);
}

}  // namespace
