// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// Sends one message and reports the result: send SERVER FROM TO
#include <iostream>
#include <string>

#include <zintra.h>

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: " << argv[0] << " SERVER FROM TO\n";
        return 64;
    }
    const std::string text = "This message was sent by a C++ program.\n";
    // The library copies its arguments, so the strings may go away at once.
    const int result = send_email(argv[1], argv[2], argv[3], "Hello from C++", text.c_str(),
                                  nullptr, nullptr, 0);
    std::cout << "send_email returned " << result << '\n';
    return result;
}
