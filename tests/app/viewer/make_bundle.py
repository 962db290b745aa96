#!/usr/bin/env python3
"""Builds a test viewer bundle: every file a complete bundle holds, a version
file, and fixed entry times. The viewer library, the viewer program and one
runtime library are built stubs (given as files); the rest are dummy bytes.
Usage: make_bundle.py OUT.zip LIBRARY PROGRAM RUNTIME VERSION"""
import sys
import zipfile

out, library, program, runtime, version = sys.argv[1:6]
when = (2024, 5, 6, 7, 8, 10)
built = {"PeerScopeDll.dll": library, "PeerScope.exe": program, "chrome_elf.dll": runtime}
names = ["cef.pak", "cef_100_percent.pak", "cef_200_percent.pak", "cef_extensions.pak", "chrome_elf.dll",
         "d3dcompiler_47.dll", "devtools_resources.pak", "icudtl.dat", "libcef.dll", "libEGL.dll",
         "libGLESv2.dll", "PeerScope.exe", "snapshot_blob.bin", "v8_context_snapshot.bin"]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in names:
        if name in built:
            continue
        z.writestr(zipfile.ZipInfo(name, when), ("placeholder " + name + "\n") * 50)
    z.writestr(zipfile.ZipInfo("swiftshader/", when), b"")
    z.writestr(zipfile.ZipInfo("swiftshader/libEGL.dll", when), b"placeholder\n")
    z.writestr(zipfile.ZipInfo("version.ini", when), "[libinfo]\nversion=%s\n" % version)
    for name, path in built.items():
        info = zipfile.ZipInfo(name, when)
        info.compress_type = zipfile.ZIP_DEFLATED
        with open(path, "rb") as f:
            z.writestr(info, f.read())
