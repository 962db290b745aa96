#!/usr/bin/env python3
"""Builds the test viewer bundle: every file a complete bundle holds (dummy
bytes, except the viewer library), a version file, and fixed entry times."""
import sys
import zipfile

out, library, version = sys.argv[1], sys.argv[2], sys.argv[3]
when = (2024, 5, 6, 7, 8, 10)
names = ["cef.pak", "cef_100_percent.pak", "cef_200_percent.pak", "cef_extensions.pak", "chrome_elf.dll",
         "d3dcompiler_47.dll", "devtools_resources.pak", "icudtl.dat", "libcef.dll", "libEGL.dll",
         "libGLESv2.dll", "PeerScope.exe", "snapshot_blob.bin", "v8_context_snapshot.bin"]
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in names:
        z.writestr(zipfile.ZipInfo(name, when), ("placeholder " + name + "\n") * 50)
    z.writestr(zipfile.ZipInfo("swiftshader/", when), b"")
    z.writestr(zipfile.ZipInfo("swiftshader/libEGL.dll", when), b"placeholder\n")
    z.writestr(zipfile.ZipInfo("version.ini", when), "[libinfo]\nversion=%s\n" % version)
    info = zipfile.ZipInfo("PeerScopeDll.dll", when)
    info.compress_type = zipfile.ZIP_DEFLATED
    with open(library, "rb") as f:
        z.writestr(info, f.read())
