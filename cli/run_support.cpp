#include "run_support.h"

#include <cstdio>

#include "module_file.h"

namespace halbrin::cli {

korvex::Module loadModule(const Options& opts) {
    try {
        return korvex::Module::load(opts.module.empty() ? defaultModulePath() : opts.module);
    } catch (const korvex::LoadError& e) {
        throw RunError(e.what());
    }
}

void printWarnings(const std::vector<korvex::Warning>& warnings) {
    for (const auto& w : warnings) {
        if (w.count > 1)
            std::fprintf(stderr, "halbrin: warning: %s (%lld times)\n", w.text.c_str(), static_cast<long long>(w.count));
        else
            std::fprintf(stderr, "halbrin: warning: %s\n", w.text.c_str());
    }
}

}  // namespace halbrin::cli
