#include "screen/screen.h"

#include "dos/console.h"
#include "dos/dos.h"
#include "pc98/vram.h"
#include "piload/piload.h"
#include "run/run_state.h"

namespace {

// Every picture the viewer shows is loaded into this one block, and the
// tone changes of the confirmation act on the picture it still holds.
alignas(16) uint8_t viewer_work_area[kViewerWorkAreaSize];

// Position from the file, palette sent at full brightness, comment shown on
// the blanked text layer (kViewerLoadFlags); the file's record may give a
// transparent colour.
constexpr int16_t kPositionFromFile = -1;
constexpr uint16_t kLoadTone = 100;

constexpr int16_t kConfirmTone = 40;
constexpr int16_t kFullTone = 100;

// While the question waits, the space bar shows graphic page 1 (where the
// lines of a picture taller than page 0 went) at full brightness with the
// text out of the way; the key that ends the view only ends it.
void view_page_one() {
  pc98::set_display_page(1);
  console::set_text_display(kTextDisplayOff);
  set_palette_tone(kFullTone);
  dos::read_key_no_echo();
  pc98::set_display_page(0);
  console::set_text_display(kTextDisplayOn);
  set_palette_tone(kConfirmTone);
}

}  // namespace

ScreenHooks::ScreenHooks()
    : show_pi_file(::show_pi_file),
      confirm_conversion(::confirm_conversion),
      clear_graphic_vram(::clear_graphic_vram) {}
ScreenHooks screen_hooks;

void show_pi_file(const char* path, int16_t tone) {
  if (run_settings.clear_before_show == 1) clear_graphic_vram();
  console::set_text_display(kTextDisplayOff);
  const int16_t result =
      load_pi_to_vram(path, viewer_work_area, kViewerWorkAreaSize, kPositionFromFile,
                      kPositionFromFile, kLoadTone, kViewerLoadFlags);
  // Also after a failed load: the palette the work area still holds is sent
  // again at the wanted tone.
  set_palette_tone(uint16_t(tone));
  // The comment the load wrote goes while the text layer is still blanked.
  console::print("\x1b[2J");
  console::set_text_display(kTextDisplayOn);
  if (result == LoadUnsupported) {
    // サポートしていないファイルです
    console::print(
        "\x83\x54\x83\x7c\x81\x5b\x83\x67\x82\xb5\x82\xc4\x82\xa2\x82\xc8\x82\xa2\x83\x74"
        "\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xb7\n");
  } else if (result == LoadNotPi) {
    // Pi ファイルではありません
    console::print(
        "Pi \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9"
        "\x82\xf1\n");
  }
}

int16_t confirm_conversion(const char* name) {
  show_pi_file(output_path, kConfirmTone);
  for (;;) {
    // \x1b[2J %s を変換しますか ［Ｙ／Ｎ］\n\x1b[>5h
    console::print(
        "\x1b[2J %s \x82\xf0\x95\xcf\x8a\xb7\x82\xb5\x82\xdc\x82\xb7\x82\xa9 "
        "\x81\x6d\x82\x78\x81\x5e\x82\x6d\x81\x6e\n\x1b[>5h",
        name);
    const int16_t key = dos::read_key_no_echo();
    switch (key) {
      case 'Y':
      case 'y':
      case dos::kKeyEnter: return ConfirmYes;
      case 'N':
      case 'n': return ConfirmNo;
      case dos::kKeyEscape: return ConfirmEscape;
      case dos::kKeySpace: view_page_one(); break;
      default: break;
    }
  }
}

void clear_graphic_vram() {
  // Tile-write mode stores the four zero tiles into all four planes with
  // every word store: 16384 stores clear the whole drawing page, the bytes
  // behind the visible 32000 included.
  pc98::grcg_set_mode(pc98::kGrcgTileWrite);
  pc98::grcg_set_tiles(0x00, 0x00, 0x00, 0x00);
  for (uint32_t offset = 0; offset < pc98::kPlaneBytes; offset += 2) {
    pc98::plane_store_word(pc98::PlaneBlue, offset, 0);
  }
  pc98::grcg_set_mode(pc98::kGrcgOff);
}
