// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// One request to send a message: the caller's strings, copied, and the job's outcome.
// The job runner drives one transfer from the start of the sockets layer to its stop.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zintra {

// An owned copy of one argument; absent when the caller passed a null pointer.
using text_field = std::optional<std::string>;

struct mail_job {
    text_field server;
    text_field from_address;
    text_field to_address;
    text_field subject;
    text_field body;
    text_field body_file;
    text_field attachments;
    std::int32_t result = 0;
};

void run_mail_job(mail_job& job);

}  // namespace zintra
