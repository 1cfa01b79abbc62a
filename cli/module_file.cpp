/*
 * Locates the module file and reads the version strings stored in it by parsing the file's bytes,
 * without loading it as a library. moduleVersionText calls readVersionStamp, which checks the ELF
 * identification, has findSection walk the section headers for the file's class, and decodes the
 * section's counted UTF-16 strings to UTF-8. Failures of the readers underneath are rethrown as
 * ModuleFileError, the type main catches for module files.
 */
#include "module_file.h"

#include <elf.h>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "io/input_error.h"
#include "io/source_text.h"
#include "modules/module_choice.h"

#ifndef HALBRIN_INSTALLED_MODULE
#error "HALBRIN_INSTALLED_MODULE: the module's path below the install prefix"
#endif

namespace halbrin::cli {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kStampSection = stamp::kSection;

// Reads a T at offset off of bytes; false if it does not fit.
template <typename T>
bool readAt(std::string_view bytes, uint64_t off, T& out) {
    // The first test keeps the subtraction from wrapping below zero. The copy by memcpy lets off
    // have any alignment.
    if (off > bytes.size() || bytes.size() - off < sizeof(T)) return false;
    std::memcpy(&out, bytes.data() + off, sizeof(T));
    return true;
}

struct Section {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Finds the named section of an ELF image of either class (little-endian, as
// the machines the tool runs on).
template <typename Ehdr, typename Shdr>
bool findSection(std::string_view image, std::string_view name, Section& found) {
    Ehdr eh;
    // The entry size must equal sizeof(Shdr) because the table is stepped by that size, and the
    // index of the section holding the names must lie within the table.
    if (!readAt(image, 0, eh) || eh.e_shentsize != sizeof(Shdr) || eh.e_shstrndx >= eh.e_shnum) return false;
    Shdr names;
    if (!readAt(image, eh.e_shoff + uint64_t{eh.e_shstrndx} * sizeof(Shdr), names)) return false;
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Shdr sh;
        if (!readAt(image, eh.e_shoff + uint64_t{i} * sizeof(Shdr), sh)) return false;
        // sh_name is an offset into the names section, so the two are added; widening first keeps
        // a 32-bit file's sum from wrapping.
        const uint64_t at = uint64_t{names.sh_offset} + sh.sh_name;
        // A section whose name lies out of range is passed over, and the search goes on.
        if (sh.sh_name >= names.sh_size || at >= image.size()) continue;
        const std::string_view rest = image.substr(at);
        const std::string_view sectionName = rest.substr(0, rest.find('\0'));
        if (sectionName == name) {
            found = {sh.sh_offset, sh.sh_size};
            // The first section of that name decides. Success means that its whole range lies
            // inside the image, which readVersionStamp relies on when it computes the end.
            return found.offset <= image.size() && found.size <= image.size() - found.offset;
        }
    }
    return false;
}

// Writes one to four bytes by the size of cp, six bits to each continuation byte: 0xE9 becomes
// 0xC3 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string defaultModulePath() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        throw ModuleFileError(
            "cannot find the module: cannot tell where the halbrin executable is; name it with --module PATH");
    // The build tree, an install prefix, and pip's package directory (the tool beside the module).
    const fs::path dir = exe.parent_path();
    try {
        return modules::firstModuleFile(
            {(dir / ".." / "module" / "halbrin.so").lexically_normal(),
             (dir / ".." / HALBRIN_INSTALLED_MODULE).lexically_normal(), dir / "halbrin.so"},
            "--module PATH");
    } catch (const Error& e) {
        throw ModuleFileError(e.what());
    }
}

std::array<std::string, stamp::kStrings> readVersionStamp(const std::string& path) {
    io::SourceText file;
    try {
        file = io::readSource(path);
    } catch (const io::InputError& e) {
        throw ModuleFileError(e.what());
    }
    const std::string_view image = file.bytes;
    // The literal is split because E and F are hex digits and would be taken into the \x escape.
    // The size test makes the EI_DATA and EI_CLASS bytes below readable.
    if (!image.starts_with("\x7f"
                           "ELF") ||
        image.size() < EI_NIDENT)
        throw ModuleFileError(path + ": not an ELF shared library");
    if (image[EI_DATA] != ELFDATA2LSB) throw ModuleFileError(path + ": not a little-endian ELF file");
    Section s;
    const bool found = image[EI_CLASS] == ELFCLASS64   ? findSection<Elf64_Ehdr, Elf64_Shdr>(image, kStampSection, s)
                       : image[EI_CLASS] == ELFCLASS32 ? findSection<Elf32_Ehdr, Elf32_Shdr>(image, kStampSection, s)
                                                       : false;
    if (!found) throw ModuleFileError(path + ": no version stamp (section " + std::string(kStampSection) + ")");

    std::array<std::string, stamp::kStrings> strings;
    uint64_t at = s.offset;
    const uint64_t end = s.offset + s.size;
    for (auto& str : strings) {
        uint16_t count = 0;
        // at never passes end, so end - at cannot wrap. Both the count and the units it announces
        // must fit in the section: a count of 3 needs 6 more bytes.
        if (end - at < 2 || !readAt(image, at, count)) throw ModuleFileError(path + ": the version stamp is cut short");
        at += 2;
        if (end - at < 2 * uint64_t{count}) throw ModuleFileError(path + ": the version stamp is cut short");
        for (uint16_t k = 0; k < count; ++k, at += 2) {
            uint16_t unit = 0;
            readAt(image, at, unit);
            uint32_t cp = unit;
            uint16_t low = 0;
            // A high surrogate joins the next unit only if that unit belongs to the same string
            // and is a low surrogate. 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600. The extra steps of k and at then skip the second unit.
            if (unit >= 0xD800 && unit < 0xDC00 && k + 1 < count && readAt(image, at + 2, low) && low >= 0xDC00 &&
                low < 0xE000) {
                cp = 0x10000 + ((uint32_t{unit} - 0xD800) << 10) + (low - 0xDC00u);
                ++k;
                at += 2;
            }
            appendUtf8(str, cp);
        }
    }
    return strings;
}

std::string moduleVersionText(const std::string& path) {
    const auto strings = readVersionStamp(path);
    // The array starts at identifier kFirstStringId, so with 96 as the first, identifier 100 is
    // element 4 and 101 is element 5.
    const std::string& version = strings[100 - kFirstStringId];
    const std::string& note = strings[101 - kFirstStringId];
    std::string text = "module: " + path + "\nmodule version: ";
    text += version.empty() ? "not stated (the version string of its stamp is empty)" : version;
    if (!note.empty()) text += " (" + note + ")";
    return text + "\n";
}

}  // namespace halbrin::cli
