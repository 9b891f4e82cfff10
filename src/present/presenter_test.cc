/*
 * Runs the presenter through init, key_wait, refresh and shutdown with MEKTO_SCREEN set to
 * different values, then judges it by the files it leaves, the results it returns and the picture
 * name it reports. The screen contents come from the global pc98 machine, and the choice of
 * presenter from the process environment, so the fixture resets the first before a test and clears
 * the second after it. MEKTO_SCREEN has to be set before init. Parsing of the setting and the
 * lookup of backends are tested on their own, without the fixture.
 */
#include "present/presenter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "pc98/machine.h"
#include "pc98/palette_ports.h"
#include "pc98/vram.h"
#include "present/png.h"
#include "presenter_backends.h"
#include "support/scratch_dir.h"

namespace {

class PresenterTest : public ::testing::Test {
 protected:
  void SetUp() override { pc98::reset(); }
  void TearDown() override {
    presenter::shutdown();
    ::unsetenv("MEKTO_SCREEN");
  }
  // Declared before dir_, whose initialiser calls scratch_.file(); members are built in the order
  // they are declared.
  test_support::ScratchDir scratch_{"mekto-presenter"};
  // Not made yet: the presenter makes the directories it is given.
  const std::string dir_ = scratch_.file("presenter");
};

TEST_F(PresenterTest, PngDirectoryGetsAFramePairAtEveryKeyWait) {
  ::setenv("MEKTO_SCREEN", ("png:" + dir_ + "/frames").c_str(), 1);
  ASSERT_TRUE(presenter::init());  // the directory is made
  EXPECT_FALSE(presenter::has_window());
  EXPECT_EQ(presenter::read_window_key(), -1);

  pc98::palette_select(1);
  pc98::palette_write_red(15);
  pc98::palette_write_green(8);
  pc98::palette_write_blue(1);
  pc98::plane_store(pc98::PlaneBlue, 0, 0x80);  // top left pixel: colour 1
  // Written straight into page 1, because plane_store above lands in page 0; the dump must hold
  // both pages.
  pc98::machine.planes[1][pc98::PlaneGreen][5] = 0x42;
  presenter::key_wait();
  // Nothing changed since the first wait, yet a second frame is expected: 0001 and 0002.
  presenter::key_wait();

  png::Image image;
  std::string error;
  ASSERT_TRUE(png::read((dir_ + "/frames/0001.png").c_str(), &image, &error)) << error;
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 400);
  // Six bytes are the first two pixels. A palette level from 0 to 15 becomes level * 17, so 15, 8,
  // 1 gives 255, 136, 17; the second pixel is colour 0, black.
  EXPECT_EQ(std::vector<uint8_t>(image.rgb.begin(), image.rgb.begin() + 6),
            (std::vector<uint8_t>{255, 136, 17, 0, 0, 0}));

  FILE* file = std::fopen((dir_ + "/frames/0002.vram").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  // One byte more than a dump, so a file that is too long gives a larger count instead of being
  // cut to the expected size.
  std::vector<uint8_t> dump(pc98::kVramDumpBytes + 1);
  dump.resize(std::fread(dump.data(), 1, dump.size(), file));
  std::fclose(file);
  // 2 pages * 4 planes * 32768 bytes = 262144, then 48 bytes of palette, three for each of 16
  // colours.
  ASSERT_EQ(dump.size(), 262192u);
  EXPECT_EQ(dump[0], 0x80);                                   // page 0, blue
  EXPECT_EQ(dump[(4 + pc98::PlaneGreen) * 32768 + 5], 0x42);  // page 1, green
  // Colour 1 starts 3 bytes into the palette, which keeps the raw levels in red, green, blue
  // order, not the scaled ones of the PNG.
  EXPECT_EQ(std::vector<uint8_t>(dump.begin() + 262144 + 3, dump.begin() + 262144 + 6),
            (std::vector<uint8_t>{15, 8, 1}));
  struct stat info;
  EXPECT_NE(::stat((dir_ + "/frames/0003.png").c_str(), &info), 0);
}

// A second run into the same directory numbers its frames after the first's.
TEST_F(PresenterTest, PngNumberingGoesOnAfterTheFramesThere) {
  ::setenv("MEKTO_SCREEN", ("png:" + dir_ + "/frames").c_str(), 1);
  ASSERT_TRUE(presenter::init());
  presenter::key_wait();
  presenter::key_wait();
  presenter::shutdown();
  // Were this counted as a frame, the next would be 0008 instead of 0003.
  std::fclose(std::fopen((dir_ + "/frames/0007.txt").c_str(), "w"));  // not a frame
  ASSERT_TRUE(presenter::init());
  presenter::key_wait();
  struct stat info;
  EXPECT_EQ(::stat((dir_ + "/frames/0003.png").c_str(), &info), 0);
  EXPECT_EQ(::stat((dir_ + "/frames/0003.vram").c_str(), &info), 0);
  EXPECT_NE(::stat((dir_ + "/frames/0008.png").c_str(), &info), 0);
  presenter::shutdown();
  // Five digits must still be read as a number, so that the next frame is 10001.
  std::fclose(std::fopen((dir_ + "/frames/10000.png").c_str(), "w"));  // past 9999
  ASSERT_TRUE(presenter::init());
  presenter::key_wait();
  EXPECT_EQ(::stat((dir_ + "/frames/10001.png").c_str(), &info), 0);
}

TEST_F(PresenterTest, NoneAndUnknownChoices) {
  ::setenv("MEKTO_SCREEN", "none", 1);
  EXPECT_TRUE(presenter::init());
  presenter::key_wait();
  presenter::refresh();
  EXPECT_EQ(presenter::read_window_key(), -1);
  ::setenv("MEKTO_SCREEN", "vga", 1);
  // An unknown name makes init fail; it does not fall back to the default presenter.
  EXPECT_FALSE(presenter::init());
}

// The one reading of MEKTO_SCREEN, which mekto and pitool view share: the
// names exactly as written, png: with whatever follows it.
TEST(ScreenSetting, ReadsTheNamesExactlyAndPngWithItsDirectory) {
  using presenter::ScreenChoice;
  const struct {
    const char* value;
    ScreenChoice choice;
    const char* png_directory;
  } kCases[] = {
      {nullptr, ScreenChoice::Default, nullptr},
      {"", ScreenChoice::Default, nullptr},
      {"none", ScreenChoice::None, nullptr},
      {"window", ScreenChoice::Window, nullptr},
      {"terminal", ScreenChoice::Terminal, nullptr},
      {"png:frames/", ScreenChoice::Png, "frames/"},
      {"png:", ScreenChoice::Png, ""},
      {"png", ScreenChoice::Unknown, nullptr},
      {"PNG:frames", ScreenChoice::Unknown, nullptr},
      {"None", ScreenChoice::Unknown, nullptr},
      {"windows", ScreenChoice::Unknown, nullptr},
      {" none", ScreenChoice::Unknown, nullptr},
  };
  for (const auto& c : kCases) {
    const presenter::ScreenSetting setting = presenter::parse_screen_setting(c.value);
    // A std::string cannot be built from a null pointer, so the unset case gets a label for the
    // failure message.
    const std::string shown = c.value ? c.value : "(unset)";
    EXPECT_EQ(setting.choice, c.choice) << shown;
    EXPECT_EQ(setting.value, c.value) << shown;
    // EXPECT_STREQ takes two nulls as equal but null and "" as different, which keeps "png:" with
    // its empty directory apart from choices that have none.
    EXPECT_STREQ(setting.png_directory, c.png_directory) << shown;
  }
}

TEST_F(PresenterTest, PngDirectoryThatCannotBeMadeIsRefused) {
  // A plain file where a parent directory is needed makes creation fail whatever the user's
  // permissions.
  ASSERT_EQ(std::system(("mkdir -p '" + dir_ + "' && touch '" + dir_ + "/file'").c_str()), 0);
  ::setenv("MEKTO_SCREEN", ("png:" + dir_ + "/file/sub").c_str(), 1);
  EXPECT_FALSE(presenter::init());
  ::setenv("MEKTO_SCREEN", "png:", 1);
  // The parser accepts "png:" as Png with an empty directory; the refusal comes from init.
  EXPECT_FALSE(presenter::init());
}

TEST_F(PresenterTest, MissingBackendsAreRefusedWhenAskedFor) {
  // Checked only where the backend is absent, since with one present init could succeed and open a
  // real window.
  if (!presenter::window_backend()) {
    ::setenv("MEKTO_SCREEN", "window", 1);
    EXPECT_FALSE(presenter::init());
  }
  if (!presenter::terminal_backend()) {
    ::setenv("MEKTO_SCREEN", "terminal", 1);
    EXPECT_FALSE(presenter::init());
  }
}

// The title names the picture opened last: a plain file by its name, a
// view file by the picture it stands for, never by its random name.
TEST_F(PresenterTest, OpenedFileNamesTheShownPicture) {
  const std::string plain = scratch_.file("CAT.PI");
  ASSERT_EQ(std::system(("touch '" + plain + "'").c_str()), 0);
  int16_t handle = -1;
  ASSERT_EQ(dos::open_read(plain.c_str(), &handle), dos::kOk);
  dos::close(handle);
  // The handle is already closed here: the name outlives it.
  ASSERT_NE(presenter::shown_file_name(), nullptr);
  EXPECT_STREQ(presenter::shown_file_name(), "CAT.PI");

  char name[64];
  const std::string directory = scratch_.file("views");
  ASSERT_EQ(std::system(("mkdir -p '" + directory + "'").c_str()), 0);
  ASSERT_EQ(dos::create_transient(directory.c_str(), ".mekto-view-", ".PI", "DOG.PI", name,
                                  sizeof name, &handle),
            dos::kOk);
  dos::close(handle);
  // Opened by the generated name that create_transient put in the buffer, yet the name reported is
  // the DOG.PI given at creation.
  ASSERT_EQ(dos::open_read((directory + "/" + name).c_str(), &handle), dos::kOk);
  dos::close(handle);
  EXPECT_STREQ(presenter::shown_file_name(), "DOG.PI");
  dos::remove_transient();
}

// The presenters this build has come from their module, which a program in
// the build tree finds there.
TEST(PresenterModule, BuiltPresentersAreFound) {
#ifdef MEKTO_HAVE_WINDOW
  EXPECT_NE(presenter::window_backend(), nullptr);
#endif
#ifdef MEKTO_HAVE_TERMINAL
  EXPECT_NE(presenter::terminal_backend(), nullptr);
#endif
  // Outside the conditionals, so a build with neither presenter must report no problem either.
  EXPECT_EQ(presenter::module_problem(), nullptr);
}

}  // namespace
