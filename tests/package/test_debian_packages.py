# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The Debian packages as scripts/package writes them, built by dpkg-buildpackage from the
source package's debian/ folder: their names, fields, files and control files, the debug
symbols packages, what lintian says of the upload, and the three unpacked into a scratch
root (never into the machine's own package set), where a program is built with pkg-config
and, like the packaged zintra-send, sends to the scripted peer.

Environment: ZINTRA_BUILD_DIR (the native build), ZINTRA_SOURCE_DIR and CC, as ctest sets
them; plus what the zintra_pytest plugin reads (ZINTRA_PACKAGES_DIR among it).
"""
import gzip
import os
import re
import subprocess

import pytest
from export_list import exported_names
from zintra_pytest import PROCESS_DEADLINE, required_path

VERSION = "1.0.0.3"
SENDER = "alice@example.org"
RECIPIENT = "bob@example.org"

def run(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True,
                            timeout=PROCESS_DEADLINE, **options)
    assert result.returncode == 0, (command, result.stdout, result.stderr)
    return result


def output_of(command, **options):
    return run(command, **options).stdout.decode()


@pytest.fixture(scope="module")
def architecture():
    return output_of(["dpkg", "--print-architecture"]).strip()


@pytest.fixture(scope="module")
def multiarch():
    return output_of(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"]).strip()


def deb(packages, name, architecture):
    return packages / f"{name}_{VERSION}_{architecture}.deb"


def field(package_file, name):
    return output_of(["dpkg-deb", "--field", package_file, name]).strip()


def contents(package_file):
    """Each path in the package (without the leading "."), with the target of a link."""
    listing = output_of(["dpkg-deb", "--contents", package_file])
    entries = {}
    for line in listing.splitlines():
        mode, *_, path = line.split(None, 5)
        target = None
        if " -> " in path:
            path, target = path.split(" -> ")
        entries[path.lstrip(".").rstrip("/")] = (mode[0], target)
    return entries


def control_file(package_file, name):
    archive = run(["dpkg-deb", "--ctrl-tarfile", package_file]).stdout
    return run(["tar", "-xO", f"./{name}"], input=archive).stdout.decode()


PACKAGE_NAMES = ("libzintra1", "libzintra-dev", "zintra-send")


def test_scripts_package_writes_the_packages_their_debug_symbols_and_the_upload_files(
        packages, architecture):
    written = {path.name for path in packages.iterdir()}
    debian = {f"{name}_{VERSION}_{architecture}.deb"
              for name in (*PACKAGE_NAMES, "libzintra1-dbgsym", "zintra-send-dbgsym")}
    debian |= {f"zintra_{VERSION}_{architecture}.changes",
               f"zintra_{VERSION}_{architecture}.buildinfo"}
    assert debian <= written, debian - written
    # Beside them only the Windows archives, which test_windows_archive.py checks.
    assert all(re.fullmatch(rf"zintra-{VERSION}-win\d\d(-debug)?\.zip", name)
               for name in written - debian), written - debian
    assert {f"zintra-{VERSION}-win32.zip", f"zintra-{VERSION}-win64.zip"} <= written


# Per package: its section, whether it may be installed for several architectures at once,
# the dependencies it must declare (libc6 only comes from dpkg-shlibdeps reading the
# binaries), and the files that make it what it is.
PACKAGES = [
    pytest.param("libzintra1", "libs", "same", ["libc6 (>= "], {
        "/usr/lib/{ma}/libzintra.so.1": ("l", f"libzintra.so.{VERSION}"),
        f"/usr/lib/{{ma}}/libzintra.so.{VERSION}": ("-", None),
    }, id="libzintra1"),
    pytest.param("libzintra-dev", "libdevel", "same", [f"libzintra1 (= {VERSION})"], {
        "/usr/include/zintra.h": ("-", None),
        "/usr/lib/{ma}/libzintra.so": ("l", "libzintra.so.1"),
        "/usr/lib/{ma}/pkgconfig/zintra.pc": ("-", None),
        "/usr/lib/{ma}/cmake/zintra/zintra-config.cmake": ("-", None),
        "/usr/lib/{ma}/cmake/zintra/zintra-config-version.cmake": ("-", None),
        "/usr/share/man/man3/send_email.3.gz": ("-", None),
        **{f"/usr/share/doc/libzintra-dev/examples/{name}": ("-", None)
           for name in ("send.c", "send.cpp", "send.cs", "send.py")},
    }, id="libzintra-dev"),
    pytest.param("zintra-send", "mail", "no", [f"libzintra1 (= {VERSION})", "libc6 (>= "], {
        "/usr/bin/zintra-send": ("-", None),
        "/usr/share/man/man1/zintra-send.1.gz": ("-", None),
    }, id="zintra-send"),
]


@pytest.mark.parametrize("name, section, multi_arch, dependencies, files", PACKAGES)
def test_package_fields_and_files(name, section, multi_arch, dependencies, files, packages,
                                  architecture, multiarch):
    package_file = deb(packages, name, architecture)
    assert field(package_file, "Package") == name
    assert field(package_file, "Version") == VERSION
    assert field(package_file, "Architecture") == architecture
    assert field(package_file, "Section") == section
    assert field(package_file, "Multi-Arch") == multi_arch
    depends = [item.strip() for item in field(package_file, "Depends").split(",")]
    for dependency in dependencies:
        assert any(item.startswith(dependency) for item in depends), (dependency, depends)

    entries = contents(package_file)
    expected = {path.format(ma=multiarch): kind for path, kind in files.items()}
    expected[f"/usr/share/doc/{name}/copyright"] = ("-", None)
    expected[f"/usr/share/doc/{name}/changelog.gz"] = ("-", None)
    for path, kind in expected.items():
        assert entries.get(path) == kind, (path, entries.get(path))
    assert all(path.startswith("/usr") for path in entries if path), entries


def test_copyright_file_is_machine_readable_and_grants_the_mit_licence(scratch_root):
    for name in PACKAGE_NAMES:
        copyright = (scratch_root / "usr" / "share" / "doc" / name / "copyright").read_text()
        assert copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
        assert re.search(r"^Files: \*\nCopyright: 2026 The Zintra developers\nLicense: MIT$",
                         copyright, re.MULTILINE), copyright
        assert "Permission is hereby granted, free of charge" in copyright


def test_debug_symbols_packages_hold_the_debug_files_of_the_binaries(
        packages, architecture, multiarch, scratch_root, tmp_path):
    for name, binary in [("libzintra1", f"usr/lib/{multiarch}/libzintra.so.{VERSION}"),
                         ("zintra-send", "usr/bin/zintra-send")]:
        run(["dpkg-deb", "-x", deb(packages, f"{name}-dbgsym", architecture), tmp_path / name])
        notes = output_of(["readelf", "--notes", scratch_root / binary])
        build_id = re.search(r"Build ID: ([0-9a-f]+)", notes).group(1)
        assert field(deb(packages, f"{name}-dbgsym", architecture), "Build-Ids") == build_id
        debug_file = (tmp_path / name / "usr" / "lib" / "debug" / ".build-id" / build_id[:2] /
                      f"{build_id[2:]}.debug")
        sections = output_of(["readelf", "--section-headers", "--wide", debug_file])
        assert ".debug_info" in sections, (name, sections)


def test_no_file_is_in_two_packages(packages, architecture):
    seen = {}
    for name in PACKAGE_NAMES:
        for path, (kind, _) in contents(deb(packages, name, architecture)).items():
            if kind != "d":
                assert path not in seen, (path, seen.get(path), name)
                seen[path] = name


def test_library_package_declares_its_symbols_shlibs_and_loader_trigger(
        packages, architecture, multiarch, scratch_root):
    package_file = deb(packages, "libzintra1", architecture)
    symbols = control_file(package_file, "symbols").splitlines()
    assert symbols[0] == "libzintra.so.1 libzintra1 #MINVER#"
    listed = sorted(line.split()[0].removesuffix("@Base") for line in symbols[1:]
                    if line.startswith(" "))
    library = scratch_root / "usr" / "lib" / multiarch / "libzintra.so.1"
    exported = sorted(line.split()[0] for line in output_of(
        ["nm", "--dynamic", "--defined-only", "--format=posix", library]).splitlines())
    assert listed == exported == exported_names("linux")
    assert control_file(package_file, "shlibs").strip() == (
        f"libzintra 1 libzintra1 (>= {VERSION})")
    assert "activate-noawait ldconfig" in control_file(package_file, "triggers").splitlines()


def test_lintian_finds_no_error_and_no_warning_in_the_upload(packages, architecture):
    # The .changes file names every package of the build, the debug symbols included.
    changes = packages / f"zintra_{VERSION}_{architecture}.changes"
    result = subprocess.run(["lintian", "--pedantic", "--display-info", "--tag-display-limit",
                             "0", changes], capture_output=True, text=True,
                            timeout=PROCESS_DEADLINE)
    assert result.returncode == 0, result.stdout + result.stderr
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    assert tags == [], result.stdout


# ---------------------------------------------------------------------------------------
# The packages unpacked into a scratch root

@pytest.fixture(scope="module")
def scratch_root(packages, architecture, tmp_path_factory):
    root = tmp_path_factory.mktemp("root")
    for name in PACKAGE_NAMES:
        run(["dpkg", "--extract", deb(packages, name, architecture), root])
    return root


@pytest.fixture(scope="module")
def loader_environment(scratch_root, multiarch):
    return {"PATH": os.environ["PATH"],
            "LD_LIBRARY_PATH": str(scratch_root / "usr" / "lib" / multiarch)}


def assert_delivered(result, peer):
    transcript = peer.transcript()
    assert result.returncode == 0, (result.stdout, result.stderr)
    assert f"MAIL FROM:<{SENDER}>\r\nRCPT TO:<{RECIPIENT}>\r\nDATA\r\n".encode() in transcript
    assert transcript.endswith(b"\r\n.\r\nQUIT\r\n")


@pytest.fixture(scope="module")
def example_program(scratch_root, multiarch, tmp_path_factory):
    """examples/send.c built as a user of the packages builds it, the scratch root standing
    in for / through pkg-config's sysroot."""
    environment = {**os.environ, "PKG_CONFIG_SYSROOT_DIR": str(scratch_root),
                   "PKG_CONFIG_LIBDIR": str(scratch_root / "usr" / "lib" / multiarch /
                                            "pkgconfig")}
    environment.pop("PKG_CONFIG_PATH", None)
    flags = output_of(["pkg-config", "--cflags", "--libs", "zintra"], env=environment).split()
    assert f"-I{scratch_root}/usr/include" in flags
    program = tmp_path_factory.mktemp("example") / "send"
    run([os.environ["CC"], required_path("ZINTRA_SOURCE_DIR") / "examples" / "send.c", *flags,
         "-o", program])
    return program


def test_example_built_with_pkg_config_loads_the_packaged_library_and_sends(
        example_program, scratch_root, loader_environment, start_peer, tmp_path):
    loaded = output_of(["ldd", example_program], env=loader_environment)
    assert re.search(rf"libzintra\.so\.1 => {re.escape(str(scratch_root))}/usr/lib/", loaded)
    peer = start_peer()
    result = subprocess.run([example_program, peer.address, SENDER, RECIPIENT], cwd=tmp_path,
                            env=loader_environment, capture_output=True,
                            timeout=PROCESS_DEADLINE)
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"send_email returned 0\n")


def test_program_linked_against_the_package_depends_on_it_through_its_symbols(
        example_program, packages, architecture, tmp_path):
    # As Debian computes the dependencies of a package that ships such a program.
    unpacked = tmp_path / "libzintra1"
    run(["dpkg-deb", "--raw-extract", deb(packages, "libzintra1", architecture), unpacked])
    (tmp_path / "debian").mkdir()
    (tmp_path / "debian" / "control").touch()
    library_folder = next(unpacked.glob("usr/lib/*/libzintra.so.1")).parent
    result = output_of(["dpkg-shlibdeps", "-O", f"-l{library_folder}", example_program],
                       cwd=tmp_path)
    depends = result.strip().removeprefix("shlibs:Depends=").split(", ")
    assert f"libzintra1 (>= {VERSION})" in depends, result


def test_packaged_zintra_send_runs_without_a_search_path_and_sends(
        scratch_root, loader_environment, start_peer, tmp_path):
    program = scratch_root / "usr" / "bin" / "zintra-send"
    dynamic = output_of(["readelf", "--dynamic", program])
    assert "RPATH" not in dynamic and "RUNPATH" not in dynamic
    version = run([program, "--version"], env=loader_environment)
    assert version.stdout == f"zintra-send {VERSION}\n".encode()
    peer = start_peer()
    result = subprocess.run([program, "--server", peer.address, "--from", SENDER, "--to",
                             RECIPIENT, "--body", "Packaged."], cwd=tmp_path,
                            env=loader_environment, capture_output=True,
                            timeout=PROCESS_DEADLINE)
    assert_delivered(result, peer)
    assert result.stdout.endswith(b"0 SEND_OK\n")


@pytest.mark.parametrize("page, source", [
    pytest.param("usr/share/man/man1/zintra-send.1.gz", "zintra-send.1", id="zintra-send(1)"),
    pytest.param("usr/share/man/man3/send_email.3.gz", "send_email.3", id="send_email(3)"),
])
def test_packaged_manual_page_is_the_source_page_compressed(page, source, scratch_root):
    packed = scratch_root / page
    assert gzip.decompress(packed.read_bytes()) == (
        required_path("ZINTRA_SOURCE_DIR") / "man" / source).read_bytes()
    # Compressed without a name or time stamp (flags and time of the gzip header all zero),
    # so every build packs the same bytes.
    assert packed.read_bytes()[3:8] == bytes(5)
