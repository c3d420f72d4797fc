"""pytest set-up for the binary checks."""

# ctest's SKIP_RETURN_CODE: a run whose tests all skipped then shows as skipped, not passed.
SKIPPED = 77


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "port25: listens on port 25, so runs only inside a private network namespace")


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    if reporter is None or exitstatus != 0:
        return
    if reporter.stats.get("skipped") and not reporter.stats.get("passed"):
        session.exitstatus = SKIPPED
