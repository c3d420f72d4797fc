// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// zintra-scenarios: the scenario table as the runners in other languages read it, worked
// out by the one reader of the table.
//
//   zintra-scenarios TABLE list PEER UNUSED HOST
//     prints every scenario as JSON, for a runner whose scripted peer listens on PEER, with
//     UNUSED an address of its own where nothing listens and HOST the name HELO carries: a
//     list of objects with "label", "uses_peer", "arguments" (server, from, to, subject,
//     body, body_file, attachments: a string or null), "run_async", "result", "trace" (its
//     lines), "wine_last_line" (a string or null), "peer_stops_reading" and "files" (their
//     names). Every string holds bytes, each as the character of the same number.
//   zintra-scenarios TABLE prepare LABEL PEER UNUSED HOST
//     writes the scenario's files into the current directory and prints the bytes that its
//     peer must receive.
//
// The peer itself is zintra-test-peer ADDRESS TRANSCRIPT --scenario TABLE LABEL.
#include "support/scenario_table.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

namespace {

using namespace zintra::test;

constexpr int USAGE_ERROR = 64;

constexpr const char* USAGE =
    "usage: zintra-scenarios TABLE list PEER UNUSED HOST\n"
    "       zintra-scenarios TABLE prepare LABEL PEER UNUSED HOST\n";

// A JSON string of the bytes, each the character of its number.
std::string json_string(std::string_view bytes)
{
    std::string text = "\"";
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '"' || byte == '\\') {
            text += '\\';
            text += c;
        } else if (byte < 0x20 || byte >= 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            text += escaped;
        } else {
            text += c;
        }
    }
    return text + "\"";
}

std::string json_argument(const scenario_argument& argument)
{
    return argument ? json_string(*argument) : "null";
}

template <typename Items, typename Form>
std::string json_list(const Items& items, Form form)
{
    std::string text = "[";
    for (const auto& item : items) text += (text.size() > 1 ? ", " : "") + form(item);
    return text + "]";
}

std::string json_row(const scenario& row)
{
    const scenario_argument arguments[] = {row.server, row.from,      row.to,
                                           row.subject, row.body,     row.body_file,
                                           row.attachments};
    return "{\"label\": " + json_string(row.label) +
           ", \"uses_peer\": " + (row.uses_peer ? "true" : "false") +
           ", \"arguments\": " + json_list(arguments, json_argument) +
           ", \"run_async\": " + std::to_string(row.run_async) +
           ", \"result\": " + std::to_string(row.result) +
           ", \"trace\": " + json_list(row.trace, json_string) +
           ", \"wine_last_line\": " + json_argument(row.wine_last_line) +
           ", \"peer_stops_reading\": " + (row.peer_stops_reading ? "true" : "false") +
           ", \"files\": " +
           json_list(row.files, [](const scenario_file& file) { return json_string(file.name); }) +
           "}";
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> words(argv + 1, argv + argc);
    const bool list = words.size() == 5 && words[1] == "list";
    const bool prepare = words.size() == 6 && words[1] == "prepare";
    if (!list && !prepare) {
        std::cerr << USAGE;
        return USAGE_ERROR;
    }
    try {
        const scenario_table table(words[0]);
        const std::size_t first = list ? 2 : 3;
        const scenario_setting setting{words[first], words[first + 1], words[first + 2]};
        if (list) {
            std::cout << json_list(table.labels(), [&](const std::string& label) {
                return json_row(table.row(label, setting));
            }) << '\n';
        } else {
            const scenario row = table.row(words[2], setting);
            write_files(row, std::filesystem::current_path());
            std::cout.write(row.wire.data(), static_cast<std::streamsize>(row.wire.size()));
        }
        std::cout.flush();
        return std::cout ? 0 : 1;
    } catch (const std::exception& error) {
        std::cerr << "zintra-scenarios: " << error.what() << '\n';
        return 1;
    }
}
