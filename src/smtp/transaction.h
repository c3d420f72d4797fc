// The mail transaction on a greeted connection: MAIL FROM, RCPT TO, DATA, the message
// content, the end-of-data marker and QUIT. The connection is closed when it returns.
#pragma once

#include "job/mail_job.h"
#include "smtp/connection.h"

#include <string_view>

namespace zintra {

// 0, 5, 7, 8, 9, 10 or 11.
int smtp_send_message(smtp_connection& connection, const mail_job& job);

// True when both addresses fit their commands (MAIL FROM and RCPT TO).
bool smtp_addresses_fit(std::string_view from_address, std::string_view to_address);

}  // namespace zintra
