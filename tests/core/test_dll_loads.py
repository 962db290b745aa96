#!/usr/bin/env python3
"""Which libraries the programs load at run time, and from where.

Once a viewer has opened, the viewer folder is the process's DLL folder, and a
load by bare name searches it before the system folder: a bundle could bring
its own copy of a system library. So the programs' sources load system
libraries only through LoadSystemLibrary, and the viewer library only by its
full path; every other load in them is listed here as a failure, as is a
delay-loaded import (loaded at its first call, by the same search).

Usage: test_dll_loads.py [-v] [program.exe ...]
The programs given are read as well: none may carry a delay-import table.
"""
import pathlib
import re
import struct
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
# The programs' sources (the tests' own programs are not shipped).
SOURCE_DIRS = ["app", "core", "link", "media", "autostart", "tools"]
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp", ".inl", ".mm"}
# The only places that may load a library, and what they load.
ALLOWED = {
    "core/system_dll_win.cpp": "system libraries, from the system folder only",
    "app/viewer/viewer_library_win.cpp": "the viewer library, by its full path",
}
LOADER = re.compile(r"\b(?:Co)?LoadLibrary(?:Ex)?[AW]?\b|\bLoadPackagedLibrary\b|\bLdrLoadDll\b")
DELAY_LOAD = re.compile(r"delay-?load|delayimp|output-delaylib", re.IGNORECASE)
PROGRAMS = []


def strip_comments(text):
    """The text with C and C++ comments blanked (line breaks kept), string and
    character literals left as they are."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(text[i:j + 1])
            i = j + 1
        elif text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def loads_in(text):
    """(line number, line) of every library load in C or C++ source text."""
    code = strip_comments(text)
    found = []
    for number, line in enumerate(code.splitlines(), 1):
        if LOADER.search(line):
            found.append((number, line.strip()))
    return found


def source_files():
    for folder in SOURCE_DIRS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES and path.is_file():
                yield path


def build_files():
    yield ROOT / "CMakeLists.txt"
    yield from sorted((ROOT / "cmake").rglob("*.cmake"))
    for folder in SOURCE_DIRS:
        yield from sorted((ROOT / folder).rglob("CMakeLists.txt"))


def delay_import_size(image):
    """The size of a PE image's delay-import table (0: none)."""
    if image[:2] != b"MZ":
        raise ValueError("not a PE image")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE image")
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    if magic not in (0x10B, 0x20B):
        raise ValueError("unknown optional header")
    # NumberOfRvaAndSizes, then the data directories (8 bytes each).
    count_at = optional + (92 if magic == 0x10B else 108)
    count = struct.unpack_from("<I", image, count_at)[0]
    if count <= 13:
        return 0
    return struct.unpack_from("<I", image, count_at + 4 + 13 * 8 + 4)[0]


class Scanner(unittest.TestCase):
    def test_what_counts_as_a_load(self):
        cases = [
            ('HMODULE m = LoadLibraryW(L"dwmapi.dll");', 1),
            ('HMODULE m = LoadLibraryA("DWMAPI");', 1),
            ('auto m = ::LoadLibraryExW(L"ntdll.dll", nullptr, 0);', 1),
            ("auto load = &LoadLibraryW;", 1),
            ('m = LoadSystemLibrary(L"dwmapi.dll");', 0),
            ("// LoadLibraryW(L\"x.dll\") would search the DLL folder", 0),
            ("/* LoadLibraryW\n   (L\"x.dll\") */ int a;", 0),
            ('const char* url = "http://x/"; LoadLibraryW(L"y.dll");', 1),
            # By name too, as GetProcAddress would take it.
            ('GetProcAddress(kernel32, "LoadLibraryW");', 1),
        ]
        for text, want in cases:
            with self.subTest(text=text):
                self.assertEqual(len(loads_in(text)), want)

    def test_delay_import_table_is_read(self):
        def image(magic, size):
            optional = bytearray(240 if magic == 0x20B else 224)
            struct.pack_into("<H", optional, 0, magic)
            count_at = 92 if magic == 0x10B else 108
            struct.pack_into("<I", optional, count_at, 16)
            struct.pack_into("<I", optional, count_at + 4 + 13 * 8 + 4, size)
            head = bytearray(0x80)
            head[:2] = b"MZ"
            struct.pack_into("<I", head, 0x3C, 0x80)
            return bytes(head) + b"PE\0\0" + bytes(20) + bytes(optional)

        for magic in (0x10B, 0x20B):
            for size in (0, 64):
                with self.subTest(magic=hex(magic), size=size):
                    self.assertEqual(delay_import_size(image(magic, size)), size)
        with self.assertRaises(ValueError):
            delay_import_size(b"not a program at all")


class ProgramSources(unittest.TestCase):
    def test_libraries_are_loaded_only_where_allowed(self):
        outside = []
        seen = set()
        for path in source_files():
            rel = path.relative_to(ROOT).as_posix()
            loads = loads_in(path.read_text(encoding="utf-8", errors="replace"))
            if rel in ALLOWED:
                seen.update([rel] if loads else [])
                continue
            outside += [f"{rel}:{number}: {line}" for number, line in loads]
        self.assertEqual(outside, [], "load system libraries with LoadSystemLibrary (core/win_util.h)")
        # The allowed places still load: the scan reads the files it means to.
        self.assertEqual(seen, set(ALLOWED))

    def test_nothing_is_delay_loaded(self):
        found = []
        for path in build_files():
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                if not line.lstrip().startswith("#") and DELAY_LOAD.search(line):
                    found.append(f"{path.relative_to(ROOT)}:{number}: {line.strip()}")
        self.assertEqual(found, [])


class BuiltPrograms(unittest.TestCase):
    def test_no_delay_imports(self):
        if not PROGRAMS:
            self.skipTest("no programs given")
        for program in PROGRAMS:
            with self.subTest(program=program):
                self.assertEqual(delay_import_size(pathlib.Path(program).read_bytes()), 0)


if __name__ == "__main__":
    PROGRAMS = [a for a in sys.argv[1:] if not a.startswith("-")]
    unittest.main(argv=[sys.argv[0]] + [a for a in sys.argv[1:] if a.startswith("-")])
