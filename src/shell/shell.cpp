// shell.cpp: statement splitting, answer tables and script runs of the SQL shell.
#include "shell/shell.h"

#include <ctype.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r"), e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Display width: UTF-8 continuation bytes take no column.
size_t width(const std::string& s) {
    size_t w = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) w++;
    return w;
}

// The heading of a column: the server names a column reference with an alias as
// "[schema.]table.column%alias" (or "column%alias"), so the alias after the first '%' is
// what the statement called it; any other name is shown as it came.
std::string heading(const std::string& name) {
    size_t pct = name.find('%');
    return pct == std::string::npos || pct + 1 == name.size() ? name : name.substr(pct + 1);
}

void table(const std::vector<WireColumn>& cols, const std::vector<std::vector<std::string>>& rows, std::string* out) {
    std::vector<std::string> head;
    for (const WireColumn& c : cols) head.push_back(heading(c.name));
    std::vector<size_t> w(cols.size());
    for (size_t i = 0; i < cols.size(); i++) w[i] = width(head[i]);
    for (const auto& r : rows)
        for (size_t i = 0; i < r.size() && i < w.size(); i++) w[i] = std::max(w[i], width(r[i]));
    auto line = [&](const std::vector<std::string>& cells) {
        for (size_t i = 0; i < w.size(); i++) {
            const std::string& c = i < cells.size() ? cells[i] : std::string();
            *out += (i ? " | " : "") + c + std::string(w[i] - std::min(w[i], width(c)), ' ');
        }
        while (!out->empty() && out->back() == ' ') out->pop_back();
        *out += '\n';
    };
    line(head);
    for (size_t i = 0; i < w.size(); i++) *out += (i ? "-+-" : "") + std::string(w[i], '-');
    *out += '\n';
    for (const auto& r : rows) line(r);
    *out += "(" + std::to_string(rows.size()) + (rows.size() == 1 ? " row)\n" : " rows)\n");
}
// The leading words of a statement, upper case, up to n of them.
std::vector<std::string> first_words(const std::string& text, size_t n) {
    std::vector<std::string> words;
    std::string w;
    for (size_t i = 0; i <= text.size() && words.size() < n; i++) {
        char c = i < text.size() ? text[i] : ' ';
        if (isalnum(static_cast<unsigned char>(c)) || c == '_') {
            w += char(toupper(static_cast<unsigned char>(c)));
        } else {
            if (!w.empty()) words.push_back(w);
            w.clear();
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
    std::vector<std::string> w = first_words(first_line, 5);
    if (w.empty()) return false;
    if (w[0] == "DECLARE") return true;
    if (w[0] == "BEGIN") {
        std::string t = trim(first_line);
        bool tx_word = w.size() == 1 || w[1] == "TRANSACTION" || w[1] == "TRAN" || w[1] == "WORK";
        return !(tx_word && !t.empty() && t.back() == ';');
    }
    if (w[0] != "CREATE") return false;
    size_t k = 1;
    if (w.size() > 2 && w[1] == "OR" && w[2] == "REPLACE") k = 3;
    if (k >= w.size()) return false;
    const std::string& kind = w[k];
    return kind == "PROCEDURE" || kind == "FUNCTION" || kind == "PACKAGE" || kind == "TRIGGER" || kind == "TYPE";
}

}  // namespace

bool StatementSplitter::add_line(const std::string& raw) {
    line_no_++;
    std::string line = raw;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (buf_.empty() && trim(line).empty()) return false;
    if (trim(line) == "/") return !buf_.empty();
    if (buf_.empty()) {
        first_line_ = line_no_;
        in_block_ = is_block(line);
    } else {
        buf_ += '\n';
    }
    buf_ += line;
    for (char c : line)
        if (c == '\'') in_quote_ = !in_quote_;
    std::string t = trim(line);
    return !in_block_ && !in_quote_ && !t.empty() && t.back() == ';';
}

std::string StatementSplitter::take() {
    std::string s = trim(buf_);
    if (!s.empty() && s.back() == ';') s = trim(s.substr(0, s.size() - 1));
    buf_.clear();
    in_quote_ = false;
    in_block_ = false;
    return s;
}

std::string render_answer(const ClientAnswer& a, bool* failed) {
    std::string out;
    *failed = false;
    std::vector<WireColumn> cols;
    std::vector<std::vector<std::string>> rows;
    bool in_set = false;
    auto end_set = [&] {
        if (in_set) table(cols, rows, &out);
        in_set = false;
        rows.clear();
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
            for (size_t i = 0; i < m.values.size(); i++)
                r.push_back(wire_value_text(i < cols.size() ? cols[i].type_id : 30, m.values[i], a.values_as_text));
            rows.push_back(std::move(r));
            break;
        }
        case 'U': end_set(), out += std::to_string(m.count) + " rows affected\n"; break;
        case 'D': end_set(), out += std::to_string(m.count) + " rows deleted\n"; break;
        case 'P':
            out += "OUT " + std::to_string(m.count) + ": " + wire_value_text(m.type_id, m.values[0]) + "\n";
            break;
        case 'E':
        case 'W': {
            end_set();
            int code, line, col;
            std::string msg;
            wire_error_head(m.text, &code, &line, &col, &msg);
            out += std::string(m.code == 'E' ? "ERROR" : "WARNING") + " " + std::to_string(code);
            if (line) out += " at line " + std::to_string(line) + ", column " + std::to_string(col);
            out += ": " + msg + "\n";
            if (m.code == 'E') *failed = true;
            break;
        }
        case 'F':
            out += "refused: " + m.text + "\n";
            *failed = true;
            break;
        default: break;  // 'M' is shown as it arrives; 'K', 'N', 'I', 'O', '$' show nothing
        }
    }
    end_set();
    if (a.closed) {
        out += "connection closed by the server\n";
        *failed = true;
    }
    return out;
}

int run_script(const std::string& script, const std::string& name,
               const std::function<bool(const std::string&, ClientAnswer*)>& exec, std::string* out) {
    StatementSplitter sp;
    size_t pos = 0;
    int status = 0;
    auto run_one = [&] {
        int at = sp.first_line();
        std::string sql = sp.take();
        ClientAnswer a;
        bool ok = exec(sql, &a);
        bool failed = false;
        std::string shown = render_answer(a, &failed);
        if (failed) *out += name + ":" + std::to_string(at) + ": ";
        *out += shown;
        if (failed || !ok) status = 1;
        return ok;
    };
    while (pos <= script.size()) {
        size_t e = script.find('\n', pos);
        std::string line = script.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        if (sp.add_line(line) && !run_one()) return 1;
        if (e == std::string::npos) break;
        pos = e + 1;
    }
    if (sp.pending() && !run_one()) return 1;
    return status;
}
