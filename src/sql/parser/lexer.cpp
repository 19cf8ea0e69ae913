// lexer.cpp: the hand-written SQL lexer: next_token scans one token of the raw text (in
// the text's character set, multi-byte characters whole), base_yylex adds the keyword
// merges, the DML keyword flag and the secrets. One pass, no backtracking but the
// one-token look-ahead of base_yylex. Design: sql/DESIGN-grammar.md ("Lexer").
#include "sql/parser/lexer.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/session.h"
#include "sql/gram.h"
#include "sql/parser/keywords.h"
#include "types/charset.h"

namespace {

constexpr int NAME_LIMIT = 128;  // names have at most 127 bytes of UTF-8

// States of a number being scanned.
enum NumState { NUM_INT, NUM_POINT, NUM_FRAC, NUM_EXP_LETTER, NUM_EXP_DIGITS };

inline bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool is_word_byte(unsigned char c) { return is_alpha(c) || is_digit(c) || c == '_' || c == '$' || c == '#'; }
inline bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

inline int32_t pos_word(int32_t line, long col) {
    if (col > 0xFFFF) col = 0xFFFF;  // a longer line keeps the last column it can show
    return (int32_t)((uint32_t)line << 16 | (uint32_t)col);
}

inline CharSet* source_cs(const LexInfo* li) { return li->charset ? li->charset : om_charset_utf8_general_ci; }

// The character set string literals are converted to: the current database's.
inline CharSet* literal_cs(const LexInfo* li) {
    Thd* thd = li->thread;
    return thd && thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
}

inline DBC* session_of(const LexInfo* li) { return li->thread ? li->thread->session : nullptr; }

// The multi-byte test of the text's character set: the byte length of the multi-byte
// character starting at p, 0 for a single-byte character. The test never reads past the
// text's end (its limit is four bytes on or the end, whichever comes first). Every
// supported set encodes the bytes below 0x80 as single ASCII characters.
int mb_len(const LexInfo* li, const char* p) {
    if ((unsigned char)*p < 0x80) return 0;
    const CharSet* cs = source_cs(li);
    if (!cs->cset->ismbchar) return 0;
    const char* limit = li->text_end - p > 4 ? p + 4 : li->text_end;
    int n = cs->cset->ismbchar(cs, p, limit);
    return n > 1 ? n : 0;
}

// A byte that is no character of the text's multi-byte set: at or above 0x80 and not the
// start of a whole multi-byte character. The test that ends an unquoted name (a byte
// that begins no token, 584) also refuses such a byte inside quotes, so no literal or
// quoted name is silently cut or changed by the conversion after the scan. In single-byte
// sets every byte is a character.
inline bool stray_byte(const LexInfo* li, const char* p) {
    return (unsigned char)*p >= 0x80 && source_cs(li)->cset->ismbchar && !mb_len(li, p);
}

inline int32_t word_at(const LexInfo* li, const char* p) { return pos_word(li->s.line, p - li->s.line_start); }

inline void new_line(LexInfo* li, const char* after) {
    li->s.line++;
    li->s.line_start = after;
}

char* copy_text(const char* p, size_t n) {
    char* out = static_cast<char*>(mc_alloc(curr_mem(), n + 1));
    if (n) memcpy(out, p, n);
    out[n] = 0;
    return out;
}

// A zero-terminated copy of [p, p+n) converted from one set to another, in the current
// context; *out_len gets its length.
char* convert(CharSet* from, CharSet* to, const char* p, int n, int* out_len) {
    if (n <= 0 || charset_same_ops(from, to)) {
        *out_len = n > 0 ? n : 0;
        return copy_text(p, (size_t)*out_len);
    }
    return strconv(curr_mem(), from, to, p, n, out_len);
}

// Raises a lexical error at [start, li->s.scan) with the token's start word.
[[noreturn]] void lex_fail(LexInfo* li, const char* start, int32_t start_word, int number) {
    int32_t end_word = word_at(li, li->s.scan);
    li->err_span[0] = (int32_t)(start - li->text_start);
    li->err_span[1] = (int32_t)(li->s.scan - li->text_start);
    li->err_span[2] = start_word;
    li->err_span[3] = end_word;
    if (li->thread) li->thread->parse_pos = start_word;
    switch (number) {
    case ERR_IDENT_TOO_LONG: om_raise(ERR_LVL_ERROR, ERR_IDENT_TOO_LONG, NAME_LIMIT); break;
    case ERR_UNEXPECTED_TOKEN: om_raise(ERR_LVL_ERROR, ERR_UNEXPECTED_TOKEN, "%"); break;
    default: om_raise(ERR_LVL_ERROR, number); break;
    }
    throw_ex(ERR_LVL_ERROR, number);  // not reached: level 3 always throws
}

// Skips blanks and comments from p; returns the first byte of the next token (or the
// terminating zero). Line feeds advance the line.
const char* skip_blanks(LexInfo* li, const char* p) {
    for (;;) {
        unsigned char c = (unsigned char)*p;
        if (c == 0) return p;
        int mb = mb_len(li, p);
        if (mb) {
            if (c != 0xA1) return p;  // a character of a word
            p += mb;                  // a double-byte blank
            continue;
        }
        if (c == '\n') {
            p++;
            new_line(li, p);
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\f' || c == '\r' || c == 0xA1) {
            p++;
            continue;
        }
        if (c == '-' && p[1] == '-') {
            while (*p && *p != '\n') p++;
            continue;  // the line feed is taken by the loop
        }
        if (c == '/' && p[1] == '*' && p[2] != '+') {
            const char* start = p;
            int32_t start_word = word_at(li, p);
            p += 2;
            for (;;) {
                if (*p == 0) {
                    li->s.scan = p;
                    lex_fail(li, start, start_word, ERR_UNTERMINATED_COMMENT);
                }
                if (*p == '*' && p[1] == '/') break;
                if (*p == '\n') new_line(li, p + 1);
                p++;
            }
            p += 2;
            continue;
        }
        return p;
    }
}

// Keyword filter of the session: "," + word + "," inside the stored ",list," text.
bool filtered(const LexInfo* li, const char* word, size_t len) {
    DBC* dbc = session_of(li);
    if (!li->dml_keyword || !dbc || !dbc->keyword_filter || !dbc->keyword_filter[0]) return false;
    char needle[NAME_LIMIT + 2];
    if (len >= NAME_LIMIT) return false;
    needle[0] = ',';
    memcpy(needle + 1, word, len);
    needle[len + 1] = ',';
    needle[len + 2] = 0;
    return strstr(dbc->keyword_filter, needle) != nullptr;
}

int finish_word(LexInfo* li, const char* start, const char* end, PSQL_YYSTYPE* val) {
    int len = 0;
    char* word = convert(source_cs(li), om_charset_utf8_general_ci, start, (int)(end - start), &len);
    if (len >= NAME_LIMIT) lex_fail(li, start, li->s.tok_start_pos, ERR_IDENT_TOO_LONG);
    DBC* dbc = session_of(li);
    int mode = dbc ? dbc->compat_mode : COMPAT_NONE;
    CharSet* utf8 = om_charset_utf8_general_ci;
    if (mode == COMPAT_POSTGRESQL) utf8->cset->casedn_str(utf8, word);
    else if (mode != COMPAT_MYSQL) utf8->cset->caseup_str(utf8, word);
    val->str = word;
    if (const ScanKeyword* kw = keyword_lookup(word)) {
        if (filtered(li, word, strlen(word))) return IDENT;
        return kw->token;
    }
    if (word[0] == 0) lex_fail(li, start, li->s.tok_start_pos, ERR_EMPTY_STRING_IDENT);
    return IDENT;
}

int scan_word(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    const char* q = p;
    for (;;) {
        unsigned char c = (unsigned char)*q;
        if (c == 0) break;
        int mb = mb_len(li, q);
        if (mb) {
            if (c == 0xA1) break;  // a double-byte blank ends the word
            q += mb;
            continue;
        }
        if (!is_word_byte(c)) break;
        q++;
    }
    li->s.scan = q;
    return finish_word(li, p, q, val);
}

int scan_number(LexInfo* li, const char* p, NumState state, PSQL_YYSTYPE* val) {
    // p is the first digit (NUM_INT) or the decimal point (NUM_POINT).
    const char* q = p + 1;
    for (;;) {
        unsigned char c = (unsigned char)*q;
        if (c >= 0x80) break;  // a multi-byte character or another byte ends the number
        bool more = false;
        switch (state) {
        case NUM_INT:
            if (is_digit(c)) {
                more = true;
            } else if (c == '.') {
                if (q[1] == '.') break;  // 1..5: the integer ends before the dots
                state = NUM_POINT;
                more = true;
            } else if (c == 'E' || c == 'e') {
                state = NUM_EXP_LETTER;
                more = true;
            }
            break;
        case NUM_POINT:
            if (is_digit(c)) {
                state = NUM_FRAC;
                more = true;
            }
            break;
        case NUM_FRAC:
            if (is_digit(c)) {
                more = true;
            } else if (c == 'E' || c == 'e') {
                state = NUM_EXP_LETTER;
                more = true;
            }
            break;
        case NUM_EXP_LETTER:
            if (is_digit(c) || c == '+' || c == '-') {
                state = NUM_EXP_DIGITS;
                more = true;
            }
            break;
        case NUM_EXP_DIGITS:
            if (is_digit(c)) more = true;
            break;
        }
        if (!more) break;
        q++;
    }
    li->s.scan = q;
    size_t n = (size_t)(q - p);
    if (state == NUM_INT && n < 10) {
        int32_t v = 0;
        for (const char* d = p; d < q; d++) v = v * 10 + (*d - '0');
        val->ival = v;
        return ICONST;
    }
    val->str = copy_text(p, n);
    return FCONST;
}

// Raises number for the token starting at tok, the scan having reached q.
[[noreturn]] void fail_at(LexInfo* li, const char* q, const char* tok, int number) {
    li->s.scan = q;
    lex_fail(li, tok, li->s.tok_start_pos, number);
}

// Copies the multi-byte character at q whole into buf (so that a delimiter byte inside
// it closes nothing) and moves q past it; false at a single-byte character.
bool copy_mb(const LexInfo* li, const char*& q, char* buf, size_t& n) {
    int mb = mb_len(li, q);
    if (!mb) return false;
    memcpy(buf + n, q, (size_t)mb);
    n += (size_t)mb;
    q += mb;
    return true;
}

// The closing quote of a quoted body starting at q: close_a or close_b, where two pair
// characters in a row stand for one and multi-byte characters are skipped whole. Null
// when the text ends first. Buffers are sized by it, never by the rest of the text.
const char* body_end(const LexInfo* li, const char* q, char close_a, char close_b, char pair) {
    for (;;) {
        char c = *q;
        if (c == 0) return nullptr;
        int mb = mb_len(li, q);
        if (mb) {
            q += mb;
            continue;
        }
        if (c == pair && q[1] == pair) {
            q += 2;
            continue;
        }
        if (c == close_a || c == close_b) return q;
        q++;
    }
}

// A string literal: open is the opening delimiter; the token starts at tok (an N or M
// prefix comes before open). Pairs of delimiters stand for one.
int scan_string(LexInfo* li, const char* tok, const char* open, char delim, PSQL_YYSTYPE* val) {
    const char* q = open + 1;
    const char* end = body_end(li, q, delim, delim, delim);
    if (!end) fail_at(li, li->text_end, tok, ERR_UNMATCHED_QUOTE);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), (size_t)(end - q) + 1));
    size_t n = 0;
    for (;;) {
        unsigned char c = (unsigned char)*q;
        if (copy_mb(li, q, buf, n)) continue;
        if (c == (unsigned char)delim) {
            if (q[1] == delim) {
                buf[n++] = delim;
                q += 2;
                continue;
            }
            q++;
            break;
        }
        if (stray_byte(li, q)) fail_at(li, q + 1, tok, ERR_INCOMPLETE_CHAR);
        if (c == '\n') new_line(li, q + 1);
        buf[n++] = (char)c;
        q++;
    }
    li->s.scan = q;
    int len = 0;
    val->str = convert(source_cs(li), literal_cs(li), buf, (int)n, &len);
    mc_free(buf);
    return SCONST;
}

// B'..', X'..', H'..', x'..': the hex digits of the body, H and h dropped.
int scan_hex(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    const char* body = p + 2;
    const char* q = body;
    for (;;) {
        if (*q == 0) fail_at(li, q, p, ERR_UNMATCHED_QUOTE);
        if (*q == '\'') {
            if (q[1] != '\'') break;
            q += 2;
            continue;
        }
        if (*q == '\n') new_line(li, q + 1);
        q++;
    }
    li->s.scan = q + 1;
    char* out = static_cast<char*>(mc_alloc(curr_mem(), (size_t)(q - body) + 1));
    size_t n = 0;
    for (const char* d = body; d < q; d++) {
        unsigned char c = (unsigned char)*d;
        if (is_hex(c)) out[n++] = (char)c;
        else if (c != 'H' && c != 'h') lex_fail(li, p, li->s.tok_start_pos, ERR_BIT_STR);
    }
    out[n] = 0;
    val->str = out;
    return BITCONST;
}

// q'<d>...<d>': the body verbatim; ( [ { < close with ) ] } >, ! and \ with themselves.
int scan_qstring(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    char open = p[2];
    char close;
    switch (open) {
    case '(': close = ')'; break;
    case '[': close = ']'; break;
    case '{': close = '}'; break;
    case '<': close = '>'; break;
    case '!':
    case '\\': close = open; break;
    case 0: fail_at(li, p + 2, p, ERR_UNMATCHED_QUOTE);
    default: fail_at(li, p + 3, p, ERR_INCOMPLETE_CHAR);
    }
    const char* body = p + 3;
    const char* q = body;
    for (;;) {
        if (*q == 0) fail_at(li, q, p, ERR_UNMATCHED_QUOTE);
        int mb = mb_len(li, q);
        if (mb) {
            q += mb;
            continue;
        }
        if (*q == close && q[1] == '\'') break;
        if (stray_byte(li, q)) fail_at(li, q + 1, p, ERR_INCOMPLETE_CHAR);
        if (*q == '\n') new_line(li, q + 1);
        q++;
    }
    li->s.scan = q + 2;
    int len = 0;
    val->str = convert(source_cs(li), literal_cs(li), body, (int)(q - body), &len);
    return SCONST;
}

// A name in backquotes or double quotes: kept as written, dots stored as 0x01.
int scan_quoted_ident(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    const char* q = p + 1;
    while (*q == ' ') q++;
    const char* end = body_end(li, q, '"', '`', '"');
    if (!end) fail_at(li, li->text_end, p, ERR_UNMATCHED_DQUOTE);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), (size_t)(end - q) + 1));
    size_t n = 0;
    for (;;) {
        unsigned char c = (unsigned char)*q;
        if (copy_mb(li, q, buf, n)) continue;
        if (c == '"' && q[1] == '"') {
            buf[n++] = '"';
            q += 2;
            continue;
        }
        if (c == '"' || c == '`') {
            q++;
            break;
        }
        if (c == '%') fail_at(li, q + 1, p, ERR_UNEXPECTED_TOKEN);
        if (stray_byte(li, q)) fail_at(li, q + 1, p, ERR_INCOMPLETE_CHAR);
        if (c == '\n') new_line(li, q + 1);
        buf[n++] = c == '.' ? '\x01' : (char)c;
        q++;
    }
    li->s.scan = q;
    while (n > 0 && buf[n - 1] == ' ') n--;
    if (n == 0) lex_fail(li, p, li->s.tok_start_pos, ERR_IDENT_EMPTY);
    if (n > NAME_LIMIT) lex_fail(li, p, li->s.tok_start_pos, ERR_IDENT_TOO_LONG);
    int len = 0;
    char* name = convert(source_cs(li), om_charset_utf8_general_ci, buf, (int)n, &len);
    mc_free(buf);
    if (len >= NAME_LIMIT) lex_fail(li, p, li->s.tok_start_pos, ERR_IDENT_TOO_LONG);
    val->str = name;
    return IDENT;
}

// "/*+ ... */": the text between the markers, in UTF-8.
int scan_hint(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    const char* body = p + 3;
    const char* q = body;
    for (;;) {
        if (*q == 0) fail_at(li, q, p, ERR_UNTERMINATED_COMMENT);
        if (*q == '*' && q[1] == '/') break;
        if (*q == '\n') new_line(li, q + 1);
        q++;
    }
    li->s.scan = q + 2;
    int len = 0;
    val->str = convert(source_cs(li), om_charset_utf8_general_ci, body, (int)(q - body), &len);
    return _HINT_TEXT;
}

inline int op_token(LexInfo* li, const char* p, int n, int token, const char* text, PSQL_YYSTYPE* val) {
    li->s.scan = p + n;
    val->str = text ? copy_text(text, strlen(text)) : nullptr;
    return token;
}

bool mysql_strings(const LexInfo* li) {
    DBC* dbc = session_of(li);
    return li->request && dbc && dbc->compat_mode == COMPAT_MYSQL;
}

int scan_token(LexInfo* li, const char* p, PSQL_YYSTYPE* val) {
    unsigned char c = (unsigned char)*p;
    if (c == 0) {
        li->s.scan = p;
        return 0;
    }
    if (mb_len(li, p)) return scan_word(li, p, val);
    if (is_alpha(c) || c == '_' || c == '$' || c == '#') {
        if (p[1] == '\'') {
            if (c == 'N' || c == 'M') return scan_string(li, p, p + 1, '\'', val);
            if (c == 'B' || c == 'X' || c == 'H' || c == 'x') return scan_hex(li, p, val);
            if (c == 'Q' || c == 'q') return scan_qstring(li, p, val);
        }
        return scan_word(li, p, val);
    }
    if (is_digit(c)) return scan_number(li, p, NUM_INT, val);
    switch (c) {
    case '.':
        if (p[1] == '.') return op_token(li, p, 2, TWO_DOT, "..", val);
        if (is_digit((unsigned char)p[1])) return scan_number(li, p, NUM_POINT, val);
        return op_token(li, p, 1, '.', nullptr, val);
    case '\'': return scan_string(li, p, p, '\'', val);
    case '"':
        if (mysql_strings(li)) return scan_string(li, p, p, '"', val);
        return scan_quoted_ident(li, p, val);
    case '`': return scan_quoted_ident(li, p, val);
    case '!':
        if (p[1] == '=') return op_token(li, p, 2, NE, "<>", val);
        return op_token(li, p, 1, '!', nullptr, val);
    case '<':
        if (p[1] == '=') return op_token(li, p, 2, LE, "<=", val);
        if (p[1] == '>') return op_token(li, p, 2, NE, "<>", val);
        return op_token(li, p, 1, '<', nullptr, val);
    case '>':
        if (p[1] == '=') return op_token(li, p, 2, GE, ">=", val);
        return op_token(li, p, 1, '>', nullptr, val);
    case '|':
        if (p[1] == '|') return op_token(li, p, 2, Op, "||", val);
        return op_token(li, p, 1, '|', nullptr, val);
    case ':':
        if (p[1] == ':') return op_token(li, p, 2, TYPECAST, "::", val);
        if (p[1] == '=') return op_token(li, p, 2, ASSIGN, ":=", val);
        return op_token(li, p, 1, ':', nullptr, val);
    case '(':
        if (p[1] == '+' && p[2] == ')') return op_token(li, p, 3, _O_JOIN, "(+)", val);
        return op_token(li, p, 1, '(', nullptr, val);
    case '/':
        if (p[1] == '*') return scan_hint(li, p, val);  // plain comments were skipped
        return op_token(li, p, 1, '/', nullptr, val);
    case '%':
    case '&':
    case ')':
    case '*':
    case ',':
    case ';':
    case '=':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '{':
    case '}':
    case '~':
    case '+':
    case '-': return op_token(li, p, 1, c, nullptr, val);
    default: break;
    }
    // A byte that begins no token: reported at the last token returned.
    li->s.scan = p + 1;
    int32_t last = li->s.prev_start_pos;
    li->err_span[0] = (int32_t)(p - li->text_start);
    li->err_span[1] = (int32_t)(p + 1 - li->text_start);
    li->err_span[2] = last;
    li->err_span[3] = last;
    if (li->thread) li->thread->parse_pos = last;
    om_raise(ERR_LVL_ERROR, ERR_INCOMPLETE_CHAR);
    throw_ex(ERR_LVL_ERROR, ERR_INCOMPLETE_CHAR);
}

void lex_ready(LexInfo* li) {
    if (li->text_end) return;
    // A LexInfo filled by hand: text start and scan position are given.
    li->text_end = li->text_start + strlen(li->text_start);
    if (!li->s.scan) li->s.scan = li->text_start;
    if (!li->s.token_start) li->s.token_start = li->s.scan;
    if (!li->s.line_start) li->s.line_start = li->text_start;
    if (!li->thread) li->thread = _curr_thd;
}

// ---- secrets
// A text that names a secret-bearing keyword may hold a secret anywhere the lexer has
// not reached yet: an error raised before the scan ends (a syntax error early in the
// text, a check in a grammar action) must not log a later password in clear.
void publish_secrets(LexInfo* li) {
    if (!li->request) return;
    const char* end = li->text_end ? li->text_end : li->text_start + strlen(li->text_start);
    const char* scan = li->s.scan ? li->s.scan : li->text_start;
    if (!li->may_hold_secrets || scan >= end || li->n_secrets >= SQL_SECRET_MAX) {
        set_sql_secrets(li->text_start, li->secrets, li->n_secrets);
        return;
    }
    SqlSpan spans[SQL_SECRET_MAX + 1];
    memcpy(spans, li->secrets, sizeof(SqlSpan) * (size_t)li->n_secrets);
    spans[li->n_secrets] = SqlSpan{(int)(scan - li->text_start), (int)(end - li->text_start)};
    set_sql_secrets(li->text_start, spans, li->n_secrets + 1);
}

// Whether [text, end) (end null: up to the first zero byte) names a secret-bearing keyword.
bool names_secret_keyword(const char* text, const char* end = nullptr) {
    static const char* const words[] = {"IDENTIFIED", "PASSWORD", "ENCRYPTOR"};
    for (const char* p = text; end ? p < end : *p != 0; p++) {
        // most characters start none of the words (every request passes here)
        const int c = *p & ~0x20;
        if (c != 'I' && c != 'P' && c != 'E') continue;
        for (const char* w : words) {
            size_t i = 0;
            while (w[i] && (!end || p + i < end) && (p[i] & ~0x20) == w[i]) i++;
            if (!w[i]) return true;
        }
    }
    return false;
}

void add_secret(LexInfo* li, int32_t start, int32_t end) {
    if (li->n_secrets < SQL_SECRET_MAX) li->secrets[li->n_secrets] = SqlSpan{start, end};
    li->n_secrets++;
    publish_secrets(li);
}

}  // namespace

void lex_init(LexInfo* info, const char* text, CharSet* charset, bool request) {
    memset(info, 0, sizeof(*info));
    info->thread = _curr_thd;
    info->request = request ? 1 : 0;
    info->charset = charset;
    info->text_start = text;
    info->text_end = text + strlen(text);
    info->s.token_start = text;
    info->s.scan = text;
    info->s.line_start = text;
    // A client request's text counts as looked at from here: recorders show it (masked
    // as secrets are found, and past the scan while it may still hold one) instead of
    // hiding it whole.
    info->may_hold_secrets = request && names_secret_keyword(text);
    publish_secrets(info);
}

int next_token(LexInfo* info, PSQL_YYSTYPE* value, PSQL_YYLTYPE* location) {
    lex_ready(info);
    LexScan& s = info->s;
    s.prev_start_pos = s.tok_start_pos;
    s.prev_end_pos = s.cur_pos;
    value->str = nullptr;
    const char* p = skip_blanks(info, s.scan);
    s.token_start = p;
    s.tok_start_pos = word_at(info, p);
    s.scan = p;
    int token = scan_token(info, p, value);
    s.cur_pos = word_at(info, s.scan);
    location->start_off = (int32_t)(p - info->text_start);
    location->start_pos = s.tok_start_pos;
    location->end_off = (int32_t)(s.scan - info->text_start);
    location->end_pos = s.cur_pos;
    if (info->may_hold_secrets) publish_secrets(info);  // the unscanned rest shrinks
    return token;
}

int base_yylex(PSQL_YYSTYPE* value, PSQL_YYLTYPE* location, LexInfo* info) {
    lex_ready(info);
    // A secret may follow: mark the rest of the text until the token is known, so that a
    // lexical error raised on it never logs it.
    uint8_t secret = info->secret_state;
    bool expect_secret = secret == LEX_SECRET_NEXT || secret == LEX_SECRET_PASSWORD;
    int provisional = -1;
    if (expect_secret) {
        provisional = info->n_secrets;
        add_secret(info, (int32_t)(info->s.scan - info->text_start), (int32_t)(info->text_end - info->text_start));
    }

    int token = next_token(info, value, location);
    switch (token) {
    case SELECT:
    case INSERT:
    case UPDATE:
    case _DELETE:
    case MERGE: info->dml_keyword = 1; break;
    case UNION: {
        LexScan save = info->s;
        PSQL_YYSTYPE v;
        PSQL_YYLTYPE l;
        if (next_token(info, &v, &l) == JOIN) {
            token = UNIONJOIN;
            location->end_off = l.end_off;
            location->end_pos = l.end_pos;
        } else {
            info->s = save;
        }
        break;
    }
    case _DOUBLE: {
        LexScan save = info->s;
        PSQL_YYSTYPE v;
        PSQL_YYLTYPE l;
        if (next_token(info, &v, &l) == PRECISION) {
            location->end_off = l.end_off;
            location->end_pos = l.end_pos;
        } else {
            info->s = save;
        }
        break;
    }
    case PARALLEL:
    case ACCOUNT: {
        LexScan save = info->s;
        PSQL_YYSTYPE v;  // scratch: the keyword's own text stays in *value
        PSQL_YYLTYPE l;
        int next = next_token(info, &v, &l);
        info->s = save;
        bool keep = token == PARALLEL ? next == ICONST : (next == UNLOCK || next == _LOCK);
        if (!keep) token = IDENT;
        break;
    }
    case REVERSE:
        if (info->last_token != _IN) token = IDENT;
        break;
    default: break;
    }
    info->last_token = token;

    if (provisional >= 0) {
        bool is_secret = secret == LEX_SECRET_NEXT
                             ? token != 0 && token != ';'
                             : token == SCONST || token == IDENT || token == ICONST || token == FCONST;
        if (provisional < SQL_SECRET_MAX) {
            if (is_secret) info->secrets[provisional] = SqlSpan{location->start_off, location->end_off};
            else info->n_secrets = provisional;
        }
        publish_secrets(info);
        if (is_secret) secret = LEX_SECRET_NONE;
    }
    // A literal is text that procedural code may run as a statement (EXECUTE IMMEDIATE,
    // dynamic SQL, a job's command): one that names a secret-bearing keyword is masked
    // whole, since its password or key is quoted once more and the scan above never sees
    // it as a token.
    if (token == SCONST && info->may_hold_secrets && !(provisional >= 0 && secret == LEX_SECRET_NONE) &&
        names_secret_keyword(info->text_start + location->start_off, info->text_start + location->end_off))
        add_secret(info, location->start_off, location->end_off);
    switch (token) {
    case IDENTIFIED: info->secret_state = LEX_SECRET_IDENTIFIED; break;
    case PASSWORD: info->secret_state = LEX_SECRET_PASSWORD; break;
    case ENCRYPTOR: info->secret_state = LEX_SECRET_ENCRYPTOR; break;
    case BY:
        info->secret_state =
            secret == LEX_SECRET_IDENTIFIED || secret == LEX_SECRET_ENCR_NAME ? LEX_SECRET_NEXT : LEX_SECRET_NONE;
        break;
    case SCONST: info->secret_state = secret == LEX_SECRET_ENCRYPTOR ? LEX_SECRET_ENCR_NAME : LEX_SECRET_NONE; break;
    case '=': info->secret_state = secret == LEX_SECRET_PASSWORD ? LEX_SECRET_PASSWORD : LEX_SECRET_NONE; break;
    default: info->secret_state = LEX_SECRET_NONE; break;
    }
    return token;
}
