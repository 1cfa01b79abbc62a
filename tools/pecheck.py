#!/usr/bin/python3
"""pecheck.py: checks what a 32-bit Windows DLL exports, imports and carries.

Reads the file itself (standard library only, no Windows tools needed):
the PE headers, the export and import tables and the resource directory.

  pecheck.py halbrin.dll --exports zelFunction \\
      --imports libqv.dll libzel.dll --string-block
  pecheck.py libqv.dll --export-prefix qv
  pecheck.py libzel.dll --export-prefix zel --imports libqv.dll

Always checked: the file is a PE32 DLL for i386 (machine 0x14c), and every DLL
it imports from, delay-loaded ones included, is one named by --imports or a
system DLL (KERNEL32.dll, msvcrt.dll, api-ms-win-*), so that no compiler
runtime DLL is needed. --exports: the export table holds exactly these names
and nothing exported by ordinal only. --export-prefix: every exported name
starts with one of the prefixes. --string-block: the only resource is the
module's version stamp, string-table block 7 (type 6, name 7, language
0x0409, code page 0), and its 88 bytes are the expected ones.

Exit status: 0 when every check holds, 1 when one fails (each failure is
printed), 2 when the file cannot be read as a PE image.
"""

import argparse
import fnmatch
import struct
import sys

MACHINE_I386 = 0x14C
OPTIONAL_MAGIC_PE32 = 0x10B
FILE_DLL = 0x2000
DIR_EXPORT, DIR_IMPORT, DIR_RESOURCE, DIR_DELAY_IMPORT = 0, 1, 2, 13
RT_STRING = 6
LANG_EN_US = 0x0409
SYSTEM_DLLS = ("kernel32.dll", "msvcrt.dll", "api-ms-win-*.dll")

# Strings 96..111 form string-table block 7; the host reads 100 and 101.
STAMP_BLOCK = 7
STAMP_STRINGS = {100: "KORVEX R11 native", 101: "not inlined"}


def expected_string_block():
    """The 16 strings of block 7: each a 16-bit count, then its UTF-16 units."""
    first = (STAMP_BLOCK - 1) * 16
    block = b""
    for ident in range(first, first + 16):
        text = STAMP_STRINGS.get(ident, "")
        block += struct.pack("<H", len(text)) + text.encode("utf-16-le")
    return block


class PeError(Exception):
    """The file is not a PE image this tool can read."""


class PeImage:
    """The parts of a PE32 image the checks need, read with bounds checks."""

    def __init__(self, data):
        self.data = data
        if self.u16(0) != 0x5A4D:
            raise PeError("no MZ header: not a Windows executable")
        pe = self.u32(0x3C)
        if self.bytes(pe, 4) != b"PE\0\0":
            raise PeError("no PE signature at offset 0x%x" % pe)
        (self.machine, sections, _, _, _, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", self.bytes(pe + 4, 20))
        optional = pe + 24
        self.magic = self.u16(optional)
        if self.magic != OPTIONAL_MAGIC_PE32:
            raise PeError("optional header magic 0x%x, not PE32 (0x10b)" % self.magic)
        directory_count = self.u32(optional + 92)
        self.directories = [
            struct.unpack_from("<II", self.bytes(optional + 96 + 8 * i, 8))
            for i in range(min(directory_count, 16))]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            entry = self.bytes(table + 40 * i, 40)
            name = entry[:8].rstrip(b"\0").decode("latin-1")
            virtual_size, rva, raw_size, raw_offset = struct.unpack_from("<IIII", entry, 8)
            self.sections.append((name, rva, max(virtual_size, raw_size), raw_size, raw_offset))

    def bytes(self, offset, size):
        if offset < 0 or offset + size > len(self.data):
            raise PeError("truncated: %d bytes at offset 0x%x lie beyond the file's %d"
                          % (size, offset, len(self.data)))
        return self.data[offset:offset + size]

    def u16(self, offset):
        return struct.unpack("<H", self.bytes(offset, 2))[0]

    def u32(self, offset):
        return struct.unpack("<I", self.bytes(offset, 4))[0]

    def offset_of(self, rva):
        """File offset of a relative virtual address."""
        for name, start, size, raw_size, raw_offset in self.sections:
            if start <= rva < start + size:
                if rva - start >= raw_size:
                    raise PeError("RVA 0x%x lies in the uninitialised part of %s" % (rva, name))
                return raw_offset + rva - start
        raise PeError("RVA 0x%x lies in no section" % rva)

    def at(self, rva, size):
        return self.bytes(self.offset_of(rva), size)

    def u32_at(self, rva):
        return struct.unpack("<I", self.at(rva, 4))[0]

    def string_at(self, rva):
        start = self.offset_of(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise PeError("unterminated name at RVA 0x%x" % rva)
        return self.data[start:end].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        """(names, number of exported addresses)."""
        rva, size = self.directory(DIR_EXPORT)
        if rva == 0 or size == 0:
            return [], 0
        functions, names, _, names_rva = struct.unpack_from("<IIII", self.at(rva + 20, 16))
        return [self.string_at(self.u32_at(names_rva + 4 * i)) for i in range(names)], functions

    def imports(self):
        """Names of the DLLs imported from, load-time ones first, then delay-loaded."""
        found = []
        rva, size = self.directory(DIR_IMPORT)
        while rva and size:
            descriptor = struct.unpack_from("<IIIII", self.at(rva, 20))
            if not any(descriptor):
                break
            found.append(self.string_at(descriptor[3]))
            rva += 20
        rva, size = self.directory(DIR_DELAY_IMPORT)
        while rva and size:
            descriptor = struct.unpack_from("<8I", self.at(rva, 32))
            if not any(descriptor):
                break
            found.append(self.string_at(descriptor[1]))
            rva += 32
        return found

    def resources(self):
        """Every resource as (type, name, language, code page, bytes)."""
        root, size = self.directory(DIR_RESOURCE)
        if root == 0 or size == 0:
            return []

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", self.at(root + offset + 12, 4))
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.at(root + offset + 16 + 8 * i, 8))
                if ident & 0x80000000:
                    length = struct.unpack("<H", self.at(root + (ident & 0x7FFFFFFF), 2))[0]
                    label = self.at(root + (ident & 0x7FFFFFFF) + 2, 2 * length).decode("utf-16-le")
                    ident = '"%s"' % label
                yield ident, target & 0x7FFFFFFF, bool(target & 0x80000000)

        found = []
        for kind, kind_at, kind_is_dir in entries(0):
            if not kind_is_dir:
                raise PeError("resource type %s has no name directory" % kind)
            for name, name_at, name_is_dir in entries(kind_at):
                if not name_is_dir:
                    raise PeError("resource %s/%s has no language directory" % (kind, name))
                for language, data_at, data_is_dir in entries(name_at):
                    if data_is_dir:
                        raise PeError("resource %s/%s/%s nests too deep" % (kind, name, language))
                    data_rva, data_size, code_page, _ = struct.unpack_from(
                        "<IIII", self.at(root + data_at, 16))
                    found.append((kind, name, language, code_page, self.at(data_rva, data_size)))
        return found


def is_system_dll(name):
    return any(fnmatch.fnmatch(name.lower(), pattern) for pattern in SYSTEM_DLLS)


def label(ident):
    return ident if isinstance(ident, str) else "%d" % ident


def check(image, args):
    """The failed checks, each as one sentence."""
    failures = []
    if image.machine != MACHINE_I386:
        failures.append("machine type 0x%x, not i386 (0x14c)" % image.machine)
    if not image.characteristics & FILE_DLL:
        failures.append("not a DLL (characteristics 0x%x)" % image.characteristics)

    allowed = {name.lower() for name in args.imports}
    for name in image.imports():
        if name.lower() not in allowed and not is_system_dll(name):
            failures.append("imports from %s, which is neither %s nor a system DLL"
                            % (name, " nor ".join(args.imports) if args.imports else "a host DLL"))

    names, addresses = image.exports()
    if args.exports is not None:
        for name in sorted(set(names) - set(args.exports)):
            failures.append("exports %s, which it should not" % name)
        for name in sorted(set(args.exports) - set(names)):
            failures.append("does not export %s" % name)
        if addresses > len(names):
            failures.append("exports %d entries by ordinal only" % (addresses - len(names)))
    if args.export_prefix:
        for name in names:
            if not name.startswith(tuple(args.export_prefix)):
                failures.append("exports %s, which does not start with %s"
                                % (name, " or ".join(args.export_prefix)))

    if args.string_block:
        resources = image.resources()
        stamp = [r for r in resources if r[0] == RT_STRING and r[1] == STAMP_BLOCK]
        for kind, name, language, _, _ in resources:
            if (kind, name) != (RT_STRING, STAMP_BLOCK):
                failures.append("carries resource type %s, name %s, which it should not"
                                % (label(kind), label(name)))
        if not stamp:
            failures.append("has no string-table block %d (type 6, name 7)" % STAMP_BLOCK)
        for _, _, language, code_page, block in stamp:
            if language != LANG_EN_US:
                failures.append("string block 7 has language %s, not 0x0409"
                                % (language if isinstance(language, str) else "0x%04x" % language))
            if code_page != 0:
                failures.append("string block 7 has code page %d, not 0" % code_page)
            expected = expected_string_block()
            if block != expected:
                failures.append("string block 7 is %d bytes, %s; expected the %d bytes %s"
                                % (len(block), block.hex(), len(expected), expected.hex()))
    return failures


def main(argv):
    parser = argparse.ArgumentParser(
        description="Check a 32-bit Windows DLL's machine type, exports, imports and "
                    "version stamp.")
    parser.add_argument("file", help="the DLL to check")
    parser.add_argument("--exports", nargs="+", metavar="NAME",
                        help="the export table holds exactly these names")
    parser.add_argument("--export-prefix", nargs="+", metavar="PREFIX",
                        help="every exported name starts with one of these")
    parser.add_argument("--imports", nargs="*", default=[], metavar="DLL",
                        help="DLLs it may import from besides the system's")
    parser.add_argument("--string-block", action="store_true",
                        help="its only resource is the version stamp, string-table block 7")
    args = parser.parse_args(argv)

    try:
        with open(args.file, "rb") as f:
            data = f.read()
        image = PeImage(data)
        failures = check(image, args)
        names, _ = image.exports()
        imports = image.imports()
    except OSError as e:
        print("pecheck: %s: %s" % (args.file, e.strerror or e), file=sys.stderr)
        return 2
    except (PeError, struct.error) as e:
        print("pecheck: %s: %s" % (args.file, e), file=sys.stderr)
        return 2
    for failure in failures:
        print("pecheck: %s: %s" % (args.file, failure), file=sys.stderr)
    if failures:
        return 1
    print("%s: i386 DLL; exports %s; imports from %s%s"
          % (args.file, ", ".join(names) or "nothing", ", ".join(imports) or "nothing",
             "; string block 7 as expected" if args.string_block else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
