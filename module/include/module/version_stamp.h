/*
** version_stamp.h: the layout of the module's version stamp, shared by the
** module's two writers (version_stamp.cpp for ELF, version.rc for Windows),
** the tool's reader (cli/module_file.cpp) and the tests.
**
** The host identifies a module by string 100 (the version) and string 101 (a
** note on the build) of its string table. A string table is stored in blocks
** of sixteen strings; strings 96 to 111 form block 7: for each of the sixteen
** strings a 16-bit count, then that many UTF-16 units, no terminators, the
** fourteen unused strings empty (count 0). Here that is 88 bytes. A Windows
** build carries the block as a string-table resource (type 6, name 7); ELF has
** no resources, so there it is the whole of the section .zel_rt_string.
**
** The resource compiler reads this file too (RC_INVOKED): it sees the two
** texts only.
*/
#ifndef HALBRIN_MODULE_VERSION_STAMP_H
#define HALBRIN_MODULE_VERSION_STAMP_H

#define HALBRIN_STAMP_VERSION "KORVEX R11 native" /* string 100 */
#define HALBRIN_STAMP_NOTE "not inlined"          /* string 101 */

#ifndef RC_INVOKED

#include <cstddef>
#include <string_view>

namespace halbrin::stamp {

inline constexpr int kFirstId = 96;                     // the block's first string
inline constexpr int kStrings = 16;                     // strings per block
inline constexpr int kBlock = kFirstId / kStrings + 1;  // block 7: strings 96..111
inline constexpr int kVersionId = 100;
inline constexpr int kNoteId = 101;
inline constexpr std::size_t kBlockBytes = 88;                  // 16 counts + 17 + 11 units, 2 bytes each
inline constexpr std::string_view kSection = ".zel_rt_string";  // ELF only

// The text of string id of the block (ASCII), empty for every id but 100 and 101.
constexpr std::string_view textOf(int id) {
    return id == kVersionId ? HALBRIN_STAMP_VERSION : id == kNoteId ? HALBRIN_STAMP_NOTE : "";
}

static_assert(2 * (kStrings + textOf(kVersionId).size() + textOf(kNoteId).size()) == kBlockBytes,
              "the block's size follows from its two texts");

}  // namespace halbrin::stamp

#endif
#endif
