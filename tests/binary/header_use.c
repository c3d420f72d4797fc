/* SPDX-FileCopyrightText: 2026 The Zintra developers */
/* SPDX-License-Identifier: MIT */
/* Compiled by the header checks as C89 and C99, as C++ and, with <windows.h> included
 * first, by the Windows compiler: the public header must stand on its own in each of them. */
#include <zintra.h>

/* The values are the contract with programs built against any earlier copy of the header. */
typedef char result_codes_keep_their_values[
    SEND_OK == 0 && SEND_BAD_ARGUMENT == 1 && SEND_WINSOCK_FAILED == 2 &&
    SEND_DNS_FAILED == 3 && SEND_CONNECT_FAILED == 4 && SEND_CONNECTION_LOST == 5 &&
    SEND_HELO_REFUSED == 6 && SEND_FILE_FAILED == 7 && SEND_SENDER_REFUSED == 8 &&
    SEND_RECIPIENT_REFUSED == 9 && SEND_DATA_REFUSED == 10 && SEND_NO_MEMORY == 11 ? 1 : -1];

int send_through_the_header(void);

int send_through_the_header(void)
{
    /* The declaration has exactly the documented shape. */
    int (*send)(const char*, const char*, const char*, const char*, const char*, const char*,
                const char*, int) = send_email;
    return send("mail.example.org", "alice@example.org", "bob@example.org", 0, 0, 0, 0, 0);
}
