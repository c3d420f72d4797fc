# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The Windows release archives as scripts/package writes them, for each Windows build it
packs: NAME.zip unpacks into the one folder NAME with bin/, include/, lib/, examples/ (the
tree's, with CR LF line ends), LICENSE.txt and the README.txt for Windows users;
NAME-debug.zip holds the debug files, which the shipped binaries name in their
.gnu_debuglink sections, so that a debugger given both finds them.

Environment: ZINTRA_PACKAGES_DIR, the folder scripts/package wrote (the test command sets
it; without it these tests skip); ZINTRA_SOURCE_DIR, as ctest sets it.
"""
import re
import shutil
import subprocess
import zipfile
import zlib
from pathlib import PurePosixPath

import pefile
import pytest
from zintra_pytest import (PROCESS_DEADLINE, required_path, result_codes,
                           windows_release_archives)

VERSION = "1.0.0.3"
SHIPPED_BINARIES = ("bin/zintra.dll", "bin/zintra-send.exe")
RELEASE_FILES = (*SHIPPED_BINARIES, "include/zintra.h", "lib/zintra.lib",
                 "lib/libzintra.dll.a", "lib/pkgconfig/zintra.pc",
                 "lib/cmake/zintra/zintra-config.cmake", "LICENSE.txt", "README.txt")


@pytest.fixture(params=windows_release_archives(VERSION))
def archive(request):
    return request.param


def members(archive):
    """{path inside the top folder: bytes} and the set of top folders."""
    with zipfile.ZipFile(archive) as packed:
        names = packed.namelist()
        tops = {PurePosixPath(name).parts[0] for name in names}
        return ({name.split("/", 1)[1]: packed.read(name) for name in names
                 if not name.endswith("/")}, tops)


def debug_archive(archive):
    return archive.with_name(f"{archive.stem}-debug.zip")


def test_archive_unpacks_into_one_folder_named_as_it_with_what_a_developer_needs(archive):
    files, tops = members(archive)
    assert tops == {archive.stem}
    for name in RELEASE_FILES:
        assert name in files, name
    assert {name.split("/")[0] for name in files} == {
        "bin", "include", "lib", "examples", "LICENSE.txt", "README.txt"}


def test_documents_and_examples_are_the_trees_with_cr_lf_line_ends(archive):
    files, _ = members(archive)
    source = required_path("ZINTRA_SOURCE_DIR")
    expected = {f"examples/{path.name}": path for path in (source / "examples").iterdir()}
    expected["LICENSE.txt"] = source / "LICENSE"
    assert {name for name in files if name.startswith("examples/")} == {
        name for name in expected if name.startswith("examples/")}
    for name, path in expected.items():
        assert files[name] == path.read_bytes().replace(b"\n", b"\r\n"), name
    readme = files["README.txt"]
    assert b"\n" not in readme.replace(b"\r\n", b""), "README.txt has a bare LF or CR"
    assert readme.isascii()
    assert max(map(len, readme.split(b"\r\n"))) <= 80


def test_readme_says_how_to_use_the_library_from_each_language(archive):
    readme = members(archive)[0]["README.txt"].decode().replace("\r\n", "\n")
    bits = re.search(r"win(\d\d)$", archive.stem).group(1)
    assert readme.startswith(f"Zintra {VERSION} for {bits}-bit Windows\n")
    for text in (
            # every file and folder is named, with what it is for
            "bin\\zintra.dll", "bin\\zintra-send.exe", "include\\zintra.h",
            "lib\\zintra.lib", "lib\\libzintra.dll.a", "lib\\pkgconfig\\zintra.pc",
            "lib\\cmake\\zintra\\", "examples\\", "LICENSE.txt",
            f"{archive.stem}-debug.zip", ".gnu_debuglink",
            # the calling conventions
            "send_email uses the C calling convention (cdecl)", "send_email_stdcall",
            # linking, and the callers of other languages
            "cl /I include examples\\send.c lib\\zintra.lib",
            "gcc -I include examples\\send.c lib\\libzintra.dll.a -o send.exe",
            "CallingConvention = CallingConvention.Cdecl", "ctypes.CDLL(",
            'Alias "send_email_stdcall"', "Declare PtrSafe Function",
            # the trace
            "standard output", "c:\\zintra.txt"):
        assert text in readme, text
    for name, code in result_codes(required_path("ZINTRA_SOURCE_DIR")).items():
        assert re.search(rf"^ +{code}  {name} ", readme, re.MULTILINE), name


def pe_debug_link(image, scratch):
    """The file name and CRC-32 that a .gnu_debuglink section holds, read by binutils as a
    debugger reads it."""
    section = scratch / "debuglink"
    subprocess.run(["objcopy", f"--dump-section=.gnu_debuglink={section}", image,
                    scratch / "image-copy"], check=True, capture_output=True,
                   timeout=PROCESS_DEADLINE)
    data = section.read_bytes()
    name = data[:data.index(b"\0")].decode()
    return name, int.from_bytes(data[-4:], "little")


def test_shipped_binaries_carry_no_debug_sections_and_name_their_debug_files(archive,
                                                                               tmp_path):
    files, _ = members(archive)
    debug_files, debug_tops = members(debug_archive(archive))
    assert debug_tops == {f"{archive.stem}-debug"}
    assert sorted(debug_files) == sorted(
        ["LICENSE.txt", *(f"{name}.debug" for name in SHIPPED_BINARIES)])
    assert debug_files["LICENSE.txt"] == files["LICENSE.txt"]
    for name in SHIPPED_BINARIES:
        image = tmp_path / PurePosixPath(name).name
        image.write_bytes(files[name])
        pe = pefile.PE(str(image))
        assert pe.FILE_HEADER.NumberOfSymbols == 0, name
        assert pe.FILE_HEADER.TimeDateStamp == 0, name
        sections = subprocess.run(["objdump", "--section-headers", image], check=True,
                                  capture_output=True, text=True).stdout
        assert not re.search(r"^\s*\d+ \.debug_", sections, re.MULTILINE), sections
        # As README.txt says: the debug file copied into bin/, beside the binary.
        link_name, crc = pe_debug_link(image, tmp_path)
        assert link_name == f"{image.name}.debug"
        debug_file = debug_files[f"{name}.debug"]
        assert zlib.crc32(debug_file) == crc, name
        (tmp_path / link_name).write_bytes(debug_file)
        debug_sections = subprocess.run(["objdump", "--section-headers", tmp_path / link_name],
                                        check=True, capture_output=True, text=True).stdout
        assert ".debug_info" in debug_sections, name


# What a debugger shows of each shipped binary with its debug file beside it: a function's
# source line and a type of the program's own, neither of which the symbol table alone has.
DEBUGGER_QUESTIONS = {
    "bin/zintra.dll": (("info line send_email", r'Line \d+ of "\./src/job/send_email\.cpp"'),
                       ("ptype zintra::byte_buffer", r"type = class zintra::byte_buffer \{")),
    "bin/zintra-send.exe": (("info line main", r'Line \d+ of "\./tools/zintra_send\.cpp"'),
                            ("ptype '(anonymous namespace)::send_request'",
                             r"type = struct \(anonymous namespace\)::send_request \{"
                             r"\s+[^\n]*text_argument server;")),
}


def test_gdb_finds_source_lines_and_types_in_the_debug_files(archive, tmp_path):
    # As README.txt says: the debug files copied into bin/, beside the binaries.
    gdb = shutil.which("gdb-multiarch")
    assert gdb, "gdb-multiarch is not installed"
    files, _ = members(archive)
    debug_files, _ = members(debug_archive(archive))
    for name, data in [*files.items(), *debug_files.items()]:
        if name.startswith("bin/"):
            (tmp_path / name).parent.mkdir(exist_ok=True)
            (tmp_path / name).write_bytes(data)
    for name, questions in DEBUGGER_QUESTIONS.items():
        command = [gdb, "-nx", "-batch"]
        for question, _ in questions:
            command += ["-ex", question]
        answer = subprocess.run([*command, tmp_path / name], capture_output=True, text=True,
                                timeout=PROCESS_DEADLINE).stdout
        for question, expected in questions:
            assert re.search(expected, answer, re.DOTALL), (name, question, answer)


def version_resource(image):
    """The fixed part of a PE file's version resource, as numbers, and its strings."""
    pe = pefile.PE(data=image)
    assert getattr(pe, "VS_FIXEDFILEINFO", None), "no version resource"
    fixed = pe.VS_FIXEDFILEINFO[0]
    numbers = {"file version": (fixed.FileVersionMS, fixed.FileVersionLS),
               "product version": (fixed.ProductVersionMS, fixed.ProductVersionLS),
               "file type": fixed.FileType, "file OS": fixed.FileOS}
    strings = {key.decode(): value.decode() for info in pe.FileInfo[0]
               for table in getattr(info, "StringTable", [])
               for key, value in table.entries.items()}
    return numbers, strings


VFT_APP = 1
VFT_DLL = 2


def test_zintra_send_carries_a_version_resource_like_the_dlls_with_its_own_names(archive):
    files, _ = members(archive)
    library_numbers, library_strings = version_resource(files["bin/zintra.dll"])
    numbers, strings = version_resource(files["bin/zintra-send.exe"])
    assert library_numbers["file type"] == VFT_DLL
    assert numbers == {**library_numbers, "file type": VFT_APP}
    assert strings == {**library_strings, "FileDescription": "Zintra command-line sender",
                       "InternalName": "zintra-send", "OriginalFilename": "zintra-send.exe"}
    assert strings["FileVersion"] == strings["ProductVersion"] == VERSION
