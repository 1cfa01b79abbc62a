// module_file.h: where the module file is, and the version stamp it carries.
//
// The stamp is a string block in the ELF section .zel_rt_string: sixteen
// strings (identifiers 96 to 111), each a 16-bit count followed by that many
// UTF-16 code units. Identifier 100 is the version, 101 a note on the build.
// The layout is the module's own (module/include/module/version_stamp.h).
#ifndef HALBRIN_CLI_MODULE_FILE_H
#define HALBRIN_CLI_MODULE_FILE_H

#include <array>
#include <stdexcept>
#include <string>

#include "module/version_stamp.h"

namespace halbrin::cli {

class ModuleFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The module beside the running executable: <exe dir>/../module/halbrin.so in
// the build tree, else <exe dir>/../<libdir>/halbrin/halbrin.so once installed,
// else <exe dir>/halbrin.so (pip's package directory). ModuleFileError, naming
// the places looked at, when none exists.
std::string defaultModulePath();

// The sixteen strings of the version block (UTF-8), identifiers 96 to 111;
// ModuleFileError "PATH: ..." when the file has no well-formed block.
std::array<std::string, stamp::kStrings> readVersionStamp(const std::string& path);

inline constexpr int kFirstStringId = stamp::kFirstId;

// What --version says of the module file at path, after the tool's own line:
//   module: /usr/lib/halbrin/halbrin.so
//   module version: KORVEX R11 native (not inlined)
// ModuleFileError as readVersionStamp.
std::string moduleVersionText(const std::string& path);

}  // namespace halbrin::cli

#endif
