# SPDX-FileCopyrightText: 2026 The Zintra developers
# SPDX-License-Identifier: MIT
"""A real SMTP server for the tests: Debian's aiosmtpd on port 25 of a loopback address,
keeping every message it accepts for the test to take. It listens on port 25, so it runs
only inside a private network namespace."""
import queue

import pytest
from aiosmtpd.controller import Controller

# Only a hung program or server runs into this; no test waits on it otherwise.
DELIVERY_DEADLINE = 60


class StoringHandler:
    """Keeps every envelope that aiosmtpd accepts, for the test thread to take."""

    def __init__(self):
        self.envelopes = queue.Queue()

    async def handle_DATA(self, server, session, envelope):
        self.envelopes.put(envelope)
        return "250 Message accepted"


class RealSmtpServer:
    """The server on `address`, listening from start() to stop(), or for a with block."""

    def __init__(self, address, server_hostname, data_size_limit=None):
        self.address = address
        self.handler = StoringHandler()
        limit = {} if data_size_limit is None else {"data_size_limit": data_size_limit}
        self.controller = Controller(self.handler, hostname=address, port=25,
                                     server_hostname=server_hostname, **limit)

    def start(self):
        self.controller.start()
        return self

    def stop(self):
        self.controller.stop()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exception):
        self.stop()

    def received(self, deadline=DELIVERY_DEADLINE):
        """The next envelope that arrived; a synchronous send has delivered it already."""
        try:
            return self.handler.envelopes.get(timeout=deadline)
        except queue.Empty:
            pytest.fail(f"no message arrived at {self.address} within {deadline} s")
