# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Packs a folder into a zip archive that unpacks into one folder of the same name:
windows_archive.py FOLDER ARCHIVE.

The same folder gives the same bytes, wherever and whenever it is packed: the members go in
sorted order, every one dated SOURCE_DATE_EPOCH (when it is not set, the date of the entry
of debian/changelog, as scripts/package and dpkg-buildpackage take it), with fixed
permissions and compression. The texts that a Windows user opens in an
editor (the .txt files and the examples) are written with CR LF line ends.
"""
import email.utils
import os
import sys
import time
import zipfile
from pathlib import Path

TEXT_SUFFIXES = {".txt", ".c", ".cpp", ".cs", ".py"}
# The zip format's dates start in 1980.
EARLIEST = (1980, 1, 1, 0, 0, 0)
FILE_MODE = 0o100644
PROGRAM_MODE = 0o100755
FOLDER_MODE = 0o040755
MS_DOS_FOLDER = 0x10


def changelog_time():
    """The date of the newest entry of debian/changelog: its first trailer line."""
    changelog = Path(__file__).resolve().parent.parent / "debian" / "changelog"
    for line in changelog.read_text().splitlines():
        if line.startswith(" -- "):
            return int(email.utils.parsedate_to_datetime(line.split("  ", 1)[1]).timestamp())
    sys.exit(f"{changelog} has no entry")


def archive_time():
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    return max(EARLIEST, time.gmtime(int(epoch) if epoch else changelog_time())[:6])


def member(name, date_time, mode):
    info = zipfile.ZipInfo(name, date_time)
    info.create_system = 3  # Unix, so that the permissions below are read
    info.external_attr = mode << 16
    if name.endswith("/"):
        info.external_attr |= MS_DOS_FOLDER
    else:
        info.compress_type = zipfile.ZIP_DEFLATED
    return info


def contents(path):
    data = path.read_bytes()
    if path.suffix in TEXT_SUFFIXES:
        data = data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")
    return data


def main():
    if len(sys.argv) != 3:
        sys.exit(f"usage: {sys.argv[0]} FOLDER ARCHIVE")
    folder, archive = Path(sys.argv[1]), Path(sys.argv[2])
    date_time = archive_time()
    paths = sorted(folder.rglob("*"), key=lambda path: path.relative_to(folder).as_posix())
    with zipfile.ZipFile(archive, "w", compresslevel=9) as packed:
        packed.writestr(member(f"{folder.name}/", date_time, FOLDER_MODE), b"")
        for path in paths:
            name = f"{folder.name}/{path.relative_to(folder).as_posix()}"
            if path.is_dir():
                packed.writestr(member(f"{name}/", date_time, FOLDER_MODE), b"")
            else:
                mode = PROGRAM_MODE if path.suffix in {".exe", ".dll"} else FILE_MODE
                packed.writestr(member(name, date_time, mode), contents(path))


if __name__ == "__main__":
    main()
