// run_support.h: what the commands' runs share: the failure that ends a run,
// the module loaded, the module's warnings on standard error.
//
//   const korvex::Module module = loadModule(opts);   // RunError naming the file
//   printWarnings(answers.warnings);                  // "halbrin: warning: ..."
#ifndef HALBRIN_CLI_RUN_SUPPORT_H
#define HALBRIN_CLI_RUN_SUPPORT_H

#include <korvex/embed.h>
#include <stdexcept>
#include <vector>

#include "command_line.h"

namespace halbrin::cli {

// A failure that ends the run with status 1; the text follows "halbrin: ".
class RunError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module of --module, or the installed one; RunError when it cannot be loaded.
korvex::Module loadModule(const Options& opts);

// One line per distinct warning, with how often the module gave it:
//   halbrin: warning: One or more points did not converge. (3 times)
void printWarnings(const std::vector<korvex::Warning>& warnings);

}  // namespace halbrin::cli

#endif
