// The load from call to return: work area placement and size, the header
// field by field, the position and transparent colour, the results and the
// file closed on every way out.
#include "piload/piload.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/console.h"
#include "pc98/vram.h"
#include "support/load_fixture.h"

using pi_test::Header;
using pi_test::position_record;
using pi_test::Record;
using pi_test::transparent_record;

namespace {

// Fixture for the loader tests. Tests build a file with small_file, load it through the fixture,
// then compare the VRAM with pixels_ and the work area's fields with values worked out by hand.
class LoadTest : public LoadFixture {
 protected:
  // An 8 x 4 picture at the given header, with its pixels kept for checks.
  std::vector<uint8_t> small_file(Header header = {}) {
    // The size comes from the header, so a test that changes width or height gets a picture that
    // matches it.
    pixels_ = pattern(header.width, header.height);
    return picture_file(header.width, header.height, pixels_, header);
  }
  // Holds the pixels of the latest small_file call only. A test that builds several files must not
  // compare an earlier one with it.
  std::vector<uint8_t> pixels_;
};

// Kept outside the fixture because capture receives no context argument. It outlives each test, so
// CommentTest clears it in SetUp.
std::string captured;
// Appends by length, not up to a terminator, so a zero byte inside a comment is kept.
void capture(const char* bytes, unsigned length) { captured.append(bytes, length); }

// ---------------------------------------------------------------- work area

TEST_F(LoadTest, UsableLengthBelowTheMinimumIsRefusedBeforeAnything) {
  // A marker in every byte lent shows that place_work_area returns before it writes a field. It
  // must also return before it sets current_work_area, which is why the old pointer is kept for
  // comparison.
  std::memset(buffer(), 0xA5, 8097);
  LoaderWorkArea* before = current_work_area;
  // A name that cannot be opened: -8 shows that the open was never tried.
  EXPECT_EQ(load_pi_to_vram("no such file.PI", buffer(), 8097, -1, -1, 100, 0x000F),
            LoadBufferTooSmall);
  for (int i = 0; i < 8097; ++i) ASSERT_EQ(buffer()[i], 0xA5) << "byte " << i;
  EXPECT_EQ(current_work_area, before);
  // Misaligned, the lost bytes count: 8098 from one byte past a boundary is 8083 usable.
  EXPECT_EQ(load_pi_to_vram("no such file.PI", buffer(1), 8098, -1, -1, 100, 0),
            LoadBufferTooSmall);
  // Fifteen bytes are lost to alignment but only ten are lent. The length has to be compared with
  // the loss first, since 10 - 15 in unsigned arithmetic would wrap to a huge usable length and
  // pass the minimum.
  EXPECT_EQ(load_pi_to_vram("no such file.PI", buffer(1), 10, -1, -1, 100, 0), LoadBufferTooSmall);
}

// The input block starts at 0x1F60 = 8032, so 8098 usable bytes leave 8098 - 8032 = 66 for each
// block.
TEST_F(LoadTest, MinimumUsableLengthReadsBlocksOfTheSmallestHeader) {
  // 66-byte blocks: the header with its palette fills the first block
  // exactly, and the coded picture comes from the second.
  Header header;
  const auto file = small_file(header);
  // Guards the premise of the test: if the default header changed its size, the block edge would
  // no longer fall right behind the palette.
  ASSERT_EQ(pi_test::header_bytes(header).size(), 66u);
  EXPECT_EQ(load(file, -1, -1, 100, 0, 8098), LoadOk);
  EXPECT_EQ(work_area()->block_size, 66);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, pixels_));
}

// The buffer starts 14 bytes past a boundary, so 2 bytes are skipped and 28672 - 2 = 28670 are
// usable. The work area must then begin at offset 16.
TEST_F(LoadTest, BufferShortOfABoundaryLosesTheBytesBeforeIt) {
  EXPECT_EQ(load(small_file(), -1, -1, 100, 0, 28672, 14), LoadOk);
  EXPECT_EQ(current_work_area, reinterpret_cast<LoaderWorkArea*>(buffer(16)));
  EXPECT_EQ(current_work_area->block_size, 28670 - 0x1F60);
  EXPECT_EQ(current_work_area->block_size, 20638);
}

// The flags argument 0x0302 splits into flags 0x02 and transparent colour 0x03. With a width of 20
// the ring fields are multiples of it behind the ring's start at 0x160: 2 * 20 = 40 for the
// restart, 4 * 20 = 80 for the span, 6 * 20 = 120 for the end.
TEST_F(LoadTest, WorkAreaFieldsFollowTheHeaderAndTheCall) {
  Header header;
  header.width = 20;
  header.height = 6;
  EXPECT_EQ(load(small_file(header), 13, 2, 77, 0x0302), LoadOk);
  const LoaderWorkArea* wa = work_area();
  EXPECT_EQ(wa->pos_x, 13);
  EXPECT_EQ(wa->pos_y, 2);
  EXPECT_EQ(wa->width, 20);
  EXPECT_EQ(wa->height, 6);
  EXPECT_EQ(wa->tone, 77);
  EXPECT_EQ(wa->flags, 0x02);
  EXPECT_EQ(wa->transparent_colour, 0x03);
  EXPECT_EQ(wa->ring_span, 80);
  EXPECT_EQ(wa->ring_restart, 0x160 + 40);
  EXPECT_EQ(wa->ring_end, 0x160 + 120);
  EXPECT_EQ(wa->line_span_pixels, 25);  // width + 13 mod 8
  // vram_offset starts at 13 / 8 + 80 * 2 = 161 and moves a line per line drawn.
  EXPECT_EQ(wa->vram_offset, 161 + 6 * 80);
  // Counts down from the height, so zero means that all six lines were put out.
  EXPECT_EQ(wa->lines_left, 0);
  EXPECT_TRUE(drawn_at(13, 2, 20, 6, pixels_));
}

// 300 is 0x12C, whose low byte 0x2C is 44. The flags argument is not cut in the same way: its high
// byte goes on as the transparent colour.
TEST_F(LoadTest, ToneAndFlagsTakeTheirLowBytes) {
  EXPECT_EQ(load(small_file(), -1, -1, 300, 0x1234), LoadOk);
  EXPECT_EQ(work_area()->tone, 44);
  EXPECT_EQ(work_area()->flags, 0x34);
  EXPECT_EQ(work_area()->transparent_colour, 0x12);
}

// ---------------------------------------------------------------- header

struct PositionCase {
  const char* name;
  std::vector<Record> records;
  // The position the caller passes; a negative value leaves that axis to the file's record, or to
  // zero without one.
  int16_t x, y;
  int16_t want_x, want_y;
};

// Runs one load for each PositionCase; the case's name becomes part of the test's name.
class PositionTest : public LoadTest, public ::testing::WithParamInterface<PositionCase> {};

TEST_P(PositionTest, CallerPositionStandsUnlessNegative) {
  const PositionCase& c = GetParam();
  Header header;
  header.records = c.records;
  // The high byte 0xFF makes parse_load_header ignore a transparent record in the file. Without it
  // the case with such a record would draw with a transparent colour, and the check of all pixels
  // could fail.
  EXPECT_EQ(load(small_file(header), c.x, c.y, 100, 0xFF00), LoadOk);
  EXPECT_EQ(work_area()->pos_x, c.want_x);
  EXPECT_EQ(work_area()->pos_y, c.want_y);
  EXPECT_TRUE(drawn_at(c.want_x, c.want_y, 8, 4, pixels_));
}

// Zero is a real position and must not be taken for "not given": only negative values hand an axis
// over to the file. In EachAxisByItself the caller's 8 stands for x while y = -1 takes the
// record's 10. Of several position records the last one counts, even with another record between
// them.
INSTANTIATE_TEST_SUITE_P(
    Records, PositionTest,
    ::testing::Values(
        PositionCase{"NoneTakesZero", {}, -1, -1, 0, 0},
        PositionCase{"OneRecord", {position_record(16, 10)}, -1, -1, 16, 10},
        PositionCase{
            "LastOfTwoRecords", {position_record(16, 10), position_record(40, 20)}, -1, -1, 40, 20},
        PositionCase{"CallerZeroStands", {position_record(16, 10)}, 0, 0, 0, 0},
        PositionCase{"EachAxisByItself", {position_record(16, 10)}, 8, -1, 8, 10},
        PositionCase{"CallerWithoutRecord", {}, 24, 5, 24, 5},
        PositionCase{"OtherRecordBetween",
                     {position_record(16, 10), transparent_record(3), position_record(3, 4)},
                     -1,
                     -1,
                     3,
                     4}),
    [](const auto& info) { return std::string(info.param.name); });

struct TransparentCase {
  const char* name;
  std::vector<Record> records;
  // The whole argument of the call: the flag bits in the low byte, the caller's transparent colour
  // in the high byte.
  uint16_t flags;
  bool want_transparent;
  uint8_t want_colour;
};

class TransparentRecordTest : public LoadTest,
                              public ::testing::WithParamInterface<TransparentCase> {};

// The file's colour is taken only if the caller neither set FlagTransparent nor passed 0xFF as the
// colour. Taking it also sets the flag in the work area, so both fields are checked.
TEST_P(TransparentRecordTest, FileRecordCountsOnlyWhenTheCallerLeavesIt) {
  const TransparentCase& c = GetParam();
  Header header;
  header.records = c.records;
  EXPECT_EQ(load(small_file(header), -1, -1, 100, c.flags), LoadOk);
  EXPECT_EQ((work_area()->flags & FlagTransparent) != 0, c.want_transparent);
  EXPECT_EQ(work_area()->transparent_colour, c.want_colour);
}

// Of two transparent records the first counts, unlike positions, where the last does. A caller's
// colour such as 5 holds only together with FlagTransparent; alone, in 0x0500, it gives way to the
// file's 3. The colour 0xFF stays in the field and leaves the flag clear.
INSTANTIATE_TEST_SUITE_P(
    Records, TransparentRecordTest,
    ::testing::Values(
        TransparentCase{"NoRecord", {}, 0, false, 0},
        TransparentCase{"RecordSetsIt", {transparent_record(3)}, 0, true, 3},
        TransparentCase{"FirstOfTwo", {transparent_record(3), transparent_record(7)}, 0, true, 3},
        TransparentCase{"HighByteFFIgnoresIt", {transparent_record(3)}, 0xFF00, false, 0xFF},
        TransparentCase{
            "CallerColourWins", {transparent_record(3)}, FlagTransparent | 0x0500, true, 5},
        TransparentCase{"CallerHighByteAloneIsReplaced", {transparent_record(3)}, 0x0500, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

// The position record stands behind one of type 3, where the reading of records stops, so the
// picture goes to 0, 0 and not to 16, 10.
TEST_F(LoadTest, RecordOfAnotherTypeEndsTheList) {
  Header header;
  header.records = {Record{3, {0, 0, 0, 0}}, position_record(16, 10)};
  EXPECT_EQ(load(small_file(header)), LoadOk);
  EXPECT_EQ(work_area()->pos_x, 0);
  EXPECT_EQ(work_area()->pos_y, 0);
  EXPECT_EQ(work_area()->width, 8);  // read from behind the whole machine data
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, pixels_));
}

TEST_F(LoadTest, ReadingGoesOnBehindTheMachineDataWhateverTheRecordsTook) {
  // Machine data of 7 bytes: one position record and two bytes more.
  Header header;
  header.records = {position_record(16, 10)};
  // The width must be found by the stated length of the machine data, not by where the last record
  // ended; otherwise these two bytes would be read as the width.
  header.extra_machine_data = {0x09, 0x09};
  EXPECT_EQ(load(small_file(header)), LoadOk);
  EXPECT_EQ(work_area()->pos_x, 16);
  EXPECT_TRUE(drawn_at(16, 10, 8, 4, pixels_));
}

// Without a palette in the file, set_picture_fields copies DefaultPalette, and the coded picture
// follows the height directly.
TEST_F(LoadTest, ModeBit7MeansNoPaletteInTheFile) {
  Header header;
  header.mode = 0x80;
  std::memset(buffer(16 * 0), 0x33, 0x200);
  EXPECT_EQ(load(small_file(header)), LoadOk);
  EXPECT_EQ(std::memcmp(work_area()->palette, DefaultPalette, 48), 0);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, pixels_));
}

// For k = 5 the file bytes are 0x5F, 0xA8 and 0x55, which must become 5, 10 and 5. The low halves
// are filled with bits that have to drop out.
TEST_F(LoadTest, PaletteKeepsTheHighFourBitsInFileOrder) {
  Header header;
  for (int k = 0; k < 16; ++k) {
    header.palette[k][0] = uint8_t(k << 4 | 0x0F);
    header.palette[k][1] = uint8_t((15 - k) << 4 | 0x08);
    header.palette[k][2] = uint8_t(k * 17);
  }
  EXPECT_EQ(load(small_file(header)), LoadOk);
  for (int k = 0; k < 16; ++k) {
    EXPECT_EQ(work_area()->palette[k][0], k);
    EXPECT_EQ(work_area()->palette[k][1], 15 - k);
    EXPECT_EQ(work_area()->palette[k][2], k);
  }
}

// Both letters are compared with their case. These files are long enough to hold a signature, so
// the answer is LoadNotPi; a block of fewer than two bytes would give LoadUnsupported instead.
TEST_F(LoadTest, SignatureMustBePiExactly) {
  for (const char* signature : {"PI", "pi", "pI", "Pj"}) {
    Header header;
    header.signature = signature;
    EXPECT_EQ(load(small_file(header)), LoadNotPi) << signature;
  }
}

// Both flags ask for port output, so an empty log proves the order: parse_load_header tests the
// plane count before it sets the display mode, and load_opened sends the palette only after the
// whole header has passed.
TEST_F(LoadTest, PlaneCountOtherThanFourIsUnsupportedBeforeTheDisplayMode) {
  Header header;
  header.planes = 8;
  header.aspect[0] = 2;
  header.aspect[1] = 1;
  record_ports();
  EXPECT_EQ(load(small_file(header), -1, -1, 100, FlagSetDisplayMode | FlagSendPalette),
            LoadUnsupported);
  EXPECT_TRUE(log_.empty());
}

// A picture handed over in memory draws as the same file on disk does.
// A file in memory is read block by block as the file on disk: a whole
// one, and one cut short, whose last block leaves older bytes behind it.
TEST_F(LoadTest, PictureInMemoryDrawsAsOnDisk) {
  const std::vector<uint8_t> whole = picture_file(64, 48, pattern(64, 48, 3));
  // Two thirds of the file: the header is whole, but the coded picture stops early.
  const std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
  for (const std::vector<uint8_t>* file : {&whole, &cut}) {
    // At 8098 bytes the blocks are 66 bytes long and the file takes many reads; the larger buffer
    // covers the case of long blocks.
    for (uint16_t length : {uint16_t(8098), kViewerBuffer}) {
      SCOPED_TRACE(testing::Message() << file->size() << " bytes, buffer " << length);
      pc98::reset();
      // Both loads start from the same zeroed buffer. The cut file is decoded on into bytes left
      // behind its end, so different leftovers could give different pictures.
      std::memset(buffer(), 0, length);
      ASSERT_EQ(load(*file, -1, -1, 100, 0, length), LoadOk);
      std::vector<uint8_t> from_disk(pc98::kVramDumpBytes);
      pc98::dump_vram(from_disk.data());
      // Makes sure that the first load drew something; two blank screens would match as well.
      ASSERT_NE(std::count(from_disk.begin(), from_disk.end(), 0),
                std::ptrdiff_t(from_disk.size()));
      pc98::reset();
      std::memset(buffer(), 0, length);
      EXPECT_EQ(load_pi_bytes_to_vram(file->data(), file->size(), buffer(), length, -1, -1, 100, 0),
                LoadOk);
      EXPECT_TRUE(pc98::vram_matches(from_disk.data()));
    }
  }
}

TEST_F(LoadTest, FileIsClosedOnEveryWayOut) {
  // More failed loads than the handles there are: none may stay open.
  Header bad_planes;
  bad_planes.planes = 8;
  Header bad_signature;
  bad_signature.signature = "PI";
  // Fails at the last check of parse_load_header, after all parts of the header have been read.
  Header too_wide;
  too_wide.width = 2000;
  const auto planes_file = small_file(bad_planes);
  const auto signature_file = small_file(bad_signature);
  const auto wide_file = small_file(too_wide);
  const auto good_file = small_file();
  // Each round leaves load_opened by a refused header, a picture drawn or a failed read. Four of
  // the five loads fail, which makes 40 failures in all.
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(load(planes_file), LoadUnsupported);
    EXPECT_EQ(load(signature_file), LoadNotPi);
    EXPECT_EQ(load(wide_file), LoadUnsupported);
    EXPECT_EQ(load(good_file), LoadOk);
    // A countdown of 1 lets the very next read fail, so the load ends before any header is parsed.
    dos::dos_hooks.read_fault_countdown = 1;
    dos::dos_hooks.read_fault_code = dos::kErrReadFault;
    EXPECT_EQ(load(good_file), dos::kErrReadFault);
  }
  int16_t handle;
  const std::string path = pi_test::write_temp_file(good_file);
  // A handle lost in any round would leave none for this open.
  ASSERT_EQ(dos::open_read(path.c_str(), &handle), 0);
  dos::close(handle);
}

// ---------------------------------------------------------------- comments

class CommentTest : public LoadTest {
 protected:
  // The sink is installed last, so only what the test itself writes reaches captured.
  void SetUp() override {
    LoadTest::SetUp();
    console::init();
    console::set_mode(console::Mode::Sjis);
    captured.clear();
    console::console_hooks.output_sink = capture;
  }
  void TearDown() override {
    // Puts the default hooks back, so that later tests no longer write into captured.
    console::console_hooks = console::ConsoleHooks{};
    LoadTest::TearDown();
  }
};

// The comment is shown up to 0x1A and the dummy comment behind it is not. The second load of the
// same file without the flag must write nothing.
TEST_F(CommentTest, CommentIsWrittenUpToItsEndMarkWhenAsked) {
  Header header;
  header.comment = "\x83\x65\x83\x58\x83\x67 comment";  // テスト comment
  header.dummy_comment = "not shown";
  EXPECT_EQ(load(small_file(header), -1, -1, 100, FlagShowComment), LoadOk);
  // Flushed before the comparison, as characters may still wait in the console's buffer.
  console::flush();
  EXPECT_EQ(captured, header.comment);
  captured.clear();
  EXPECT_EQ(load(small_file(header), -1, -1, 100, 0), LoadOk);
  console::flush();
  EXPECT_EQ(captured, "");
}

TEST_F(CommentTest, EmptyCommentWritesNothing) {
  EXPECT_EQ(load(small_file(), -1, -1, 100, FlagShowComment), LoadOk);
  console::flush();
  EXPECT_EQ(captured, "");
}

TEST_F(CommentTest, ZeroInsideTheCommentStopsOnlyTheSweep) {
  // The converter's header: "User:MEKTO USER\r\n", a zero byte, then 0x1A.
  Header header;
  // The zero is added as a character of its own, because a string made from a literal would end in
  // front of it.
  header.comment = std::string("User:MEKTO USER\r\n") + '\0';
  const auto file = small_file(header);
  EXPECT_EQ(load(file, -1, -1, 100, FlagShowComment), LoadOk);
  console::flush();
  EXPECT_EQ(captured, header.comment);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, pixels_));
  // Without the comment shown the sweep ends at that zero: 0x1A is taken as
  // the mode, the dummy comment's 0x00 and the mode as the aspect bytes and
  // the first aspect byte as the plane count.
  EXPECT_EQ(load(file, -1, -1, 100, 0), LoadUnsupported);
}

// ---------------------------------------------------------------- entries

TEST_F(LoadTest, CountedNameIsCopiedToTheWorkAreaAndOpened) {
  // Builds a path of exactly 255 characters, the most that the one-byte count can state. With its
  // closing zero it takes 256 bytes at the start of the work area.
  const std::string dir = pi_test::temp_directory() + "/";
  ASSERT_LT(dir.size(), 200u);
  const std::string name = std::string(255 - dir.size(), 'n');
  const std::string path = dir + name;
  ASSERT_EQ(path.size(), 255u);
  pi_test::write_temp_file(small_file(), name);
  uint8_t counted[256];
  counted[0] = 255;
  std::memcpy(counted + 1, path.data(), 255);
  EXPECT_EQ(load_pi_to_vram_counted(counted, buffer(), kViewerBuffer, -1, -1, 100, 0), LoadOk);
  EXPECT_TRUE(drawn_at(0, 0, 8, 4, pixels_));
  std::filesystem::remove(path);
}

TEST_F(LoadTest, CountedNameOfLengthZeroTriesAnEmptyName) {
  // The letters behind the zero count must not be used: the copy takes no bytes and only writes
  // the closing zero, which the last check finds.
  const uint8_t counted[] = {0, 'x', 'y'};
  EXPECT_EQ(load_pi_to_vram_counted(counted, buffer(), kViewerBuffer, -1, -1, 100, 0),
            dos::kErrFileNotFound);
  EXPECT_EQ(buffer()[0], 0);
}

// The size is checked before the name is copied, so a refused buffer keeps its first byte.
TEST_F(LoadTest, CountedNameIsRefusedLikeTheOtherWhenTheAreaIsSmall) {
  const uint8_t counted[] = {3, 'a', 'b', 'c'};
  std::memset(buffer(), 0x5A, 16);
  EXPECT_EQ(load_pi_to_vram_counted(counted, buffer(), 8097, -1, -1, 100, 0), LoadBufferTooSmall);
  EXPECT_EQ(buffer()[0], 0x5A);
}

// ---------------------------------------------------------------- failures

TEST_F(LoadTest, FailedOpenReturnsTheDosCode) {
  EXPECT_EQ(load_pi_to_vram("no such file.PI", buffer(), kViewerBuffer, -1, -1, 100, 0),
            dos::kErrFileNotFound);
  // place_work_area runs before the open, so the pointer already refers to the lent buffer
  // although nothing was loaded.
  EXPECT_EQ(current_work_area, work_area());
}

TEST_F(LoadTest, FailedFirstReadReturnsItsCodeAndLeavesThePalette) {
  // The palette is filled only after a good header, so the nines must survive a failed first read.
  std::memset(work_area()->palette, 9, 48);
  dos::dos_hooks.read_fault_countdown = 1;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load(small_file(), -1, -1, 100, FlagSendPalette), dos::kErrReadFault);
  EXPECT_EQ(work_area()->palette[15][2], 9);
}

TEST_F(LoadTest, FailedLaterReadKeepsTheLinesDrawnAndGoesBackToPage0) {
  // 66-byte blocks and a picture that runs from page 0 into page 1: the
  // fault comes in the middle of the picture.
  Header header;
  header.width = 64;
  header.height = 40;
  const auto file = small_file(header);
  fill_vram(0);
  record_ports();
  // Eleven reads succeed: one brings the header, ten bring 660 bytes of coded picture. The twelfth
  // fails.
  dos::dos_hooks.read_fault_countdown = 12;
  dos::dos_hooks.read_fault_code = dos::kErrReadFault;
  EXPECT_EQ(load(file, 0, 392, 100, 0, 8098), dos::kErrReadFault);
  EXPECT_EQ(pc98::machine.drawing_page, 0);
  ASSERT_FALSE(log_.empty());
  // The last port event is the return to page 0 that load_opened makes when output_state shows
  // page 1 in use.
  EXPECT_EQ(log_.back(), (pc98::PortEvent{pc98::EventKind::Port, pc98::kPortDrawingPage, 0}));
  const int drawn = 40 - work_area()->lines_left;
  EXPECT_GT(drawn, 8) << "page 1 reached";
  EXPECT_LT(drawn, 40) << "the load stopped";
  std::vector<uint8_t> first_lines(pixels_.begin(), pixels_.begin() + 64 * 4);
  EXPECT_TRUE(drawn_at(0, 392, 64, 4, first_lines));
}

// ---------------------------------------------------------------- refusals

struct RefusalCase {
  const char* name;
  // Changes the default header for the case; a plain function pointer is enough, as the lambdas
  // capture nothing.
  void (*change)(Header*);
  int16_t x, y;
  int16_t want;
};

class RefusalTest : public LoadTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusalTest, HeadersThatCannotBeDrawnSafelyAreUnsupported) {
  const RefusalCase& c = GetParam();
  Header header;
  // The body is coded for 8 x 4 before the header is changed, so it doesn't fit the other sizes.
  // That is why the accepted cases check only the result and not the pixels.
  const auto body = pi_test::colour_code_body(8, 4, pattern(8, 4));
  c.change(&header);
  // Known values in the palette and in VRAM show that a refusal comes before either is touched.
  std::memset(work_area()->palette, 9, 48);
  fill_vram(0x5A);
  EXPECT_EQ(load(pi_test::pi_file(header, body), c.x, c.y, 100, FlagSendPalette), c.want);
  if (c.want != LoadOk) {
    EXPECT_EQ(work_area()->palette[0][0], 9) << "palette kept";
    EXPECT_EQ(pc98::machine.planes[0][0][0], 0x5A) << "nothing drawn";
  }
}

// Offsets are x / 8 + 80 * y: 7 + 80 * 409 = 32727 is accepted, while 80 * 410 = 32800 lies beyond
// the plane. A file y of 0xFFFF wraps in 16 bits to 65536 - 80 = 65456 and is refused. A file x of
// 0xFFF8 gives 65528 / 8 = 8191, which is inside the plane and passes.
INSTANTIATE_TEST_SUITE_P(
    Sizes, RefusalTest,
    ::testing::Values(
        RefusalCase{"Width2", [](Header* h) { h->width = 2; }, -1, -1, LoadUnsupported},
        RefusalCase{"Width3", [](Header* h) { h->width = 3; }, -1, -1, LoadOk},
        RefusalCase{"Width1280", [](Header* h) { h->width = 1280; }, -1, -1, LoadOk},
        RefusalCase{"Width1281", [](Header* h) { h->width = 1281; }, -1, -1, LoadUnsupported},
        RefusalCase{"Width0", [](Header* h) { h->width = 0; }, -1, -1, LoadUnsupported},
        RefusalCase{"Height0", [](Header* h) { h->height = 0; }, -1, -1, LoadUnsupported},
        RefusalCase{"Height1", [](Header* h) { h->height = 1; }, -1, -1, LoadOk},
        RefusalCase{"FirstOffset32727", [](Header*) {}, 7 * 8, 409, LoadOk},
        RefusalCase{"FirstOffset32768", [](Header*) {}, 0, 409 + 1, LoadUnsupported},
        RefusalCase{"FileYNegative", [](Header* h) { h->records = {position_record(0, 0xFFFF)}; },
                    -1, -1, LoadUnsupported},
        RefusalCase{"FileXNegative", [](Header* h) { h->records = {position_record(0xFFF8, 0)}; },
                    -1, -1, LoadOk}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoadTest, HeaderThatRunsPastTheFirstBlockIsUnsupported) {
  // 66-byte blocks (usable length 8098).
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint16_t flags;
  };
  Header long_comment;
  long_comment.comment = std::string(80, 'c');
  Header long_dummy;
  // Without a palette the default header is only 18 bytes, so it is the 60 bytes of dummy comment
  // that overrun the block.
  long_dummy.mode = 0x80;
  long_dummy.dummy_comment = std::string(60, 'd');
  Header long_data;
  long_data.mode = 0x80;
  long_data.machine_data_length = 60;
  long_data.extra_machine_data = std::vector<uint8_t>(60, 9);
  Header palette_cut;
  // One character of comment makes the header 67 bytes long, and the last palette byte falls
  // outside the block.
  palette_cut.comment = "x";
  // Records that run on past three bytes of machine data into bytes that
  // all read as type 1, up to the end of the block.
  Header endless_records;
  endless_records.mode = 0x80;
  std::vector<uint8_t> endless = pi_test::header_bytes(endless_records);
  endless.resize(12);  // up to the machine data length
  // The length is stored high byte first, so these two bytes say 3.
  endless.push_back(0);
  endless.push_back(3);
  endless.resize(200, 0x01);
  // The long comment is tried with and without FlagShowComment, because each way uses its own rule
  // to find the comment's end and both must stop at the end of the block.
  const Case cases[] = {
      {"LongComment", small_file(long_comment), FlagShowComment},
      {"LongCommentSwept", small_file(long_comment), 0},
      {"LongDummyComment", small_file(long_dummy), 0},
      {"MachineDataBeyond", small_file(long_data), 0},
      {"PaletteCut", small_file(palette_cut), 0},
      {"EndlessRecords", endless, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(load(c.file, -1, -1, 100, c.flags, 8098), LoadUnsupported) << c.name;
  }
  // The same files fit a larger block.
  EXPECT_EQ(load(small_file(long_comment), -1, -1, 100, 0), LoadOk);
  EXPECT_EQ(load(small_file(long_data), -1, -1, 100, 0), LoadOk);
}

// The DOS codes are written as numbers, which also pins the values of the constants in
// load_result_text. A positive code without a text of its own, such as 12, is still named a DOS
// error; an unlisted negative one is unknown.
TEST_F(LoadTest, ResultTexts) {
  const std::pair<int16_t, const char*> cases[] = {
      {LoadOk, "drawn"},
      {LoadBufferTooSmall, "work area too small"},
      {LoadNotPi, "not a Pi file"},
      {LoadUnsupported, "not supported"},
      {2, "file not found"},
      {3, "path not found"},
      {4, "no file handle left"},
      {5, "access denied"},
      {30, "read error"},
      {12, "DOS error"},
      {-1, "unknown result"},
  };
  for (const auto& [result, text] : cases) EXPECT_STREQ(load_result_text(result), text);
}

}  // namespace
