# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Checks that a shared library's dynamic symbol table defines send_email and nothing else,
so that no internal symbol of the library (nor a C++ template it instantiated) can clash
with the program that loads it.
Usage: check_exports.py NM LIBRARY
"""
import subprocess
import sys

EXPORTS = ["send_email"]


def defined_dynamic_symbols(nm, library):
    listing = subprocess.run([nm, "--dynamic", "--defined-only", "--format=posix", library],
                             check=True, capture_output=True, text=True).stdout
    return sorted(line.split()[0] for line in listing.splitlines() if line.strip())


def demangled(nm, library):
    return subprocess.run([nm, "--dynamic", "--defined-only", "--demangle", library],
                          check=True, capture_output=True, text=True).stdout


def main():
    nm, library = sys.argv[1:3]
    symbols = defined_dynamic_symbols(nm, library)
    if symbols == EXPORTS:
        print(f"{library} exports {', '.join(EXPORTS)} alone")
        return 0
    print(f"{library} exports {symbols}, want {EXPORTS}; in readable form:")
    print(demangled(nm, library))
    return 1


if __name__ == "__main__":
    sys.exit(main())
