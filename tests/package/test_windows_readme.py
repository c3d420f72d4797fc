# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The README.txt of each Windows archive, followed as written: the commands of each of its
build recipes, taken from the file, run in the unpacked archive's folder, build the
example into send.exe, copy zintra.dll beside it and run it, and the program sends one
message to the scripted peer.

A command runs as Windows would run it, with the tools of this machine in the place of the
developer's: gcc and g++ are mingw-w64's for the archive's processor (the 32-bit g++ of
the POSIX thread model, as MSYS2's is); cl is clang in its cl mode for the MSVC target with
lld-link, mingw-w64's headers and msvc_runtime/ in the place of Visual Studio's C runtime;
csc is Mono's mcs, and Mono runs what it builds (with the native libzintra.so, which the
same DllImport finds), once the program's header shows the width that README.txt asks for.
The other programs run under Wine. The server's name gives way to the peer's address.

Environment: ZINTRA_PACKAGES_DIR (without it these tests skip), ZINTRA_BUILD_DIR (the
native build) and WINEPREFIX, as the test command sets them, and ZINTRA_TEST_PEER.
"""
import os
import re
import shutil
import subprocess
import zipfile
from dataclasses import dataclass
from pathlib import Path

import pefile
import pytest
from zintra_pytest import (PROCESS_DEADLINE, WINDOWS_BUILDS, WineBuild, required_path,
                           start_wine_server, windows_release_archives)

VERSION = "1.0.0.3"
SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
MSVC_RUNTIME = Path(__file__).parent / "msvc_runtime"

pytestmark = pytest.mark.port25


@dataclass(frozen=True)
class Processor:
    """What sets the tools for one archive apart."""
    mingw_target: str
    mingw_threads: str  # the thread model of the mingw-w64 compilers used
    msvc_target: str
    dlltool_machine: str
    machine: int  # of the PE header


PROCESSORS = {
    "win32": Processor("i686-w64-mingw32", "posix", "i686-pc-windows-msvc", "i386", 0x14C),
    "win64": Processor("x86_64-w64-mingw32", "win32", "x86_64-pc-windows-msvc", "i386:x86-64",
                       0x8664),
}

# The recipes of README.txt: its heading, and the program whose command builds send.exe.
RECIPES = [
    pytest.param("C with Visual Studio (zintra.lib)", "cl", id="cl"),
    pytest.param("C and C++ with mingw-w64 (libzintra.dll.a)", "gcc", id="gcc"),
    pytest.param("C and C++ with mingw-w64 (libzintra.dll.a)", "g++", id="g++"),
    pytest.param("C# and .NET (DllImport)", "csc", id="csc"),
]
COMMAND = re.compile(r"^  ((?:cl|gcc|g\+\+|csc|copy|send\.exe) .*)$", re.MULTILINE)
BUILDERS = ("cl", "gcc", "g++", "csc")

# The CLI header's flag of an assembly that must run as a 32-bit process.
COMIMAGE_FLAGS_32BITREQUIRED = 0x2
CLI_HEADER_DIRECTORY = 14


@pytest.fixture(params=windows_release_archives(VERSION))
def archive(request):
    return request.param


def section(readme, heading):
    """The text under a heading of README.txt, up to the next heading."""
    start = readme.index(f"\n{heading}\n{'-' * len(heading)}\n")
    following = re.search(r"\n\n\n\S[^\n]*\n-+\n", readme[start + 1:])
    return readme[start:start + 1 + following.start()] if following else readme[start:]


def recipe(readme, heading, builder):
    """The commands of the recipe that starts with `builder`'s command, as words, up to the
    next recipe's."""
    commands = [line.split() for line in COMMAND.findall(section(readme, heading))]
    starts = [index for index, words in enumerate(commands) if words[0] in BUILDERS]
    for start, end in zip(starts, [*starts[1:], len(commands)]):
        if commands[start][0] == builder:
            return commands[start:end]
    pytest.fail(f"README.txt has no {builder} command under {heading!r}")


def local_path(word):
    """A Windows path of the folder as this machine names it."""
    return word.replace("\\", "/")


def msvc_runtime(processor, folder):
    """The start-up object and msvcrt.dll's import library that stand in for Visual
    Studio's C runtime, made beside `folder` and named from there: in cl's and lld-link's
    commands, a path that starts with "/" would read as an option."""
    run(["llvm-dlltool", "-m", processor.dlltool_machine, "-k", "-d",
         MSVC_RUNTIME / "msvcrt.def", "-l", "../msvcrt.lib"], cwd=folder)
    run(["clang", "--driver-mode=cl", f"--target={processor.msvc_target}", "/nologo", "/c",
         "/Tc", MSVC_RUNTIME / "start.c", "/Fo../start.obj"], cwd=folder)
    return ["../start.obj", "../msvcrt.lib"]


def build_command(words, processor, folder):
    """The build command of README.txt as this machine runs it."""
    program, arguments = words[0], [local_path(word) for word in words[1:]]
    if program in ("gcc", "g++"):
        return [f"{processor.mingw_target}-{program}-{processor.mingw_threads}", *arguments]
    if program == "cl":
        # The headers are mingw-w64's, in the C runtime's own stdio (not mingw-w64's
        # replacement); the runtime's objects come with /link, after /nodefaultlib drops
        # the libraries of Visual Studio's that clang names. lld-link's note that mingw-w64's
        # header imports what the runtime defines (__acrt_iob_func) is left out.
        return ["clang", "--driver-mode=cl", f"--target={processor.msvc_target}",
                "-fuse-ld=lld", "/nologo", "/imsvc", f"/usr/{processor.mingw_target}/include",
                "/D__USE_MINGW_ANSI_STDIO=0", *arguments, "/link", "/nodefaultlib",
                "/ignore:4217", *msvc_runtime(processor, folder)]
    # csc writes the program into the current folder, named as its first source; mcs would
    # write it beside the source.
    return ["mcs", "-out:send.exe", *arguments]


def run(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            timeout=PROCESS_DEADLINE, **options)
    assert result.returncode == 0, (command, result.stdout, result.stderr)
    return result


def unpack(archive, scratch):
    with zipfile.ZipFile(archive) as packed:
        packed.extractall(scratch)
    return scratch / archive.stem


def assert_built_for_the_archives_width(program, processor):
    pe = pefile.PE(str(program), fast_load=True)
    assert pe.FILE_HEADER.Machine == processor.machine, hex(pe.FILE_HEADER.Machine)
    if processor.machine == 0x14C:
        cli_header = pe.OPTIONAL_HEADER.DATA_DIRECTORY[CLI_HEADER_DIRECTORY].VirtualAddress
        flags = pe.get_dword_at_rva(cli_header + 16)
        assert flags & COMIMAGE_FLAGS_32BITREQUIRED, "built for Any CPU, not for x86"


@pytest.mark.parametrize("heading, builder", RECIPES)
def test_readme_recipe_builds_a_program_that_sends(archive, heading, builder, start_peer,
                                                   tmp_path):
    folder = unpack(archive, tmp_path)
    build = next(build for build in WINDOWS_BUILDS if archive.stem.endswith(build.name))
    processor = PROCESSORS[build.name]
    readme = (folder / "README.txt").read_bytes().decode().replace("\r\n", "\n")
    commands = recipe(readme, heading, builder)
    assert [words[0] for words in commands] == [builder, "copy", "send.exe"], commands
    build_words, copy_words, send_words = commands

    run(build_command(build_words, processor, folder), cwd=folder)
    shutil.copy(folder / local_path(copy_words[1]), folder / local_path(copy_words[2]))
    program = folder / send_words[0]
    peer = start_peer()
    arguments = [peer.address if word == "mail.example.org" else word
                 for word in send_words[1:]]
    assert arguments[1:] == [SENDER, RECIPIENT], send_words
    if builder == "csc":
        assert_built_for_the_archives_width(program, processor)
        result = subprocess.run(["mono", program, *arguments], cwd=folder,
                                capture_output=True, timeout=PROCESS_DEADLINE,
                                env={**os.environ,
                                     "LD_LIBRARY_PATH": str(required_path("ZINTRA_BUILD_DIR"))})
    else:
        prefix = required_path("WINEPREFIX")
        start_wine_server(str(prefix))
        result = WineBuild(build, folder, prefix).run(program, arguments, cwd=folder)
    assert (result.returncode, result.stderr) == (0, b""), (result.stdout, result.stderr)
    assert result.stdout.replace(b"\r\n", b"\n").endswith(b"send_email returned 0\n")
    transcript = peer.transcript()
    assert f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\nDATA\r\n".encode() in transcript
    assert transcript.endswith(b"\r\n.\r\nQUIT\r\n")
