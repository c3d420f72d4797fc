// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The error numbers that traces carry on Linux: every errno that has a Windows Sockets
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
        {"EINTR", EINTR, 10004},
        {"EACCES", EACCES, 10013},
        {"EFAULT", EFAULT, 10014},
        {"EINVAL", EINVAL, 10022},
        {"EMFILE", EMFILE, 10024},
        {"EAGAIN", EAGAIN, 10035},
        {"EWOULDBLOCK", EWOULDBLOCK, 10035},
        {"EINPROGRESS", EINPROGRESS, 10036},
        {"EALREADY", EALREADY, 10037},
        {"ENOTSOCK", ENOTSOCK, 10038},
        {"EDESTADDRREQ", EDESTADDRREQ, 10039},
        {"EMSGSIZE", EMSGSIZE, 10040},
        {"EPROTOTYPE", EPROTOTYPE, 10041},
        {"ENOPROTOOPT", ENOPROTOOPT, 10042},
        {"EPROTONOSUPPORT", EPROTONOSUPPORT, 10043},
        {"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, 10044},
        {"EOPNOTSUPP", EOPNOTSUPP, 10045},
        {"EPFNOSUPPORT", EPFNOSUPPORT, 10046},
        {"EAFNOSUPPORT", EAFNOSUPPORT, 10047},
        {"EADDRINUSE", EADDRINUSE, 10048},
        {"EADDRNOTAVAIL", EADDRNOTAVAIL, 10049},
        {"ENETDOWN", ENETDOWN, 10050},
        {"ENETUNREACH", ENETUNREACH, 10051},
        {"ENETRESET", ENETRESET, 10052},
        {"ECONNABORTED", ECONNABORTED, 10053},
        {"ECONNRESET", ECONNRESET, 10054},
        {"ENOBUFS", ENOBUFS, 10055},
        {"EISCONN", EISCONN, 10056},
        {"ENOTCONN", ENOTCONN, 10057},
        {"ESHUTDOWN", ESHUTDOWN, 10058},
        {"ETOOMANYREFS", ETOOMANYREFS, 10059},
        {"ETIMEDOUT", ETIMEDOUT, 10060},
        {"ECONNREFUSED", ECONNREFUSED, 10061},
        {"ELOOP", ELOOP, 10062},
        {"ENAMETOOLONG", ENAMETOOLONG, 10063},
        {"EHOSTDOWN", EHOSTDOWN, 10064},
        {"EHOSTUNREACH", EHOSTUNREACH, 10065},
        {"ENOTEMPTY", ENOTEMPTY, 10066},
        {"EUSERS", EUSERS, 10068},
        {"EDQUOT", EDQUOT, 10069},
        {"ESTALE", ESTALE, 10070},
        {"EREMOTE", EREMOTE, 10071},
        // The numbers that these traces have always carried.
        {"EBADF, as a socket that is gone", EBADF, 10038},
        {"EPIPE, as a connection shut down", EPIPE, 10058},
        {"ENOMEM, as no buffer space", ENOMEM, 10055},
        // No counterpart.
        {"ENOENT", ENOENT, 10000 + ENOENT},
        {"EIO", EIO, 10000 + EIO},
        {"EPROTO", EPROTO, 10000 + EPROTO},
    };
    for (const error_case& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(zintra::platform::socket_error_from_errno(row.error), row.number);
    }
}

}  // namespace
