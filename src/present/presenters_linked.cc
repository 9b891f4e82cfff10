// A build whose window presenter is linked into the program (Windows, where
// user32 and gdi32 come with the system): no module is loaded, so none can
// be missing; there is no terminal presenter (no chafa there).
#include "presenter_backends.h"

namespace presenter {

const Backend* terminal_backend() { return nullptr; }
const char* module_problem() { return nullptr; }

}  // namespace presenter
