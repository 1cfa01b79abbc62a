// module_loader.h: opens a module file and finds its entry point.
//
// The one place that knows the platform's loader: dlopen/dlsym on ELF systems,
// LoadLibraryA/GetProcAddress on Windows. Failures throw korvex::LoadError with
// a message that names the path and says why.
#ifndef HALBRIN_RUNTIME_MODULE_LOADER_H
#define HALBRIN_RUNTIME_MODULE_LOADER_H

#include "zel.h"

#include <string>

namespace korvex::detail {

// An open shared library; closes it on destruction. Move-only.
class SharedLibrary {
public:
    // Opens path with every symbol bound now; throws LoadError.
    static SharedLibrary open(const std::string& path);

    SharedLibrary(SharedLibrary&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    SharedLibrary& operator=(SharedLibrary&& other) noexcept;
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;
    ~SharedLibrary();

    // The address of an exported symbol, or null.
    void* symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_;
};

// Opens a module and returns its zelFunction; throws LoadError.
ZelFunction findEntryPoint(const SharedLibrary& library, const std::string& path);

}  // namespace korvex::detail

#endif
