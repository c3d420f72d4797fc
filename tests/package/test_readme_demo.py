# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The README shows what the demo prints: scripts/demo.py, run with the native build's
zintra-send against its real SMTP server, prints the README's block of "What the demo
shows" line for line, but for the machine's names, which the README says are shown as
they were where it was run: the host name in HELO, and the server's name in its greeting
and in its reply to HELO.

Environment: ZINTRA_BUILD_DIR and ZINTRA_SOURCE_DIR, as ctest sets them. Listens on port 25
of 127.0.0.25, so it runs only inside a private network namespace.
"""
import re
import subprocess

import pytest
from zintra_pytest import PROCESS_DEADLINE, required_path

pytestmark = pytest.mark.port25

# Where the machine's names stand in the trace; each becomes MACHINE in what is compared.
MACHINE_NAMES = (
    (re.compile(r"^(Received 220 )\S+", re.MULTILINE), r"\1MACHINE"),
    (re.compile(r"^(Sending HELO )\S+$", re.MULTILINE), r"\1MACHINE"),
    (re.compile(r"^(Sending HELO MACHINE\nGetting response from mail server...\n"
                r"Received 250 )\S+$", re.MULTILINE), r"\1MACHINE"),
)


def without_machine_names(text):
    for pattern, replacement in MACHINE_NAMES:
        text = pattern.sub(replacement, text)
    return text


def test_readme_shows_what_the_demo_prints(private_network):
    source = required_path("ZINTRA_SOURCE_DIR")
    readme = (source / "README.md").read_text()
    section = readme[readme.index("\n## What the demo shows\n"):]
    shown = re.search(r"```text\n(.*?)```", section, re.DOTALL).group(1)
    printed = subprocess.run(["/usr/bin/python3", source / "scripts" / "demo.py",
                              required_path("ZINTRA_BUILD_DIR") / "tools" / "zintra-send"],
                             capture_output=True, text=True, timeout=PROCESS_DEADLINE)
    assert printed.returncode == 0, printed.stderr
    assert without_machine_names(printed.stdout) == without_machine_names(shown)
    assert without_machine_names(shown).count("MACHINE") == 3
