// dos::copy: the kernel's copy and each way back to the buffer give the
// bytes that reads and writes through the buffer give.
#include <errno.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "host/os.h"
#include "support/dos_temp_dir.h"

namespace {

// The kernel's copy as a test makes it (host::os.copy_range): each call
// moves at most `limit` bytes (0: no limit); the nth following call (1 =
// the next one) fails with `fault_errno`; `copied` counts the bytes moved.
struct KernelCopy {
  uint32_t limit = 0;
  int fault_countdown = 0;
  int fault_errno = 0;
  uint64_t copied = 0;
};
KernelCopy kernel_copy;

int64_t watched_copy_range(host::File in, host::File out, size_t count) {
  if (kernel_copy.limit) count = std::min<size_t>(count, kernel_copy.limit);
  if (kernel_copy.fault_countdown > 0 && --kernel_copy.fault_countdown == 0)
    return -kernel_copy.fault_errno;
  const int64_t n = host::default_os.copy_range(in, out, count);
  if (n > 0) kernel_copy.copied += uint64_t(n);
  return n;
}

// A kernel copy watched from the start: `limit`, `fault_at`, `fault_errno` as in KernelCopy.
void watch_kernel_copy(uint32_t limit = 0, int fault_at = 0, int fault_errno = 0) {
  kernel_copy = KernelCopy{limit, fault_at, fault_errno, 0};
  host::os.copy_range = watched_copy_range;
}

// No kernel copy at all: the file system cannot.
void without_kernel_copy() { watch_kernel_copy(0, 1, ENOSYS); }

class FileCopyTest : public test_support::TempDir {
 protected:
  void SetUp() override {
    test_support::TempDir::SetUp();
    watch_kernel_copy();
  }
  void TearDown() override {
    dos::dos_hooks = dos::DosHooks{};
    host::os = host::default_os;
    test_support::TempDir::TearDown();
  }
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
// `between` runs after the header's read and the first `between_after`
// copies, before the next.
int16_t convert_like(
    const std::string& in, const std::string& out, uint16_t chunk, uint32_t per_copy,
    uint64_t* copied, const std::function<void()>& between = [] {}, int between_after = 0) {
  int16_t input = 0, output = 0;
  if (dos::open_read(in.c_str(), &input) != dos::kOk) return -1;
  if (dos::create(out.c_str(), &output) != dos::kOk) return -1;
  char block[64];
  uint16_t got = 0, written = 0;
  dos::read(input, block, sizeof block, &got);
  dos::write(output, "HEADER", 6, &written);
  std::vector<uint8_t> buffer(chunk);
  int16_t result = dos::kOk;
  *copied = 0;
  for (int copies = 0; result == dos::kOk && !dos::at_end(input); ++copies) {
    if (copies == between_after) between();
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
    uint32_t limit;  // bytes per kernel copy, 0: any
    int fault_at;    // the kernel copy that fails, 0: none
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
  // A host without a kernel copy (Windows: its copy_range is ENOSYS for
  // any files) moves every byte through the buffer.
  const bool host_copies = host::default_os.copy_range(host::kNoFile, host::kNoFile, 1) != -ENOSYS;
  // Bodies that end in the read-ahead, at a chunk's end, and far past both.
  for (size_t body : {size_t(0), size_t(100), size_t(4032), size_t(2048 * 8 - 64),
                      size_t(65536 - 64), size_t(65536 - 63), size_t(70000), size_t(300001)}) {
    const std::string input = numbered_bytes(64 + body);
    make_file("in.gra", input);
    for (const Case& c : cases) {
      for (uint32_t per_copy : {2048u, 16384u, 262144u}) {
        watch_kernel_copy(c.limit, c.fault_at, c.fault_errno);
        uint64_t copied = 0;
        EXPECT_EQ(convert_like(path("in.gra"), path("out.pi"), 2048, per_copy, &copied), dos::kOk)
            << c.what;
        EXPECT_EQ(copied, body) << c.what;
        EXPECT_TRUE(contents("out.pi") == "HEADER" + input.substr(64))
            << c.what << ", body of " << body << ", copies of " << per_copy;
        // Bodies within the read-ahead never reach the kernel.
        if (body > 65536) {
          EXPECT_EQ(kernel_copy.copied > 0, c.kernel_copies && host_copies)
              << c.what << ", body of " << body;
        }
      }
    }
  }
}

// A file that changes while it is copied is a failed read, whichever way
// the copy goes and wherever the change falls: grown or shrunk after its
// header was read (so that the body was read whole with the header, or is
// left for the kernel), cut below, at or above what the copy had moved,
// or written over at its own length. The copy ends in an error, never in
// a file that is neither the input as opened nor as it is now.
TEST_F(FileCopyTest, AFileThatChangesDuringTheCopyIsAFailedRead) {
  enum Change { kAppend, kCut, kOverwrite };
  struct Case {
    const char* what;
    size_t body;
    int after_copies;  // the copies of 16384 bytes made before the change
    Change change;
    int64_t amount;  // kAppend: bytes added; kCut: the file's new length
                     // less the bytes moved so far (64 + copied)
  };
  // After 6 copies the read-ahead (64 KB) is spent and the kernel, or the
  // buffer's second read, has moved the rest.
  const Case cases[] = {
      {"a small file grows", 1000, 0, kAppend, 5000},
      {"a small file grows past the buffer", 1000, 0, kAppend, 100000},
      {"a large file grows", 200000, 0, kAppend, 3000},
      {"a large file shrinks after the header", 200000, 0, kCut, 100000},
      {"a large file grows in the middle", 300000, 6, kAppend, 3000},
      {"cut below the bytes moved", 300000, 6, kCut, -30000},
      {"cut at the bytes moved", 300000, 6, kCut, 0},
      {"cut above the bytes moved", 300000, 6, kCut, 30000},
      {"cut to a tenth past half", 300000, 10, kCut, 30064 - (64 + 10 * 16384)},
      {"written over at its own length", 300000, 6, kOverwrite, 0},
  };
  for (const Case& c : cases) {
    for (bool kernel : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (kernel ? "" : ", through the buffer"));
      if (kernel) {
        watch_kernel_copy();
      } else {
        without_kernel_copy();
      }
      const std::string input = numbered_bytes(64 + c.body);
      make_file("in.gra", input);
      const std::string in_path = path("in.gra");
      uint64_t copied = 0;
      host::FileInfo before, after;
      const int16_t result = convert_like(
          in_path, path("out.pi"), 2048, 16384, &copied,
          [&] {
            host::os.path_info(in_path.c_str(), &before);
            if (c.change == kAppend) {
              std::ofstream(in_path, std::ios::binary | std::ios::app)
                  << std::string(size_t(c.amount), 'a');
            } else if (c.change == kCut) {
              std::error_code error;
              std::filesystem::resize_file(in_path, uintmax_t(int64_t(64 + copied) + c.amount),
                                           error);
              ASSERT_FALSE(error) << error.message();
            } else {
              std::fstream file(in_path, std::ios::binary | std::ios::in | std::ios::out);
              file.seekp(64 + 200000);
              file << "written over";
            }
            host::os.path_info(in_path.c_str(), &after);
          },
          c.after_copies);
      // A write over the same length shows only in the change time, which
      // a coarse clock may not have moved on.
      if (c.change == kOverwrite && before.change_ns == after.change_ns) continue;
      EXPECT_EQ(result, dos::kErrReadFault);
    }
  }
}

// A file whose length the copy met as it was at the open, unchanged, ends
// the copy well, the change time asked at the end included: also when the
// kernel's copies stop exactly at the end and when the body was read whole
// with the header.
TEST_F(FileCopyTest, AnUnchangedFileEndsTheCopyWell) {
  for (size_t body : {size_t(1000), size_t(65536 - 64), size_t(16384 * 8)}) {
    for (bool kernel : {true, false}) {
      SCOPED_TRACE(std::to_string(body) + (kernel ? "" : ", through the buffer"));
      if (kernel) {
        watch_kernel_copy();
      } else {
        without_kernel_copy();
      }
      const std::string input = numbered_bytes(64 + body);
      make_file("in.gra", input);
      uint64_t copied = 0;
      EXPECT_EQ(convert_like(path("in.gra"), path("out.pi"), 2048, 16384, &copied), dos::kOk);
      EXPECT_EQ(copied, body);
      EXPECT_TRUE(contents("out.pi") == "HEADER" + input.substr(64));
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
  EXPECT_EQ(convert_like(path("in.gra"), path("out.pi"), 2048, 16384, &copied), dos::kErrReadFault);
  EXPECT_EQ(copied, 2u * 2048u);  // the two chunks before it
}

TEST_F(FileCopyTest, MemoryAndInvalidHandles) {
  const std::string bytes = numbered_bytes(5000);
  int16_t input = 0, output = 0;
  ASSERT_EQ(dos::open_memory(reinterpret_cast<const uint8_t*>(bytes.data()), uint32_t(bytes.size()),
                             &input),
            dos::kOk);
  ASSERT_EQ(dos::create(path("out.pi").c_str(), &output), dos::kOk);
  uint8_t buffer[1000];
  uint32_t got = 0;
  EXPECT_EQ(dos::copy(input, output, buffer, sizeof buffer, 100000, &got), dos::kOk);
  EXPECT_EQ(got, bytes.size());
  EXPECT_EQ(kernel_copy.copied, 0u);
  // Into a read handle nothing is written.
  EXPECT_NE(dos::copy(output, input, buffer, sizeof buffer, 10, &got), dos::kOk);
  EXPECT_EQ(dos::copy(999, output, buffer, sizeof buffer, 10, &got), dos::kErrInvalidHandle);
  dos::close(input);
  dos::close(output);
  EXPECT_EQ(contents("out.pi"), bytes);
}

}  // namespace
