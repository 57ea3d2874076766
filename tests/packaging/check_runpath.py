#!/usr/bin/env python3
"""Fails when a built or installed ELF file would make the dynamic loader
search the current folder or a relative path: an empty or relative RPATH or
RUNPATH entry. The library itself must carry no search path at all.

usage: check_runpath.py FOLDER...
"""
import os
import subprocess
import sys


def elf_files(top):
    for root, dirs, files in os.walk(top):
        dirs[:] = [d for d in dirs if d != "CMakeFiles"]
        for name in files:
            path = os.path.join(root, name)
            if os.path.islink(path) or name.endswith((".o", ".a")):
                continue
            try:
                with open(path, "rb") as f:
                    if f.read(4) != b"\x7fELF":
                        continue
            except OSError:
                continue
            yield path


def search_paths(path):
    out = subprocess.run(["readelf", "-d", path], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if "(RUNPATH)" in line or "(RPATH)" in line:
            value = line[line.index("[") + 1:line.rindex("]")]
            yield value


def main(folders):
    bad = []
    seen = 0
    for top in folders:
        for path in elf_files(top):
            seen += 1
            for value in search_paths(path):
                if os.path.basename(path).startswith("libnimbrel.so"):
                    bad.append(f"{path}: the library has a search path [{value}]")
                for entry in value.split(":"):
                    if not (entry.startswith("/") or entry.startswith("$ORIGIN") or entry.startswith("${ORIGIN}")):
                        bad.append(f"{path}: search path [{value}] has the entry '{entry}'")
    for b in bad:
        print(b)
    if seen == 0:
        print("no ELF files found in", " ".join(folders))
        return 1
    print(f"{seen} ELF files checked")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
