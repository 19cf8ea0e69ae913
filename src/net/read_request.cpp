// read_request.cpp: telling a request that only reads from its text, before it is parsed,
// for the receivers while new transactions are held off (a node's death is processed):
// a read runs at once, everything else waits as before. The test is lexical and errs on
// the side of waiting: only a lone SELECT or SHOW without INTO or UPDATE passes.
#include <ctype.h>
#include <string.h>

#include "core/byte_order.h"
#include "net/net_front_int.h"

namespace {

bool word_char(unsigned char c) { return isalnum(c) || c == '_' || c == '$' || c == '#' || c >= 0x80; }

// Past blanks and comments from i; false for a block comment without its end.
bool skip_blank(const char* p, size_t n, size_t* i) {
    while (*i < n) {
        const unsigned char c = static_cast<unsigned char>(p[*i]);
        if (isspace(c)) {
            ++*i;
        } else if (c == '-' && *i + 1 < n && p[*i + 1] == '-') {
            while (*i < n && p[*i] != '\n') ++*i;
        } else if (c == '/' && *i + 1 < n && p[*i + 1] == '*') {
            const char* end = nullptr;
            for (size_t k = *i + 2; k + 1 < n; k++)
                if (p[k] == '*' && p[k + 1] == '/') {
                    end = p + k;
                    break;
                }
            if (!end) return false;
            *i = size_t(end - p) + 2;
        } else {
            break;
        }
    }
    return true;
}

bool word_is(const char* w, size_t len, const char* kw) {
    if (len != strlen(kw)) return false;
    for (size_t k = 0; k < len; k++)
        if (toupper(static_cast<unsigned char>(w[k])) != kw[k]) return false;
    return true;
}

}  // namespace

bool sql_text_only_reads(const char* p, size_t n) {
    size_t i = 0;
    bool parens = false;
    for (;;) {
        if (!skip_blank(p, n, &i)) return false;
        if (i < n && p[i] == '(') {
            parens = true;
            i++;
            continue;
        }
        break;
    }
    size_t w = i;
    while (i < n && word_char(static_cast<unsigned char>(p[i]))) i++;
    if (!word_is(p + w, i - w, "SELECT") && (parens || !word_is(p + w, i - w, "SHOW"))) return false;
    while (i < n) {
        if (!skip_blank(p, n, &i)) return false;
        if (i >= n) break;
        const char c = p[i];
        if (c == '\'' || c == '"') {
            // a quoted text or name; a doubled quote stands for itself
            for (i++;; i++) {
                if (i >= n) return false;
                if (p[i] != c) continue;
                if (i + 1 < n && p[i + 1] == c) {
                    i++;
                    continue;
                }
                break;
            }
            i++;
        } else if (c == ';') {
            // a second statement after it is not a lone read
            for (i++; i < n; i++) {
                if (!skip_blank(p, n, &i)) return false;
                if (i < n && p[i] != ';') return false;
            }
        } else if (word_char(static_cast<unsigned char>(c))) {
            w = i;
            while (i < n && word_char(static_cast<unsigned char>(p[i]))) i++;
            // SELECT ... INTO makes a table or sets variables; FOR UPDATE locks rows
            if (word_is(p + w, i - w, "INTO") || word_is(p + w, i - w, "UPDATE")) return false;
        } else {
            i++;
        }
    }
    return true;
}

bool request_only_reads(const TcpDBC* t) {
    const uint8_t* at;
    uint64_t n;
    if (t->rq_pos < t->rq_len) {
        at = t->rq_buf + t->rq_pos;
        n = t->rq_len - t->rq_pos;
    } else {
        if (t->read_pos >= t->read_len) return false;
        at = t->io_buf + t->read_pos;
        n = uint64_t(t->read_len - t->read_pos);
    }
    if (n < 4) return false;
    const uint64_t len = get_u32be(at);
    if (len > n - 4) return false;
    return sql_text_only_reads(reinterpret_cast<const char*>(at + 4), size_t(len));
}
