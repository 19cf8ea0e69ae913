// sql_script.cpp: the SQL script runner (sql_script.h). Values are compared as the shell
// shows them; rows of one record are tab-separated lines after "----".
#include "harness/sql_script.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "core/base/err_text.h"
#include "core/base/error.h"

namespace {

// The index of a line in the result is its line number less one, which is what the line numbers in
// failure reports rest on, so blank lines are kept as empty strings. One trailing CR is dropped
// from each line, so a script with CRLF endings reads the same as one with LF. A final newline
// adds no extra empty line.
std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    std::istringstream in(text);
    while (std::getline(in, cur)) {
        if (!cur.empty() && cur.back() == '\r') cur.pop_back();
        out.push_back(cur);
    }
    return out;
}

// Searching backwards from position 0 can match at position 0 alone, so this is a prefix test that
// does not scan the rest of s.
bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Glob match where '\x01' stands for any run of bytes.
bool glob(const char* pat, const char* s) {
    if (*pat == 0) return *s == 0;
    // Tries each suffix of s for the rest of the pattern, the empty suffix included, so a wildcard
    // may stand for nothing and may end the pattern. The end of s is checked after the attempt for
    // that reason.
    if (*pat == '\x01') {
        for (const char* t = s;; t++) {
            if (glob(pat + 1, t)) return true;
            if (*t == 0) return false;
        }
    }
    // At the end of s a pattern byte that is left over differs from the terminating zero, so the
    // recursion stops before it reads past the string.
    return *pat == *s && glob(pat + 1, s + 1);
}

// The row's message with each printf placeholder made a wildcard.
std::string pattern_of(const char* msg) {
    std::string p;
    for (const char* c = msg; *c; c++) {
        if (*c != '%') {
            p += *c;
            continue;
        }
        if (c[1] == '%') {
            p += '%';
            c++;
            continue;
        }
        c++;
        while (*c && strchr("-+ #0123456789.*hlLqjzt", *c)) c++;
        // The text ended inside a placeholder. Leaving here keeps the loop's own step from moving
        // past the terminating zero.
        if (!*c) break;
        p += '\x01';
    }
    return p;
}

// Joins the values with tabs, the form in which a script writes its expected rows. The bounds test
// on cols covers a value without a described column; run_query calls this with equal counts.
std::string row_text(const std::vector<WireValue>& values, const std::vector<WireColumn>& cols, bool as_text) {
    std::string s;
    for (size_t i = 0; i < values.size(); i++) {
        if (i) s += '\t';
        s += wire_value_text(i < cols.size() ? cols[i].type_id : 30, values[i], as_text);
    }
    return s;
}

// Runs one script from top to bottom. The cursor i is shared by all the methods: run() moves it
// past a record's head, and the handler moves it over the SQL and expected lines up to the blank
// line that ends the record. exec and connect are references to the caller's objects and must
// outlive the Runner; server may be null. res is filled in as the run goes on.
struct Runner {
    std::string file;
    std::vector<std::string> lines;
    const SqlExecutor& exec;
    const SqlConnector& connect;
    const SqlServerHooks* server;
    ScriptResult res;
    size_t i = 0;

    // Takes a zero-based index and reports it one higher. The result is always false, so a handler
    // can return the call directly and run() can chain it after a hook with "||".
    bool fail(size_t line, const std::string& what) {
        res.ok = false;
        res.line = int(line + 1);
        res.message = file + ":" + std::to_string(line + 1) + ": " + what;
        return false;
    }
    // SQL lines up to a blank line or "----".
    // "{{N*text}}" in a statement stands for N copies of text, so that a script can run
    // statements far longer than it is (text holds no "}}").
    static std::string expand_repeats(const std::string& sql) {
        // With "a{{3*xy}}b" the opening is found at 1, the star at 4 and the close at 7. The count
        // is "3" and the text "xy", so the result is "axyxyxyb" and scanning goes on at 9. A count
        // of 0 drops the text.
        std::string out;
        size_t at = 0;
        for (;;) {
            size_t open = sql.find("{{", at);
            // A search that finds nothing passes its npos on to the next ones, so the single test
            // on close covers a missing opening, star or close.
            size_t star = open == std::string::npos ? open : sql.find('*', open);
            size_t close = star == std::string::npos ? star : sql.find("}}", star);
            if (close == std::string::npos) break;
            std::string count = sql.substr(open + 2, star - open - 2);
            // What stands before the star is no number, so these braces are ordinary text. Only
            // the two braces are copied and the search resumes right after them, so a real repeat
            // later on is still found: in "{{a}} {{2*b}}" the first count reads as "a}} {{2", and
            // the second opening is then taken properly.
            if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) {
                out += sql.substr(at, open + 2 - at);
                at = open + 2;
                continue;
            }
            out += sql.substr(at, open - at);
            std::string text = sql.substr(star + 1, close - star - 1);
            for (long n = std::stol(count); n > 0; n--) out += text;
            at = close + 2;
        }
        return out + sql.substr(at);
    }
    // Repeats are expanded in the statement after its lines are joined; expected rows come from
    // take_rows and are compared as written.
    std::string take_sql(bool* has_rows) {
        std::string sql = take_lines(has_rows);
        return expand_repeats(sql);
    }
    std::string take_lines(bool* has_rows) {
        std::string sql;
        *has_rows = false;
        while (i < lines.size() && !lines[i].empty()) {
            if (lines[i] == "----") {
                *has_rows = true;
                // Steps over the separator so that take_rows starts at the first expected row.
                // When a blank line ends the loop instead, i stays on it and run() skips it.
                i++;
                break;
            }
            if (!sql.empty()) sql += '\n';
            sql += lines[i++];
        }
        return sql;
    }
    // A blank line ends the list, so an expected row or file line cannot itself be empty.
    std::vector<std::string> take_rows() {
        std::vector<std::string> rows;
        while (i < lines.size() && !lines[i].empty()) rows.push_back(lines[i++]);
        return rows;
    }
    bool run_statement(size_t at, const std::string& head) {
        bool has_rows;
        std::string sql = take_sql(&has_rows);
        ClientAnswer a;
        if (!exec(sql, &a)) return fail(at, "connection lost running: " + sql);
        const WireMsg* e = a.error();
        if (head == "statement ok") {
            if (e) return fail(at, "statement failed: " + e->text);
            return true;
        }
        // Must be tested before the plain number form below, which shares the prefix "statement
        // error": there atoi would stop at the word "code" and give 0.
        if (starts(head, "statement error code ")) {
            // an error without a row of the table (a user exception): its code, and its
            // text when one is written
            const char* rest = head.c_str() + strlen("statement error code ");
            char* after = nullptr;
            // strtol leaves after just behind the digits. One space there starts the expected
            // text, which is the whole rest of the line; without it the text is empty and any
            // message with that code will do.
            long code = strtol(rest, &after, 10);
            std::string text = *after == ' ' ? std::string(after + 1) : std::string();
            if (!e) return fail(at, "statement succeeded, expected error code " + std::to_string(code));
            if (!error_matches_code(e->text, int(code), text))
                return fail(at, "expected error code " + std::to_string(code) + " " + text + ", got: " + e->text);
            return true;
        }
        // The number is an index into the error table, not the error code; error_matches_row looks
        // up the code and text of that row.
        int number = atoi(head.c_str() + strlen("statement error"));
        if (!e) return fail(at, "statement succeeded, expected error " + std::to_string(number));
        if (!error_matches_row(e->text, number))
            return fail(at, "expected error " + std::to_string(number) + ", got: " + e->text);
        return true;
    }
    bool run_query(size_t at, const std::string& head) {
        std::istringstream h(head);
        std::string word, types, sort, names;
        // types holds one character per expected column. Only its length is checked below, not the
        // letters.
        h >> word >> types;
        // after the types: "rowsort" and "names=A,B" (the columns' names as described)
        for (std::string w; h >> w;) (starts(w, "names=") ? names : sort) = w;
        bool has_rows;
        std::string sql = take_sql(&has_rows);
        std::vector<std::string> want = has_rows ? take_rows() : std::vector<std::string>{};
        ClientAnswer a;
        if (!exec(sql, &a)) return fail(at, "connection lost running: " + sql);
        if (const WireMsg* e = a.error()) return fail(at, "query failed: " + e->text);
        std::vector<std::string> got;
        std::vector<WireColumn> cols;
        bool described = false;
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'A' && !described) {
                cols = m.columns;
                described = true;
            } else if (m.code == 'R' && cols.size() == m.values.size()) {
                // A row holding line breaks (a plan text) is compared line by line, with
                // CR shown as \r as the file directive shows it.
                std::string row = row_text(m.values, cols, a.values_as_text);
                // A row "a\r\nb\n" gives two lines, "a" followed by a visible \r, and "b". A row
                // without a line break is taken as it is, with no change to a CR in it.
                for (size_t s = 0;;) {
                    size_t e = row.find('\n', s);
                    std::string line = row.substr(s, e == std::string::npos ? std::string::npos : e - s);
                    std::string shown;
                    for (char c : line) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
                    got.push_back(e == std::string::npos && s == 0 ? row : shown);
                    if (e == std::string::npos || e + 1 == row.size()) break;  // no empty last line
                    s = e + 1;
                }
            }
        }
        // Tested before the column count, so that a statement without a result set is not reported
        // as one with the wrong number of columns.
        if (!described) return fail(at, "query returned no result set");
        if (cols.size() != types.size())
            return fail(at,
                        "expected " + std::to_string(types.size()) + " columns, got " + std::to_string(cols.size()));
        if (!names.empty()) {
            std::string shown;
            for (const WireColumn& c : cols) shown += (shown.empty() ? "" : ",") + c.name;
            if (shown != names.substr(strlen("names=")))
                return fail(at, "expected columns " + names.substr(strlen("names=")) + ", got: " + shown);
        }
        // Only the received lines are sorted, so the script must list its expected rows in byte
        // order already.
        if (sort == "rowsort") std::sort(got.begin(), got.end());
        // Running to the longer of the two lists lets the loop find both missing and surplus rows.
        size_t n = std::max(got.size(), want.size());
        for (size_t r = 0; r < n; r++) {
            // Expected rows follow the SQL lines and "----"; report the row's own line.
            size_t row_line = at + size_t(std::count(sql.begin(), sql.end(), '\n')) + 3 + r;
            if (r >= got.size()) return fail(row_line, "missing row, expected: " + want[r]);
            if (r >= want.size()) return fail(at, "unexpected row: " + got[r]);
            if (got[r] != want[r]) return fail(row_line, "expected row: " + want[r] + " got: " + got[r]);
        }
        return true;
    }
    bool run_file(size_t at, const std::string& head) {
        std::string path = head.substr(strlen("file "));
        bool has_rows;
        take_sql(&has_rows);  // nothing but "----" stands between the head and the lines
        std::vector<std::string> want = has_rows ? take_rows() : std::vector<std::string>{};
        std::string text;
        if (!server->read_file(path, &text)) return fail(at, "cannot read file " + path);
        std::vector<std::string> got;
        // A final newline does not start another line, so "a\nb\n" and "a\nb" compare alike.
        for (size_t s = 0; s < text.size();) {
            size_t e = text.find('\n', s);
            std::string line = text.substr(s, e == std::string::npos ? std::string::npos : e - s);
            std::string shown;
            for (char c : line) shown += c == '\r' ? std::string("\\r") : std::string(1, c);
            got.push_back(shown);
            if (e == std::string::npos) break;
            s = e + 1;
        }
        size_t n = std::max(got.size(), want.size());
        for (size_t r = 0; r < n; r++) {
            // No SQL stands in this record, so the first expected line is two below the head.
            size_t row_line = at + 2 + r;
            if (r >= got.size()) return fail(row_line, "missing line, expected: " + want[r]);
            if (r >= want.size()) return fail(at, "unexpected line: " + got[r]);
            if (got[r] != want[r]) return fail(row_line, "expected line: " + want[r] + " got: " + got[r]);
        }
        return true;
    }
    // Every line is written with a plain LF, the last one too, as split_lines has removed any CR.
    // Without "----" the file gets an empty text.
    bool run_write(size_t at, const std::string& head) {
        std::string path = head.substr(strlen("write "));
        bool has_rows;
        take_sql(&has_rows);  // nothing but "----" stands between the head and the lines
        std::string text;
        if (has_rows)
            for (const std::string& l : take_rows()) text += l + "\n";
        if (!server->write_file(path, text)) return fail(at, "cannot write file " + path);
        return true;
    }
    bool run_stream(size_t at, const std::string& head) {
        std::istringstream h(head);
        std::string word, path, key;
        h >> word >> path;
        int64_t number = 0;
        int pieces = 0;
        while (h >> key) {
            if (key == "number") h >> number;
            else if (key == "pieces") h >> pieces;
            else return fail(at, "unknown stream word: " + key);
        }
        bool has_rows;
        std::string sql = take_sql(&has_rows);
        std::vector<std::string> want = has_rows ? take_rows() : std::vector<std::string>{};
        std::string text;
        if (!server->read_file(path, &text)) return fail(at, "cannot read file " + path);
        // This local hides the member of the same name. The script's own lines were already taken
        // above by take_sql and take_rows, which use the member.
        std::vector<std::string> lines;
        for (size_t s = 0; s < text.size();) {
            size_t e = text.find('\n', s);
            // The data lines go to the hook without their newline but with any CR still in place,
            // unlike the visible \r of run_file.
            lines.push_back(text.substr(s, e == std::string::npos ? std::string::npos : e - s));
            if (e == std::string::npos) break;
            s = e + 1;
        }
        // Stays negative unless the hook sets a position, and then no "position" line is expected.
        int64_t pos = -1;
        ClientAnswer a;
        if (!server->stream(sql, number, lines, pieces, &pos, &a)) return fail(at, "connection lost running: " + sql);
        std::vector<std::string> got;
        if (pos >= 0) got.push_back("position " + std::to_string(pos));
        for (const WireMsg& m : a.msgs) {
            if (m.code == 'W') {
                // The text of a warning holds the message, a zero byte and the line it concerns,
                // shown as "warning message | line". Without a zero byte the whole text is the
                // message and the part after the bar is empty.
                size_t z = m.text.find('\0');
                std::string line = z == std::string::npos ? std::string() : m.text.substr(z + 1);
                got.push_back("warning " + m.text.substr(0, z) + " | " + line);
            } else if (m.code == 'E') {
                // An error is part of the compared output here and does not fail the record by
                // itself, so a script can expect warnings and an error together.
                got.push_back("error " + m.text);
            }
        }
        size_t n = std::max(got.size(), want.size());
        for (size_t r = 0; r < n; r++) {
            size_t row_line = at + size_t(std::count(sql.begin(), sql.end(), '\n')) + 3 + r;
            if (r >= got.size()) return fail(row_line, "missing line, expected: " + want[r]);
            if (r >= want.size()) return fail(at, "unexpected line: " + got[r]);
            if (got[r] != want[r]) return fail(row_line, "expected line: " + want[r] + " got: " + got[r]);
        }
        return true;
    }
    void run() {
        while (i < lines.size()) {
            const std::string& l = lines[i];
            // Moves past the head before a handler runs, since the handlers read from i; at keeps
            // the head's index for reports. The reference l stays valid because lines is not
            // changed during the run.
            size_t at = i++;
            // Comments are recognised between records only: inside a record a line starting with
            // '#' belongs to the SQL or to the expected rows.
            if (l.empty() || l[0] == '#') continue;
            bool ok;
            // The order matters for "connect refused", which also begins with "connect " and would
            // otherwise be taken as a login with the argument "refused". The numbers 16 and 8 are
            // the lengths of those two prefixes. A record whose hook is not set falls through to
            // "unknown record" and fails.
            if (l == "statement ok" || starts(l, "statement error ")) ok = run_statement(at, l);
            else if (starts(l, "query ")) ok = run_query(at, l);
            else if ((l == "connect refused" || starts(l, "connect refused ")) && connect)
                ok = !connect(l.size() > 16 ? l.substr(16) : std::string()) || fail(at, "login succeeded: " + l);
            else if ((l == "connect" || starts(l, "connect ")) && connect)
                ok = connect(l.size() > 8 ? l.substr(8) : std::string()) || fail(at, "login failed: " + l);
            else if (l == "restart" && server && server->restart)
                ok = server->restart() || fail(at, "the server did not start again");
            else if (starts(l, "file ") && server && server->read_file) ok = run_file(at, l);
            else if (starts(l, "write ") && server && server->write_file) ok = run_write(at, l);
            else if (starts(l, "stream ") && server && server->stream && server->read_file) ok = run_stream(at, l);
            else ok = fail(at, "unknown record: " + l);
            // The first failure ends the script, so records counts the ones that passed before it.
            if (!ok) return;
            res.records++;
        }
    }
};

}  // namespace

// One matching candidate is enough, but its code must equal the row's and its message must fit the
// row's text in one of the two languages. A number outside the table matches nothing.
bool error_matches_row(const std::string& err_text, int number) {
    if (number < 0 || number >= ERR_TAB_SIZE) return false;
    const ErrInfo& row = err_info_tab[number];
    // The server sends the row's text in either language ("is_zh").
    std::string pat = pattern_of(row.msg), pat_en = pattern_of(err_msg_en[number]);
    // The head and each queued parse error ("\r\n\t[E..] text") are candidates.
    size_t start = 0;
    for (;;) {
        size_t end = err_text.find("\r\n\t", start);
        std::string part = err_text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        int code, line, col;
        std::string msg;
        if (wire_error_head(part, &code, &line, &col, &msg) && code == row.code &&
            (glob(pat.c_str(), msg.c_str()) || glob(pat_en.c_str(), msg.c_str())))
            return true;
        if (end == std::string::npos) return false;
        // Skips the three separator bytes, so the next candidate starts at its bracketed head.
        start = end + 3;
    }
}

// Unlike error_matches_row this looks at the first error alone, and a given text must equal the
// message exactly, without wildcards.
bool error_matches_code(const std::string& err_text, int code, const std::string& text) {
    size_t end = err_text.find("\r\n\t");
    int got, line, col;
    std::string msg;
    if (!wire_error_head(err_text.substr(0, end), &got, &line, &col, &msg)) return false;
    return got == code && (text.empty() || msg == text);
}

ScriptResult run_sql_script(const std::string& file, const std::string& text, const SqlExecutor& exec,
                            const SqlConnector& connect, const SqlServerHooks* server) {
    // The last initializer is an empty result, and the cursor i takes its default of 0.
    Runner r{file, split_lines(text), exec, connect, server, {}};
    r.run();
    return r.res;
}

ClientAnswer decode_answer_bytes(const std::string& bytes) {
    ClientAnswer a;
    // ncols carries the column count of the latest 'A' message into the decoding of those after
    // it, so messages must be decoded in the order they were sent.
    size_t off = 0, ncols = 0;
    while (off < bytes.size()) {
        WireMsg m;
        size_t used = 0;
        if (wire_decode_msg(reinterpret_cast<const uint8_t*>(bytes.data()) + off, bytes.size() - off, ncols, &m,
                            &used) != WireStatus::Ok) {
            // Bytes that do not decode, a message cut short included, end the answer as closed;
            // the messages decoded before them are kept.
            a.closed = true;
            break;
        }
        if (m.code == 'A') ncols = m.columns.size();
        a.msgs.push_back(std::move(m));
        off += used;
    }
    return a;
}
