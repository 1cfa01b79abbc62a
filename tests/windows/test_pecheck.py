#!/usr/bin/python3
"""test_pecheck.py: tools/pecheck.py must pass the module DLL and catch each fault.

  test_pecheck.py <pecheck.py> <halbrin.dll> <bad_dll.dll>

The faults come from bad_dll.dll, built to break every rule at once, and from
copies of halbrin.dll with one field changed: the machine type, the DLL flag,
one character of the stamp, the stamp's code page, the file cut short.
"""

import os
import struct
import subprocess
import sys
import tempfile
import unittest

PECHECK, MODULE, BAD_DLL = sys.argv[1:4]
MODULE_RULES = ["--exports", "zelFunction", "--imports", "libqv.dll", "libzel.dll",
                "--string-block"]

sys.path.insert(0, os.path.dirname(os.path.abspath(PECHECK)))
import pecheck  # noqa: E402  (the parser locates the fields the copies change)


def run(path, rules=MODULE_RULES):
    done = subprocess.run([sys.executable, PECHECK, path] + rules,
                          capture_output=True, text=True, check=False)
    return done.returncode, done.stdout + done.stderr


class ModuleDll(unittest.TestCase):
    def test_passes_every_check(self):
        status, output = run(MODULE)
        self.assertEqual(status, 0, output)
        self.assertIn("exports zelFunction; imports from libqv.dll, libzel.dll", output)
        self.assertIn("string block 7 as expected", output)

    def test_fails_the_host_library_rules(self):
        status, output = run(MODULE, ["--export-prefix", "qv"])
        self.assertEqual(status, 1, output)
        self.assertIn("exports zelFunction, which does not start with qv", output)


class BadDll(unittest.TestCase):
    def test_each_broken_rule_is_reported(self):
        status, output = run(BAD_DLL)
        self.assertEqual(status, 1, output)
        for message in [
            "exports extraExport, which it should not",
            "imports from USER32.dll, which is neither libqv.dll nor libzel.dll nor a system DLL",
            "carries resource type 10, name 1, which it should not",
            "string block 7 has language 0x0407, not 0x0409",
            "string block 7 is 90 bytes",
        ]:
            with self.subTest(message=message):
                self.assertIn("%s: %s" % (BAD_DLL, message), output)

    def test_a_missing_export_is_reported(self):
        status, output = run(BAD_DLL, ["--exports", "zelFunction", "zelOther"])
        self.assertEqual(status, 1, output)
        self.assertIn("does not export zelOther", output)


class ChangedCopies(unittest.TestCase):
    def setUp(self):
        with open(MODULE, "rb") as f:
            self.data = bytearray(f.read())
        self.image = pecheck.PeImage(bytes(self.data))
        self.scratch = tempfile.TemporaryDirectory()
        self.addCleanup(self.scratch.cleanup)

    def check_copy(self, data, status, message):
        path = os.path.join(self.scratch.name, "copy.dll")
        with open(path, "wb") as f:
            f.write(data)
        actual, output = run(path)
        self.assertEqual(actual, status, output)
        self.assertIn("%s: %s" % (path, message), output)

    def pe_offset(self):
        return struct.unpack_from("<I", self.data, 0x3C)[0]

    def test_another_machine_type(self):
        struct.pack_into("<H", self.data, self.pe_offset() + 4, 0x8664)
        self.check_copy(self.data, 1, "machine type 0x8664, not i386 (0x14c)")

    def test_an_executable_rather_than_a_dll(self):
        at = self.pe_offset() + 22
        flags = struct.unpack_from("<H", self.data, at)[0]
        struct.pack_into("<H", self.data, at, flags & ~pecheck.FILE_DLL)
        self.check_copy(self.data, 1, "not a DLL")

    def test_one_character_of_the_stamp_changed(self):
        text = "KORVEX".encode("utf-16-le")
        self.assertEqual(self.data.count(text), 1)
        at = self.data.find(text)
        self.data[at] = ord("k")
        self.check_copy(self.data, 1, "string block 7 is 88 bytes, 0000")

    def test_a_code_page_in_the_data_entry(self):
        # The data entry of the block: its RVA, size 88, code page 0, reserved 0.
        root = self.image.directory(pecheck.DIR_RESOURCE)[0]
        block_rva = root - self.image.offset_of(root) + self.data.find(
            pecheck.expected_string_block())
        entry = struct.pack("<IIII", block_rva, 88, 0, 0)
        self.assertEqual(self.data.count(entry), 1)
        struct.pack_into("<I", self.data, self.data.find(entry) + 8, 1252)
        self.check_copy(self.data, 1, "string block 7 has code page 1252, not 0")

    def test_a_file_cut_short(self):
        self.check_copy(self.data[:300], 2, "truncated")

    def test_a_file_that_is_no_pe_image(self):
        self.check_copy(b"#!/bin/sh\n", 2, "no MZ header: not a Windows executable")


class Unreadable(unittest.TestCase):
    def test_a_missing_file_is_named(self):
        status, output = run("no-such.dll")
        self.assertEqual(status, 2, output)
        self.assertIn("pecheck: no-such.dll: No such file or directory", output)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
