# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""Every route to the release gives the same bytes: the Debian packages (and so the library
and zintra-send in them, and their debug symbols) and the Windows archives (and so
zintra.dll and zintra-send.exe).

- Two runs of scripts/package on the same commit, in folders of different names and at
  different times. The first is the one that wrote ZINTRA_PACKAGES_DIR; the second runs
  here, later, in a copy of the tree under another name that is a git checkout of its own
  and holds what a user's tree may hold besides: what the README's commands leave (the
  `send` program and the trace zintra.txt, which .gitignore names), a file that git does
  not know, and in each Windows build folder the cache of a configure that failed for
  want of the compilers. None of that may reach the packages. It runs with
  DEB_BUILD_OPTIONS=nocheck, so the Debian build neither builds nor runs its tests, which
  must not change a byte either.
- The README's route by hand in a `git archive` of the commit: dpkg-buildpackage -us -uc
  -b, and for each Windows build its preset, built, and the target that packs its
  archives. It runs beside the second scripts/package run, so the two cost about one's
  time on a machine of several cores. Its log shows the unit tests running, as
  debian/rules runs them.

On a difference the test names the file and the members of it that differ, and shows
diffoscope's report where Debian's diffoscope is installed. The .buildinfo file records
when the packages were built, and the .changes file holds its checksum: those two are the
upload's record of a build, not what is shipped, and are not compared.

Environment: ZINTRA_PACKAGES_DIR, the folder scripts/package wrote (the test command sets
it; without it the test skips); ZINTRA_SOURCE_DIR, as ctest sets it.
"""
import hashlib
import os
import re
import shutil
import subprocess
import zipfile

from zintra_pytest import PROCESS_DEADLINE, required_path

BUILD_RECORDS = (".buildinfo", ".changes")
PACKAGE_DEADLINE = 1200
DIFFOSCOPE_LINES = 200
WINDOWS_PRESETS = ("win32", "win64")
# What the README's commands leave in the tree: the example built by hand and its trace.
LEFT_BY_THE_README = ("send", "zintra.txt")
UNTRACKED = "notes-of-my-own.txt"
# What the Debian build prints when debian/rules runs the unit tests and they pass.
UNIT_TESTS_RUN = re.compile(r"ctest [^\n]*--label-regex unit.*?"
                            r"100% tests passed, 0 tests failed out of [1-9]", re.DOTALL)
# Where each date comes from is the script's to find, as a user's shell does not set it.
ENVIRONMENT = {name: value for name, value in os.environ.items()
               if name != "SOURCE_DATE_EPOCH"}
GIT_IDENTITY = {"GIT_AUTHOR_NAME": "Zintra tests", "GIT_AUTHOR_EMAIL": "tests@zintra.invalid",
                "GIT_COMMITTER_NAME": "Zintra tests",
                "GIT_COMMITTER_EMAIL": "tests@zintra.invalid"}


def git(folder, *arguments, **options):
    return subprocess.run(["git", "-C", folder, *arguments], capture_output=True, check=True,
                          timeout=PROCESS_DEADLINE, **options).stdout


def copy_of_the_tree(source, copy):
    """The files that git tracks, as the working tree has them."""
    for name in filter(None, git(source, "ls-files", "-z", "--cached").decode().split("\0")):
        path = source / name
        if path.is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(path, copy / name)


def commit_as_a_checkout_of_its_own(copy):
    """Makes the copy a git checkout whose one commit holds what it has; the files that
    .gitignore names stay out."""
    git(copy, "init", "-q")
    git(copy, "add", "-A")
    git(copy, "commit", "-q", "-m", "The tree under test", env={**ENVIRONMENT, **GIT_IDENTITY})
    return git(copy, "ls-files", "-z").decode().split("\0")


def failed_configure(tree, preset, scratch):
    """Configures the preset where no mingw-w64 compiler is found, as on a machine that
    lacks it, which leaves a cache behind in the preset's folder."""
    tools = scratch / f"no-compilers-{preset}"
    tools.mkdir()
    (tools / "ninja").symlink_to(shutil.which("ninja"))
    result = subprocess.run([shutil.which("cmake"), "--preset", preset], cwd=tree,
                            capture_output=True, timeout=PROCESS_DEADLINE,
                            env={**ENVIRONMENT, "PATH": str(tools)})
    assert result.returncode != 0, result.stdout
    assert (tree / "build" / preset / "CMakeCache.txt").is_file()


def git_archive_route(source, scratch):
    """Starts the README's route by hand in a git archive of the commit (with the working
    tree's changes to tracked files, when there are any, as scripts/package packs them);
    returns its process and the folder of what it writes."""
    commit = git(source, "stash", "create").decode().strip() or "HEAD"
    tree = scratch / "zintra"
    tree.mkdir(parents=True)
    archive = scratch / "zintra.tar"
    git(source, "archive", "--format=tar", "-o", archive, commit)
    subprocess.run(["tar", "-xf", archive, "-C", tree], check=True, timeout=PROCESS_DEADLINE)
    windows = " && ".join(
        f"cmake --preset {preset} >/dev/null && cmake --build --preset {preset} "
        f"--target zintra_windows_archives && cp build/{preset}/archives/*.zip .."
        for preset in WINDOWS_PRESETS)
    process = subprocess.Popen(["bash", "-c", f"dpkg-buildpackage -us -uc -b && {windows}"],
                               cwd=tree, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               env=ENVIRONMENT)
    return process, scratch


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


def shipped(folder):
    return sorted(path.name for path in folder.iterdir()
                  if path.suffix in (".deb", ".zip") and path.is_file())


def differences(first_run, other_run, scratch):
    found = []
    for name in shipped(first_run):
        first, other = first_run / name, other_run / name
        if digest(first.read_bytes()) != digest(other.read_bytes()):
            members = differing_members(first, other, scratch)
            found.append(f"{name} differs; in it: {', '.join(members) or '(no member)'}\n"
                         f"{diffoscope_report(first, other)}")
    return found


def test_scripts_package_twice_and_the_git_archive_route_write_the_same_bytes(packages,
                                                                               tmp_path):
    first_run = packages
    source = required_path("ZINTRA_SOURCE_DIR")
    by_hand, by_hand_folder = git_archive_route(source, tmp_path / "git-archive")
    try:
        copy = tmp_path / "another-zintra-tree"
        copy_of_the_tree(source, copy)
        for name in LEFT_BY_THE_README:
            (copy / name).write_text("left by the README's commands\n")
        tracked = commit_as_a_checkout_of_its_own(copy)
        assert not set(LEFT_BY_THE_README) & set(tracked), ".gitignore does not name them"
        untracked = [*LEFT_BY_THE_README, UNTRACKED]
        (copy / UNTRACKED).write_text("not for the release\n")
        for preset in WINDOWS_PRESETS:
            failed_configure(copy, preset, tmp_path)
        result = subprocess.run([copy / "scripts" / "package"], cwd=copy, capture_output=True,
                                text=True, timeout=PACKAGE_DEADLINE,
                                env={**ENVIRONMENT, "DEB_BUILD_OPTIONS": "nocheck"})
        assert result.returncode == 0, result.stdout[-3000:] + result.stderr[-3000:]
        unchecked_log = (copy / "build" / "debian" / "build.log").read_text()
        assert UNIT_TESTS_RUN.search(unchecked_log) is None, "nocheck ran the tests"
        source_package = next((copy / "build" / "debian").glob("zintra-*/"))
        assert [name for name in untracked if (source_package / name).exists()] == []
    finally:
        try:
            by_hand_output = by_hand.communicate(timeout=PACKAGE_DEADLINE)[0]
        finally:
            by_hand.kill()
    assert by_hand.returncode == 0, by_hand_output[-5000:].decode(errors="replace")
    assert UNIT_TESTS_RUN.search(by_hand_output.decode(errors="replace")), \
        "dpkg-buildpackage ran no unit tests"
    second_run = copy / "build" / "packages"

    assert shipped(first_run) == shipped(second_run) == shipped(by_hand_folder)
    found = [f"second scripts/package run: {difference}"
             for difference in differences(first_run, second_run, tmp_path / "second")]
    found += [f"git archive and dpkg-buildpackage: {difference}"
              for difference in differences(first_run, by_hand_folder, tmp_path / "by-hand")]
    assert not found, "\n\n".join(found)
