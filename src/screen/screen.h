// Viewing and confirmation: one Pi file shown with the text layer blanked,
// the keep-or-discard question with its page-1 view, and the GRCG clear.
#pragma once
#include <cstdint>

enum ConfirmResult : int16_t {
  ConfirmNo = 0,
  ConfirmYes = 1,
  ConfirmEscape = 27,
};

// The viewer's load: a work area of this size, and the flags that take the
// position from the file, send the palette, show the comment and set the
// display mode from the aspect ratio, with no transparent colour of its own.
constexpr uint16_t kViewerWorkAreaSize = 28672;
constexpr uint16_t kViewerLoadFlags = 0x000F;

// The text layer's display commands (console::set_text_display): blanked
// while a picture loads, shown again after.
constexpr uint8_t kTextDisplayOff = 0x0C;
constexpr uint8_t kTextDisplayOn = 0x0D;

void show_pi_file(const char* path, int16_t tone);
int16_t confirm_conversion(const char* name);
void clear_graphic_vram();

// The viewer as the conversion job and the walk call it. Test seams in the
// one form of every subsystem: tests set a field and put back
// `screen_hooks = ScreenHooks{}`.
struct ScreenHooks {
  void (*show_pi_file)(const char* path, int16_t tone);
  int16_t (*confirm_conversion)(const char* name);
  void (*clear_graphic_vram)();
  ScreenHooks();
};
extern ScreenHooks screen_hooks;
