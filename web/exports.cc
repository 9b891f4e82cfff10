// What the page and the tests read from a run besides its files and console:
// the graphic memory and the text screen at a key wait, as the native png:
// presenter writes them into NNNN.vram and NNNN.txt; and the page's way to
// interrupt a run.
#include <emscripten.h>

#include <string>

#include "host/process.h"
#include "pc98/machine.h"
#include "pc98/text_screen.h"

extern "C" {

EMSCRIPTEN_KEEPALIVE const uint8_t* mekto_web_vram() {
  static uint8_t dump[pc98::kVramDumpBytes];
  pc98::dump_vram(dump);
  return dump;
}

EMSCRIPTEN_KEEPALIVE uint32_t mekto_web_vram_size() { return pc98::kVramDumpBytes; }

// The page's Stop while the run is paused between two files: the run ends
// as an interrupt does, as SIGINT ends it natively wherever it is.
EMSCRIPTEN_KEEPALIVE void mekto_web_interrupt() { host::exit_interrupted(); }

EMSCRIPTEN_KEEPALIVE const char* mekto_web_text() {
  static std::string text;
  text = pc98::text_screen_utf8();
  return text.c_str();
}
}
