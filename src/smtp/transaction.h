// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The mail transaction on a greeted connection: MAIL FROM, RCPT TO, DATA, the message
// content, the end-of-data marker and QUIT. The connection is closed when it returns.
#pragma once

#include "smtp/connection.h"

#include <cstddef>
#include <string_view>

namespace zintra {

// What one message is made of, as the caller gave it. Every text is NUL-terminated and never
// null: an absent one is empty.
struct message_fields {
    const char* from_address;
    const char* to_address;
    const char* subject;
    const char* body;
    const char* body_file;
    const char* attachments;
};

// The commands that carry the caller's addresses, and the longest address that each takes:
// send_email refuses a longer one.
inline constexpr smtp_command_text SENDER_COMMAND = {"MAIL FROM:<", ">\r\n"};
inline constexpr smtp_command_text RECIPIENT_COMMAND = {"RCPT TO:<", ">\r\n"};
inline constexpr std::size_t LONGEST_SENDER = SENDER_COMMAND.longest_argument();
inline constexpr std::size_t LONGEST_RECIPIENT = RECIPIENT_COMMAND.longest_argument();

// 0, 5, 7, 8, 9, 10 or 11.
int smtp_send_message(smtp_connection& connection, const message_fields& message);

}  // namespace zintra
