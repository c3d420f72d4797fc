# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Checks that every compile unit of the project's own sources in the given binaries was
built with the strong stack protector, as the flags that GCC records in each unit's debug
information (DW_AT_producer) show: the plain -fstack-protector guards only functions with
character arrays of 8 bytes or more, and leaves a binary that still calls __stack_chk_fail,
so a look at its symbols cannot tell the two apart.
Usage: check_hardening.py READELF BINARY...
"""
import re
import subprocess
import sys

WANTED = "-fstack-protector-strong"
# The project's sources, named relative to the source tree (-ffile-prefix-map).
OWN_SOURCE = re.compile(r"\./(src|tools)/")


def compile_units(readelf, binary):
    """(name, producer) of each compile unit's entry in the binary's debug information."""
    listing = subprocess.run([readelf, "--debug-dump=info", "--dwarf-depth=1", binary],
                             check=True, capture_output=True, text=True).stdout
    units = []
    for entry in re.split(r"\(DW_TAG_(?:compile|partial)_unit\)", listing)[1:]:
        attributes = dict(re.findall(r"DW_AT_(producer|name)\s*:(?: \(indirect[^)]*\):)? (.*)",
                                     entry))
        units.append((attributes.get("name", "?"), attributes.get("producer", "")))
    return units


def last_stack_protector(producer):
    """The stack protector option that wins among the producer's flags (the last one)."""
    options = re.findall(r"-f(?:no-)?stack-protector(?:-\w+)?\b", producer)
    return options[-1] if options else "none"


def main():
    readelf, binaries = sys.argv[1], sys.argv[2:]
    failed = False
    for binary in binaries:
        own = [(name, producer) for name, producer in compile_units(readelf, binary)
               if OWN_SOURCE.match(name)]
        if not own:
            print(f"{binary}: no compile unit of the project's sources in its debug information")
            failed = True
            continue
        weak = [(name, last_stack_protector(producer)) for name, producer in own
                if last_stack_protector(producer) != WANTED]
        for name, option in weak:
            print(f"{binary}: {name} was built with {option}, not {WANTED}")
        if not weak:
            print(f"{binary}: {len(own)} compile units, each built with {WANTED}")
        failed = failed or bool(weak)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
