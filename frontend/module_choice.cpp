// module_choice.cpp: where the typed face finds the module, and the process's
// loaded modules.
//
// The installed module sits at <libdir>/halbrin/halbrin.so, libqv.so at
// <libdir>; in the build tree the module is at module/halbrin.so and libqv.so
// at runtime/. This library is static, so its own file is the program that
// links it; libqv.so, which every program on the host loads, is the fixed
// point instead. It is found among the loaded objects by name rather than by
// the address of one of its functions, which a program built without PIC
// would give as its own.
#include "module_choice.h"

#include <link.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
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

std::string installedModule() {
    const std::string qv = loadedHostLibrary();
    if (qv.empty())
        throw Error(
            "cannot find the module: libqv.so is not loaded; name the module with Options::module or HALBRIN_MODULE");
    const fs::path dir = fs::absolute(fs::path(qv)).parent_path();
    const fs::path candidates[] = {
        (dir / HALBRIN_INSTALLED_MODULE_DIR / "halbrin.so").lexically_normal(),
        (dir / ".." / "module" / "halbrin.so").lexically_normal(),
    };
    for (const auto& c : candidates)
        if (::access(c.c_str(), F_OK) == 0) return c.string();
    throw Error("cannot find the module: neither " + candidates[0].string() + " nor " + candidates[1].string() +
                " exists; name it with Options::module or HALBRIN_MODULE");
}

const char* moduleVariable() {
    const char* value = std::getenv(kModuleVariable);
    return value && *value ? value : nullptr;
}

}  // namespace

std::string moduleFile(const Options& options) {
    if (!options.module.empty()) return options.module;
    if (const char* named = moduleVariable()) return named;
    return installedModule();
}

namespace face {

const korvex::Module& moduleFor(const Options& options) {
    static std::mutex lock;
    // By path as named; never unloaded, not even at exit, where the order of
    // static destructors would otherwise decide whether the host outlives it.
    static auto* const loaded = new std::map<std::string, std::unique_ptr<korvex::Module>>;
    const std::string path = moduleFile(options);
    const std::scoped_lock held(lock);
    auto& slot = (*loaded)[path];
    if (!slot) {
        try {
            slot = std::make_unique<korvex::Module>(korvex::Module::load(path));
        } catch (const korvex::LoadError& e) {
            loaded->erase(path);
            const bool byVariable = options.module.empty() && moduleVariable();
            throw Error(std::string(e.what()) + (byVariable ? " (named by HALBRIN_MODULE)" : ""));
        }
    }
    return *slot;
}

}  // namespace face
}  // namespace halbrin
