// The web page's presenter, in place of the window and terminal presenters
// and their module: the composed screen goes to the page's canvas at every
// key wait, and keys come from the page. A key wait returns to the browser
// (Asyncify) until the page hands a key over; the page's Stop or its
// leaving ends the run as an interrupt does.
#include <emscripten.h>

#include <cstdint>

#include "host/process.h"
#include "pc98/machine.h"
#include "presenter_backends.h"

namespace presenter {
namespace {

// The page's side, in the module object: mektoFrame(rgb pointer, width,
// height, shown file name) draws; mektoNextKey() resolves to a key, or to
// -1 for Stop.
EM_JS(void, page_show_frame, (const uint8_t* rgb, int width, int height, const char* name), {
  if (Module.mektoFrame) Module.mektoFrame(rgb, width, height, name ? UTF8ToString(name) : "");
});
EM_ASYNC_JS(int, page_next_key, (),
            { return Module.mektoNextKey ? await Module.mektoNextKey() : -1; });

uint8_t frame[pc98::kScreenWidth * pc98::kScreenHeight * 3];
bool shown = false;
uint32_t shown_changes = 0;
bool started = false;

bool start() {
  started = true;
  shown = false;
  return true;
}

void stop() { started = false; }

void show_if_changed() {
  if (shown && shown_changes == pc98::machine.changes) return;
  pc98::render_screen_rgb(frame);
  shown = true;
  shown_changes = pc98::machine.changes;
  page_show_frame(frame, pc98::kScreenWidth, pc98::kScreenHeight, shown_file_name());
}

void refresh() {
  if (started) show_if_changed();
}

// Every key wait shows its screen, as the png: presenter writes a frame at
// each: the page's picture is the one the question stands on.
void key_wait() {
  if (!started) return;
  shown = false;
  show_if_changed();
}

int read_key() {
  if (!started) return -1;
  const int key = page_next_key();
  if (key < 0) host::exit_interrupted();
  return key & 0xFF;
}

const Backend page_presenter = {"page", start, stop, refresh, key_wait, read_key};

}  // namespace

const Backend* window_backend() { return &page_presenter; }
bool window_possible() { return true; }
const Backend* terminal_backend() { return nullptr; }
const char* module_problem() { return nullptr; }

}  // namespace presenter
