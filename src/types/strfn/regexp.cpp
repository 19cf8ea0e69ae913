// regexp.cpp: REGEXP_LIKE, REGEXP_COUNT, REGEXP_INSTR, REGEXP_SUBSTR and REGEXP_REPLACE
// over PCRE2. Multi-byte databases match in UTF-8 (texts converted, UTF mode on); every
// match runs under a match limit and a depth limit, and hitting one raises 1075 with
// PCRE2's code and message, so no pattern can hang a worker. Design: src/types/README.md.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <stdio.h>
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "registry_routines.h"
#include "types/charset.h"
#include "types/strfn/strfn.h"
#include "types/value.h"

namespace {

// Bounds of one match call: enough for every legitimate pattern over the longest text
// a cell holds, small enough that a catastrophic backtracker stops within a second.
constexpr uint32_t RX_MATCH_LIMIT = 10000000;
constexpr uint32_t RX_DEPTH_LIMIT = 100000;
constexpr int RX_PAIRS = 30;  // the whole match and up to 29 groups

constexpr uint32_t OPT_CASELESS = PCRE2_CASELESS;
constexpr uint32_t OPT_MULTILINE = PCRE2_MULTILINE;
constexpr uint32_t OPT_DOTALL = PCRE2_DOTALL;
constexpr uint32_t OPT_EXTENDED = PCRE2_EXTENDED;

const char* tptr(const OMVar* v) { return static_cast<const char*>(var_data(v)); }
int tlen(const OMVar* v) { return static_cast<int>(var_len(v)); }

int32_t int_arg(const OMVar* v) { return v->val.i4; }

void int_result(OMVar* r, int32_t x) {
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = x;
}

// Temporary bytes of one call, in the current context, freed when the call ends (also
// when it raises).
struct TmpBytes {
    char* p = nullptr;
    ~TmpBytes() {
        if (p) mc_free(p);
    }
};

// The texts of one call in the encoding PCRE2 sees, and the way back.
struct RxCall {
    CharSet* cs;
    bool utf;      // UTF-8 mode: the database's set has characters of 2 bytes or more
    bool convert;  // texts are converted (the set is not UTF-8 itself)
    TmpBytes tmp[4];
    int ntmp = 0;

    RxCall() {
        cs = strfn_cur_cs();
        utf = cs->mbmaxlen >= 2;
        convert = utf && !charset_same_ops(cs, om_charset_utf8_general_ci);
    }

    // The cell's text as matched: a view, or its UTF-8 conversion (NUL-terminated).
    const char* text(const OMVar* v, int* len) {
        int n = tlen(v);
        if (!convert) {
            *len = n;
            return tptr(v);
        }
        if (n == 0) {
            *len = 0;
            return "";
        }
        require_decodable(tptr(v), n);
        char* out = strconv(curr_mem(), cs, om_charset_utf8_general_ci, tptr(v), n, len);
        tmp[ntmp++].p = out;
        return out;
    }

    // Conversion skips bytes that do not decode, so matching the converted text would
    // answer for another text: such bytes raise 1075 (their offset, the set's name).
    void require_decodable(const char* p, int n) const {
        for (int i = 0; i < n;) {
            uint64_t wc;
            int l = cs->cset->mb_wc(cs, &wc, p + i, p + n);
            if (l <= 0) {
                char msg[96];
                snprintf(msg, sizeof msg, "invalid %s byte sequence", cs->csname);
                om_raise(ERR_LVL_ERROR, ERR_REGEX, i, msg);
            }
            i += l;
        }
    }

    // The pattern as a NUL-terminated copy: it ends at its first NUL byte.
    const char* pattern(const OMVar* v) {
        int n;
        const char* p = text(v, &n);
        char* z = static_cast<char*>(mc_alloc(curr_mem(), (size_t)n + 1));
        memcpy(z, p, (size_t)n);
        z[n] = 0;
        tmp[ntmp++].p = z;
        return z;
    }

    // Byte offset of character position pos (1-based) in the matched text; past the end
    // when the text has fewer characters (UTF-8 charpos gives its length + 2).
    size_t start_offset(const char* t, int len, int64_t pos) const {
        if (!utf) return (size_t)(pos - 1);
        CharSet* u8 = om_charset_utf8_general_ci;
        if (pos - 1 > INT32_MAX) return (size_t)len + 2;
        return (size_t)u8->cset->charpos(u8, t, t + len, (int)(pos - 1));
    }

    // Writes matched bytes as a text result, converted back in UTF-8 mode.
    void result(OMVar* r, const char* p, size_t n) const {
        if (convert) strconv(om_charset_utf8_general_ci, cs, p, (int)n, r);
        else var_set_bytes(r, p, (uint32_t)n);
    }
};

// Compile options from the match-parameter letters, applied left to right from none; an
// empty or NULL parameter gives the case default.
uint32_t parse_option(const OMVar* v) {
    if (var_is_null(v) || tlen(v) == 0) return g_cata_case_sensitive ? 0 : OPT_CASELESS;
    uint32_t o = 0;
    const char* p = tptr(v);
    for (int i = 0; i < tlen(v); i++) {
        switch (p[i]) {
        case 'c': o &= ~OPT_CASELESS; break;
        case 'i': o |= OPT_CASELESS; break;
        case 'm': o |= OPT_MULTILINE; break;
        case 'n': o |= OPT_DOTALL; break;
        case 'x': o |= OPT_EXTENDED; break;
        default: om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        }
    }
    return o;
}

// 1075 with PCRE2's text of an error code; `at` is the pattern offset of a compile error
// and the error code itself for a failed match.
void raise_pcre(int code, int at) {
    PCRE2_UCHAR msg[256];
    if (pcre2_get_error_message(code, msg, sizeof msg) < 0) strcpy((char*)msg, "unknown error");
    om_raise(ERR_LVL_ERROR, ERR_REGEX, at, (const char*)msg);
}

// One compiled pattern with its match data and limits; freed when the call ends.
struct Regex {
    pcre2_code* code = nullptr;
    pcre2_match_data* md = nullptr;
    pcre2_match_context* mctx = nullptr;
    const char* subject = nullptr;
    size_t len = 0;
    bool utf = false;      // UTF mode: the library checks that the subject is valid UTF-8
    bool checked = false;  // the whole subject has passed that check

    Regex(const char* pattern, uint32_t options, const char* text, size_t text_len)
        : subject(text), len(text_len), utf((options & PCRE2_UTF) != 0) {
        int err;
        PCRE2_SIZE off;
        code = pcre2_compile((PCRE2_SPTR)pattern, PCRE2_ZERO_TERMINATED, options, &err, &off, nullptr);
        if (!code) raise_pcre(err, (int)off);
        md = pcre2_match_data_create(RX_PAIRS, nullptr);
        mctx = pcre2_match_context_create(nullptr);
        if (!md || !mctx) om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
        pcre2_set_match_limit(mctx, RX_MATCH_LIMIT);
        pcre2_set_depth_limit(mctx, RX_DEPTH_LIMIT);
    }
    ~Regex() {
        pcre2_match_context_free(mctx);
        pcre2_match_data_free(md);
        pcre2_code_free(code);
    }
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // > 0 pairs set; 0 a match whose groups did not fit; < 0 no match. Every other answer
    // of the library (a limit, memory, a subject that is not valid UTF-8 in UTF mode)
    // raises 1075, so a failure is never reported as "no match".
    int match(size_t start) {
        int rc = pcre2_match(code, (PCRE2_SPTR)subject, len, start, checked ? PCRE2_NO_UTF_CHECK : 0, md, mctx);
        if (rc < 0 && rc != PCRE2_ERROR_NOMATCH)
            raise_pcre(rc, rc);  // (code:message), as a compile
                                 // error gives (offset:message)
        // the library checked the subject from this start on; later starts are further on,
        // so the check need not be repeated on every match of a COUNT or REPLACE
        if (start == 0 && utf) checked = true;
        return rc;
    }
    size_t beg(int g = 0) const { return pcre2_get_ovector_pointer(md)[2 * g]; }
    size_t end(int g = 0) const { return pcre2_get_ovector_pointer(md)[2 * g + 1]; }

    // Where the next search starts after the match [s, e): e, or one UTF-8 character
    // further when the match was empty.
    size_t next(size_t s, size_t e) const {
        if (s != e) return e;
        CharSet* u8 = om_charset_utf8_general_ci;
        if (e >= len) return len + 1;
        return e + (size_t)u8->cset->charpos(u8, subject + e, subject + len, 1);
    }
};

// A text built by appending, in the current context.
struct Appender {
    char* buf = nullptr;
    size_t len = 0, cap = 0;
    ~Appender() {
        if (buf) mc_free(buf);
    }
    void add(const char* p, size_t n) {
        if (n == 0) return;
        if (len + n > cap) {
            size_t want = cap ? 2 * (len + n) : len + n + 20;
            if (want > VAR_LEN_MASK) want = len + n;
            if (want > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
            buf = static_cast<char*>(buf ? mc_realloc(curr_mem(), buf, want) : mc_alloc(curr_mem(), want));
            cap = want;
        }
        memcpy(buf + len, p, n);
        len += n;
    }
};

// The replacement of one match: "\1".."\9" the groups, "\\" one backslash, any other
// backslash stays with the character after it.
void expand(Appender& out, const Regex& rx, int pairs, const char* rep, size_t rep_len) {
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(rx.md);
    size_t i = 0;
    while (i < rep_len) {
        size_t j = i;
        while (j < rep_len && rep[j] != '\\') j++;
        out.add(rep + i, j - i);
        if (j >= rep_len) break;
        if (j + 1 >= rep_len) {  // a backslash at the very end stays
            out.add("\\", 1);
            break;
        }
        char c = rep[j + 1];
        if (c >= '1' && c <= '9') {
            int g = c - '0';
            if (g < pairs && ov[2 * g] != PCRE2_UNSET) out.add(rx.subject + ov[2 * g], ov[2 * g + 1] - ov[2 * g]);
            i = j + 2;
        } else if (c == '\\') {
            out.add("\\", 1);
            i = j + 2;
        } else {
            out.add("\\", 1);
            i = j + 1;
        }
    }
}

// The longest form of each family, called by the shorter ones with a full argument array.
void like(OMVar* args, OMVar* result, bool with_option) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(result);
        return;
    }
    uint32_t opt = with_option ? parse_option(&args[2]) : 0;
    RxCall call;
    int n;
    const char* t = call.text(&args[0], &n);
    Regex rx(call.pattern(&args[1]), opt | (call.utf ? PCRE2_UTF : 0), t, (size_t)n);
    var_set_bool(result, rx.match(0) >= 0 ? 1 : 0);
}

// Position and occurrence of INSTR and SUBSTR: NULL or below 1 counts as 1.
int64_t pos_arg(const OMVar* v) { return var_is_null(v) || int_arg(v) < 1 ? 1 : int_arg(v); }

// Finds the occurrence-th match from the position; false when there is none (or, with
// stop_on_empty, when a match before it or it is empty).
bool find_nth(Regex& rx, RxCall& call, OMVar* args, bool stop_on_empty) {
    int64_t occurrence = pos_arg(&args[3]);
    size_t start = call.start_offset(rx.subject, (int)rx.len, pos_arg(&args[2]));
    for (int64_t i = 1;; i++) {
        if (start > rx.len) return false;
        if (rx.match(start) <= 0) return false;
        if (stop_on_empty && rx.beg() == rx.end()) return false;
        if (i == occurrence) return true;
        start = rx.next(rx.beg(), rx.end());
    }
}

void instr5(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(result);
        return;
    }
    uint32_t opt = parse_option(&args[4]);
    RxCall call;
    int n;
    const char* t = call.text(&args[0], &n);
    Regex rx(call.pattern(&args[1]), opt | (call.utf ? PCRE2_UTF : 0), t, (size_t)n);
    if (!find_nth(rx, call, args, false)) {
        int_result(result, 0);
        return;
    }
    CharSet* u8 = om_charset_utf8_general_ci;
    size_t s = rx.beg();
    int pos = call.utf ? u8->cset->numchars(u8, t, t + s) + 1 : (int)s + 1;
    int_result(result, pos);
}

void substr5(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_null(result);
        return;
    }
    uint32_t opt = parse_option(&args[4]);
    RxCall call;
    int n;
    const char* t = call.text(&args[0], &n);
    Regex rx(call.pattern(&args[1]), opt | (call.utf ? PCRE2_UTF : 0), t, (size_t)n);
    if (!find_nth(rx, call, args, true)) {
        var_set_null(result);
        return;
    }
    call.result(result, t + rx.beg(), rx.end() - rx.beg());
}

void count4(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0]) || tlen(&args[0]) == 0 || var_is_null(&args[1]) || tlen(&args[1]) == 0 ||
        var_is_null(&args[2])) {
        var_set_null(result);
        return;
    }
    if (int_arg(&args[2]) < 1) om_raise(ERR_LVL_ERROR, ERR_BAD_FUNC_ARG, 3);
    uint32_t opt = parse_option(&args[3]);
    RxCall call;
    int n;
    const char* t = call.text(&args[0], &n);
    Regex rx(call.pattern(&args[1]), opt | (call.utf ? PCRE2_UTF : 0), t, (size_t)n);
    size_t start = call.start_offset(t, n, int_arg(&args[2]));
    int32_t count = 0;
    while (start <= rx.len && rx.match(start) >= 0) {
        count++;
        start = rx.next(rx.beg(), rx.end());
    }
    int_result(result, count);
}

void replace6(OMVar* args, OMVar* result) {
    // the position and occurrence are checked before anything else
    if (var_is_null(&args[3]) || var_is_null(&args[4]) || int_arg(&args[3]) < 1 || int_arg(&args[4]) < 0)
        om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    if (var_is_null(&args[0]) || tlen(&args[0]) == 0 || var_is_null(&args[1]) || var_is_null(&args[2])) {
        var_set_null(result);
        return;
    }
    uint32_t opt = var_is_null(&args[5]) ? OPT_DOTALL : parse_option(&args[5]);
    RxCall call;
    int n, rep_len;
    const char* t = call.text(&args[0], &n);
    const char* rep = call.text(&args[2], &rep_len);
    bool has_backslash = memchr(rep, '\\', (size_t)rep_len) != nullptr;
    Regex rx(call.pattern(&args[1]), opt | (call.utf ? PCRE2_UTF : 0), t, (size_t)n);
    int32_t occurrence = int_arg(&args[4]);
    size_t start = call.start_offset(t, n, int_arg(&args[3]));
    size_t copied = 0;
    Appender out;
    for (int32_t i = 0; start <= rx.len;) {
        int pairs = rx.match(start);
        if (pairs < 1) break;
        i++;
        size_t s = rx.beg(), e = rx.end();
        if (occurrence == 0 || i == occurrence) {
            out.add(t + copied, s - copied);
            if (has_backslash) expand(out, rx, pairs, rep, (size_t)rep_len);
            else out.add(rep, (size_t)rep_len);
            copied = e;
        }
        start = rx.next(s, e);
    }
    out.add(t + copied, (size_t)n - copied);
    call.result(result, out.buf ? out.buf : "", out.len);
}

// Copies the caller's cells into a full argument array; copies never own composites.
struct FullArgs {
    OMVar a[6];
    FullArgs(const OMVar* args, int given) {
        memset(a, 0, sizeof a);
        for (int i = 0; i < given; i++) {
            a[i] = args[i];
            a[i].buf_word &= ~VAR_OWNS_OBJ;
            a[i].own_buf = nullptr;
            a[i].buf_word &= ~VAR_CAP_MASK;
        }
    }
    void set_int(int i, int32_t v) { int_result(&a[i], v); }
};

}  // namespace

void regexp_like2(OMVar* args, OMVar* result) { like(args, result, false); }
void regexp_like3(OMVar* args, OMVar* result) { like(args, result, true); }

void regexp_count2(OMVar* args, OMVar* result) {
    FullArgs f(args, 2);
    f.set_int(2, 1);
    count4(f.a, result);
}
void regexp_count3(OMVar* args, OMVar* result) {
    FullArgs f(args, 3);
    count4(f.a, result);
}
void regexp_count4(OMVar* args, OMVar* result) { count4(args, result); }

void regexp_instr2(OMVar* args, OMVar* result) {
    FullArgs f(args, 2);
    f.set_int(2, 1);
    f.set_int(3, 1);
    instr5(f.a, result);
}
void regexp_instr3(OMVar* args, OMVar* result) {
    FullArgs f(args, 3);
    f.set_int(3, 1);
    instr5(f.a, result);
}
void regexp_instr4(OMVar* args, OMVar* result) {
    FullArgs f(args, 4);
    instr5(f.a, result);
}
void regexp_instr5(OMVar* args, OMVar* result) { instr5(args, result); }

void regexp_substr2(OMVar* args, OMVar* result) {
    FullArgs f(args, 2);
    f.set_int(2, 1);
    f.set_int(3, 1);
    substr5(f.a, result);
}
void regexp_substr3(OMVar* args, OMVar* result) {
    FullArgs f(args, 3);
    f.set_int(3, 1);
    substr5(f.a, result);
}
void regexp_substr4(OMVar* args, OMVar* result) {
    FullArgs f(args, 4);
    substr5(f.a, result);
}
void regexp_substr5(OMVar* args, OMVar* result) { substr5(args, result); }

void regexp_replace2(OMVar* args, OMVar* result) {
    FullArgs f(args, 2);
    var_set_bytes(&f.a[2], "", 0);
    f.set_int(3, 1);
    f.set_int(4, 0);
    replace6(f.a, result);
}
void regexp_replace3(OMVar* args, OMVar* result) {
    FullArgs f(args, 3);
    f.set_int(3, 1);
    f.set_int(4, 0);
    replace6(f.a, result);
}
void regexp_replace4(OMVar* args, OMVar* result) {
    FullArgs f(args, 4);
    f.set_int(4, 0);
    replace6(f.a, result);
}
void regexp_replace5(OMVar* args, OMVar* result) {
    FullArgs f(args, 5);
    replace6(f.a, result);
}
void regexp_replace6(OMVar* args, OMVar* result) { replace6(args, result); }
