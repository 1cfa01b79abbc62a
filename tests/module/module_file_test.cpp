// module_file_test.cpp: what the built module file carries, read from the file.
//
// A small ELF reader (section headers, the dynamic symbol table, one section's
// bytes) checks that zelFunction is the only symbol the module defines for the
// loader, and that the version strings sit in the 88-byte block of the section
// .zel_rt_string.
#include "module/version_stamp.h"
#include "support/halbrin_call.h"

#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halbrin_test {
namespace {

namespace stamp = halbrin::stamp;

// Loads the whole file into memory once; every later lookup is an offset into bytes_. The
// constructor reports trouble through error() instead of throwing, so a caller checks that error()
// is empty before trusting any other method.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        // Opening at the end makes tellg the file size. A file that cannot be opened counts as
        // size 0, leaves bytes_ empty and ends in the "not an ELF file" error below.
        const std::streamoff size = in ? static_cast<std::streamoff>(in.tellg()) : 0;
        bytes_.resize(size > 0 ? static_cast<size_t>(size) : 0);
        in.seekg(0);
        in.read(reinterpret_cast<char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
        if (bytes_.size() < sizeof(Elf64_Ehdr) || std::memcmp(bytes_.data(), ELFMAG, SELFMAG) != 0) {
            error_ = path + ": not an ELF file";
            return;
        }
        // read() copies raw bytes into the Elf64 structs without swapping or widening, so any
        // other class or byte order would give wrong field values.
        if (bytes_[EI_CLASS] != ELFCLASS64 || bytes_[EI_DATA] != ELFDATA2LSB) {
            error_ = path + ": not a little-endian 64-bit ELF file";
            return;
        }
        header_ = read<Elf64_Ehdr>(0);
        // section() steps by sizeof(Elf64_Shdr), which is 64. With 30 headers at offset 10000 the
        // table ends at 11920, and the file must be at least that long.
        if (header_.e_shentsize != sizeof(Elf64_Shdr) ||
            header_.e_shoff + header_.e_shnum * sizeof(Elf64_Shdr) > bytes_.size()) {
            error_ = path + ": section headers out of the file";
        }
    }

    const std::string& error() const { return error_; }

    std::optional<Elf64_Shdr> sectionNamed(const std::string& name) const {
        // Section names are not in the headers: sh_name is a byte offset into the string table
        // whose section index is e_shstrndx.
        const Elf64_Shdr names = section(header_.e_shstrndx);
        for (uint16_t i = 0; i < header_.e_shnum; ++i) {
            const Elf64_Shdr s = section(i);
            if (string(names, s.sh_name) == name) return s;
        }
        return std::nullopt;
    }

    std::optional<Elf64_Shdr> sectionOfType(uint32_t type) const {
        for (uint16_t i = 0; i < header_.e_shnum; ++i)
            if (section(i).sh_type == type) return section(i);
        return std::nullopt;
    }

    // Names of the global and weak symbols the dynamic symbol table defines.
    std::vector<std::string> definedDynamicSymbols() const {
        std::vector<std::string> names;
        const std::optional<Elf64_Shdr> dynsym = sectionOfType(SHT_DYNSYM);
        // An empty list makes the export test fail, so a module without a dynamic symbol table
        // cannot pass.
        if (!dynsym) return names;
        // For a symbol table, sh_link is the index of the section holding its names.
        const Elf64_Shdr strings = section(static_cast<uint16_t>(dynsym->sh_link));
        // Entry 0 is the reserved null symbol, so the scan starts one entry in. Entries are 24
        // bytes: an sh_size of 72 gives two symbols, at 24 and 48.
        for (uint64_t off = sizeof(Elf64_Sym); off + sizeof(Elf64_Sym) <= dynsym->sh_size; off += sizeof(Elf64_Sym)) {
            const Elf64_Sym sym = read<Elf64_Sym>(dynsym->sh_offset + off);
            const unsigned binding = ELF64_ST_BIND(sym.st_info);
            // Undefined symbols are imports the loader must find elsewhere.
            if (sym.st_shndx == SHN_UNDEF || binding == STB_LOCAL) continue;
            names.push_back(string(strings, sym.st_name));
        }
        return names;
    }

    std::vector<unsigned char> contents(const Elf64_Shdr& s) const {
        // A SHT_NOBITS section has a size but occupies no bytes in the file.
        if (s.sh_type == SHT_NOBITS || s.sh_offset + s.sh_size > bytes_.size()) return {};
        return {bytes_.begin() + static_cast<std::ptrdiff_t>(s.sh_offset),
                bytes_.begin() + static_cast<std::ptrdiff_t>(s.sh_offset + s.sh_size)};
    }

private:
    template <typename T>
    T read(uint64_t offset) const {
        // A read past the end yields a zeroed value; memcpy also allows offsets not aligned for T.
        T value{};
        if (offset + sizeof(T) <= bytes_.size()) std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    Elf64_Shdr section(uint16_t index) const {
        return read<Elf64_Shdr>(header_.e_shoff + uint64_t{index} * sizeof(Elf64_Shdr));
    }
    // Stops at the terminating zero or at the end of the file.
    std::string string(const Elf64_Shdr& table, uint32_t offset) const {
        std::string s;
        for (uint64_t at = table.sh_offset + offset; at < bytes_.size() && bytes_[at] != 0; ++at)
            s.push_back(static_cast<char>(bytes_[at]));
        return s;
    }

    std::vector<unsigned char> bytes_;
    Elf64_Ehdr header_{};
    std::string error_;
};

TEST(ModuleFile, ExportsExactlyZelFunction) {
    const ElfFile file(modulePath());
    ASSERT_EQ(file.error(), "");
    EXPECT_EQ(file.definedDynamicSymbols(), std::vector<std::string>{"zelFunction"});
}

// Block 7 of the string table (version_stamp.h): strings 96..111, each a
// 16-bit count followed by that many UTF-16 units, little-endian; 100 and 101
// set, the rest empty.
std::vector<unsigned char> expectedStringBlock() {
    std::vector<unsigned char> block;
    // Low byte first: 'A' (0x41) becomes 41 00.
    auto put = [&block](unsigned unit) {
        block.push_back(static_cast<unsigned char>(unit & 0xffu));
        block.push_back(static_cast<unsigned char>(unit >> 8));
    };
    for (int id = stamp::kFirstId; id < stamp::kFirstId + stamp::kStrings; ++id) {
        const std::string_view text = stamp::textOf(id);
        // An empty string still contributes its count, two zero bytes. Sixteen counts take 32 of
        // the 88 bytes, which leaves 56 bytes, or 28 units, for the texts.
        put(static_cast<unsigned>(text.size()));
        // Going through unsigned char keeps a negative char from being sign-extended into the high
        // byte.
        for (char c : text) put(static_cast<unsigned char>(c));
    }
    return block;
}

TEST(ModuleFile, CarriesTheVersionStringBlock) {
    const ElfFile file(modulePath());
    ASSERT_EQ(file.error(), "");
    const std::optional<Elf64_Shdr> section = file.sectionNamed(std::string(stamp::kSection));
    ASSERT_TRUE(section.has_value()) << "no section " << stamp::kSection;
    EXPECT_NE(section->sh_flags & SHF_ALLOC, 0u) << "the block must be part of the loaded image";
    const std::vector<unsigned char> bytes = file.contents(*section);
    // contents() returns nothing when the bytes are not in the file, and that stops here.
    ASSERT_EQ(bytes.size(), stamp::kBlockBytes);
    EXPECT_EQ(bytes, expectedStringBlock());
}

}  // namespace
}  // namespace halbrin_test
