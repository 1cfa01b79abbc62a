// module_choice.h: the module file the typed face (halbrin.h) calls, found
// and loaded once per process.
#ifndef HALBRIN_COMPLETE_MODULE_CHOICE_H
#define HALBRIN_COMPLETE_MODULE_CHOICE_H

#include "halbrin/halbrin.h"

#include <korvex/embed.h>

namespace halbrin::face {

// The module named by options (halbrin.h: Options::module, HALBRIN_MODULE,
// the installed one), loaded at its first use and kept for the life of the
// process. Error when it cannot be found or loaded.
const korvex::Module& moduleFor(const Options& options);

}  // namespace halbrin::face

#endif
