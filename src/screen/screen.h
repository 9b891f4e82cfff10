// Viewing and confirmation: one Pi file shown with the text layer blanked,
// the keep-or-discard question with its page-1 view, and the GRCG clear.
#pragma once
#include <cstdint>

enum ConfirmResult : int16_t {
  ConfirmNo = 0,
  ConfirmYes = 1,
  ConfirmEscape = 27,
};

constexpr uint16_t kViewerWorkAreaSize = 28672;

void show_pi_file(const char* path, int16_t tone);
int16_t confirm_conversion(const char* name);
void clear_graphic_vram();
