// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
// The scenario table (tests/scenarios.txt): each scenario is one call of send_email against
// the scripted peer or a server that is not there, with the peer's script, the files the
// call names, the result, the whole trace and the bytes the peer receives. Every runner
// reads it through this reader: the in-process tests, and through zintra-scenario the
// Python runners of zintra-send and of the Windows builds. The file's own header describes
// its format.
#pragma once

#include "support/scripted_peer.h"

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zintra::test {

// A fault in the table itself, with the file and line where it lies.
class scenario_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a runner fills in for the table's variables.
struct scenario_setting {
    std::string peer_address;    // where the runner's scripted peer listens
    std::string unused_address;  // an address of the runner's own where nothing listens
    std::string host_name;       // what HELO carries where the runner's library runs
};

// An argument of send_email; absent for a null pointer.
using scenario_argument = std::optional<std::string>;

struct scenario_file {
    std::string name;  // relative to the working directory
    std::string contents;
};

// One scenario with every value worked out for one runner.
struct scenario {
    std::string label;
    bool uses_peer = true;  // false: the server is one where no peer listens
    scenario_argument server, from, to, subject, body, body_file, attachments;
    int run_async = 0;
    std::vector<scenario_file> files;
    std::vector<peer_turn> script;
    int result = 0;
    std::vector<std::string> trace;  // one line per log_line call, without its line end
    std::string wire;                // what the peer receives
    // The peer stops reading before the message's end: what it receives is a beginning of
    // the wire, at least as far as the DATA command.
    bool peer_stops_reading = false;
    // Under Wine the trace may end with this line instead of the row's last one.
    std::optional<std::string> wine_last_line;

    // The trace as log_line writes it: each line followed by "\n".
    std::string trace_text() const;
};

class scenario_table {
public:
    // Reads the table; throws scenario_error for a fault in it.
    explicit scenario_table(const std::filesystem::path& path);

    const std::vector<std::string>& labels() const { return labels_; }
    // The scenario `label` as the runner with `setting` runs it; throws scenario_error for
    // a label the table does not have or a value that does not work out.
    scenario row(std::string_view label, const scenario_setting& setting) const;

    struct entry {
        std::string key;
        std::string value;
        int line;
    };

private:
    std::filesystem::path path_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<entry>, std::less<>> rows_;
    std::map<std::string, std::vector<entry>, std::less<>> fragments_;
};

// Writes the scenario's files into `directory`, with the folders their names hold.
void write_files(const scenario& row, const std::filesystem::path& directory);

// The table of the source tree that the tests were built from.
std::filesystem::path scenario_table_path();

}  // namespace zintra::test
