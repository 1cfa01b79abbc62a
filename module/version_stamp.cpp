// version_stamp.cpp: the version strings the host reads from the module file.
//
// The host identifies a module by string 100 ("KORVEX R11 native") and string
// 101 ("not inlined") of its string table. A string table is stored in blocks of
// sixteen strings; strings 96 to 111 form block 7, 88 bytes here: for each of
// the sixteen strings a 16-bit count, then that many UTF-16 units, no
// terminators, the fourteen unused strings empty (count 0).
//
// A Windows build carries the same block as a real string-table resource from
// version.rc and leaves this file out. ELF has no resources, so here the block
// sits as data in a section of its own, .zel_rt_string, kept by "retain" through
// --gc-sections and by "used" although nothing refers to it. The module's code
// never reads it.
#if !defined(_WIN32)

#include <cstddef>

namespace {

constexpr int kFirstId = 96;  // block 7 holds the strings 96..111
constexpr int kStringsPerBlock = 16;
constexpr std::size_t kBlockUnits = 44;  // 16 counts + 17 + 11 characters

struct StringBlock {
    char16_t units[kBlockUnits];
};

// The text of string id, empty for every id but 100 and 101.
constexpr const char16_t* stringText(int id) {
    if (id == 100) return u"KORVEX R11 native";
    if (id == 101) return u"not inlined";
    return u"";
}

constexpr StringBlock makeStringBlock() {
    StringBlock block{};
    std::size_t at = 0;
    for (int i = 0; i < kStringsPerBlock; ++i) {
        const char16_t* text = stringText(kFirstId + i);
        std::size_t length = 0;
        while (text[length] != u'\0') ++length;
        block.units[at++] = static_cast<char16_t>(length);
        for (std::size_t k = 0; k < length; ++k) block.units[at++] = text[k];
    }
    return block;
}

static_assert(sizeof(StringBlock) == 88, "block 7 is 88 bytes");

[[gnu::section(".zel_rt_string"), gnu::used, gnu::retain, gnu::aligned(2)]]
constexpr StringBlock kStringBlock7 = makeStringBlock();

}  // namespace

#endif
