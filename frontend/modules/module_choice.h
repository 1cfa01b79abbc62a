// module_choice.h: which module file a front end calls, and the process's
// loaded modules: the one place where the command, the typed face and the
// Python package find and load the module.
//
// Each front end has its own places to look (beside the command's executable,
// beside libqv.so, in the Python package); the rules they share are here:
// a module named outright, else by HALBRIN_MODULE (the face and Python), else
// the first of the front end's places that exists; each file loaded once.
#ifndef HALBRIN_FRONTEND_MODULES_MODULE_CHOICE_H
#define HALBRIN_FRONTEND_MODULES_MODULE_CHOICE_H

#include "halbrin/halbrin.h"

#include <korvex/embed.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace halbrin::modules {

// The module file chosen, and whether HALBRIN_MODULE named it.
struct ModuleChoice {
    std::string path;
    bool byVariable = false;
};

// named when not empty, else HALBRIN_MODULE when set and not empty, else
// fallback() (a front end's own places).
ModuleChoice chooseModule(const std::string& named, const std::function<std::string()>& fallback);

// The first of places that exists; Error "cannot find the module: no file at
// A, B or C; name it with HOW" when none does.
std::string firstModuleFile(const std::vector<std::filesystem::path>& places, const std::string& how);

// The module at choice.path, loaded at its first use and kept for the life of
// the process, never unloaded (not even at exit, where the order of static
// destructors would otherwise decide whether the host outlives it).
// korvex::LoadError naming the file, and HALBRIN_MODULE when that named it.
const korvex::Module& loadedModule(const ModuleChoice& choice);

// The module named by options (halbrin.h: Options::module, HALBRIN_MODULE,
// the installed one), loaded. Error when it cannot be found or loaded.
const korvex::Module& moduleFor(const Options& options);

}  // namespace halbrin::modules

#endif
