"""Checks the binaries of the Windows build in $ZINTRA_WIN32_DIR.

zintra.dll must be a 32-bit DLL that exports send_email and send_email_stdcall alone, by
their plain names (no stdcall decoration), takes
everything from KERNEL32, msvcrt and WSOCK32 (Windows Sockets 1.1) and carries its version
resource; zintra-send.exe and zintra-driver.exe must run with no DLL beyond those and
zintra.dll, so a bare Windows (or Wine prefix) runs them. zintra.dll and zintra-send.exe
must load on Windows XP SP3: every function they take from KERNEL32 and msvcrt is in the
lists of what that system's DLLs export (xp_sp3_*.txt beside this script; Wine's loader
accepts imports that old Windows lacks, so only the file shows them), and the DLL's header
claims that system. What ships carries no debug sections: the binaries in the build folder,
as `cmake --install` lays them out and as cpack packs them. Exits 77, a skip, when
ZINTRA_WIN32_DIR is unset.
"""
import os
import subprocess
import sys
import tempfile
import zipfile
from pathlib import Path

import pefile

SKIPPED = 77

MACHINE_I386 = 0x14C
PE32_MAGIC = 0x10B
VFT_DLL = 2
COFF_SYMBOL_SIZE = 18

WINDOWS_XP = (5, 1)
IMAGE_VERSION = (1, 0)
XP_SP3_EXPORTS = {dll: Path(__file__).with_name(f"xp_sp3_{dll.split('.')[0]}.txt")
                  for dll in ("kernel32.dll", "msvcrt.dll")}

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


def problems_of_32_bit_image(pe, want_dll):
    problems = []
    if pe.FILE_HEADER.Machine != MACHINE_I386:
        problems.append(f"machine is {pe.FILE_HEADER.Machine:#x}, not i386")
    if pe.OPTIONAL_HEADER.Magic != PE32_MAGIC:
        problems.append("not a PE32 (32-bit) image")
    if pe.is_dll() != want_dll:
        problems.append("is a DLL" if pe.is_dll() else "is not a DLL")
    return problems


def problems_of_imports(pe, allowed):
    unexpected = sorted(set(imported_functions(pe)) - allowed)
    return [f"imports from {', '.join(unexpected)}"] if unexpected else []


def listed_names(path):
    lines = path.read_text().splitlines()
    return {line.strip() for line in lines if line.strip() and not line.startswith("#")}


def problems_of_xp_imports(pe):
    imports = imported_functions(pe)
    problems = []
    for dll, list_path in XP_SP3_EXPORTS.items():
        missing = sorted(set(imports.get(dll, [])) - listed_names(list_path))
        if missing:
            problems.append(f"imports from {dll} what Windows XP SP3 lacks: {', '.join(missing)}")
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


def problems_of_shipped_image(pe):
    problems = [f"carries the debug section {name}" for name in section_names(pe)
                if name.startswith(".debug")]
    if pe.FILE_HEADER.NumberOfSymbols:
        problems.append(f"carries a symbol table of {pe.FILE_HEADER.NumberOfSymbols} entries")
    return problems


def check_dll_image(dll):
    return problems_of_32_bit_image(dll, want_dll=True)


def check_dll_exports(dll):
    directory = getattr(dll, "DIRECTORY_ENTRY_EXPORT", None)
    if directory is None:
        return ["no export directory"]
    exports = [(s.name.decode() if s.name else f"#{s.ordinal}", s.forwarder)
               for s in directory.symbols]
    problems = []
    if exports != [("send_email", None), ("send_email_stdcall", None)]:
        problems.append(f"exports {exports}, want send_email and send_email_stdcall alone, "
                        "by their plain names, not forwarded")
    if directory.name != b"zintra.dll":
        problems.append(f"export directory names the DLL {directory.name!r}")
    return problems


def check_dll_imports(dll):
    problems = problems_of_imports(dll, SYSTEM_DLLS)
    if "wsock32.dll" not in imported_functions(dll):
        problems.append("takes no sockets from WSOCK32.dll")
    return problems


def check_dll_header_versions(dll):
    header = dll.OPTIONAL_HEADER
    found = {
        "OS version": (header.MajorOperatingSystemVersion, header.MinorOperatingSystemVersion),
        "subsystem version": (header.MajorSubsystemVersion, header.MinorSubsystemVersion),
        "image version": (header.MajorImageVersion, header.MinorImageVersion),
    }
    wanted = {"OS version": WINDOWS_XP, "subsystem version": WINDOWS_XP,
              "image version": IMAGE_VERSION}
    return [f"{field} is {'.'.join(map(str, found[field]))}, want "
            f"{'.'.join(map(str, wanted[field]))}" for field in wanted
            if found[field] != wanted[field]]


def check_dll_fixed_version(dll):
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
    return problems


def check_dll_version_strings(dll):
    strings = version_strings(dll)
    return [f"{key} is {strings.get(key)!r}, want {value!r}"
            for key, value in VERSION_STRINGS.items() if strings.get(key) != value]


def check_zintra_send(program):
    problems = problems_of_32_bit_image(program, want_dll=False)
    problems += problems_of_imports(program, SYSTEM_DLLS | {"zintra.dll"})
    if imported_functions(program).get("zintra.dll") != ["send_email"]:
        problems.append("does not import send_email from zintra.dll")
    return problems


def check_zintra_driver(program):
    # The driver loads zintra.dll itself, so it must not import it.
    problems = problems_of_32_bit_image(program, want_dll=False)
    problems += problems_of_imports(program, SYSTEM_DLLS)
    return problems


CHECKS = [
    ("zintra.dll is a 32-bit i386 DLL", "zintra.dll", check_dll_image),
    ("zintra.dll exports send_email and send_email_stdcall alone", "zintra.dll",
     check_dll_exports),
    ("zintra.dll imports only KERNEL32, msvcrt, WSOCK32", "zintra.dll", check_dll_imports),
    ("zintra.dll imports only what Windows XP SP3 exports", "zintra.dll",
     problems_of_xp_imports),
    ("zintra.dll header: OS and subsystem 5.1, image 1.0", "zintra.dll",
     check_dll_header_versions),
    ("zintra.dll carries no debug sections", "zintra.dll", problems_of_shipped_image),
    ("zintra.dll fixed version 1.0.0.3", "zintra.dll", check_dll_fixed_version),
    ("zintra.dll version strings", "zintra.dll", check_dll_version_strings),
    ("zintra-send.exe needs only system DLLs and zintra.dll", "zintra-send.exe",
     check_zintra_send),
    ("zintra-send.exe imports only what Windows XP SP3 exports", "zintra-send.exe",
     problems_of_xp_imports),
    ("zintra-send.exe carries no debug sections", "zintra-send.exe",
     problems_of_shipped_image),
    ("zintra-driver.exe needs only system DLLs", "zintra-driver.exe", check_zintra_driver),
]


SHIPPED = ("bin/zintra.dll", "bin/zintra-send.exe")


def shipped_images(folder, scratch):
    """(label, image) of each shipped binary, installed and packed."""
    tree = scratch / "installed"
    subprocess.run(["cmake", "--install", folder, "--prefix", tree], check=True,
                   capture_output=True)
    subprocess.run(["cpack", "-G", "ZIP", "-B", scratch / "packed", "--config",
                    Path(folder) / "CPackConfig.cmake"], check=True, capture_output=True)
    archive, = (scratch / "packed").glob("*.zip")
    with zipfile.ZipFile(archive) as packed:
        for name in SHIPPED:
            yield f"installed {name} carries no debug sections", pefile.PE(str(tree / name))
            yield (f"packed {name} carries no debug sections",
                   pefile.PE(data=packed.read(name)))


def report(label, problems):
    print(f"{'FAIL' if problems else 'ok  '} {label}")
    for problem in problems:
        print(f"       {problem}")
    return bool(problems)


def main():
    folder = os.environ.get("ZINTRA_WIN32_DIR")
    if not folder:
        print("SKIPPED: ZINTRA_WIN32_DIR is not set (point it at the win32 build folder)")
        return SKIPPED
    images = {}
    failures = 0
    for label, file_name, check in CHECKS:
        path = Path(folder) / file_name
        if not path.is_file():
            problems = [f"{path} not found (build the win32 preset)"]
        else:
            if file_name not in images:
                images[file_name] = pefile.PE(str(path))
            problems = check(images[file_name])
        failures += report(label, problems)
    checks = len(CHECKS)
    with tempfile.TemporaryDirectory() as scratch:
        for label, image in shipped_images(folder, Path(scratch)):
            failures += report(label, problems_of_shipped_image(image))
            checks += 1
    print(f"{checks - failures} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
