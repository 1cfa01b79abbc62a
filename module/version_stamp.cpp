// version_stamp.cpp: the version strings the host reads from the module file,
// as ELF carries them.
//
// The block of sixteen strings (version_stamp.h) sits as data in a section of
// its own, .zel_rt_string, kept by "retain" through --gc-sections and by "used"
// although nothing refers to it. A Windows build carries the same block as a
// real string-table resource from version.rc and leaves this file out. The
// module's code never reads it.
#if !defined(_WIN32)

#include "module/version_stamp.h"

#include <cstddef>

namespace {

using namespace halbrin::stamp;

struct StringBlock {
    char16_t units[kBlockBytes / 2];
};

constexpr StringBlock makeStringBlock() {
    StringBlock block{};
    std::size_t at = 0;
    for (int i = 0; i < kStrings; ++i) {
        const std::string_view text = textOf(kFirstId + i);
        block.units[at++] = static_cast<char16_t>(text.size());
        for (const char c : text) block.units[at++] = static_cast<char16_t>(c);
    }
    return block;
}

static_assert(sizeof(StringBlock) == kBlockBytes, "block 7 is 88 bytes");

[[gnu::section(".zel_rt_string"), gnu::used, gnu::retain, gnu::aligned(2)]] constexpr StringBlock kStringBlock7 =
    makeStringBlock();

}  // namespace

#endif
