"""What every pytest suite of the project shares, loaded as a plugin (`-p zintra_pytest`):
the private network check, loopback addresses of the process's own, and the scripted peer
program (zintra-test-peer) with its transcript.

Environment (ctest sets it): ZINTRA_TEST_PEER, the path of the scripted peer program.
Everything that listens on port 25 runs only inside a private network namespace
(`unshare -n`); elsewhere those tests skip.
"""
import os
import subprocess
from pathlib import Path

import pytest

# ctest's SKIP_RETURN_CODE: a run whose tests all skipped shows as skipped, not passed.
SKIPPED = 77

# Only a hung program runs into this; no test waits on it otherwise.
PROCESS_DEADLINE = 300


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "port25: listens on port 25, so runs only inside a private network namespace")


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = SKIPPED


def required_path(variable):
    value = os.environ.get(variable)
    if not value:
        pytest.fail(f"{variable} is not set (ctest passes it)")
    return Path(value)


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


def c_escaped(text):
    """Text as zintra-test-peer and zintra-driver.exe take it: \\, CR and LF as escapes."""
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


class ScriptedPeer:
    """One run of zintra-test-peer: listening once constructed."""

    def __init__(self, program, address, transcript_path, replies):
        self.address = address
        self.transcript_path = transcript_path
        self.process = subprocess.Popen([program, address, transcript_path, *replies],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        ready = self.process.stdout.readline()
        if ready != b"ready\n":
            self.stop()
            pytest.fail(f"zintra-test-peer did not start: {self.process.stderr.read()!r}")

    def transcript(self):
        """Every byte the client sent, once the conversation is over."""
        _, errors = self.process.communicate(timeout=PROCESS_DEADLINE)
        assert self.process.returncode == 0, errors
        return self.transcript_path.read_bytes()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.communicate()


@pytest.fixture
def start_peer(private_network, tmp_path):
    """Starts the scripted peer with the given replies (greeting first; "close" closes
    the connection instead), one conversation after another."""
    program = required_path("ZINTRA_TEST_PEER")
    peers = []

    def start(replies=()):
        transcript = tmp_path / f"transcript-{len(peers)}.bin"
        arguments = [c_escaped(reply) for reply in replies]  # "close" stays as it is
        peer = ScriptedPeer(program, own_loopback_address(), transcript, arguments)
        peers.append(peer)
        return peer

    yield start
    for peer in peers:
        peer.stop()
