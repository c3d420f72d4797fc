# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Zintra as its users get it: installed trees on Linux and Windows, programs built against
them with pkg-config, the CMake package or an import library alone, the README's recipe for
/opt, and the examples (C, C++, Python through ctypes, C# through DllImport under Mono).
Every program sends one message to the scripted peer.

Environment (ctest sets it): ZINTRA_BUILD_DIR, the native build folder; ZINTRA_SOURCE_DIR;
CC and CXX, the native compilers; plus what the zintra_pytest plugin reads.
"""
import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest
from zintra_pytest import PROCESS_DEADLINE, required_path

SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"
# The mingw-w64 C compiler that builds a program for each Windows build.
MINGW_C_COMPILERS = {"win32": "i686-w64-mingw32-gcc-posix",
                     "win64": "x86_64-w64-mingw32-gcc-win32"}

pytestmark = pytest.mark.port25


def run(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            timeout=PROCESS_DEADLINE, **options)
    assert result.returncode == 0, (command, result.stdout, result.stderr)
    return result


def install(build_folder, prefix):
    run(["cmake", "--install", build_folder, "--prefix", prefix])
    return prefix


@pytest.fixture(scope="module")
def examples():
    return required_path("ZINTRA_SOURCE_DIR") / "examples"


@pytest.fixture(scope="module")
def linux_tree(tmp_path_factory):
    return install(required_path("ZINTRA_BUILD_DIR"), tmp_path_factory.mktemp("linux") / "usr")


def assert_delivered(result, peer):
    """The program reported success and the peer saw one whole transaction."""
    transcript = peer.transcript()
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\nDATA\r\n".encode() in transcript
    assert transcript.endswith(b"\r\n.\r\nQUIT\r\n")


def send_with(program, peer, cwd, prefix_arguments=()):
    return subprocess.run([*map(str, prefix_arguments), str(program), peer.address, SENDER,
                           RECIPIENT], cwd=cwd, capture_output=True, timeout=PROCESS_DEADLINE)


# ---------------------------------------------------------------------------------------
# Linux

def test_installed_tree_has_the_header_library_program_and_package_files(linux_tree):
    library_folder = next(linux_tree.glob("lib*/libzintra.so")).parent
    for path in ("include/zintra.h", "bin/zintra-send"):
        assert (linux_tree / path).is_file(), path
    assert (library_folder / "libzintra.so.1").is_symlink()
    assert (library_folder / "pkgconfig" / "zintra.pc").is_file()
    assert (library_folder / "cmake" / "zintra" / "zintra-config-version.cmake").is_file()
    soname = run(["objdump", "-p", library_folder / "libzintra.so"]).stdout
    assert b"SONAME               libzintra.so.1" in soname


def test_installed_zintra_send_finds_its_library(linux_tree, start_peer, tmp_path):
    peer = start_peer()
    result = subprocess.run([linux_tree / "bin" / "zintra-send", "--server", peer.address,
                             "--from", SENDER, "--to", RECIPIENT, "--body", "Installed."],
                            cwd=tmp_path, capture_output=True, timeout=PROCESS_DEADLINE,
                            env={"PATH": os.environ["PATH"]})
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"0 SEND_OK\n")


@pytest.mark.parametrize("example, compiler", [
    pytest.param("send.c", "CC", id="C"),
    pytest.param("send.cpp", "CXX", id="C++"),
])
def test_program_built_with_pkg_config_sends(example, compiler, linux_tree, examples,
                                             start_peer, tmp_path):
    pc_folder = next(linux_tree.glob("lib*/pkgconfig"))
    flags = run(["pkg-config", "--cflags", "--libs", "zintra"],
                env={**os.environ, "PKG_CONFIG_PATH": str(pc_folder)}).stdout.decode().split()
    program = tmp_path / "send"
    run([os.environ[compiler], examples / example, *flags, f"-Wl,-rpath,{pc_folder.parent}",
         "-o", program])
    peer = start_peer()
    assert_delivered(send_with(program, peer, tmp_path), peer)


def test_programs_built_with_the_cmake_package_send(linux_tree, examples, start_peer,
                                                    tmp_path):
    consumer = Path(__file__).parent / "consumer"
    build = tmp_path / "build"
    run(["cmake", "-S", consumer, "-B", build, f"-DCMAKE_PREFIX_PATH={linux_tree}",
         f"-DEXAMPLES_DIR={examples}", f"-DCMAKE_C_COMPILER={os.environ['CC']}",
         f"-DCMAKE_CXX_COMPILER={os.environ['CXX']}"])
    run(["cmake", "--build", build])
    for program in ("send_c", "send_cpp"):
        peer = start_peer()
        assert_delivered(send_with(build / program, peer, tmp_path), peer)


def test_python_example_sends_through_ctypes(linux_tree, examples, start_peer, tmp_path):
    library = next(linux_tree.glob("lib*/libzintra.so"))
    peer = start_peer()
    result = subprocess.run(["/usr/bin/python3", examples / "send.py", library, peer.address,
                             SENDER, RECIPIENT], cwd=tmp_path, capture_output=True,
                            timeout=PROCESS_DEADLINE)
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"send_email returned 0\n")


def test_csharp_example_sends_through_dllimport_under_mono(linux_tree, examples, start_peer,
                                                          tmp_path):
    # The same DllImport("zintra") that finds zintra.dll on Windows finds libzintra.so here.
    program = tmp_path / "send.exe"
    run(["mcs", f"-out:{program}", examples / "send.cs"])
    library_folder = next(linux_tree.glob("lib*/libzintra.so")).parent
    peer = start_peer()
    result = subprocess.run(["mono", program, peer.address, SENDER, RECIPIENT], cwd=tmp_path,
                            capture_output=True, timeout=PROCESS_DEADLINE,
                            env={**os.environ, "LD_LIBRARY_PATH": str(library_folder)})
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"send_email returned 0\n")


def test_readme_recipe_for_opt_builds_a_program_that_runs_as_written(start_peer, tmp_path):
    # The commands of the README's "Installing and using", run in a folder that has the
    # tree's examples/ and build/native, with /opt/zintra moved into the scratch folder and
    # the peer's address for the server.
    readme = (required_path("ZINTRA_SOURCE_DIR") / "README.md").read_text()
    section = readme[readme.index("\n## Installing and using\n"):]
    recipe = re.search(r"```sh\n(.*?)```", section, re.DOTALL).group(1)
    assert "/opt/zintra" in recipe and "./send mail.example.org" in recipe, recipe
    (tmp_path / "build").mkdir()
    (tmp_path / "build" / "native").symlink_to(required_path("ZINTRA_BUILD_DIR"))
    (tmp_path / "examples").symlink_to(required_path("ZINTRA_SOURCE_DIR") / "examples")
    peer = start_peer()
    script = recipe.replace("/opt/zintra", str(tmp_path / "opt" / "zintra")).replace(
        "mail.example.org", peer.address)
    result = subprocess.run(["bash", "-e", "-c", script], cwd=tmp_path, capture_output=True,
                            timeout=PROCESS_DEADLINE, env={"PATH": os.environ["PATH"]})
    # A program that cannot load the library never connects: say so before waiting for
    # the peer's transcript.
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"send_email returned 0\n")


def test_installed_library_and_zintra_send_are_hardened_as_the_readme_checks(linux_tree):
    # As Debian's build flags harden its packages: stack protector, fortified functions,
    # full RELRO, immediate binding, PIE. The README's command, with /opt/zintra moved to
    # the installed tree: it says why it passes --nocfprotection.
    assert shutil.which("hardening-check"), "hardening-check (devscripts) is not installed"
    readme = (required_path("ZINTRA_SOURCE_DIR") / "README.md").read_text()
    command = re.search(r"^hardening-check .*$", readme, re.MULTILINE).group(0)
    assert "/opt/zintra/lib/libzintra.so.1." in command, command
    assert "/opt/zintra/bin/zintra-send" in command, command
    run(["bash", "-e", "-c", command.replace("/opt/zintra", str(linux_tree))])


# ---------------------------------------------------------------------------------------
# Windows

@pytest.fixture(scope="module")
def windows_tree(wine_build, tmp_path_factory):
    return install(wine_build.folder, tmp_path_factory.mktemp("windows") / "zintra")


@pytest.mark.parametrize("import_library", [
    pytest.param("zintra.lib", id="MSVC-style import library"),
    pytest.param("libzintra.dll.a", id="mingw import library"),
])
def test_windows_program_built_against_the_import_library_alone_sends(
        import_library, windows_tree, wine_build, examples, start_peer, tmp_path):
    compiler = MINGW_C_COMPILERS[wine_build.name]
    if shutil.which(compiler) is None:
        pytest.skip(f"{compiler} is not installed")
    program = tmp_path / "send.exe"
    run([compiler, "-std=c99", "-Wall", "-Werror", "-I", windows_tree / "include",
         examples / "send.c", windows_tree / "lib" / import_library, "-static", "-o", program])
    shutil.copy(windows_tree / "bin" / "zintra.dll", tmp_path)
    peer = start_peer()
    result = wine_build.run(program, [peer.address, SENDER, RECIPIENT], cwd=tmp_path)
    assert_delivered(result, peer)
