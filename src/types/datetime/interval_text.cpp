// interval_text.cpp: the text forms of the thirteen interval types: the parsers and
// printers, the converters to and from CHAR, TO_CHAR/STROF/TO_NCHAR, the wire writers and
// the type factories. Design: types/datetime/README.md "Intervals".
#include <stdio.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/datetime/interval_int.h"

using namespace sv_iv;

namespace sv_iv {

const KindInfo kind_info[K_COUNT] = {
    {false, 9, 9, 1},                    // YEAR: years
    {false, 8, 9, IV_MONTHS_PER_YEAR},   // YEAR TO MONTH: months, years lead
    {false, 9, 9, 1},                    // MONTH
    {false, 9, 9, 1},                    // DAY
    {false, 7, 7, IV_HOURS_PER_DAY},     // DAY TO HOUR
    {false, 9, 9, 1},                    // HOUR
    {false, 6, 6, IV_MINUTES_PER_DAY},   // DAY TO MINUTE
    {false, 7, 7, IV_MINUTES_PER_HOUR},  // HOUR TO MINUTE
    {false, 9, 9, 1},                    // MINUTE
    {true, 6, 6, IV_US_PER_DAY},         // DAY TO SECOND
    {true, 7, 7, IV_US_PER_HOUR},        // HOUR TO SECOND
    {true, 7, 7, IV_US_PER_MIN},         // MINUTE TO SECOND
    {true, 9, 9, IV_US_PER_SEC},         // SECOND
};

}  // namespace sv_iv

namespace {

// A text with its end: a NUL inside the text is an ordinary character, so a CHAR value
// is parsed whole without a terminated copy.
struct Cur {
    const char* p;
    const char* end;
    int peek() const { return p < end ? static_cast<unsigned char>(*p) : -1; }
    bool digit() const { return p < end && *p >= '0' && *p <= '9'; }
    void skip_spaces() {
        while (p < end && *p == ' ') p++;
    }
    // 0, 1 or 2 digits (none gives 0).
    int two_digits() {
        int n = 0;
        for (int i = 0; i < 2 && digit(); i++) n = n * 10 + (*p++ - '0');
        return n;
    }
};

// Sign and the leading field of at most l digits; a digit after the l-th raises 380 when
// too_many_is_380, else it is left for the end check. The value is kept below 2^100, so
// any declared precision reads without overflow and the count check raises 73.
struct Lead {
    bool neg = false;
    __int128 value = 0;
};
Lead read_lead(Cur& c, int l, bool too_many_is_380) {
    Lead r;
    c.skip_spaces();
    if (c.peek() == '-') {
        r.neg = true;
        c.p++;
    } else if (c.peek() == '+') {
        c.p++;
    }
    c.skip_spaces();
    constexpr __int128 cap = static_cast<__int128>(1) << 100;
    for (int n = 0; c.digit(); n++) {
        if (n == l) {
            if (too_many_is_380) iv_raise(ERR_VALUE_OUT_OF_RANGE);
            break;
        }
        r.value = r.value * 10 + (*c.p++ - '0');
        if (r.value > cap) iv_raise(ERR_DATA_LEN);
    }
    return r;
}

int32_t parse_ym(Kind k, const char* s, size_t n, int32_t word) {
    Cur c{s, s + n};
    Lead lead = read_lead(c, lead_prec(word, kind_info[k].parse_default), false);
    int months = 0;
    if (k == K_YM && c.peek() == '-') {
        c.p++;
        months = c.two_digits();
    }
    c.skip_spaces();
    if (c.p < c.end) iv_raise(c.digit() ? ERR_VALUE_OUT_OF_RANGE : ERR_BAD_INTERVAL_CONST);
    if (months > 11) iv_raise(ERR_BAD_INTERVAL_CONST);
    __int128 count = lead.value * kind_info[k].lead_unit + months;
    return fit4(lead.neg ? -count : count);
}

enum Field { F_DAY, F_HOUR, F_MIN, F_SEC };
constexpr int64_t field_us[4] = {IV_US_PER_DAY, IV_US_PER_HOUR, IV_US_PER_MIN, IV_US_PER_SEC};

// The text grammar of one day-time kind.
struct DtGrammar {
    Field lead;
    Field last;       // the smallest field of the text
    char sep;         // after the leading field: 'h' one ':' or one blank, 'b' ':' or blanks,
                      // ':' a colon only, 0 none
    int digit_left;   // error of a digit left over at the end check
    int64_t unit_us;  // microseconds of one stored unit
};
const DtGrammar& grammar(Kind k) {
    static const DtGrammar g[] = {
        {F_DAY, F_DAY, 0, ERR_VALUE_OUT_OF_RANGE, IV_US_PER_DAY},      // DAY
        {F_DAY, F_HOUR, 'h', ERR_BAD_INTERVAL_CONST, IV_US_PER_HOUR},  // DAY TO HOUR
        {F_HOUR, F_HOUR, 0, ERR_VALUE_OUT_OF_RANGE, IV_US_PER_HOUR},   // HOUR
        {F_DAY, F_MIN, 'b', ERR_BAD_INTERVAL_CONST, IV_US_PER_MIN},    // DAY TO MINUTE
        {F_HOUR, F_MIN, ':', ERR_VALUE_OUT_OF_RANGE, IV_US_PER_MIN},   // HOUR TO MINUTE
        {F_MIN, F_MIN, 0, ERR_VALUE_OUT_OF_RANGE, IV_US_PER_MIN},      // MINUTE
        {F_DAY, F_SEC, 'b', ERR_BAD_INTERVAL_CONST, 1},                // DAY TO SECOND
        {F_HOUR, F_SEC, ':', ERR_VALUE_OUT_OF_RANGE, 1},               // HOUR TO SECOND
        {F_MIN, F_SEC, ':', ERR_VALUE_OUT_OF_RANGE, 1},                // MINUTE TO SECOND
        {F_SEC, F_SEC, 0, ERR_VALUE_OUT_OF_RANGE, 1},                  // SECOND
    };
    return g[k - K_D];
}

// Reads a fraction: the first s digits are kept, the rest skipped (cut, never rounded).
int64_t read_fraction(Cur& c, int s) {
    int64_t f = 0;
    int k = 0;
    for (; c.digit(); c.p++)
        if (k < s) {
            f = f * 10 + (*c.p - '0');
            k++;
        }
    for (; k < 6; k++) f *= 10;
    return f;
}

__int128 parse_dt(Kind k, const char* s, size_t n, int32_t word) {
    const DtGrammar& g = grammar(k);
    Cur c{s, s + n};
    Lead lead = read_lead(c, lead_prec(word, kind_info[k].parse_default), true);
    int sub[4] = {0, 0, 0, 0};
    int64_t us = 0;
    int frac = frac_prec(word);
    bool more = false;
    if (g.lead != g.last) {
        int ch = c.peek();
        if (ch == ':') {
            c.p++;
            more = true;
        } else if (ch == ' ' && g.sep == 'h') {
            c.p++;
            more = true;
        } else if (ch == ' ' && g.sep == 'b') {
            c.skip_spaces();
            more = true;
        }
    } else if (g.lead == F_SEC && c.peek() == '.') {
        c.p++;
        us = read_fraction(c, frac);
    }
    for (int f = g.lead + 1; more && f <= g.last; f++) {
        sub[f] = c.two_digits();
        if (f < g.last) {
            more = c.peek() == ':';
            if (more) c.p++;
        } else if (f == F_SEC && c.peek() == '.') {
            c.p++;
            us = read_fraction(c, frac);
        }
    }
    c.skip_spaces();
    if (c.p < c.end) iv_raise(c.digit() ? g.digit_left : ERR_BAD_INTERVAL_CONST);
    if ((g.lead == F_DAY && sub[F_HOUR] > 23) || sub[F_MIN] > 59 || sub[F_SEC] > 59) iv_raise(ERR_BAD_INTERVAL_CONST);
    __int128 total = lead.value * field_us[g.lead] + us;
    for (int f = g.lead + 1; f <= g.last; f++) total += static_cast<__int128>(sub[f]) * field_us[f];
    total /= g.unit_us;
    return lead.neg ? -total : total;
}

int32_t parse4(Kind k, const char* s, size_t n, int32_t word) {
    return k <= K_MON ? parse_ym(k, s, n, word) : fit4(parse_dt(k, s, n, word));
}
int64_t parse8(Kind k, const char* s, size_t n, int32_t word) { return fit8(parse_dt(k, s, n, word)); }

// ---- printers: fields of the magnitude, the sign in front
unsigned long long mag(int64_t c) {
    return c < 0 ? 0ull - static_cast<unsigned long long>(c) : static_cast<unsigned long long>(c);
}
const char* sign(int64_t c) { return c < 0 ? "-" : ""; }
// Drops trailing fraction zeros, and the point when nothing is left after it.
void strip_fraction(char* out) {
    size_t n = strlen(out);
    while (n && out[n - 1] == '0') n--;
    if (n && out[n - 1] == '.') n--;
    out[n] = 0;
}

}  // namespace

// ---------------------------------------------------------------- parsers
int32_t str2tly(const char* t, int32_t w) { return parse4(K_Y, t, strlen(t), w); }
int32_t str2tlym(const char* t, int32_t w) { return parse4(K_YM, t, strlen(t), w); }
int32_t str2tlmon(const char* t, int32_t w) { return parse4(K_MON, t, strlen(t), w); }
int32_t str2tld(const char* t, int32_t w) { return parse4(K_D, t, strlen(t), w); }
int32_t str2tldh(const char* t, int32_t w) { return parse4(K_DH, t, strlen(t), w); }
int32_t str2tlh(const char* t, int32_t w) { return parse4(K_H, t, strlen(t), w); }
int32_t str2tldm(const char* t, int32_t w) { return parse4(K_DM, t, strlen(t), w); }
int32_t str2tlhm(const char* t, int32_t w) { return parse4(K_HM, t, strlen(t), w); }
int32_t str2tlmi(const char* t, int32_t w) { return parse4(K_MI, t, strlen(t), w); }
int64_t str2tlds(const char* t, int32_t w) { return parse8(K_DS, t, strlen(t), w); }
int64_t str2tlhs(const char* t, int32_t w) { return parse8(K_HS, t, strlen(t), w); }
int64_t str2tlms(const char* t, int32_t w) { return parse8(K_MS, t, strlen(t), w); }
int64_t str2tls(const char* t, int32_t w) { return parse8(K_S, t, strlen(t), w); }

// ---------------------------------------------------------------- printers
void iv_int2str(int32_t c, char* out) { snprintf(out, IV_TEXT_BUF, "%s%llu", sign(c), mag(c)); }
void tlym2str(int32_t c, char* out) { snprintf(out, IV_TEXT_BUF, "%s%llu-%02llu", sign(c), mag(c) / 12, mag(c) % 12); }
void tldh2str(int32_t c, char* out) { snprintf(out, IV_TEXT_BUF, "%s%llu %02llu", sign(c), mag(c) / 24, mag(c) % 24); }
void tldm2str(int32_t c, char* out) {
    unsigned long long m = mag(c), d = m / 1440;
    snprintf(out, IV_TEXT_BUF, "%s%llu %02llu:%02llu", sign(c), d, m / 60 - d * 24, m % 60);
}
void tlhm2str(int32_t c, char* out) {
    snprintf(out, IV_TEXT_BUF, "%s%02llu:%02llu", sign(c), mag(c) / 60, mag(c) % 60);
}
void tlds2str(int64_t c, char* out) {
    unsigned long long m = mag(c), s = m / 1000000, mi = s / 60, h = mi / 60;
    snprintf(out, IV_TEXT_BUF, "%s%llu %02llu:%02llu:%02llu.%06llu", sign(c), h / 24, h % 24, mi % 60, s % 60,
             m % 1000000);
    strip_fraction(out);
}
void tlhs2str(int64_t c, char* out) {
    unsigned long long m = mag(c), s = m / 1000000, mi = s / 60;
    snprintf(out, IV_TEXT_BUF, "%s%02llu:%02llu:%02llu.%06llu", sign(c), mi / 60, mi % 60, s % 60, m % 1000000);
    strip_fraction(out);
}
void tlms2str(int64_t c, char* out) {
    unsigned long long m = mag(c), s = m / 1000000;
    snprintf(out, IV_TEXT_BUF, "%s%02llu:%02llu.%06llu", sign(c), s / 60, s % 60, m % 1000000);
    strip_fraction(out);
}
void tls2str(int64_t c, char* out) {
    unsigned long long m = mag(c);
    if (m % 1000000 == 0) {
        snprintf(out, IV_TEXT_BUF, "%s%llu", sign(c), m / 1000000);
        return;
    }
    snprintf(out, IV_TEXT_BUF, "%s%llu.%06llu", sign(c), m / 1000000, m % 1000000);
    strip_fraction(out);
}

int interval2str(int type_id, int64_t c, char* out) {
    if (!is_interval_type(type_id)) return -1;
    switch (static_cast<Kind>(type_id - 15)) {
    case K_YM: tlym2str(static_cast<int32_t>(c), out); break;
    case K_DH: tldh2str(static_cast<int32_t>(c), out); break;
    case K_DM: tldm2str(static_cast<int32_t>(c), out); break;
    case K_HM: tlhm2str(static_cast<int32_t>(c), out); break;
    case K_DS: tlds2str(c, out); break;
    case K_HS: tlhs2str(c, out); break;
    case K_MS: tlms2str(c, out); break;
    case K_S: tls2str(c, out); break;
    default: iv_int2str(static_cast<int32_t>(c), out); break;
    }
    return static_cast<int>(strlen(out));
}

// ---------------------------------------------------------------- CHAR, TO_CHAR, wire
namespace {

int text_of(Kind k, const OMVar* v, char* out) { return interval2str(15 + k, count_of(k, v), out); }

void to_text(Kind k, OMVar* from, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char buf[IV_TEXT_BUF];
    int n = text_of(k, from, buf);
    var_set_bytes(to, buf, static_cast<uint32_t>(n));
}

// An empty CHAR is NULL for every type; a text of blanks is the zero interval.
void from_text(Kind k, OMVar* from, int32_t word, OMVar* to) {
    size_t n = var_is_null(from) ? 0 : var_len(from);
    if (n == 0) {
        var_set_null(to);
        return;
    }
    const char* s = static_cast<const char*>(var_data(from));
    if (kind_info[k].wide) set8(to, parse8(k, s, n, word));
    else set4(to, parse4(k, s, n, word));
}

void output(Kind k, OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    if (c->result_as_char) {
        char buf[IV_TEXT_BUF];
        int n = text_of(k, v, buf);
        dbc_send_lv(c, buf, static_cast<uint32_t>(n));
        return;
    }
    uint8_t b[8];
    if (kind_info[k].wide) {
        put_u64be(b, static_cast<uint64_t>(get8(v)));
        dbc_send_lv(c, b, 8);
    } else {
        put_u32be(b, static_cast<uint32_t>(get4(v)));
        dbc_send_lv(c, b, 4);
    }
}

}  // namespace

#define IV_TEXT_ROUTINES(P, K, NAME)                                                                           \
    void str_to_##P(OMVar* from, int32_t w, OMVar* to) { from_text(K, from, w, to); }                          \
    void P##_to_str(OMVar* from, int32_t, OMVar* to) { to_text(K, from, to); }                                 \
    void P##_output(OMVar* v, DBC* c) { output(K, v, c); }                                                     \
    TType* make_type_##P() {                                                                                   \
        return kind_info[K].wide ? new_sys_type(static_cast<TypeID>(15 + K), NAME, 8, 0, long_cmp, P##_output) \
                                 : new_sys_type(static_cast<TypeID>(15 + K), NAME, 4, 0, int_cmp, P##_output); \
    }

IV_TEXT_ROUTINES(tly, K_Y, "INTERVAL YEAR")
IV_TEXT_ROUTINES(tlym, K_YM, "INTERVAL YEAR TO MONTH")
IV_TEXT_ROUTINES(tlmon, K_MON, "INTERVAL MONTH")
IV_TEXT_ROUTINES(tld, K_D, "INTERVAL DAY")
IV_TEXT_ROUTINES(tldh, K_DH, "INTERVAL DAY TO HOUR")
IV_TEXT_ROUTINES(tlh, K_H, "INTERVAL HOUR")
IV_TEXT_ROUTINES(tldm, K_DM, "INTERVAL DAY TO MINUTE")
IV_TEXT_ROUTINES(tlhm, K_HM, "INTERVAL HOUR TO MINUTE")
IV_TEXT_ROUTINES(tlmi, K_MI, "INTERVAL MINUTE")
IV_TEXT_ROUTINES(tlds, K_DS, "INTERVAL DAY TO SECOND")
IV_TEXT_ROUTINES(tlhs, K_HS, "INTERVAL HOUR TO SECOND")
IV_TEXT_ROUTINES(tlms, K_MS, "INTERVAL MINUTE TO SECOND")
IV_TEXT_ROUTINES(tls, K_S, "INTERVAL SECOND")

// TO_CHAR, STROF and TO_NCHAR (MONTH's carries the name its registry entry has).
void tly_to_char(OMVar* a, OMVar* r) { to_text(K_Y, a, r); }
void tlym_to_char(OMVar* a, OMVar* r) { to_text(K_YM, a, r); }
void tlmonum_to_char(OMVar* a, OMVar* r) { to_text(K_MON, a, r); }
void tld_to_char(OMVar* a, OMVar* r) { to_text(K_D, a, r); }
void tldh_to_char(OMVar* a, OMVar* r) { to_text(K_DH, a, r); }
void tlh_to_char(OMVar* a, OMVar* r) { to_text(K_H, a, r); }
void tldm_to_char(OMVar* a, OMVar* r) { to_text(K_DM, a, r); }
void tlhm_to_char(OMVar* a, OMVar* r) { to_text(K_HM, a, r); }
void tlmi_to_char(OMVar* a, OMVar* r) { to_text(K_MI, a, r); }
void tlds_to_char(OMVar* a, OMVar* r) { to_text(K_DS, a, r); }
void tlhs_to_char(OMVar* a, OMVar* r) { to_text(K_HS, a, r); }
void tlms_to_char(OMVar* a, OMVar* r) { to_text(K_MS, a, r); }
void tls_to_char(OMVar* a, OMVar* r) { to_text(K_S, a, r); }
