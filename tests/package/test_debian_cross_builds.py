# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The source package cross-built for the other architectures that Debian builds it on, as
Debian cross-builds: dpkg-buildpackage -a ARCH -Pcross,nocheck -us -uc -b in a git archive
of the commit (with the working tree's changes to tracked files), the four side by side.
Each gives the three packages and their debug symbols for that architecture, with the
library in its multiarch folder, and lintian finds nothing in the upload.

dpkg-shlibdeps takes the packages' dependencies from the architecture's own C library
(libc6:ARCH), which a Debian cross build installs with its build dependencies. Where it
cannot be installed here (libc6:ARCH must be the version of libc6, and a security suite may
not carry every architecture), the build runs the same way in a Debian root made for it by
scripts/cross-root, which scripts/test runs first; without that root (or root's rights)
the architecture is skipped and says so.

Environment: ZINTRA_SOURCE_DIR, as ctest sets it.
"""
import os
import shutil
import subprocess

import pytest
from zintra_pytest import required_path

VERSION = "1.0.0.3"
ARCHITECTURES = ("arm64", "armhf", "i386", "s390x")
PACKAGES = ("libzintra1", "libzintra-dev", "zintra-send", "libzintra1-dbgsym",
            "zintra-send-dbgsym")
BUILD_DEADLINE = 900
# debhelper takes the compilers from CC and CXX where they are set, as ctest sets them for
# the native build: a cross build finds those of its target.
BUILD_ENVIRONMENT = {name: value for name, value in os.environ.items() if name not in ("CC", "CXX")}


def output_of(command, **options):
    result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                            timeout=BUILD_DEADLINE, **options)
    assert result.returncode == 0, (command, result.stdout[-3000:], result.stderr[-3000:])
    return result.stdout


def cross_build_root(source, architecture):
    """The root of scripts/cross-root for `architecture`, or None where there is none or
    this process may not enter it."""
    root = os.path.join(source, "build", "cross-roots", f"{architecture}.tar")
    return root if os.path.isfile(root) and os.geteuid() == 0 else None


def build_in_root(source, root_tar, archive, root, architecture):
    """dpkg-buildpackage in a fresh copy of `root_tar` unpacked into `root` (the project's
    in_unpacked_root, whose mounts end with it); the packages are written to root/build."""
    build = f"""
        mkdir -p "$2/build/zintra-{VERSION}"
        tar -xf "$1" -C "$2/build/zintra-{VERSION}"
        env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 chroot "$2" sh -c \
            "cd /build/zintra-{VERSION} && dpkg-buildpackage -a {architecture} -Pcross,nocheck -us -uc -b"
    """
    setup = os.path.join(source, "scripts", "setup.sh")
    return subprocess.Popen(
        ["bash", "-c", f'source "{setup}" && in_unpacked_root "$@"', "bash", root_tar, root,
         "bash", "-c", build, "bash", archive, root],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=BUILD_ENVIRONMENT)


def installed(package):
    status = subprocess.run(["dpkg-query", "-W", "-f=${Status}", package], capture_output=True,
                            text=True)
    return status.stdout.endswith("install ok installed")


@pytest.fixture(scope="module")
def cross_builds(tmp_path_factory):
    """{architecture: the folder its packages were written to}, for those whose C library
    is installed; the builds run side by side."""
    source = required_path("ZINTRA_SOURCE_DIR")
    scratch = tmp_path_factory.mktemp("cross")
    commit = output_of(["git", "-C", source, "stash", "create"]).strip() or "HEAD"
    archive = scratch / "zintra.tar"
    output_of(["git", "-C", source, "archive", "--format=tar", "-o", archive, commit])
    builds, written = {}, {}
    for architecture in ARCHITECTURES:
        folder = scratch / architecture
        if installed(f"libc6:{architecture}"):
            tree = folder / f"zintra-{VERSION}"
            tree.mkdir(parents=True)
            output_of(["tar", "-xf", archive, "-C", tree])
            builds[architecture] = subprocess.Popen(
                ["dpkg-buildpackage", "-a", architecture, "-Pcross,nocheck", "-us", "-uc", "-b"],
                cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                env=BUILD_ENVIRONMENT)
            written[architecture] = folder
        elif root_tar := cross_build_root(source, architecture):
            (folder / "root").mkdir(parents=True)
            builds[architecture] = build_in_root(source, root_tar, archive, folder / "root",
                                                 architecture)
            written[architecture] = folder
    for architecture, build in builds.items():
        log = build.communicate(timeout=BUILD_DEADLINE)[0].decode(errors="replace")
        assert build.returncode == 0, f"{architecture}:\n{log[-5000:]}"
        root = written[architecture] / "root"
        if root.is_dir():
            # What the build wrote is kept; the root, most of a gigabyte, is not.
            for written_file in (root / "build").iterdir():
                if written_file.is_file():
                    shutil.move(written_file, written[architecture])
            shutil.rmtree(root)
    return written


@pytest.mark.parametrize("architecture", ARCHITECTURES)
def test_cross_build_gives_the_packages_of_the_architecture(architecture, cross_builds):
    if architecture not in cross_builds:
        pytest.skip(f"libc6:{architecture} is not installed, and there is no root of "
                    "scripts/cross-root for it (or no root's rights to enter one): "
                    "dpkg-shlibdeps takes the packages' dependencies from it")
    folder = cross_builds[architecture]
    multiarch = output_of(["dpkg-architecture", "-a", architecture,
                           "-qDEB_HOST_MULTIARCH"]).strip()
    for name in PACKAGES:
        package = folder / f"{name}_{VERSION}_{architecture}.deb"
        assert output_of(["dpkg-deb", "--field", package, "Architecture"]).strip() == architecture
    library = output_of(["dpkg-deb", "--contents",
                         folder / f"libzintra1_{VERSION}_{architecture}.deb"])
    assert f"./usr/lib/{multiarch}/libzintra.so.{VERSION}" in library
    upload = folder / f"zintra_{VERSION}_{architecture}.changes"
    assert output_of(["lintian", "--pedantic", upload]) == ""
