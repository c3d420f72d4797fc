# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Checks the binaries of one Windows build: win32 in $ZINTRA_WIN32_DIR or win64 in
$ZINTRA_WIN64_DIR.

zintra.dll must be a DLL of the build's bitness (PE32 for i386, PE32+ for AMD64) that
exports by their plain names what the export list names for Windows (src/job/exports.txt,
from which the build makes the module definition of the import libraries) and nothing
else, takes
everything from KERNEL32, msvcrt and WSOCK32 (Windows Sockets 1.1) and carries its version
resource; zintra-send.exe and zintra-driver.exe must run with no DLL beyond those and
zintra.dll, so a bare Windows (or Wine prefix) runs them. zintra.dll and zintra-send.exe
must load on the oldest Windows of their bitness, Windows XP SP3 for 32 bits and 64-bit
Windows XP / Server 2003 SP2 for 64: every function they take from KERNEL32 and msvcrt is
in the lists of what that system's DLLs export (xp_sp3_*.txt and xp_x64_sp2_*.txt beside
this script; Wine's loader accepts imports that old Windows lacks, so only the file shows
them), and the DLL's header claims that system. What ships carries no debug sections and
is of the build's bitness: the binaries in the build folder and as `cmake --install` lays
them out (the release archive packs that tree; tests/package/test_windows_archive.py
checks it).

Usage: check_dll.py win32|win64 EXPORT_LIST. Exits 77, a skip, when the build's folder
variable is unset.
"""
import os
import subprocess
import sys
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pefile

from export_list import exported_names

SKIPPED = 77

VFT_DLL = 2
VOS_NT_WINDOWS32 = 0x40004  # the file OS of every Windows NT DLL, 64-bit ones included
COFF_SYMBOL_SIZE = 18
IMAGE_VERSION = (1, 0)


@dataclass(frozen=True)
class Build:
    folder_variable: str
    machine: int
    machine_name: str
    magic: int
    image_kind: str
    oldest_windows: tuple  # the OS and subsystem version that the DLL's header claims
    oldest_windows_name: str
    export_lists: str  # the prefix of the lists of that system's exports, beside this script


BUILDS = {
    "win32": Build("ZINTRA_WIN32_DIR", 0x14C, "i386", 0x10B, "PE32 (32-bit)", (5, 1),
                   "Windows XP SP3", "xp_sp3"),
    "win64": Build("ZINTRA_WIN64_DIR", 0x8664, "AMD64", 0x20B, "PE32+ (64-bit)", (5, 2),
                   "64-bit Windows XP / Server 2003 SP2", "xp_x64_sp2"),
}

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "wsock32.dll"}
VERSION = (1, 0, 0, 3)
VERSION_STRINGS = {
    "FileDescription": "Zintra DLL v1.3",
    "ProductName": "Zintra DLL",
    "InternalName": "zintra",
    "OriginalFilename": "zintra.dll",
    "FileVersion": "1.0.0.3",
    "ProductVersion": "1.0.0.3",
}


@dataclass(frozen=True)
class Target:
    """What the binaries of one build must be."""
    build: Build
    exports: tuple  # the DLL's exports, by name


def imported_functions(pe):
    """{dll name in lower case: [imported names]}, delay-loaded imports included."""
    imports = {}
    for attribute in ("DIRECTORY_ENTRY_IMPORT", "DIRECTORY_ENTRY_DELAY_IMPORT"):
        for entry in getattr(pe, attribute, []):
            names = imports.setdefault(entry.dll.decode().lower(), [])
            names.extend(i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports)
    return imports


def version_pair(most_significant, least_significant):
    return (most_significant >> 16, most_significant & 0xFFFF,
            least_significant >> 16, least_significant & 0xFFFF)


def version_strings(pe):
    strings = {}
    for file_info in getattr(pe, "FileInfo", []):
        for entry in file_info:
            for table in getattr(entry, "StringTable", []):
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    return strings


def problems_of_image_kind(pe, build, want_dll):
    problems = []
    if pe.FILE_HEADER.Machine != build.machine:
        problems.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not {build.machine_name}")
    if pe.OPTIONAL_HEADER.Magic != build.magic:
        problems.append(f"not a {build.image_kind} image")
    if pe.is_dll() != want_dll:
        problems.append("is a DLL" if pe.is_dll() else "is not a DLL")
    return problems


def problems_of_imports(pe, allowed):
    unexpected = sorted(set(imported_functions(pe)) - allowed)
    return [f"imports from {', '.join(unexpected)}"] if unexpected else []


def listed_names(path):
    lines = path.read_text().splitlines()
    return {line.strip() for line in lines if line.strip() and not line.startswith("#")}


def problems_of_oldest_windows_imports(pe, target):
    build = target.build
    imports = imported_functions(pe)
    problems = []
    for dll in ("kernel32.dll", "msvcrt.dll"):
        list_path = Path(__file__).with_name(f"{build.export_lists}_{dll.split('.')[0]}.txt")
        missing = sorted(set(imports.get(dll, [])) - listed_names(list_path))
        if missing:
            problems.append(f"imports from {dll} what {build.oldest_windows_name} lacks: "
                            f"{', '.join(missing)}")
    return problems


def section_names(pe):
    """The sections' full names: a name longer than eight characters is kept in the COFF
    string table, and the header holds "/" and its offset there."""
    header = pe.FILE_HEADER
    strings = header.PointerToSymbolTable + header.NumberOfSymbols * COFF_SYMBOL_SIZE
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and header.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)]
        names.append(name.decode("latin-1"))
    return names


def problems_of_shipped_image(pe, target=None):
    problems = [f"carries the debug section {name}" for name in section_names(pe)
                if name.startswith(".debug")]
    if pe.FILE_HEADER.NumberOfSymbols:
        problems.append(f"carries a symbol table of {pe.FILE_HEADER.NumberOfSymbols} entries")
    return problems


def check_dll_image(dll, target):
    return problems_of_image_kind(dll, target.build, want_dll=True)


def check_dll_exports(dll, target):
    directory = getattr(dll, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        return ["no export directory"]
    exports = sorted((s.name.decode() if s.name else f"#{s.ordinal}", s.forwarder)
                     for s in directory.symbols)
    wanted = [(name, None) for name in target.exports]
    problems = []
    if exports != wanted:
        problems.append(f"exports {exports}, want {', '.join(target.exports)} alone, by name, "
                        "not forwarded")
    if directory.name != b"zintra.dll":
        problems.append(f"export directory names the DLL {directory.name!r}")
    return problems


def check_dll_imports(dll, target):
    problems = problems_of_imports(dll, SYSTEM_DLLS)
    if "wsock32.dll" not in imported_functions(dll):
        problems.append("takes no sockets from WSOCK32.dll")
    return problems


def check_dll_header_versions(dll, target):
    header = dll.OPTIONAL_HEADER
    found = {
        "OS version": (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
        "subsystem version": (header.MajorSubsystemVersion, header.MinorSubsystemVersion),
        "image version": (header.MajorImageVersion, header.MinorImageVersion),
    }
    oldest = target.build.oldest_windows
    wanted = {"OS version": oldest, "subsystem version": oldest, "image version": IMAGE_VERSION}
    return [f"{field} is {'.'.join(map(str, found[field]))}, want "
            f"{'.'.join(map(str, wanted[field]))}" for field in wanted
            if found[field] != wanted[field]]


def check_dll_fixed_version(dll, target):
    if not getattr(dll, "VS_FIXEDFILEINFO", None):
        return ["no version resource"]
    fixed = dll.VS_FIXEDFILEINFO[0]
    problems = []
    file_version = version_pair(fixed.FileVersionMS, fixed.FileVersionLS)
    product_version = version_pair(fixed.ProductVersionMS, fixed.ProductVersionLS)
    if file_version != VERSION:
        problems.append(f"file version {file_version}")
    if product_version != VERSION:
        problems.append(f"product version {product_version}")
    if fixed.FileType != VFT_DLL:
        problems.append(f"file type {fixed.FileType}, not VFT_DLL")
    if fixed.FileOS != VOS_NT_WINDOWS32:
        problems.append(f"file OS {fixed.FileOS:#x}, not VOS_NT_WINDOWS32")
    return problems


def check_dll_version_strings(dll, target):
    strings = version_strings(dll)
    return [f"{key} is {strings.get(key)!r}, want {value!r}"
            for key, value in VERSION_STRINGS.items() if strings.get(key) != value]


def check_zintra_send(program, target):
    problems = problems_of_image_kind(program, target.build, want_dll=False)
    problems += problems_of_imports(program, SYSTEM_DLLS | {"zintra.dll"})
    if imported_functions(program).get("zintra.dll") != ["send_email"]:
        problems.append("does not import send_email from zintra.dll")
    return problems


def check_zintra_driver(program, target):
    # The driver loads zintra.dll itself, so it must not import it.
    problems = problems_of_image_kind(program, target.build, want_dll=False)
    problems += problems_of_imports(program, SYSTEM_DLLS)
    return problems


# Each label is formatted with the target's build and its exports.
CHECKS = [
    ("zintra.dll is a {build.image_kind} {build.machine_name} DLL", "zintra.dll",
     check_dll_image),
    ("zintra.dll exports {exports} alone", "zintra.dll", check_dll_exports),
    ("zintra.dll imports only KERNEL32, msvcrt, WSOCK32", "zintra.dll", check_dll_imports),
    ("zintra.dll imports only what {build.oldest_windows_name} exports", "zintra.dll",
     problems_of_oldest_windows_imports),
    ("zintra.dll header: OS and subsystem {version}, image 1.0", "zintra.dll",
     check_dll_header_versions),
    ("zintra.dll carries no debug sections", "zintra.dll", problems_of_shipped_image),
    ("zintra.dll fixed version 1.0.0.3, for Windows NT", "zintra.dll", check_dll_fixed_version),
    ("zintra.dll version strings", "zintra.dll", check_dll_version_strings),
    ("zintra-send.exe needs only system DLLs and zintra.dll", "zintra-send.exe",
     check_zintra_send),
    ("zintra-send.exe imports only what {build.oldest_windows_name} exports", "zintra-send.exe",
     problems_of_oldest_windows_imports),
    ("zintra-send.exe carries no debug sections", "zintra-send.exe",
     problems_of_shipped_image),
    ("zintra-driver.exe needs only system DLLs", "zintra-driver.exe", check_zintra_driver),
]


SHIPPED = (("bin/zintra.dll", True), ("bin/zintra-send.exe", False))


def shipped_images(folder, scratch):
    """(label, image, whether it is a DLL) of each shipped binary, installed."""
    tree = scratch / "installed"
    subprocess.run(["cmake", "--install", folder, "--prefix", tree], check=True,
                   capture_output=True)
    for name, is_dll in SHIPPED:
        yield f"installed {name}", pefile.PE(str(tree / name)), is_dll


def report(label, problems):
    print(f"{'FAIL' if problems else 'ok  '} {label}")
    for problem in problems:
        print(f"       {problem}")
    return bool(problems)


def main():
    build_name, export_list = sys.argv[1:3]
    build = BUILDS[build_name]
    folder = os.environ.get(build.folder_variable)
    if not folder:
        print(f"SKIPPED: {build.folder_variable} is not set (point it at the {build_name} "
              "build folder)")
        return SKIPPED
    target = Target(build, tuple(exported_names("windows", export_list)))
    images = {}
    failures = 0
    for label, file_name, check in CHECKS:
        path = Path(folder) / file_name
        if not path.is_file():
            problems = [f"{path} not found (build the {build_name} preset)"]
        else:
            if file_name not in images:
                images[file_name] = pefile.PE(str(path))
            problems = check(images[file_name], target)
        label = label.format(build=build, exports=", ".join(target.exports),
                             version=".".join(map(str, build.oldest_windows)))
        failures += report(label, problems)
    checks = len(CHECKS)
    with tempfile.TemporaryDirectory() as scratch:
        for label, image, is_dll in shipped_images(folder, Path(scratch)):
            problems = problems_of_shipped_image(image)
            problems += problems_of_image_kind(image, build, want_dll=is_dll)
            failures += report(f"{label} is {build.image_kind}, without debug sections",
                               problems)
            checks += 1
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
