// shell.cpp: statement splitting, answer tables and script runs of the SQL shell.
#include "shell/shell.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace {
// Newlines are not in the stripped set, so line breaks inside a many-line statement stay, and so
// would one at its ends. A string of blanks alone gives npos for b and comes back empty, before e
// - b + 1 is used.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Display width: UTF-8 continuation bytes take no column.
size_t width(const std::string& s) {
    // Counts the bytes that start a character: "é" is 0xC3 0xA9, and 0xA9 & 0xC0 is 0x80, so it
    // counts as one column. Padding by size() instead would push later columns out of line.
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) w++;
    return w;
}

// BINARY and BLOB values: their bytes as hexadecimal, since they are rarely text.
bool is_binary(uint32_t type) { return type == 33 || type == 34; }
std::string hex_text(const std::string& b) {
    static const char digits[] = "0123456789ABCDEF";
    std::string s = "0x";
    // High half first, then low half: byte 0x1F adds '1' and then 'F'. An empty value is shown as
    // a bare "0x".
    for (unsigned char c : b) s += digits[c >> 4], s += digits[c & 15];
    return s;
}

// The cast matters because a char from UTF-8 text may be negative, which isalnum does not accept.
bool ident_char(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#'; }

// The heading of a column: the server names a column reference with an alias as
// "[schema.]table.column%alias" (or "column%alias"), so the alias after the first '%' is
// what the statement called it; a plain reference "[schema.]table.column" is headed by
// its column; any other name is shown as it came.
std::string heading(const std::string& name) {
    size_t pct = name.find('%');
    // "T.C%TOTAL" gives "TOTAL". A '%' at the very end has no alias after it, so the test below
    // returns such a name whole.
    if (pct != std::string::npos && pct + 1 < name.size()) return name.substr(pct + 1);
    size_t dot = name.rfind('.');
    if (pct != std::string::npos || dot == std::string::npos || dot + 1 == name.size()) return name;
    // Checks that the whole name is identifiers joined by single dots before cutting it. "S.T.C"
    // passes and is headed "C"; "F(T.C)" stops at '(' and is shown whole, where a cut at the last
    // dot would leave "C)".
    for (size_t i = 0; i < name.size(); i++)
        if (!ident_char(name[i]) && !(name[i] == '.' && i > 0 && name[i - 1] != '.')) return name;
    return name.substr(dot + 1);
}

// Prints one block per row, with one "heading | value" line for each column. Headings are padded
// to the widest of them, so the subtraction below cannot go under zero. A row with fewer values
// than headings shows blanks, and values beyond the headings are not printed.
void expanded_rows(const std::vector<std::string>& head, const std::vector<std::vector<std::string>>& rows,
                   std::string* out) {
    size_t w = 0;
    for (const std::string& h : head) w = std::max(w, width(h));
    for (size_t r = 0; r < rows.size(); r++) {
        *out += "-[ RECORD " + std::to_string(r + 1) + " ]-\n";
        for (size_t i = 0; i < head.size(); i++) {
            const std::string& v = i < rows[r].size() ? rows[r][i] : std::string();
            *out += head[i] + std::string(w - width(head[i]), ' ') + " | " + v + "\n";
        }
    }
    *out += "(" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
}

// Appends the result to *out in two passes: the first finds each column's widest heading or value,
// the second pads every cell to it. Both layouts end with the row count in parentheses, which
// describe_object relies on when it cuts that line off.
void table(const std::vector<WireColumn>& cols, const std::vector<std::vector<std::string>>& rows, std::string* out,
           bool expanded = false) {
    std::vector<std::string> head;
    for (const WireColumn& c : cols) head.push_back(heading(c.name));
    if (expanded) return expanded_rows(head, rows, out);
    // Widths start from the headings, so a column with no rows or with short values still fits its
    // title. Values beyond the known columns are left out here and in the line printer.
    std::vector<size_t> w(cols.size());
    for (size_t i = 0; i < cols.size(); i++) w[i] = width(head[i]);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size() && i < w.size(); i++) w[i] = std::max(w[i], width(r[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        // Walks the columns, not the cells, so a short row still prints all its separators. The
        // std::min keeps the unsigned subtraction from wrapping. Trailing blanks are then cut from
        // the line, and the cut stops at the line break before it.
        for (size_t i = 0; i < w.size(); i++) {
            const std::string& c = i < cells.size() ? cells[i] : std::string();
            *out += (i ? " | " : "") + c + std::string(w[i] - std::min(w[i], width(c)), ' ');
        }
        while (!out->empty() && out->back() == ' ') out->pop_back();
        *out += '\n';
    };
    line(head);
    // "-+-" is as wide as the " | " between cells, so the crosses stand under the bars.
    for (size_t i = 0; i < w.size(); i++) *out += (i ? "-+-" : "") + std::string(w[i], '-');
    *out += '\n';
    for (const auto& r : rows) line(r);
    *out += "(" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
}
// The leading words of a statement, upper case, up to n of them.
std::vector<std::string> first_words(const std::string& text, size_t n) {
    std::vector<std::string> words;
    std::string w;
    // Runs one step past the end, where a made-up blank closes the last word; without it "COMMIT"
    // alone would give no word.
    for (size_t i = 0; i <= text.size() && words.size() < n; i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
            w += char(toupper(static_cast<unsigned char>(c)));
        } else {
            if (!w.empty()) words.push_back(w);
            w.clear();
            // A character that is neither part of a word nor white space ends the search, after
            // the word before it has been kept: "BEGIN;" gives BEGIN, while a line starting with
            // "--" gives nothing.
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
        }
    }
    return words;
}

// A procedural block or routine definition holds statements of its own, each ending in
// ';', so only a line holding '/' ends it: DECLARE ..., BEGIN ... (but not BEGIN
// [TRANSACTION | TRAN | WORK] ending on its own line), CREATE [OR REPLACE] PROCEDURE,
// FUNCTION, PACKAGE, TRIGGER or TYPE.
bool is_block(const std::string& first_line) {
    // Five words are enough for the longest form looked at, CREATE OR REPLACE and the kind, which
    // is the fourth.
    std::vector<std::string> w = first_words(first_line, 5);
    if (w.empty()) return false;
    if (w[0] == "DECLARE") return true;
    if (w[0] == "BEGIN") {
        std::string t = trim(first_line);
        bool tx_word = w.size() == 1 || w[1] == "TRANSACTION" || w[1] == "TRAN" || w[1] == "WORK";
        // "BEGIN;" and "BEGIN TRAN;" are statements and end at their ';'. "BEGIN" alone on its
        // line opens a block, and so does "BEGIN x := 1;", because its second word is not a
        // transaction word.
        return !(tx_word && !t.empty() && t.back() == ';');
    }
    if (w[0] != "CREATE") return false;
    size_t k = 1;
    // k is the place of the object kind: 1 in "CREATE TRIGGER", 3 in "CREATE OR REPLACE TRIGGER".
    // A line that ends before the kind is not taken as a block, since later lines are not looked
    // at again.
    if (w.size() > 2 && w[1] == "OR" && w[2] == "REPLACE") k = 3;
    if (k >= w.size()) return false;
    const std::string& kind = w[k];
    return kind == "PROCEDURE" || kind == "FUNCTION" || kind == "PACKAGE" || kind == "TRIGGER" || kind == "TYPE";
}

}  // namespace

// Takes one line and returns true when the buffer holds a complete statement; the caller must then
// call take() before adding more, or the next line would join the finished statement. Each call
// counts a line, including blank ones, so that first_line_ matches the place in the input.
bool StatementSplitter::add_line(const std::string& raw) {
    line_no_++;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Blank lines before a statement are dropped, so the first line kept has text for is_block to
    // judge. Blank lines inside a statement are kept.
    if (buf_.empty() && trim(line).empty()) return false;
    // A lone '/' ends whatever is pending, block or not, and is not stored. With nothing pending
    // it is ignored, so a '/' after a statement already ended by ';' does not run anything.
    if (trim(line) == "/") return !buf_.empty();
    if (buf_.empty()) {
        first_line_ = line_no_;
        // Decided once, on the first line, and held until take().
        in_block_ = is_block(line);
    } else {
        buf_ += '\n';
    }
    buf_ += line;
    // A doubled quote flips the flag twice and so leaves it unchanged: 'it''s' has four quotes and
    // ends outside. The flag lasts across lines, so a ';' ending a line inside an open literal
    // does not end the statement.
    for (char c : line)
        if (c == '\'') in_quote_ = !in_quote_;
    std::string t = trim(line);
    return !in_block_ && !in_quote_ && !t.empty() && t.back() == ';';
}

// Hands out the statement and readies the splitter for the next one. One closing ';' is removed,
// and the blanks before it go with the second trim: "select 1 ;" gives "select 1". The quote flag
// must be cleared too, as a '/' can end a statement while a literal is still open.
std::string StatementSplitter::take() {
    std::string s = trim(buf_);
    if (!s.empty() && s.back() == ';') s = trim(s.substr(0, s.size() - 1));
    buf_.clear();
    in_quote_ = false;
    in_block_ = false;
    return s;
}

// Writes by length, so a zero byte inside a value does not cut the output short.
void write_shown(FILE* out, const std::string& shown) { fwrite(shown.data(), 1, shown.size(), out); }

// Turns the messages of one answer into text, in order. Rows and insert counts are gathered and
// written by end_set when another kind of result follows or the answer ends, since column widths
// need all the rows. *failed is set by an error, a refusal or a closed connection; a warning
// leaves it false.
std::string render_answer(const ClientAnswer& a, bool* failed, bool expanded) {
    std::string out;
    *failed = false;
    std::vector<WireColumn> cols;
    std::vector<std::vector<std::string>> rows;
    bool in_set = false, shown = false;
    int64_t inserted = 0;  // one 'I' (the new row's id) per inserted row
    // Closes the open result set, if there is one, then reports the inserts counted so far. A set
    // with headings but no rows is still printed. Both parts are reset, so the last call after the
    // loop cannot print anything twice.
    auto end_set = [&] {
        if (in_set) table(cols, rows, &out, expanded), shown = true;
        in_set = false;
        rows.clear();
        if (inserted)
            out += std::to_string(inserted) + (inserted == 1 ? " row inserted\n" : " rows inserted\n"), shown = true;
        inserted = 0;
    };
    for (const WireMsg& m : a.msgs) {
        switch (m.code) {
        case 'A':
            end_set();
            cols = m.columns;
            in_set = true;
            break;
        case 'R': {
            std::vector<std::string> r;
            for (size_t i = 0; i < m.values.size(); i++) {
                // A value beyond the announced columns gets a fallback type instead of reading
                // past the end of cols.
                uint32_t type = i < cols.size() ? cols[i].type_id : 30;
                r.push_back(!a.values_as_text && is_binary(type) && !m.values[i].is_null
                                ? hex_text(m.values[i].bytes)
                                : wire_value_text(type, m.values[i], a.values_as_text));
            }
            rows.push_back(std::move(r));
            break;
        }
        case 'I': inserted++; break;
        case 'U': end_set(), out += std::to_string(m.count) + " rows affected\n", shown = true; break;
        case 'D': end_set(), out += std::to_string(m.count) + " rows deleted\n", shown = true; break;
        case 'P':
            out += "OUT " + std::to_string(m.count) + ": " + wire_value_text(m.type_id, m.values[0]) + "\n";
            shown = true;
            break;
        case 'E':
        // A warning does not set shown, so a statement that gave a warning and no result prints
        // the warning and then "OK".
        case 'W': {
            end_set();
            int code, line, col;
            std::string msg;
            wire_error_head(m.text, &code, &line, &col, &msg);
            // an import's warning is its text, a zero and the line it refused: both shown
            if (size_t z = msg.find('\0'); z != std::string::npos) {
                // The part after the first zero byte is cut at the next one: "bad value", zero,
                // "x,y", zero becomes "bad value | x,y".
                std::string rest = msg.substr(z + 1);
                rest.erase(std::find(rest.begin(), rest.end(), '\0'), rest.end());
                msg.resize(z);
                if (!rest.empty()) msg += " | " + rest;
            }
            // a text with no code of its own (a warning of the server's) shows none
            out += std::string(m.code == 'E' ? "ERROR" : "WARNING") + (code ? " " + std::to_string(code) : "");
            if (line) out += " at line " + std::to_string(line) + ", column " + std::to_string(col);
            out += ": " + msg + "\n";
            if (m.code == 'E') *failed = true;
            break;
        }
        case 'F':
            out += "refused: " + m.text + "\n";
            *failed = true;
            break;
        default: break;  // 'M' is shown as it arrives; 'K', 'N', 'O', '$' show nothing
        }
    }
    end_set();
    if (a.closed) {
        out += "connection closed by the server\n";
        *failed = true;
    }
    // A statement that succeeded without rows or counts (DDL, COMMIT, SET): say so.
    if (!*failed && !shown && !a.msgs.empty()) out += "OK\n";
    return out;
}

namespace {
// The client reads the clock directly: it is no part of the server the clock table serves.
std::string elapsed_text(std::chrono::steady_clock::time_point t0) {
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    char buf[48];
    // snprintf is bounded by the buffer's size, so a very long time would be cut, not written past
    // the end.
    snprintf(buf, sizeof buf, "time: %.3f ms\n", ms);
    return buf;
}

// The lines of a file, without their line ends; false when it cannot be read.
bool file_lines(const std::string& path, std::vector<std::string>* lines) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    // The file is opened as binary, so the '\r' of a CRLF line end is removed by hand. A line
    // break at the end of the file does not add an empty last line.
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines->push_back(l);
    }
    return true;
}
}  // namespace

// Runs a command already parsed by shell_command. The return value says whether the connection is
// still usable, and *failed whether the command itself went wrong: an unknown command returns true
// with *failed set. Callers need both, because a lost connection ends a script even when errors do
// not stop it.
bool run_shell_command(const ShellCommand& cmd, ShellDisplay* display, const ShellExec& exec, const ShellImport& import,
                       std::string* shown, bool* failed) {
    *failed = false;
    switch (cmd.kind) {
    case ShellCmdKind::HELP: *shown = shell_help(); return true;
    case ShellCmdKind::BAD: *shown = "ERROR: " + cmd.arg + "\n", *failed = true; return true;
    case ShellCmdKind::TIMING:
    case ShellCmdKind::EXPANDED: {
        bool& flag = cmd.kind == ShellCmdKind::TIMING ? display->timing : display->expanded;
        // With no argument the flag flips. Otherwise the argument is "on" or "off" in lower case,
        // as shell_command has turned anything else into BAD.
        flag = cmd.arg.empty() ? !flag : cmd.arg == "on";
        *shown = std::string(cmd.kind == ShellCmdKind::TIMING ? "Timing" : "Expanded display") + " is " +
                 (flag ? "on" : "off") + "\n";
        return true;
    }
    case ShellCmdKind::DESCRIBE: {
        auto t0 = std::chrono::steady_clock::now();
        ClientAnswer probe;
        bool open = true;
        // describe_object and list_objects report a lost connection as a failed query;
        // a probe of the road tells the two apart
        ShellExec watched = [&](const std::string& sql, ClientAnswer* a) {
            bool ok = exec(sql, a);
            open = open && ok;
            return ok;
        };
        *shown = cmd.arg.empty() ? list_objects(watched, failed) : describe_object(cmd.arg, watched, failed);
        if (display->timing) *shown += elapsed_text(t0);
        return open;
    }
    case ShellCmdKind::IMPORT: {
        std::vector<std::string> lines;
        // The whole file is read before anything is sent, so an unreadable file fails without
        // starting the statement on the server.
        if (!file_lines(cmd.arg, &lines)) {
            *shown = "ERROR: cannot read " + cmd.arg + "\n", *failed = true;
            return true;
        }
        if (!import) {
            *shown = "ERROR: \\import is not available here\n", *failed = true;
            return true;
        }
        auto t0 = std::chrono::steady_clock::now();
        ClientAnswer a;
        bool ok = import(cmd.rest, lines, &a);
        *shown = render_answer(a, failed, display->expanded);
        if (display->timing) *shown += elapsed_text(t0);
        return ok;
    }
    // Neither does anything here: QUIT is for the caller to act on, and NONE is statement text.
    case ShellCmdKind::NONE:
    case ShellCmdKind::QUIT: break;
    }
    return true;
}

// Returns 0 when everything succeeded and 1 after any failure. With stop_at_error false, the run
// goes on past failed statements but still returns 1; a lost connection ends it in either case.
// Display settings are local, so a \timing or \x in the script lasts until its end.
int run_script(const std::string& script, const std::string& name, const ShellExec& exec,
               const std::function<void(const std::string&)>& show, bool stop_at_error, const ShellImport& import) {
    StatementSplitter sp;
    ShellDisplay display;
    size_t pos = 0;
    int status = 0;
    int line_no = 0;
    auto report = [&](int at, bool failed, const std::string& shown) {
        // Failures carry the script's name and line, as in "load.sql:12: ERROR ...", while
        // ordinary output is passed on unchanged.
        show(failed ? name + ":" + std::to_string(at) + ": " + shown : shown);
        if (failed) status = 1;
    };
    // False when the run ends here: the connection is lost, or a statement failed and the
    // run stops at the first error.
    auto run_one = [&] {
        int at = sp.first_line();
        std::string sql = sp.take();
        ClientAnswer a;
        bool ok = true, failed = false;
        std::string shown;
        // Such a statement is refused here and not sent, because its lines can come only through
        // \import. ok stays true, so the script goes on unless it stops at errors.
        if (needs_stream(sql)) {
            shown = "ERROR: a statement reading FROM STREAM needs its lines: \\import FILE " + sql + "\n";
            failed = true;
        } else {
            auto t0 = std::chrono::steady_clock::now();
            ok = exec(sql, &a);
            shown = render_answer(a, &failed, display.expanded);
            if (display.timing) shown += elapsed_text(t0);
        }
        report(at, failed, shown);
        if (!ok) status = 1;
        return ok && !(failed && stop_at_error);
    };
    // pos may equal the script's size: after a final line break this gives one last empty line,
    // which substr allows and the splitter takes as blank.
    while (pos <= script.size()) {
        size_t e = script.find('\n', pos);
        std::string line = script.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        line_no++;
        // Commands are recognised only between statements. While one is pending, a line such as
        // "exit;" belongs to it, as in the body of a procedure.
        ShellCommand cmd = sp.pending() ? ShellCommand{} : shell_command(line);
        // Keeps the status so far, so quitting does not hide an earlier failure.
        if (cmd.kind == ShellCmdKind::QUIT) return status;
        if (cmd.kind != ShellCmdKind::NONE) {
            // a command is a line of its own: the splitter never sees it, so its count of
            // lines moves on by hand
            sp.skip_line();
            std::string shown;
            bool failed = false;
            bool ok = run_shell_command(cmd, &display, exec, import, &shown, &failed);
            report(line_no, failed, shown);
            if (!ok) return 1;
            if (failed && stop_at_error) return 1;
        } else if (sp.add_line(line) && !run_one()) {
            return 1;
        }
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    // Text left at the end of the script runs even without its closing ';' or '/'.
    if (sp.pending() && !run_one()) return 1;
    return status;
}

// Sorts one line into a command or NONE, which means it is statement text. Command words match in
// any case. Closing ';' are dropped first, so "help;" works like "help". A word starting with a
// backslash that is not known becomes BAD, so it is not sent as SQL.
ShellCommand shell_command(const std::string& raw) {
    ShellCommand c;
    std::string line = trim(raw);
    while (!line.empty() && line.back() == ';') line = trim(line.substr(0, line.size() - 1));
    if (line.empty()) return c;
    size_t sp = line.find_first_of(" \t");
    std::string word = line.substr(0, sp), arg = sp == std::string::npos ? "" : trim(line.substr(sp));
    std::string up;
    for (char ch : word) up += char(toupper(static_cast<unsigned char>(ch)));
    if (up == "HELP" || up == "\\?" || up == "\\H") {
        c.kind = ShellCmdKind::HELP;
    } else if (up == "QUIT" || up == "EXIT" || up == "\\Q") {
        // "exit" followed by more is not the command (an EXIT statement of a block).
        if (arg.empty()) c.kind = ShellCmdKind::QUIT;
    } else if (up == "\\TIMING" || up == "\\X") {
        c.kind = up == "\\X" ? ShellCmdKind::EXPANDED : ShellCmdKind::TIMING;
        for (char& ch : arg) ch = char(tolower(static_cast<unsigned char>(ch)));
        c.arg = arg;
        if (!arg.empty() && arg != "on" && arg != "off") c.kind = ShellCmdKind::BAD, c.arg = word + " takes on or off";
    } else if (up == "DESCRIBE" || up == "DESC" || up == "\\D") {
        c.kind = ShellCmdKind::DESCRIBE;  // no name: the list of tables and views
        c.arg = arg;
    } else if (up == "\\IMPORT") {
        // \import FILE statement: the file's lines are the statement's stream. The
        // statement keeps its own text (the ';' a line may end with is dropped above).
        size_t f = arg.find_first_of(" \t");
        // The file name ends at the first blank, and the rest is the statement: "\import a.csv
        // LOAD ..." gives arg "a.csv" and rest "LOAD ...".
        c.kind = ShellCmdKind::IMPORT;
        c.arg = arg.substr(0, f);
        c.rest = f == std::string::npos ? "" : trim(arg.substr(f));
        if (c.arg.empty() || !needs_stream(c.rest))
            c.kind = ShellCmdKind::BAD, c.arg = "usage: \\import FILE IMPORT|LOAD ... FROM STREAM ...";
    } else if (word[0] == '\\') {
        c.kind = ShellCmdKind::BAD;
        c.arg = "unknown command " + word + " (help lists the commands)";
    }
    return c;
}

std::string shell_help() {
    return "Statements end with ';' at the end of a line; a procedural block or routine ends\n"
           "with a line holding only '/'. Ctrl-C cancels a running statement.\n"
           "Commands (on a line of their own, also in a script run with -f):\n"
           "  help, \\?              this list\n"
           "  quit, exit, \\q        leave the shell (in a script: end the run)\n"
           "  describe NAME, \\d NAME columns, indexes and constraints of a table or view\n"
           "  describe, \\d          the tables and views you can see\n"
           "  \\timing [on|off]      show each statement's time (on at the prompt, off in a script)\n"
           "  \\x [on|off]           expanded display: one block of lines per row\n"
           "  \\import FILE STMT     run an IMPORT or LOAD ... FROM STREAM statement with\n"
           "                        the lines of FILE as its stream\n"
           "History is kept in ~/.sarvik_sql_history.\n";
}

// Looks for FROM and STREAM as neighbouring words in any case, with line breaks allowed between
// them. The search goes on after a FROM that does not fit: in "IMPORT INTO XFROM FROM STREAM" the
// first hit follows an X and is passed over, and the second matches. "STREAMS" is refused by the
// check on the character after it.
bool needs_stream(const std::string& sql) {
    std::vector<std::string> w = first_words(sql, 1);
    if (w.empty() || (w[0] != "IMPORT" && w[0] != "LOAD")) return false;
    std::string up;
    for (char ch : sql) up += char(toupper(static_cast<unsigned char>(ch)));
    for (size_t at = up.find("FROM"); at != std::string::npos; at = up.find("FROM", at + 4)) {
        size_t n = up.find_first_not_of(" \t\r\n", at + 4);
        if (at > 0 && !ident_char(up[at - 1]) && n != std::string::npos && up.compare(n, 6, "STREAM") == 0 &&
            (n + 6 == up.size() || !ident_char(up[n + 6])))
            return true;
    }
    return false;
}

// Rebuilds a column's type as it would be declared. The varying forms are tested first, because
// they share the type names CHAR and BINARY with the fixed ones and would otherwise be shown as
// those.
std::string column_type_text(const std::string& type, int64_t scale, bool varying) {
    if (type == "CHAR" && varying) return "VARCHAR(" + std::to_string(scale) + ")";
    if (type == "BINARY" && varying) return "VARBINARY(" + std::to_string(scale) + ")";
    if (scale < 0) return type;
    if (type == "NUMERIC" || type == "DECIMAL") {
        // precision in the high half, scale in the low 16 bits; 0 is a plain NUMERIC
        if (scale == 0) return type;
        // For NUMERIC(10,2) the stored value is 10 * 65536 + 2 = 655362: shifting right by 16
        // gives 10, and the low 16 bits give 2.
        return type + "(" + std::to_string(scale >> 16) + "," + std::to_string(scale & 0xFFFF) + ")";
    }
    if (type == "CHAR" || type == "BINARY") return type + "(" + std::to_string(scale) + ")";
    return type;
}

namespace {
// A name as the catalog keeps it: upper case unless quoted; '' doubled for a literal.
std::string catalog_name(const std::string& part) {
    std::string n = part;
    // The size test keeps a lone '"' from counting as both its own opening and closing quote,
    // which would make size() - 2 wrap.
    if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
    else
        for (char& ch : n) ch = char(toupper(static_cast<unsigned char>(ch)));
    std::string lit;
    // The result goes between single quotes in the catalog queries, so a quote in the name must be
    // doubled or it would end the literal: o'brien becomes O''BRIEN.
    for (char ch : n) lit += ch == '\'' ? std::string("''") : std::string(1, ch);
    return lit;
}

// The rows of a query's first result set as text; false (with the answer shown in *err)
// when it failed.
bool query_rows(const ShellExec& exec, const std::string& sql, std::vector<std::vector<std::string>>* rows,
                std::string* err) {
    ClientAnswer a;
    bool failed = false;
    // A lost connection and an error from the server both end here, and the caller gets the text
    // the shell would have shown for that answer.
    if (!exec(sql, &a) || a.error()) {
        *err = render_answer(a, &failed);
        return false;
    }
    std::vector<WireColumn> cols;
    for (const WireMsg& m : a.msgs) {
        if (m.code == 'A') cols = m.columns;
        if (m.code != 'R') continue;
        std::vector<std::string> r;
        for (size_t i = 0; i < m.values.size(); i++)
            r.push_back(wire_value_text(i < cols.size() ? cols[i].type_id : 30, m.values[i], a.values_as_text));
        // Rows are added to what *rows already holds, so a caller that reuses the vector must
        // clear it first.
        rows->push_back(std::move(r));
    }
    return true;
}

std::vector<WireColumn> named(std::initializer_list<const char*> names) {
    std::vector<WireColumn> cols;
    for (const char* n : names) cols.push_back(WireColumn{n, 30, 0, 0});
    return cols;
}
}  // namespace

// Finds the object's ids by name, then reads its columns and, for a table, its indexes and
// constraints with separate queries. When a later query fails, the parts already built are
// returned with the error after them.
std::string describe_object(const std::string& name, const ShellExec& exec, bool* failed) {
    *failed = false;
    std::string n = trim(name), schema, object = n;
    size_t dot = n.find('.');
    // Splits at the first dot: "hr.emp" gives schema hr and object emp. A name that starts with a
    // double quote is taken whole, so the dot in "a.b" does not split it.
    if (dot != std::string::npos && n.front() != '"') schema = n.substr(0, dot), object = n.substr(dot + 1);
    std::string where_schema = schema.empty() ? "" : " and s.schema_name = '" + catalog_name(schema) + "'";
    std::string err, out;
    std::vector<std::vector<std::string>> found;
    // a table first, then a view of that name
    bool ok = query_rows(exec,
                         "select t.db_id, t.table_id, s.schema_name from all_tables t, all_schemas s where t.db_id = "
                         "s.db_id and t.schema_id = s.schema_id and t.table_name = '" +
                             catalog_name(object) + "'" + where_schema + " order by 3",
                         &found, &err);
    bool view = false;
    if (ok && found.empty()) {
        view = true;
        ok = query_rows(exec,
                        "select v.db_id, v.view_id, s.schema_name from all_views v, all_schemas s where v.db_id = "
                        "s.db_id and v.schema_id = s.schema_id and v.view_name = '" +
                            catalog_name(object) + "'" + where_schema + " order by 3",
                        &found, &err);
    }
    if (!ok) return *failed = true, err;
    if (found.empty()) return *failed = true, "ERROR: no table or view " + n + "\n";
    // Without a schema several objects may match. The queries order by schema name, so the first
    // schema in that order is the one described.
    const std::string db = found[0][0], id = found[0][1];
    out += std::string(view ? "View " : "Table ") + found[0][2] + "." + catalog_name(object) + "\n";
    std::vector<std::vector<std::string>> rows, shown;
    if (view) {
        ok = query_rows(exec,
                        "select col_name, type_name, scale, \"VARYING\" from all_view_columns where db_id = " + db +
                            " and view_id = " + id + " order by col_no",
                        &rows, &err);
    } else {
        ok = query_rows(exec,
                        "select col_name, type_name, scale, \"VARYING\", not_null, def_val from all_columns where "
                        "db_id = " +
                            db + " and table_id = " + id + " order by col_no",
                        &rows, &err);
    }
    if (!ok) return *failed = true, out + err;
    for (const auto& r : rows) {
        std::vector<std::string> s{r[0], column_type_text(r[1], atoll(r[2].c_str()), r[3] == "true")};
        // The view query returns four columns, so r[4] and r[5] exist for tables alone. A default
        // of NULL is shown as blank, like having none.
        if (!view) s.push_back(r[4] == "true" ? "NOT NULL" : ""), s.push_back(r[5] == "NULL" ? "" : r[5]);
        shown.push_back(std::move(s));
    }
    std::string cols_table;
    table(view ? named({"COLUMN", "TYPE"}) : named({"COLUMN", "TYPE", "NULL", "DEFAULT"}), shown, &cols_table);
    // The count line is the last one and holds the last '(', so cutting there leaves types such as
    // NUMERIC(10,2) above it whole.
    out += cols_table.substr(0, cols_table.rfind('('));  // the row count says nothing here
    if (view) return out;
    static const char* kinds[] = {"", " RTREE", " FULL_TEXT", " BITMAP"};
    rows.clear();
    if (!query_rows(exec,
                    "select index_name, keys, is_primary, is_unique, index_type from all_indexes where db_id = " + db +
                        " and table_id = " + id + " order by index_id",
                    &rows, &err))
        return *failed = true, out + err;
    if (!rows.empty()) out += "Indexes:\n";
    for (const auto& r : rows) {
        // Serves as an index into kinds. Type 0 adds no word, and a value outside the array is
        // tested below and adds none either.
        int kind = atoi(r[4].c_str());
        out += "  " + r[0] +
               (r[2] == "true"   ? " PRIMARY"
                : r[3] == "true" ? " UNIQUE"
                                 : "") +
               (kind > 0 && kind < 4 ? kinds[kind] : "") + " (" + r[1] + ")\n";
    }
    rows.clear();
    if (!query_rows(exec,
                    "select cons_name, cons_type, define from all_constraints where db_id = " + db +
                        " and table_id = " + id + " order by cons_name",
                    &rows, &err))
        return *failed = true, out + err;
    if (!rows.empty()) out += "Constraints:\n";
    static const std::pair<const char*, const char*> types[] = {
        {"P", "PRIMARY KEY"}, {"U", "UNIQUE"}, {"F", "FOREIGN KEY"}, {"C", "CHECK"}};
    for (const auto& r : rows) {
        // A type letter missing from the table above is shown as it is stored.
        std::string type = r[1];
        for (const auto& t : types)
            if (r[1] == t.first) type = t.second;
        out += "  " + r[0] + " " + type + " " + r[2] + "\n";
    }
    return out;
}

std::string list_objects(const ShellExec& exec, bool* failed) {
    *failed = false;
    std::vector<std::vector<std::string>> rows;
    std::string err;
    // The final "order by 1, 2" sorts the joined result, so tables and views of one schema are
    // listed together by name. Objects of the SYSTEM schema are left out of both halves.
    if (!query_rows(exec,
                    "select s.schema_name, t.table_name, 'TABLE' from all_tables t, all_schemas s where t.db_id = "
                    "s.db_id and t.schema_id = s.schema_id and s.schema_name <> 'SYSTEM' union all "
                    "select s.schema_name, v.view_name, 'VIEW' from all_views v, all_schemas s where v.db_id = "
                    "s.db_id and v.schema_id = s.schema_id and s.schema_name <> 'SYSTEM' order by 1, 2",
                    &rows, &err))
        return *failed = true, err;
    if (rows.empty()) return "no tables or views\n";
    std::string out;
    table(named({"SCHEMA", "NAME", "KIND"}), rows, &out);
    return out;
}
