// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The error numbers that traces carry on Linux: an errno that has a Windows Sockets
// counterpart gives that number, as zintra.dll's trace would, and any other 10000 + errno.
#include "platform/linux_socket_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

struct error_case {
    const char* label;
    int error;
    int number;
};

TEST(socket_error_from_errno, gives_the_windows_sockets_number)
{
    const std::vector<error_case> cases = {
        // What a connect, a send or a receive meets, and a socket that cannot be made.
        {"ECONNREFUSED", ECONNREFUSED, 10061},
        {"ECONNRESET", ECONNRESET, 10054},
        {"ECONNABORTED", ECONNABORTED, 10053},
        {"ETIMEDOUT", ETIMEDOUT, 10060},
        {"ENETUNREACH", ENETUNREACH, 10051},
        {"EHOSTUNREACH", EHOSTUNREACH, 10065},
        {"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049},
        {"EMFILE", EMFILE, 10024},
        {"ENOBUFS", ENOBUFS, 10055},
        {"EACCES", EACCES, 10013},
        // The numbers that these traces have always carried.
        {"EBADF, as a socket that is gone", EBADF, 10038},
        {"EPIPE, as a connection shut down", EPIPE, 10058},
        {"ENOMEM, as no buffer space", ENOMEM, 10055},
        // No counterpart.
        {"ENOENT", ENOENT, 10000 + ENOENT},
        {"EIO", EIO, 10000 + EIO},
    };
    for (const error_case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(zintra::platform::socket_error_from_errno(row.error), row.number);
    }
}

}  // namespace
