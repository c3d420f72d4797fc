# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Two runs of scripts/package on the same commit, in folders of different names and at
different times, write byte-identical files: the Debian packages (and so the library and
zintra-send in them, and their debug symbols) and the Windows archives (and so zintra.dll
and zintra-send.exe). The first run is the one that wrote ZINTRA_PACKAGES_DIR; the second
runs here, later, in a copy of the tree under another name. On a difference the test names
the file and the members of it that differ, and shows diffoscope's report where Debian's
diffoscope is installed.

The .buildinfo file records when the packages were built, and the .changes file holds its
checksum: those two are the upload's record of a build, not what is shipped, and are not
compared.

Environment: ZINTRA_PACKAGES_DIR, the folder scripts/package wrote (the test command sets
it; without it the test skips); ZINTRA_SOURCE_DIR, as ctest sets it.
"""
import hashlib
import os
import shutil
import subprocess
import zipfile

from zintra_pytest import PROCESS_DEADLINE, required_path

BUILD_RECORDS = (".buildinfo", ".changes")
PACKAGE_DEADLINE = 1200
DIFFOSCOPE_LINES = 200


def copy_of_the_tree(source, copy):
    """The files of the tree that git knows or would add, as a source tarball holds them."""
    listed = subprocess.run(["git", "-C", source, "ls-files", "-z", "--cached", "--others",
                             "--exclude-standard"], capture_output=True, check=True).stdout
    for name in filter(None, listed.decode().split("\0")):
        path = source / name
        if path.is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, copy / name)


def digest(data):
    return hashlib.sha256(data).hexdigest()


def file_digests(folder):
    return {path.relative_to(folder).as_posix(): digest(path.read_bytes())
            for path in sorted(folder.rglob("*")) if path.is_file() and not path.is_symlink()}


def differing_members(first, second, scratch):
    """The members of two archives (zip or .deb) whose bytes differ."""
    if first.suffix == ".zip":
        contents = []
        for archive in (first, second):
            with zipfile.ZipFile(archive) as packed:
                contents.append({info.filename: (info.date_time, info.external_attr,
                                                 digest(packed.read(info)))
                                 for info in packed.infolist()})
    else:
        contents = []
        for label, archive in (("first", first), ("second", second)):
            unpacked = scratch / label / archive.name
            unpacked.parent.mkdir(parents=True, exist_ok=True)
            subprocess.run(["dpkg-deb", "--raw-extract", archive, unpacked], check=True,
                           capture_output=True, timeout=PROCESS_DEADLINE)
            contents.append(file_digests(unpacked))
    names = set(contents[0]) | set(contents[1])
    return sorted(name for name in names if contents[0].get(name) != contents[1].get(name))


def diffoscope_report(first, second):
    if shutil.which("diffoscope") is None:
        return "(diffoscope is not installed: it would show where they differ)"
    result = subprocess.run(["diffoscope", "--text", "-", first, second], capture_output=True,
                            text=True, timeout=PROCESS_DEADLINE)
    return "\n".join(result.stdout.splitlines()[:DIFFOSCOPE_LINES])


def test_second_run_in_another_folder_writes_the_same_bytes(packages, tmp_path):
    first_run = packages
    source = required_path("ZINTRA_SOURCE_DIR")
    copy = tmp_path / "another-zintra-tree"
    copy_of_the_tree(source, copy)
    # The copy is no git checkout: it is given the last commit's time, as scripts/package
    # takes it from git in the tree.
    epoch = subprocess.run(["git", "-C", source, "log", "-1", "--format=%ct"],
                           capture_output=True, text=True, check=True).stdout.strip()
    result = subprocess.run([copy / "scripts" / "package"], cwd=copy, capture_output=True,
                            text=True, timeout=PACKAGE_DEADLINE,
                            env={**os.environ, "SOURCE_DATE_EPOCH": epoch})
    assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
    second_run = copy / "build" / "packages"

    def shipped(folder):
        return sorted(path.name for path in folder.iterdir()
                      if path.suffix not in BUILD_RECORDS)

    assert shipped(first_run) == shipped(second_run)
    differences = []
    for name in shipped(first_run):
        first, second = first_run / name, second_run / name
        if digest(first.read_bytes()) != digest(second.read_bytes()):
            members = differing_members(first, second, tmp_path / "unpacked")
            differences.append(f"{name} differs; in it: {', '.join(members) or '(no member)'}\n"
                               f"{diffoscope_report(first, second)}")
    assert not differences, "\n\n".join(differences)
