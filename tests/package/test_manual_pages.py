# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""The manual pages zintra-send(1) and send_email(3): free of what mandoc's and groff's
checkers report, complete against what they describe (every result code of the header in
send_email(3); tests/binary/test_zintra_send.py holds zintra-send(1) against the program's
help), with their copyright and licence, installed where man finds them, and found by
`apropos zintra`.

Environment (ctest sets it): ZINTRA_SOURCE_DIR and ZINTRA_BUILD_DIR.
"""
import gzip
import os
import re
import subprocess

import pytest
from zintra_pytest import PROCESS_DEADLINE, required_path, result_codes

PAGES = [pytest.param("zintra-send.1", id="zintra-send(1)"),
         pytest.param("send_email.3", id="send_email(3)")]


def source_page(name):
    return required_path("ZINTRA_SOURCE_DIR") / "man" / name


@pytest.mark.parametrize("page", PAGES)
def test_mandoc_lint_reports_nothing(page):
    result = subprocess.run(["mandoc", "-T", "lint", "-W", "all", source_page(page)],
                            capture_output=True, text=True, timeout=PROCESS_DEADLINE)
    assert (result.returncode, result.stdout, result.stderr) == (0, "", "")


@pytest.mark.parametrize("page", PAGES)
def test_man_warnings_report_nothing(page):
    # groff's own warnings, at the width of a common terminal.
    result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", source_page(page)],
                            capture_output=True, text=True, timeout=PROCESS_DEADLINE,
                            env={**os.environ, "MANWIDTH": "80", "MAN_KEEP_FORMATTING": ""})
    assert result.returncode == 0
    assert result.stderr == ""
    assert "NAME" in result.stdout


def rendered(page):
    return subprocess.run(["man", "-E", "UTF-8", "-l", source_page(page)], capture_output=True,
                          text=True, check=True, timeout=PROCESS_DEADLINE,
                          env={**os.environ, "MANWIDTH": "200"}).stdout


def test_send_email_page_describes_every_result_code():
    page = rendered("send_email.3")
    for name, code in result_codes(required_path("ZINTRA_SOURCE_DIR")).items():
        assert re.search(rf"^\s+{name} \({code}\)$", page, re.MULTILINE), name


@pytest.mark.parametrize("page", PAGES)
def test_page_names_its_copyright_and_the_mit_licence(page):
    text = rendered(page)
    copyright = text[text.index("\nCOPYRIGHT\n"):]
    assert "Copyright 2026 The Zintra developers." in " ".join(copyright.split())
    assert "MIT licence" in copyright


@pytest.fixture(scope="module")
def installed_tree(tmp_path_factory):
    tree = tmp_path_factory.mktemp("installed")
    subprocess.run(["cmake", "--install", required_path("ZINTRA_BUILD_DIR"), "--prefix",
                    tree], capture_output=True, check=True, timeout=PROCESS_DEADLINE)
    return tree


def test_apropos_zintra_finds_both_pages(installed_tree):
    # man-db's index of the installed pages alone, as mandb builds it for a folder on MANPATH.
    pages = installed_tree / "share" / "man"
    subprocess.run(["mandb", "--quiet", pages], capture_output=True, check=True,
                   timeout=PROCESS_DEADLINE)
    found = subprocess.run(["apropos", "-M", pages, "zintra"], capture_output=True,
                           text=True, timeout=PROCESS_DEADLINE).stdout
    assert sorted(line.split(" - ")[0].split()[0] for line in found.splitlines()) == [
        "send_email", "zintra-send"], found
    described = subprocess.run(["whatis", "--long", "-M", pages, "send_email"], capture_output=True,
                               text=True, timeout=PROCESS_DEADLINE).stdout
    assert described.startswith("send_email (3)") and "Zintra" in described, described


@pytest.mark.parametrize("page, section", [
    pytest.param("zintra-send.1", "man1", id="zintra-send(1)"),
    pytest.param("send_email.3", "man3", id="send_email(3)"),
])
def test_cmake_install_lays_out_the_pages_where_man_finds_them(page, section, installed_tree):
    installed = installed_tree / "share" / "man" / section / f"{page}.gz"
    assert gzip.decompress(installed.read_bytes()) == source_page(page).read_bytes()
    name = page.rsplit(".", 1)[0]
    found = subprocess.run(["man", "-M", installed_tree / "share" / "man", "-w", name],
                           capture_output=True, text=True, timeout=PROCESS_DEADLINE)
    assert found.stdout.strip() == str(installed), found.stderr
