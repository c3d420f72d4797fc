# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""What every pytest suite of the project shares, loaded as a plugin (`-p zintra_pytest`):
the private network check, loopback addresses of the process's own, the scripted peer
program (zintra-test-peer) with its transcript, the folder of the packages, and programs of
the Windows builds run under Wine: a test that takes the wine_build fixture runs once for
each build.

Environment: ZINTRA_TEST_PEER, the path of the scripted peer program, and for a build for
another architecture ZINTRA_EMULATOR, the emulator that runs its programs (ctest sets them);
ZINTRA_WIN32_DIR and ZINTRA_WIN64_DIR, the win32 and win64 build folders, and WINEPREFIX,
an initialised 64-bit Wine prefix, which runs the programs of both (the test command sets
them; a build whose folder is not named is not tested, and without the prefix the Wine
tests skip); ZINTRA_OWN_WINE_PREFIX, the name of a copy of that prefix for this process
alone (ctest sets it for each Wine test); ZINTRA_PACKAGES_DIR, the folder scripts/package
wrote (the test command sets it; without it the tests of the packages skip). Everything that listens on port 25 runs
only inside a private network namespace (`unshare -n`); elsewhere those tests skip.
"""
import functools
import os
import random
import re
import shlex
import shutil
import subprocess
import tempfile
import warnings
from dataclasses import dataclass
from pathlib import Path

import pytest

# ctest's SKIP_RETURN_CODE: a run whose tests all skipped shows as skipped, not passed.
SKIPPED = 77

# Only a hung program runs into these; no test waits on them otherwise.
PROCESS_DEADLINE = 300
WINESERVER_DEADLINE = 30

# Now and then Wine fails to create a program's process and its launcher (start.exe) says
# so on standard output: the program never ran, so the run is tried again.
WINE_LAUNCH_FAILURE = b"Application could not be started"
LAUNCH_ATTEMPTS = 3

# Quiet, and no offer to install add-ons that the tests do not need.
WINE_ENVIRONMENT = {**os.environ, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "port25: listens on port 25, so runs only inside a private network namespace")
    config.addinivalue_line(
        "markers", "wine: runs the Windows build under Wine (needs ZINTRA_WIN32_DIR or ZINTRA_WIN64_DIR, and WINEPREFIX)")
    use_own_wine_prefix()


def use_own_wine_prefix():
    """Gives this test process a Wine prefix of its own, named by ZINTRA_OWN_WINE_PREFIX (ctest
    names it for each Wine test): a copy of WINEPREFIX beside it, WINEPREFIX.own/NAME. Its
    c:\\zintra.txt, registry and Wine server are then this process's alone, so Wine tests run
    side by side. Drive C's files, which no program here changes, are hard links to those of
    WINEPREFIX (none of its own files at the top, such as a zintra.txt, comes along); the
    registry, which the Wine server rewrites, is copied."""
    name = os.environ.get("ZINTRA_OWN_WINE_PREFIX")
    base = os.environ.get("WINEPREFIX")
    if not name or not base or not Path(base, "system.reg").is_file():
        return
    own = Path(base + ".own") / name
    shutil.rmtree(own, ignore_errors=True)
    (own / "drive_c").mkdir(parents=True)
    for folder in Path(base, "drive_c").iterdir():
        if folder.is_dir() and not folder.is_symlink():
            subprocess.run(["cp", "-a", "--link", folder, own / "drive_c"], check=True)
    for entry in ("system.reg", "user.reg", "userdef.reg", ".update-timestamp", "dosdevices"):
        subprocess.run(["cp", "-a", Path(base, entry), own], check=True)
    os.environ["WINEPREFIX"] = str(own)
    WINE_ENVIRONMENT["WINEPREFIX"] = str(own)


def pytest_sessionfinish(session, exitstatus):
    stop_wine_server()
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = SKIPPED


def build_command(program, *arguments):
    """The command that runs the build's `program` with `arguments`: through the emulator
    of a build for another architecture (ZINTRA_EMULATOR), as ctest runs its tests."""
    return [*shlex.split(os.environ.get("ZINTRA_EMULATOR", "")), program, *arguments]


def required_path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set (ctest passes it)")
    return Path(value)


def result_codes(source_dir):
    """{name: code} of the result codes that zintra.h in the source tree `source_dir`
    declares."""
    header = (source_dir / "include" / "zintra.h").read_text()
    return {name: int(code) for name, code in re.findall(r"(SEND_\w+) = (\d+)", header)}


# zintra-send's help lists its exit statuses with their meanings from this column on; a
# meaning too long for its line goes on in the same column.
MEANING_COLUMN = 29


def help_statuses(text):
    """{status: (name or "", meaning)} from the list of exit statuses in zintra-send's help."""
    section = text.split("\nExit status", 1)[1].split("\n", 1)[1].split("\n\n", 1)[0]
    statuses = {}
    for line in section.splitlines():
        if line.startswith(" " * MEANING_COLUMN):
            code = list(statuses)[-1]
            name, meaning = statuses[code]
            statuses[code] = (name, f"{meaning} {line.strip()}")
        else:
            code, name, meaning = re.fullmatch(r"  ([ \d]\d) (\S*) +(.*)", line).groups()
            statuses[int(code)] = (name, meaning)
    return statuses


def not_sent_line(statuses, code, server):
    """The line on zintra-send's standard error of a send that failed with `code`, as the
    help's list of exit statuses says it."""
    name, meaning = statuses[code]
    return (f"zintra-send: not sent: {name} ({code}): "
            f"{meaning.replace('HOST', server)}\n").encode("latin-1")


NO_PACKAGES = "ZINTRA_PACKAGES_DIR is not set: run scripts/package, then point it there"


def packages_folder():
    """The folder of the packages, or None when ZINTRA_PACKAGES_DIR is not set."""
    folder = os.environ.get("ZINTRA_PACKAGES_DIR")
    return Path(folder) if folder else None


@pytest.fixture(scope="session")
def packages():
    folder = packages_folder()
    if folder is None:
        pytest.skip(NO_PACKAGES)
    return folder


def windows_release_archives(version):
    """The Windows release archives of the packages folder (not their -debug zips), as
    parameters named after them: one that skips when there is no packages folder."""
    folder = packages_folder()
    if folder is None:
        return [pytest.param(None, marks=pytest.mark.skip(reason=NO_PACKAGES))]
    archives = sorted(path for path in folder.glob(f"zintra-{version}-win*.zip")
                      if not path.stem.endswith("-debug"))
    return [pytest.param(path, id=path.stem) for path in archives]


def in_private_network():
    # /proc/net follows the reading process's network namespace (/sys/class/net does not).
    lines = Path("/proc/net/dev").read_text().splitlines()[2:]
    return {line.split(":", 1)[0].strip() for line in lines} == {"lo"}


def own_loopback_address(slot=0):
    # The scheme of the native test programs: derived from the process id, which no test
    # process running beside this one shares. Tests in this process run one after another
    # and reuse their addresses.
    pid = os.getpid()
    return f"127.{1 + (pid >> 16) + 64 * slot}.{(pid >> 8) & 255}.{pid & 255}"


@pytest.fixture(scope="session")
def private_network():
    if not in_private_network():
        pytest.skip("uses port 25: run inside a private network namespace (unshare -n)")


def random_bytes(seed, size):
    """The same `size` bytes for the same seed, for attachments that no text resembles."""
    return random.Random(seed).randbytes(size)


def c_escaped(text):
    """Text as zintra-test-peer and zintra-driver.exe take it: \\, CR and LF as escapes."""
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


class ScriptedPeer:
    """One run of zintra-test-peer, listening once constructed. Its words go to it as they
    stand: replies escaped with c_escaped, or words such as "close" and "+stall"."""

    def __init__(self, program, address, transcript_path, words):
        self.address = address
        self.transcript_path = transcript_path
        self.process = subprocess.Popen(build_command(program, address, transcript_path, *words),
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready = self.process.stdout.readline()
        if ready != b"ready\n":
            pytest.fail(f"zintra-test-peer did not start: {self.stop()!r}")

    def transcript(self):
        """Every byte the client sent, once the conversation is over."""
        _, errors = self.process.communicate(timeout=PROCESS_DEADLINE)
        assert self.process.returncode == 0, errors
        return self.transcript_path.read_bytes()

    def stop(self):
        """Ends the peer; what it wrote on standard error."""
        if self.process.poll() is None:
            self.process.kill()
        return self.process.communicate()[1]


def peer_words(replies):
    """Replies as the peer's words: CR, LF and backslash escaped; "close" stays as it is."""
    return [c_escaped(reply) for reply in replies]


@pytest.fixture
def start_peer(private_network, tmp_path):
    """Starts the scripted peer with the given words (greeting first), one conversation
    after another."""
    program = required_path("ZINTRA_TEST_PEER")
    peers = []

    def start(words=()):
        transcript = tmp_path / f"transcript-{len(peers)}.bin"
        peer = ScriptedPeer(program, own_loopback_address(), transcript, words)
        peers.append(peer)
        return peer

    yield start
    for peer in peers:
        peer.stop()


def windows_path(path):
    """The path through Wine's Z: drive, which maps the Unix root."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


@dataclass(frozen=True)
class WindowsBuild:
    """What sets one Windows build apart from the other."""
    name: str  # its preset and folder: win32 or win64
    folder_variable: str  # the environment variable that names its folder


WINDOWS_BUILDS = (WindowsBuild("win32", "ZINTRA_WIN32_DIR"),
                  WindowsBuild("win64", "ZINTRA_WIN64_DIR"))


@dataclass
class WineBuild:
    build: WindowsBuild
    folder: Path  # the build folder: zintra.dll and the programs beside it
    prefix: Path

    @property
    def name(self):
        return self.build.name

    @property
    def trace_path(self):
        return self.prefix / "drive_c" / "zintra.txt"

    def run(self, program, arguments, cwd=None, stdin=subprocess.DEVNULL,
            deadline=PROCESS_DEADLINE, set_up=None):
        """Runs a Windows program for at most `deadline` seconds; its output as bytes in a
        CompletedProcess. `stdin` is bytes to write to its standard input, or a standard
        input as subprocess takes it; `set_up` runs in the new process before Wine starts."""
        for attempt in range(1, LAUNCH_ATTEMPTS + 1):
            run = self.run_once(program, arguments, cwd, stdin, deadline, set_up)
            if not run.stdout.startswith(WINE_LAUNCH_FAILURE):
                return run
            warnings.warn(f"Wine could not start {Path(program).name} (attempt {attempt}): "
                          f"{run.stdout!r}")
        return run

    def run_once(self, program, arguments, cwd, stdin, deadline, set_up):
        feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
        # Output goes to files, not pipes: the Wine server and services that a run starts
        # inherit its handles and hold a pipe open for seconds after the program has ended.
        # `wine` starts 32-bit and 64-bit programs alike.
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            run = subprocess.run(["wine", program, *arguments], cwd=cwd, stdout=output,
                                 stderr=errors, env=WINE_ENVIRONMENT, timeout=deadline,
                                 preexec_fn=set_up, **feed)
            output.seek(0)
            errors.seek(0)
            return subprocess.CompletedProcess(run.args, run.returncode, output.read(),
                                               errors.read())


@functools.cache
def wine_build_of(build):
    """The build's folder with the Wine prefix, once no Wine server runs elsewhere; skips
    when either is not named. For use inside the private network namespace."""
    folder = os.environ.get(build.folder_variable)
    prefix = os.environ.get("WINEPREFIX")
    if not folder or not prefix:
        pytest.skip(f"{build.folder_variable} or WINEPREFIX is not set: the {build.name} "
                    "zintra.dll is not tested")
    if shutil.which("wine") is None:
        pytest.skip("wine is not installed: zintra.dll is not tested")
    if not (Path(folder) / "zintra.dll").is_file():
        pytest.fail(f"{folder} holds no zintra.dll: build the {build.name} folder first")
    start_wine_server(prefix)
    return WineBuild(build, Path(folder), Path(prefix))


@functools.cache
def start_wine_server(prefix):
    """Starts the prefix's Wine server for this test process, kept until the session ends.
    Wine creates sockets in its server, so a server started outside this network namespace
    would connect the DLL to the wrong loopback: any such one is waited for first. Left to
    itself, a server ends a few seconds after the last program, and the next program starts
    another with its services; a persistent one gives every program of the session the same
    running server, and ends when told."""
    try:
        subprocess.run(["wineserver", "-w"], env=WINE_ENVIRONMENT, timeout=WINESERVER_DEADLINE,
                       check=True)
    except subprocess.TimeoutExpired:
        pytest.fail(f"a Wine server for {prefix} keeps running: stop it with wineserver -k")
    # The server outlives this call: it gets none of the test process's output streams.
    subprocess.run(["wineserver", "--persistent"], env=WINE_ENVIRONMENT, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def stop_wine_server():
    if start_wine_server.cache_info().currsize:
        subprocess.run(["wineserver", "-k"], env=WINE_ENVIRONMENT)
        subprocess.run(["wineserver", "-w"], env=WINE_ENVIRONMENT, timeout=WINESERVER_DEADLINE)


@pytest.fixture(scope="session",
                params=[pytest.param(build, id=build.name) for build in WINDOWS_BUILDS])
def wine_build(request, private_network):
    """Each Windows build in turn: a test that takes this fixture runs once for each."""
    return wine_build_of(request.param)
