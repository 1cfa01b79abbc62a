// module_choice.cpp: the choice of module_choice.h, where the typed face
// finds the module, and the process's loaded modules.
//
// The installed module sits at <libdir>/halbrin/halbrin.so, libqv.so at
// <libdir>; in the build tree the module is at module/halbrin.so and libqv.so
// at runtime/. This library is static, so its own file is the program that
// links it; libqv.so, which every program on the host loads, is the fixed
// point instead. It is found among the loaded objects by name rather than by
// the address of one of its functions, which a program built without PIC
// would give as its own.
#include "modules/module_choice.h"

#include <link.h>
#include <unistd.h>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#ifndef HALBRIN_INSTALLED_MODULE_DIR
#error "HALBRIN_INSTALLED_MODULE_DIR: the module's directory relative to the library directory"
#endif

namespace halbrin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kModuleVariable = "HALBRIN_MODULE";

// The path of the loaded libqv.so, empty if there is none.
std::string loadedHostLibrary() {
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            const std::string_view name = info->dlpi_name ? info->dlpi_name : "";
            const std::string_view file = name.substr(name.rfind('/') + 1);
            if (file != "libqv.so" && !file.starts_with("libqv.so.")) return 0;
            *static_cast<std::string*>(out) = std::string(name);
            return 1;
        },
        &found);
    return found;
}

constexpr const char* kNameItInFace = "Options::module or HALBRIN_MODULE";

std::string installedModule() {
    const std::string qv = loadedHostLibrary();
    if (qv.empty())
        throw Error(std::string("cannot find the module: libqv.so is not loaded; name the module with ") +
                    kNameItInFace);
    const fs::path dir = fs::absolute(fs::path(qv)).parent_path();
    return modules::firstModuleFile({(dir / HALBRIN_INSTALLED_MODULE_DIR / "halbrin.so").lexically_normal(),
                                     (dir / ".." / "module" / "halbrin.so").lexically_normal()},
                                    kNameItInFace);
}

}  // namespace

std::string moduleFile(const Options& options) { return modules::chooseModule(options.module, installedModule).path; }

namespace modules {

ModuleChoice chooseModule(const std::string& named, const std::function<std::string()>& fallback) {
    if (!named.empty()) return {named, false};
    const char* value = std::getenv(kModuleVariable);
    if (value && *value) return {value, true};
    return {fallback(), false};
}

std::string firstModuleFile(const std::vector<fs::path>& places, const std::string& how) {
    std::string list;
    for (size_t k = 0; k < places.size(); ++k) {
        if (::access(places[k].c_str(), F_OK) == 0) return places[k].string();
        list += (k == 0 ? "" : k + 1 == places.size() ? " or " : ", ") + places[k].string();
    }
    throw Error("cannot find the module: no file at " + list + "; name it with " + how);
}

const korvex::Module& loadedModule(const ModuleChoice& choice) {
    static std::mutex lock;
    static auto* const loaded = new std::map<std::string, std::unique_ptr<korvex::Module>>;  // by path as named
    const std::scoped_lock held(lock);
    auto& slot = (*loaded)[choice.path];
    if (!slot) {
        try {
            slot = std::make_unique<korvex::Module>(korvex::Module::load(choice.path));
        } catch (const korvex::LoadError& e) {
            loaded->erase(choice.path);
            if (!choice.byVariable) throw;
            throw korvex::LoadError(std::string(e.what()) + " (named by " + kModuleVariable + ")");
        }
    }
    return *slot;
}

const korvex::Module& moduleFor(const Options& options) {
    try {
        return loadedModule(chooseModule(options.module, installedModule));
    } catch (const korvex::LoadError& e) {
        throw Error(e.what());
    }
}

}  // namespace modules
}  // namespace halbrin
