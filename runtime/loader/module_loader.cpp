// module_loader.cpp: the platform's shared-library loader behind one small class.
//
// A module is opened with all symbols bound at once (RTLD_NOW), so that a
// missing host function fails the load, not a later call, and privately
// (RTLD_LOCAL), so that one module's symbols never satisfy another's. The file
// is checked first so that a missing path gets a plain "no such file" rather
// than the loader's search-path wording.
#include "module_loader.h"

#include "korvex/embed.h"

#include <filesystem>
#include <system_error>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace korvex::detail {

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
    throw LoadError("cannot load module \"" + path + "\": " + why);
}

#if defined(_WIN32)
std::string lastSystemError() {
    const DWORD code = GetLastError();
    char* text = nullptr;
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string message = length > 0 && text != nullptr ? std::string(text, length) : "error " + std::to_string(code);
    if (text != nullptr) LocalFree(text);
    while (!message.empty() &&
           (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message + " (error " + std::to_string(code) + ")";
}
#endif

}  // namespace

SharedLibrary SharedLibrary::open(const std::string& path) {
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) refuse(path, "no such file");
    if (std::filesystem::is_directory(status)) refuse(path, "it is a directory");
#if defined(_WIN32)
    HMODULE handle = LoadLibraryA(path.c_str());
    if (handle == nullptr) refuse(path, "not a loadable shared library: " + lastSystemError());
    return SharedLibrary(reinterpret_cast<void*>(handle));
#else
    // A name without a slash would be searched for on the library path.
    const std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    dlerror();
    void* handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* why = dlerror();
        refuse(path, std::string("not a loadable shared library: ") + (why ? why : "unknown"));
    }
    return SharedLibrary(handle);
#endif
}

SharedLibrary& SharedLibrary::operator=(SharedLibrary&& other) noexcept {
    if (this != &other) {
        SharedLibrary old(handle_);
        handle_ = other.handle_;
        other.handle_ = nullptr;
    }
    return *this;
}

SharedLibrary::~SharedLibrary() {
    if (handle_ == nullptr) return;
#if defined(_WIN32)
    FreeLibrary(reinterpret_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
}

void* SharedLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    dlerror();
    return dlsym(handle_, name);
#endif
}

ZelFunction findEntryPoint(const SharedLibrary& library, const std::string& path) {
    void* address = library.symbol("zelFunction");
    if (address == nullptr) refuse(path, "it does not export zelFunction");
    return reinterpret_cast<ZelFunction>(address);
}

}  // namespace korvex::detail
