/*
 * Runs the dos services against real files in a temporary directory and compares names, bytes and
 * DOS error codes with fixed expectations. Searches, open handles, marked names and `dos_hooks`
 * are state inside the dos namespace, not objects of a test, so a test closes the handles it
 * opened and puts back a hook that would change later calls. Memory handles, number parsing, the
 * heap limit and the environment need no files and use plain tests. Cases that depend on raw bytes
 * in file names are skipped where the host lacks them.
 */
#include "dos/dos.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/dos_temp_dir.h"
#include "support/test_system.h"

namespace {

namespace fs = std::filesystem;
using test_support::Feature;
using test_support::TempDir;

// One row of the wildcard table: a pattern, a name and whether the two must match.
struct MatchCase {
  const char* pattern;
  const char* name;
  bool matches;
};

// The last dot splits off the extension, so "*.GRA" takes X.TAR.GRA but "*.PI" refuses X.PI.BAK. A
// pattern without a dot asks for an empty extension, so "*" refuses A.GRA. At the end of a part
// "?" may stand for nothing, hence "A?.GRA" takes A.GRA; in "?A.GRA" it uses up the A and leaves
// the pattern's own A unmatched. Characters after "*" still count, which is why "*A.GRA" refuses
// BANANB.GRA.
TEST(WildcardMatch, FollowsDosRules) {
  const MatchCase cases[] = {
      {"*.GRA", "FOO.GRA", true},
      {"*.gra", "Foo.Gra", true},
      {"*.GRA", "FOO.PI", false},
      {"*.GRA", "FOO", false},
      {"*.*", "README", true},
      {"*.*", "A.B", true},
      {"*", "README", true},
      {"*", "A.GRA", false},
      {"FOO", "foo", true},
      {"FOO.", "FOO", true},
      {"A?.GRA", "A.GRA", true},
      {"A?.GRA", "AB.GRA", true},
      {"A?.GRA", "ABC.GRA", false},
      {"?A.GRA", "A.GRA", false},
      {"*.GR?", "X.GR", true},
      {"*.G?A", "X.GA", false},
      {"RURA*.GRA", "RURA01.GRA", true},
      {"RURA*.GRA", "RUR.GRA", false},
      {"*.PI", "X.PI.BAK", false},
      {"*.GRA", "X.TAR.GRA", true},
      {"*A.GRA", "BANANA.GRA", true},
      {"*A.GRA", "BANANB.GRA", false},
      {"", "X", false},
      {"*.*", "", false},
  };
  for (const MatchCase& c : cases)
    EXPECT_EQ(dos::wildcard_match(c.pattern, c.name), c.matches)
        << c.pattern << " against " << c.name;
}

using FindTest = TempDir;

TEST_F(FindTest, ListsMatchingRegularFilesInByteOrder) {
  // Made in an order that differs from the expected one, so that a search returning entries as
  // they were created does not pass.
  for (const char* name : {"b.gra", "A.GRA", "c.GRA", ".hidden.gra", "x.pi"}) make_file(name);
  ASSERT_TRUE(fs::create_directory(path("d.gra")));
  const std::vector<std::string> expected = {"A.GRA", "b.gra", "c.GRA"};
  EXPECT_EQ(find_all(dir_ + "/*.GRA"), expected);
  EXPECT_EQ(find_all(dir_ + "\\*.gra"), expected);
  // The four are the three .gra files and x.pi; the hidden file and the directory d.gra stay out
  // even though "*.*" fits their names.
  EXPECT_EQ(find_all(dir_ + "/*.*").size(), 4u);
}

// 0x5C is the second byte of Shift-JIS characters such as 表 (0x95 0x5C):
// in such names it is no separator. In UTF-8 paths it always is one.
TEST_F(FindTest, ShiftJisNamesKeepTheirByte5C) {
  if (const char* why = test_support::lacking(Feature::kByteNames)) GTEST_SKIP() << why;
  // A hex escape runs on over all hex digits that follow, so the character after \x5C must not be
  // one; here the dot ends it.
  const std::string sjis_name = "\x95\x5C.GRA";
  make_file(sjis_name, "abc");
  EXPECT_EQ(find_all(dir_ + "\\*.GRA"), std::vector<std::string>{sjis_name});
  int16_t handle;
  ASSERT_EQ(dos::open_read((dir_ + "\\" + sjis_name).c_str(), &handle), dos::kOk);
  dos::close(handle);
  ASSERT_EQ(dos::create((dir_ + "\\\x95\x5C.PI").c_str(), &handle), dos::kOk);
  dos::close(handle);
  // Had 0x5C been taken as a separator, create would have looked for a directory named by the
  // single byte 0x95.
  EXPECT_TRUE(exists("\x95\x5C.PI"));

  ASSERT_TRUE(fs::create_directory(path("\xE3\x81\x82")));  // あ
  make_file("\xE3\x81\x82/a.gra");
  // Read as Shift-JIS, the directory's bytes pair up as E3 81 and 82 5C, which would swallow the
  // separator after it. The open succeeds only if the directory is recognised as UTF-8.
  ASSERT_EQ(dos::open_read((dir_ + "\\\xE3\x81\x82\\a.gra").c_str(), &handle), dos::kOk);
  dos::close(handle);
  // A UTF-8 directory (出力), then a Shift-JIS name (あ, 0x82 0xA0).
  ASSERT_TRUE(fs::create_directory(path("\xE5\x87\xBA\xE5\x8A\x9B")));
  // The path as a whole is not valid UTF-8, because the name's 82 A0 are continuation bytes
  // without a lead. The "\\" before them must separate all the same, although 9B 5C would also be
  // a Shift-JIS pair.
  ASSERT_EQ(dos::create((dir_ + "\\\xE5\x87\xBA\xE5\x8A\x9B\\\x82\xA0.PI").c_str(), &handle),
            dos::kOk);
  dos::close(handle);
  EXPECT_TRUE(exists("\xE5\x87\xBA\xE5\x8A\x9B/\x82\xA0.PI"));
}

// b.gra sorts between the two files already there, so a search that read the directory afresh on
// each step would return it before c.gra. Once the entries are used up, further calls keep giving
// the same code.
TEST_F(FindTest, ReportsSizeAndTakesSnapshotAtFindFirst) {
  make_file("a.gra", "12345");
  make_file("c.gra");
  dos::FindData area;
  dos::set_transfer_address(&area);
  ASSERT_EQ(dos::find_first((dir_ + "/*.GRA").c_str(), 0), dos::kOk);
  EXPECT_STREQ(area.name, "a.gra");
  EXPECT_EQ(area.size, 5u);
  make_file("b.gra");  // made during the walk: not found by it
  ASSERT_EQ(dos::find_next(), dos::kOk);
  EXPECT_STREQ(area.name, "c.gra");
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
}

TEST_F(FindTest, NothingFoundGivesErrorCodes) {
  make_file("a.gra");
  EXPECT_EQ(dos::find_first((dir_ + "/*.PI").c_str(), 0), dos::kErrFileNotFound);
  EXPECT_EQ(dos::find_first((dir_ + "/missing/*.GRA").c_str(), 0), dos::kErrPathNotFound);
  // A pattern that ends in a separator has an empty last component, which matches no name; the
  // directory exists, so the file is what is missing.
  EXPECT_EQ(dos::find_first((dir_ + "/").c_str(), 0), dos::kErrFileNotFound);
  // This many characters leave no room for the terminating zero. Only the refusal is checked here,
  // not which code it gives.
  EXPECT_NE(dos::find_first(std::string(dos::kPathCapacity, 'a').c_str(), 0), dos::kOk);
  EXPECT_EQ(dos::find_next(), dos::kErrNoMoreFiles);
}

using HandleTest = TempDir;

TEST_F(HandleTest, WritesThenReadsBackBinaryBytes) {
  // The length is given because the string would otherwise end at its zero byte. 0x1A, zero and CR
  // LF are the bytes that a text-mode file could cut off or translate.
  const std::string data("A\x1a\0B\r\n", 6);
  int16_t handle;
  ASSERT_EQ(dos::create(path("out.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  ASSERT_EQ(dos::write(handle, data.data(), uint16_t(data.size()), &written), dos::kOk);
  EXPECT_EQ(written, data.size());
  ASSERT_EQ(dos::close(handle), dos::kOk);

  ASSERT_EQ(dos::open_read((dir_ + "\\out.pi").c_str(), &handle), dos::kOk);
  int32_t length;
  ASSERT_EQ(dos::file_length(handle, &length), dos::kOk);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(dos::at_end(handle), 0);
  char buffer[16];
  uint16_t got;
  ASSERT_EQ(dos::read(handle, buffer, 4, &got), dos::kOk);
  EXPECT_EQ(got, 4);
  // Asking for 10 bytes with 2 left is a success with a short count, not an error.
  ASSERT_EQ(dos::read(handle, buffer + 4, 10, &got), dos::kOk);
  EXPECT_EQ(got, 2);
  EXPECT_EQ(std::string(buffer, 6), data);
  EXPECT_EQ(dos::at_end(handle), 1);
  EXPECT_EQ(dos::close(handle), dos::kOk);
  // The number is stale after the first close, and nothing has been opened since that could have
  // taken it over.
  EXPECT_EQ(dos::close(handle), dos::kErrInvalidHandle);
}

TEST_F(HandleTest, CreateEmptiesAnExistingFile) {
  // Longer than the new content, so that an overwrite without emptying would show as "newong old
  // content".
  make_file("old.pi", "a long old content");
  int16_t handle;
  ASSERT_EQ(dos::create(path("old.pi").c_str(), &handle), dos::kOk);
  uint16_t written;
  dos::write(handle, "new", 3, &written);
  dos::close(handle);
  EXPECT_EQ(contents("old.pi"), "new");
}

// A missing last component and a missing directory on the way give different codes, for open,
// create and remove alike. A directory or a read-only file is there but cannot be used as asked,
// so it gives access denied.
TEST_F(HandleTest, ErrorsAreDosCodes) {
  int16_t handle;
  make_file("ro.pi");
  make_read_only("ro.pi");
  ASSERT_TRUE(fs::create_directory(path("sub")));
  EXPECT_EQ(dos::open_read(path("none.pi").c_str(), &handle), dos::kErrFileNotFound);
  EXPECT_EQ(dos::open_read(path("nodir/a.pi").c_str(), &handle), dos::kErrPathNotFound);
  EXPECT_EQ(dos::open_read(path("sub").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::create(path("nodir/a.pi").c_str(), &handle), dos::kErrPathNotFound);
  EXPECT_EQ(dos::create(path("ro.pi").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::create(path("sub").c_str(), &handle), dos::kErrAccessDenied);
  EXPECT_EQ(dos::remove(path("none.pi").c_str()), dos::kErrFileNotFound);
  EXPECT_EQ(dos::remove(path("nodir/none.pi").c_str()), dos::kErrPathNotFound);
  EXPECT_EQ(dos::open_read(std::string(dos::kPathCapacity, 'a').c_str(), &handle),
            dos::kErrPathNotFound);

  char buffer[4];
  uint16_t count;
  // None of 99, -1 and 0 came from an open; 0 is refused too, so it does not stand for standard
  // input as it would in DOS.
  EXPECT_EQ(dos::read(99, buffer, 4, &count), dos::kErrInvalidHandle);
  EXPECT_EQ(dos::write(-1, buffer, 4, &count), dos::kErrInvalidHandle);
  int32_t length;
  EXPECT_EQ(dos::file_length(0, &length), dos::kErrInvalidHandle);
}

// The exact number of handles is left open: at least 15 must be had at once, and the next open
// must then say that none is left. The open after the closes shows that closed handles can be used
// again.
TEST_F(HandleTest, HandlesRunOut) {
  make_file("a.gra");
  std::vector<int16_t> open;
  int16_t handle, result;
  while ((result = dos::open_read(path("a.gra").c_str(), &handle)) == dos::kOk) {
    open.push_back(handle);
    // Ends the loop if the handles never run out.
    ASSERT_LT(open.size(), 100u);
  }
  EXPECT_EQ(result, dos::kErrNoHandle);
  EXPECT_GE(open.size(), 15u);
  for (int16_t h : open) dos::close(h);
  EXPECT_EQ(dos::open_read(path("a.gra").c_str(), &handle), dos::kOk);
  dos::close(handle);
}

// The found name of a marked path is one component, "\\" and all, while
// the typed directory part keeps its separators; a tail that is no single
// component is refused.
TEST_F(HandleTest, FoundNameOfAMarkedPathIsOneComponent) {
  if (const char* why = test_support::lacking(Feature::kByteNames)) GTEST_SKIP() << why;
  ASSERT_TRUE(fs::create_directory(path("a")));
  make_file("a\\b", "found");
  make_file("a/b", "decoy");
  const std::string typed = dir_ + "\\";
  const std::string found = typed + "a\\b";
  // The length counts the typed directory with its separator, so the tail is the three bytes
  // `a\b`.
  dos::mark_found_name(found.c_str(), typed.size());
  int16_t handle;
  char buffer[8] = {};
  uint16_t got;
  ASSERT_EQ(dos::open_read(found.c_str(), &handle), dos::kOk);
  // One byte is kept back for the terminating zero. Both contents are five letters long, so the
  // later read into the same buffer replaces the first text completely.
  dos::read(handle, buffer, sizeof buffer - 1, &got);
  dos::close(handle);
  EXPECT_STREQ(buffer, "found");
  // Spelled with "/" where the marked path has "\\", so the mark does not apply to it and the
  // typed rules lead to b in directory a.
  const std::string unmarked = dir_ + "/a\\b";  // a typed path: "\\" separates
  ASSERT_EQ(dos::open_read(unmarked.c_str(), &handle), dos::kOk);
  dos::read(handle, buffer, sizeof buffer - 1, &got);
  dos::close(handle);
  EXPECT_STREQ(buffer, "decoy");
  // Without the refusal, "a/b" would open and then remove the decoy; its contents are checked
  // after the loop.
  for (const char* tail : {"a/b", "..", "."}) {
    SCOPED_TRACE(tail);
    const std::string refused = typed + tail;
    dos::mark_found_name(refused.c_str(), typed.size());
    EXPECT_EQ(dos::open_read(refused.c_str(), &handle), dos::kErrPathNotFound);
    EXPECT_EQ(dos::remove(refused.c_str()), dos::kErrPathNotFound);
  }
  EXPECT_EQ(contents("a/b"), "decoy");
}

// The separator that the program put between a typed directory and a name
// separates even after a byte that Shift-JIS reads as a lead byte; without
// the mark, that "\\" is the character's second byte, as typed.
TEST_F(HandleTest, AddedSeparatorAlwaysSeparates) {
  if (const char* why = test_support::lacking(Feature::kByteNames)) GTEST_SKIP() << why;
  const std::string directory = "caf\xE9";  // Latin-1 café
  ASSERT_TRUE(fs::create_directory(path(directory)));
  const std::string typed = dir_ + "/" + directory + "\\";
  const std::string joined = typed + "A.PI";
  int16_t handle;
  dos::mark_found_name(joined.c_str(), typed.size(), true);
  ASSERT_EQ(dos::create(joined.c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(listing(), std::vector<std::string>{directory});
  EXPECT_TRUE(exists(directory + "/A.PI"));
  // Marking the same path again replaces what the earlier mark said about its separator.
  dos::mark_found_name(joined.c_str(), typed.size(), false);
  ASSERT_EQ(dos::create(joined.c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_EQ(listing(), (std::vector<std::string>{directory, directory + "\\A.PI"}));
}

// Bytes in memory read as a file of those bytes, by handle, with no file
// on disk.
TEST(MemoryHandle, ReadsLikeAFileOfItsBytes) {
  const uint8_t bytes[] = {'P', 'i', 1, 2, 3, 4, 5};
  int16_t handle;
  ASSERT_EQ(dos::open_memory(bytes, sizeof bytes, &handle), dos::kOk);
  int32_t length = 0;
  EXPECT_EQ(dos::file_length(handle, &length), dos::kOk);
  EXPECT_EQ(length, 7);
  uint8_t got_bytes[8] = {};
  uint16_t got = 0;
  EXPECT_EQ(dos::read(handle, got_bytes, 4, &got), dos::kOk);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(dos::at_end(handle), 0);
  EXPECT_EQ(dos::read(handle, got_bytes + 4, 4, &got), dos::kOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::memcmp(got_bytes, bytes, sizeof bytes), 0);
  EXPECT_EQ(dos::at_end(handle), 1);
  EXPECT_EQ(dos::read(handle, got_bytes, 4, &got), dos::kOk);
  EXPECT_EQ(got, 0u);
  uint16_t written = 0;
  EXPECT_EQ(dos::write(handle, "x", 1, &written), dos::kErrAccessDenied);
  EXPECT_EQ(dos::close(handle), dos::kOk);
  EXPECT_EQ(dos::close(handle), dos::kErrInvalidHandle);
}

TEST_F(HandleTest, RemoveDeletesTheFile) {
  make_file("a.pi");
  EXPECT_EQ(dos::remove((dir_ + "\\a.pi").c_str()), dos::kOk);
  EXPECT_FALSE(exists("a.pi"));
}

// With a countdown of 2 the first read gives "ab" and the second fails. The failed read reports 0
// bytes and leaves the position alone, so the third gives "cd".
TEST_F(HandleTest, InjectedReadFaultHitsTheNthReadOnly) {
  make_file("a.gra", "abcdef");
  int16_t handle;
  ASSERT_EQ(dos::open_read(path("a.gra").c_str(), &handle), dos::kOk);
  dos::dos_hooks.read_fault_countdown = 2;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  char buffer[2];
  uint16_t got;
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kErrReadFault);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  EXPECT_EQ(std::string(buffer, 2), "cd");
  dos::dos_hooks.read_fault_countdown = 1;  // armed, then turned off again
  dos::dos_hooks.read_fault_code = 5;
  // A countdown of 0 disarms the fault even though a code is still set.
  dos::dos_hooks.read_fault_countdown = 0;
  EXPECT_EQ(dos::read(handle, buffer, 2, &got), dos::kOk);
  dos::close(handle);
}

// One row of the number table: the text and the 32-bit value expected from it.
struct DecimalCase {
  const char* text;
  int32_t value;
};

// Leading white space and one sign are accepted, and reading stops at the first character that is
// no digit; with no digits the value is 0. Larger numbers keep their low 32 bits: 4294967297 is
// 2^32 + 1 and gives 1, and 2147483648 is 2^31 and turns into INT32_MIN.
TEST(ParseDecimal, ReadsLikeAtolWrappingIn32Bits) {
  const DecimalCase cases[] = {
      {"70", 70},        {"", 0},           {"  -20", -20},
      {"+5", 5},         {"50x", 50},       {"70000", 70000},
      {"4294967296", 0}, {"4294967297", 1}, {"2147483648", INT32_MIN},
      {"-", 0},          {"--5", 0},        {"\t\n12", 12},
      {"x12", 0},        {"007", 7},        {"-2147483648", INT32_MIN},
  };
  for (const DecimalCase& c : cases) EXPECT_EQ(dos::parse_decimal(c.text), c.value) << c.text;
}

TEST(Heap, LimitRefusesLargerRequests) {
  // One byte less than the 20480 asked for below, so that request tests the exact edge of the
  // limit.
  dos::dos_hooks.heap_limit = 20479;
  EXPECT_EQ(dos::heap_allocate(30720), nullptr);
  EXPECT_EQ(dos::heap_allocate(20480), nullptr);
  void* small = dos::heap_allocate(2048);
  EXPECT_NE(small, nullptr);
  dos::heap_release(small);
  // Lifts the limit for the allocation below, which was refused under it, and for the tests that
  // run later.
  dos::dos_hooks = dos::DosHooks{};
  void* large = dos::heap_allocate(30720);
  EXPECT_NE(large, nullptr);
  dos::heap_release(large);
}

TEST(Environment, UnsetIsNull) {
  // Cleared explicitly, so that the result does not depend on the environment the tests were
  // started from.
  test_support::set_environment("MEKTO_TEST_UNSET", nullptr);
  EXPECT_EQ(dos::get_environment("MEKTO_TEST_UNSET"), nullptr);
  test_support::set_environment("MEKTO_TEST_SET", "A:\\");
  EXPECT_STREQ(dos::get_environment("MEKTO_TEST_SET"), "A:\\");
}

}  // namespace
