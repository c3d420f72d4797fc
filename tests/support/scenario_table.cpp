// SPDX-FileCopyrightText: 2026 The Zintra developers
// SPDX-License-Identifier: MIT
#include "support/scenario_table.h"

#include "support/base64_reference.h"
#include "support/escapes.h"
#include "support/peer_words.h"
#include "support/random_bytes.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <set>

namespace zintra::test {

namespace {

using entry = scenario_table::entry;

// The constructor checks each scenario line against this list, so a misspelled key stops the load
// instead of being passed over by row(). A new key has to be added here and read in row().
constexpr std::string_view ROW_KEYS[] = {
    "server", "from",   "to",     "subject", "body", "body-file",     "attachments",
    "run-async", "file", "peer", "result",  "trace", "wire", "wine-last-line"};
constexpr std::string_view PEER_SERVER = "${peer}";
// Compared with the value as the table writes it, before expansion. It leaves the argument absent,
// whereas an empty value gives an empty string.
constexpr std::string_view NULL_ARGUMENT = "(null)";

// What a row says when it leaves a key out.
constexpr std::pair<std::string_view, std::string_view> DEFAULTS[] = {
    {"server", PEER_SERVER},
    {"from", "sender@example.org"},
    {"to", "recipient@example.org"},
    {"subject", "Greetings"},
    {"body", "Hello"},
    {"body-file", NULL_ARGUMENT},
    {"attachments", NULL_ARGUMENT},
    {"run-async", "0"},
};

bool is_row_key(std::string_view key)
{
    return std::find(std::begin(ROW_KEYS), std::end(ROW_KEYS), key) != std::end(ROW_KEYS);
}

// Takes the text as a decimal int only if all of it is one: "-1" passes, while "", "12x", " 5" and
// a number too large for int throw.
int parse_number(std::string_view text, const std::string& where)
{
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // from_chars reports success for "12x" and stops at the x, so the end has to be compared as
    // well.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        throw scenario_error(where + ": '" + std::string(text) + "' is not a number");
    return number;
}

// The end of the ${...} call that starts at `text`'s beginning (after its "${"): the index
// of its closing brace, past nested calls and escapes.
std::size_t end_of_call(std::string_view text, const std::string& where)
{
    // Counts the nested calls still open. In "repeat 3 ${peer}} tail" the "${" at 9 raises it to
    // 1, the brace at 15 takes it back to 0, and the brace at 16 is the one returned.
    int depth = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\') {
            // Steps over the escaped character, so that \} does not close the call.
            ++at;
        } else if (text.substr(at, 2) == "${") {
            ++depth;
            ++at;
        } else if (text[at] == '}') {
            if (depth == 0) return at;
            --depth;
        }
    }
    throw scenario_error(where + ": a ${ without its }");
}

// Works out the values of one row for one runner.
class row_expander {
public:
    row_expander(const std::map<std::string, std::vector<entry>, std::less<>>& fragments,
                 const std::string& where, const scenario_setting& setting)
        : fragments_(fragments), where_(where), setting_(setting)
    {
    }

    // The value comes in already expanded and evaluate returns it as it is, so a "${" among its
    // bytes is not worked out a second time.
    void set_variable(std::string name, std::string value)
    {
        variables_[std::move(name)] = std::move(value);
    }
    // A file becomes visible to ${contents} and ${base64} from here on, under its decoded name.
    void add_file(std::string name, std::string contents)
    {
        files_[std::move(name)] = std::move(contents);
    }

    // The value's bytes, in chunks cut where it says \|.
    std::vector<std::string> chunks(const entry& item) const
    {
        std::vector<std::string> out(1);
        expand_into(item.value, out, at(item));
        return out;
    }

    // The value's bytes; a value cut into chunks is a fault here.
    std::string text(const entry& item) const
    {
        // chunks gives at least one element, so front() is valid even for an empty value.
        std::vector<std::string> out = chunks(item);
        if (out.size() > 1) throw scenario_error(at(item) + ": \\| cuts only a peer's reply");
        return std::move(out.front());
    }

    // The value's lines: those of the fragment it names ("@name"), or the value itself.
    std::vector<std::string> lines(const entry& item) const
    {
        // The "@" is looked for before expansion, and an empty value counts as one empty line
        // rather than none.
        if (item.value.empty() || item.value[0] != '@') return {text(item)};
        const auto fragment = fragments_.find(std::string_view(item.value).substr(1));
        if (fragment == fragments_.end())
            throw scenario_error(at(item) + ": no fragment " + item.value);
        std::vector<std::string> all;
        for (const entry& line : fragment->second) {
            // A fragment's line may itself name a fragment, whose lines then land in its place.
            // All of them are expanded with the variables and files of the current row, so one
            // fragment can give different text in different scenarios.
            std::vector<std::string> more = lines(line);
            all.insert(all.end(), more.begin(), more.end());
        }
        return all;
    }

private:
    std::string at(const entry& item) const
    {
        return where_ + ":" + std::to_string(item.line);
    }

    // Appends to the last chunk in `out`, which must therefore hold at least one. What a call
    // returns is appended without being scanned again, so its bytes can neither cut a chunk nor
    // start another call.
    void expand_into(std::string_view value, std::vector<std::string>& out,
                     const std::string& where) const
    {
        for (std::size_t at = 0; at < value.size();) {
            if (value.substr(at, 2) == "\\|") {
                out.emplace_back();
                at += 2;
            } else if (value.substr(at, 2) == "${") {
                const std::string_view call = value.substr(at + 2);
                const std::size_t end = end_of_call(call, where);
                out.back() += evaluate(call.substr(0, end), where);
                // Moves past the "${", the call and its closing brace: for "${peer}!" end is 4, so
                // `at` goes from 0 to 7, the "!".
                at += 2 + end + 1;
            } else {
                at += decode_escape(value.substr(at), out.back());
            }
        }
    }

    // Expands a call's argument into a chunk list of its own, so a cut inside the argument is
    // reported instead of splitting the value around it.
    std::string expand(std::string_view value, const std::string& where) const
    {
        std::vector<std::string> out(1);
        expand_into(value, out, where);
        if (out.size() > 1) throw scenario_error(where + ": \\| cuts only a peer's reply");
        return std::move(out.front());
    }

    // A variable, or a call of one of the functions with its arguments.
    std::string evaluate(std::string_view call, const std::string& where) const
    {
        // The first space decides the kind of call: "${body}" is looked up as a variable,
        // "${base64 a.png}" runs a function.
        const std::size_t space = call.find(' ');
        const std::string_view name = call.substr(0, space);
        const std::string_view arguments =
            space == std::string_view::npos ? std::string_view{} : call.substr(space + 1);
        if (space == std::string_view::npos) {
            // The three names from the setting come before the row's own variables.
            if (name == "peer") return setting_.peer_address;
            if (name == "unused") return setting_.unused_address;
            if (name == "host") return setting_.host_name;
            if (const auto variable = variables_.find(name); variable != variables_.end())
                return variable->second;
        } else if (name == "repeat" || name == "random") {
            // The count is read as it stands, and the rest is expanded and may hold spaces:
            // "${repeat 3 ab }" gives "ab ab ab ". For random the rest is the seed.
            const std::size_t split = arguments.find(' ');
            if (split == std::string_view::npos)
                throw scenario_error(where + ": ${" + std::string(name) + "} takes two values");
            const int count = parse_number(arguments.substr(0, split), where);
            const std::string rest = expand(arguments.substr(split + 1), where);
            if (name == "random")
                return pseudo_random_bytes(static_cast<std::size_t>(count),
                                           static_cast<unsigned>(parse_number(rest, where)));
            std::string repeated;
            repeated.reserve(rest.size() * static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) repeated += rest;
            return repeated;
        } else if (name == "base64" || name == "contents") {
            // The name is expanded first because files_ is keyed by decoded names.
            const auto file = files_.find(expand(arguments, where));
            if (file == files_.end())
                throw scenario_error(where + ": no file " + std::string(arguments) + " before");
            return name == "base64" ? reference_base64_lines(file->second) : file->second;
        }
        // Also reached by a variable that has no value yet and by a function named without
        // arguments, such as "${repeat}".
        throw scenario_error(where + ": unknown ${" + std::string(call) + "}");
    }

    // The expander holds references to the table's fragments, to a local string of row() and to
    // the caller's setting, so it must not outlive the call of row() that made it.
    const std::map<std::string, std::vector<entry>, std::less<>>& fragments_;
    const std::string& where_;
    const scenario_setting& setting_;
    std::map<std::string, std::string, std::less<>> variables_;
    std::map<std::string, std::string, std::less<>> files_;
};

// A file entry's name: its value up to the first space, escapes decoded.
std::pair<std::string, std::string_view> split_file_entry(std::string_view value)
{
    // The space is looked for in the undecoded text, so one written as \x20 stays in the name:
    // "my\x20file.txt hello" gives "my file.txt" and "hello". The contents are returned undecoded,
    // because the expander decodes them later.
    std::string name;
    std::size_t at = 0;
    while (at < value.size() && value[at] != ' ') at += decode_escape(value.substr(at), name);
    return {name, at < value.size() ? value.substr(at + 1) : std::string_view{}};
}

}  // namespace

std::string scenario::trace_text() const
{
    std::string text;
    for (const std::string& line : trace) text.append(line).append("\n");
    return text;
}

// Checks the table's structure and keeps the values as written; row() expands them, since they
// depend on the runner's setting.
scenario_table::scenario_table(const std::filesystem::path& path) : path_(path)
{
    std::ifstream file(path);
    if (!file) throw scenario_error("cannot read " + path.string());
    std::vector<entry>* block = nullptr;
    bool in_fragment = false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string where = path.string() + ":" + std::to_string(number);
        // An empty line closes the block, so the next entry needs a new scenario or fragment line
        // before it. A comment line leaves the block open.
        if (line.empty()) {
            block = nullptr;
            continue;
        }
        if (line[0] == '#') continue;
        // Splits at the first space, so further spaces belong to the value, and a key standing
        // alone has an empty value.
        const std::size_t space = line.find(' ');
        const std::string key = line.substr(0, space);
        const std::string value = space == std::string::npos ? "" : line.substr(space + 1);
        if (key == "scenario" || key == "fragment") {
            auto& blocks = key == "scenario" ? rows_ : fragments_;
            // emplace refuses a name already present. Scenarios and fragments are kept in separate
            // maps, so one of each may share a name.
            if (value.empty() || !blocks.emplace(value, std::vector<entry>{}).second)
                throw scenario_error(where + ": a " + key + " needs a name of its own");
            // Keeps the order of the file, which rows_ loses by sorting its labels.
            if (key == "scenario") labels_.push_back(value);
            // The pointer stays valid while further blocks are added, because a std::map does not
            // move its elements.
            block = &blocks.find(value)->second;
            in_fragment = key == "fragment";
        } else if (block == nullptr) {
            throw scenario_error(where + ": '" + key + "' outside a scenario or fragment");
        } else if (in_fragment ? key != "line" : !is_row_key(key)) {
            throw scenario_error(where + ": no key '" + key + "' here");
        } else {
            block->push_back({key, value, number});
        }
    }
    // Runs after the whole file is read, since the result may stand anywhere in its block. It has
    // no default, and row() dereferences it without a check.
    for (const auto& [label, entries] : rows_) {
        const auto has = [&entries](std::string_view key) {
            return std::any_of(entries.begin(), entries.end(),
                               [key](const entry& item) { return item.key == key; });
        };
        if (!has("result")) throw scenario_error(path.string() + ": '" + label + "' has no result");
    }
}

// Works out the arguments in a fixed order, whatever their order in the table, then the files, and
// last the peer's words, trace and wire, which can therefore use all of the arguments and files.
scenario scenario_table::row(std::string_view label, const scenario_setting& setting) const
{
    const auto found = rows_.find(label);
    if (found == rows_.end())
        throw scenario_error(path_.string() + ": no scenario '" + std::string(label) + "'");
    const std::string where = path_.string() + " '" + std::string(label) + "'";
    const std::vector<entry>& entries = found->second;

    // A key given once: the row's own value, or the default.
    const auto single = [&](std::string_view key) {
        std::optional<entry> value;
        for (const entry& item : entries) {
            if (item.key != key) continue;
            if (value) throw scenario_error(where + ":" + std::to_string(item.line) + ": '" +
                                            std::string(key) + "' given twice");
            value = item;
        }
        if (!value)
            for (const auto& [name, fallback] : DEFAULTS)
                if (name == key) value = entry{std::string(key), std::string(fallback), 0};
        return value;
    };

    row_expander expander(fragments_, where, setting);
    scenario row;
    row.label = std::string(label);
    // Dereferences single() unchecked, so the key must be in DEFAULTS. A null argument still
    // becomes a variable, with an empty value.
    const auto argument = [&](std::string_view key, scenario_argument& into) {
        const entry item = *single(key);
        if (item.value != NULL_ARGUMENT) into = expander.text(item);
        expander.set_variable(std::string(key), into.value_or(""));
    };
    // Compares the value as written, so a server spelled in another way counts as one without a
    // peer.
    row.uses_peer = single("server")->value == PEER_SERVER;
    // The order of these calls decides what an argument can refer to: the subject may use ${to},
    // but ${body} has no value yet when the subject is expanded.
    argument("server", row.server);
    argument("from", row.from);
    argument("to", row.to);
    argument("subject", row.subject);
    argument("body", row.body);
    argument("body-file", row.body_file);
    argument("attachments", row.attachments);
    row.run_async = parse_number(expander.text(*single("run-async")), where);
    row.result = parse_number(expander.text(*single("result")), where);
    if (const std::optional<entry> last = single("wine-last-line"))
        row.wine_last_line = expander.text(*last);

    // The files first: the wire may name them wherever they stand in the row.
    for (const entry& item : entries) {
        if (item.key != "file") continue;
        const auto [name, contents] = split_file_entry(item.value);
        // Keeps the entry's line number, so that an error in the contents points to the right
        // place. The file is added after its contents are expanded, so it can quote files before
        // it but not itself.
        scenario_file file{name, expander.text(entry{item.key, std::string(contents), item.line})};
        expander.add_file(file.name, file.contents);
        row.files.push_back(std::move(file));
    }
    for (const entry& item : entries) {
        if (item.key == "peer") {
            // Tests the word as written: "close" ends the conversation, while "\x63lose" is a
            // reply with the text "close".
            const bool ending = is_ending_word(item.value);
            if (!add_peer_word(row.script, item.value,
                               ending ? std::vector<std::string>{} : expander.chunks(item)))
                throw scenario_error(where + ":" + std::to_string(item.line) + ": '" +
                                     item.value + "' ends no turn");
            // Once set, this holds for the rest of the script. back() is valid because
            // add_peer_word has just succeeded, which leaves at least one turn.
            row.peer_stops_reading = row.peer_stops_reading ||
                                     row.script.back().ending == peer_ending::reset_when_stalled;
        } else if (item.key == "trace") {
            for (std::string& line : expander.lines(item)) row.trace.push_back(std::move(line));
        } else if (item.key == "wire") {
            // Joins the lines with nothing between them, so each has to spell out its own line
            // end. Trace lines stay separate elements.
            for (const std::string& bytes : expander.lines(item)) row.wire += bytes;
        }
    }
    if (!row.uses_peer && (!row.script.empty() || !row.wire.empty()))
        throw scenario_error(where + ": a peer's script or wire, but no peer");
    return row;
}

void write_files(const scenario& row, const std::filesystem::path& directory)
{
    for (const scenario_file& file : row.files) {
        const std::filesystem::path path = directory / file.name;
        // A name may hold folders, which must exist before the stream can create the file.
        std::filesystem::create_directories(path.parent_path());
        // Binary mode keeps the bytes as they are; text mode would change line ends on Windows.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(file.contents.data(), static_cast<std::streamsize>(file.contents.size()));
        // Catches a failed open too, since writing to a stream that did not open leaves it in a
        // failed state.
        if (!out) throw scenario_error("cannot write " + path.string());
    }
}

std::filesystem::path scenario_table_path() { return ZINTRA_SCENARIO_TABLE; }

}  // namespace zintra::test
