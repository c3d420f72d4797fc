# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The library's export list, src/job/exports.txt, as the checks of the built libraries and
of the packages read it: every function that the library exports, the version that first
exported it, and the systems whose library exports it."""
import re
from dataclasses import dataclass
from pathlib import Path

EXPORT_LIST = Path(__file__).resolve().parents[2] / "src" / "job" / "exports.txt"


@dataclass(frozen=True)
class Export:
    name: str  # as the list writes it: a stdcall function's ends in its argument size, @N
    since: str
    systems: tuple

    @property
    def exported_name(self):
        """The name in the library's export table, where a stdcall function has its plain
        name."""
        return re.sub(r"@\d+$", "", self.name)


def exports(system, path=EXPORT_LIST):
    """The exports of the library of `system` ("linux" or "windows"), in the list's order."""
    found = []
    for line in Path(path).read_text().splitlines():
        fields = line.split("#", 1)[0].split()
        if len(fields) < 3:
            continue
        name, since, *systems = fields
        if system in systems:
            found.append(Export(name, since, tuple(systems)))
    return found


def exported_names(system, path=EXPORT_LIST):
    """The names in the export table of the library of `system`, sorted."""
    return sorted(export.exported_name for export in exports(system, path))
