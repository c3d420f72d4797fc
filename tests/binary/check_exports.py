# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Checks that a shared library's dynamic symbol table defines what the export list names
for Linux and nothing else, so that no internal symbol of the library (nor a C++ template
it instantiated) can clash with the program that loads it.
Usage: check_exports.py NM LIBRARY EXPORT_LIST
"""
import subprocess
import sys

from export_list import exported_names


def defined_dynamic_symbols(nm, library):
    listing = subprocess.run([nm, "--dynamic", "--defined-only", "--format=posix", library],
                             check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[0] for line in listing.splitlines() if line.strip())


def demangled(nm, library):
    return subprocess.run([nm, "--dynamic", "--defined-only", "--demangle", library],
                          check=True, capture_output=True, text=True).stdout


def main():
    nm, library, export_list = sys.argv[1:4]
    wanted = exported_names("linux", export_list)
    symbols = defined_dynamic_symbols(nm, library)
    if symbols == wanted:
        print(f"{library} exports {', '.join(wanted)} alone")
        return 0
    print(f"{library} exports {symbols}, want {wanted}; in readable form:")
    print(demangled(nm, library))
    return 1


if __name__ == "__main__":
    sys.exit(main())
