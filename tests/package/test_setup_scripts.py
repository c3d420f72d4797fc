# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""What the project's scripts say to a user who is not root when packages are missing: the
command that installs them on a fresh Debian as it stands, adding a foreign architecture and
updating the package lists first, to be run as root in either way a Debian system may be
set up: with su where root has a password, with sudo where the installer set that up and
left root without one.

Environment: ZINTRA_SOURCE_DIR, as ctest sets it. Runs the scripts' shared functions as the
user nobody.
"""
import os
import re
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest
from zintra_pytest import PROCESS_DEADLINE, required_path

NOBODY = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
MISSING = ["zintra-no-such-package", "zintra-no-such-package:i386"]


@pytest.fixture(scope="module")
def message():
    # A copy that nobody may read, wherever the tree lies (a home folder is closed to others).
    with tempfile.TemporaryDirectory() as folder:
        setup = Path(folder) / "setup.sh"
        shutil.copyfile(required_path("ZINTRA_SOURCE_DIR") / "scripts" / "setup.sh", setup)
        os.chmod(folder, 0o755)
        os.chmod(setup, 0o644)
        # bash is installed everywhere, so it is not named among the missing packages.
        result = subprocess.run([*NOBODY, "bash", "-c",
                                 f'source "{setup}" && ensure_packages "$@"', "bash", "bash",
                                 *MISSING], capture_output=True, text=True, cwd="/",
                                timeout=PROCESS_DEADLINE)
    assert result.returncode == 1, result
    return result.stderr


def test_non_root_user_is_told_what_is_missing(message):
    assert f"Missing packages: {' '.join(MISSING)}\n" in message


@pytest.mark.parametrize("way", [pytest.param("su -c", id="su"),
                                 pytest.param("sudo sh -c", id="sudo")])
def test_install_command_works_on_a_fresh_debian_run_as_root(message, way):
    line = re.search(rf"^  ({way} '([^']*)')$", message, re.MULTILINE)
    assert line, message
    assert line.group(2) == ("dpkg --add-architecture i386 && apt-get update && "
                             "apt-get install -y --no-install-recommends " + " ".join(MISSING))
    syntax = subprocess.run(["bash", "-n", "-c", line.group(1)], capture_output=True,
                            text=True, timeout=PROCESS_DEADLINE)
    assert syntax.returncode == 0, syntax.stderr
