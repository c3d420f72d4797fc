# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Checks that the Debian symbols file of libzintra1, which dpkg-gensymbols reads from the
source package, lists what the export list names for Linux, each with the version that
first exported it, and nothing else.
Usage: check_symbols_file.py SYMBOLS_FILE EXPORT_LIST
"""
import sys
from pathlib import Path

from export_list import exports


def listed_symbols(path):
    """(name, version) of each symbol line: one that starts with a space, NAME@Base VERSION."""
    symbols = []
    for line in Path(path).read_text().splitlines():
        if line.startswith(" "):
            name, version = line.split()[:2]
            symbols.append((name.removesuffix("@Base"), version))
    return sorted(symbols)


def main():
    symbols_file, export_list = sys.argv[1:3]
    wanted = sorted((export.exported_name, export.since)
                    for export in exports("linux", export_list))
    listed = listed_symbols(symbols_file)
    if listed == wanted:
        named = ", ".join(f"{name} {version}" for name, version in listed)
        print(f"{symbols_file} lists {named}, as the export list does")
        return 0
    print(f"{symbols_file} lists {listed}; the export list names {wanted}")
    return 1


if __name__ == "__main__":
    sys.exit(main())
