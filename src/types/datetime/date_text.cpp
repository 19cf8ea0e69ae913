// date_text.cpp: DATE and DATETIME as text: TO_CHAR/STROF/TO_NCHAR (format models),
// DATE_FORMAT (%-formats), TO_DATE/TO_TIMESTAMP/TO_XDATE, and the converters between CHAR
// and the two types (typed literals DATE '...', DATETIME '...', TIMESTAMP '...').
// Design: types/datetime/README.md "DATE and DATETIME".
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/xstring.h"
#include "registry_routines.h"
#include "types/datetime/calendar.h"
#include "types/datetime/date_types.h"
#include "types/datetime/dt_format.h"
#include "types/datetime/time_int.h"

using sv_time::any_null;

namespace {

// The longest text TO_DATE, TO_TIMESTAMP and TO_XDATE read, and the longest CHAR the
// converters read.
constexpr uint32_t TO_DATE_MAX = 32, CONVERT_MAX = 40;
// The longest text DATETIME WITH TIME ZONE reads, by TO_TIMESTAMPZ or the converter.
constexpr uint32_t DTZ_TEXT_MAX = 48;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
[[noreturn]] void bad_text() {
    om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    __builtin_unreachable();
}

tagDateTime split(const OMVar* v, bool is_dt) {
    tagDateTime t{};
    if (is_dt) dt2tm(v->val.i8, &t);
    else date2tm(v->val.i4, &t);
    return t;
}

// The session's date format (TIME_FORMAT, set at login or by SET); null when the thread
// serves no session or the session has none, which the format engine reads as
// "def_timefmt".
const char* session_format() {
    const DBC* s = _curr_thd ? _curr_thd->session : nullptr;
    return s && s->time_format[0] ? s->time_format : nullptr;
}

// TO_CHAR and DATE_FORMAT: without a format, the session's date format (of_session) or,
// for the CHAR converters, "def_timefmt".
void print(OMVar* args, OMVar* r, bool is_dt, bool has_format, bool percent, bool of_session = false) {
    if (any_null(args, has_format ? 2 : 1)) {
        var_set_null(r);
        return;
    }
    char format[64] = "";
    if (has_format) {
        uint32_t n = var_len(&args[1]), cap = percent ? 63 : 31;
        if (n > cap) n = cap;
        memcpy(format, var_data(&args[1]), n);
        format[n] = '\0';
    }
    tagDateTime t = split(&args[0], is_dt);
    XString x;
    if (percent) format_date(t, x, format);
    else tm2str(t, x, has_format ? format : of_session ? session_format() : nullptr);
    sv_time::xstring_result(r, x);
}

// The text of a CHAR argument, NUL-terminated in out (max + 1 bytes): false for NULL or
// empty; longer than max raises 607, a zero byte inside 608.
bool text_arg(const OMVar* v, char* out, uint32_t max) {
    if (var_is_null(v) || var_len(v) == 0) return false;
    uint32_t n = var_len(v);
    if (n > max) om_raise(ERR_LVL_ERROR, ERR_TIME_TOO_MANY_DIGITS);
    const char* s = static_cast<const char*>(var_data(v));
    if (memchr(s, '\0', n)) bad_text();
    memcpy(out, s, n);
    out[n] = '\0';
    return true;
}

// TO_DATE and friends: the record of the text by the format (null: the session's).
bool parse_arg(OMVar* args, bool has_format, tagDateTime* t) {
    char text[TO_DATE_MAX + 1];
    if ((has_format && var_is_null(&args[1])) || !text_arg(&args[0], text, TO_DATE_MAX)) return false;
    char format[32] = "";
    if (has_format) sv_time::text_arg31(&args[1], format);
    if (!str2tm(text, has_format ? format : session_format(), -1, *t)) bad_text();
    return true;
}

// The text a converter parses: a typed literal KEYWORD '...' is unwrapped (only blanks may
// follow the closing quote); keywords are matched as whole words when whole_word is set.
bool literal_text(const OMVar* from, char* out, const char* const* keywords, bool whole_word,
                  uint32_t max = CONVERT_MAX) {
    char buf[DTZ_TEXT_MAX + 1];
    if (!text_arg(from, buf, max)) return false;
    const char* p = buf;
    const char* end = buf + strlen(buf);
    while (p < end && is_blank(*p)) p++;
    for (const char* const* k = keywords; *k; k++) {
        size_t kl = strlen(*k);
        if (static_cast<size_t>(end - p) < kl || strncasecmp(p, *k, kl) != 0) continue;
        char next = p[kl];
        if (whole_word && ((next >= 'A' && next <= 'Z') || (next >= 'a' && next <= 'z') || next == '_')) continue;
        const char* q1 = strchr(p + kl, '\'');
        if (!q1) bad_text();
        const char* q2 = strchr(q1 + 1, '\'');
        if (!q2) bad_text();
        for (const char* t = q2 + 1; t < end; t++)
            if (!is_blank(*t)) bad_text();
        p = q1 + 1;
        end = q2;
        break;
    }
    size_t len = static_cast<size_t>(end - p);
    memmove(out, p, len);
    out[len] = '\0';
    return true;
}

const char* const date_words[] = {"DATE", nullptr};
const char* const dt_words[] = {"DATETIME", "TIMESTAMP", nullptr};
// DATE matches DATETIME too: its first four letters open either literal.
const char* const dtz_words[] = {"DATE", "TIMESTAMP", nullptr};

// TO_CHAR, STROF, TO_NCHAR and DATE_FORMAT of a zoned value: the wall clock, then the zone.
void print_dtz(OMVar* args, OMVar* r, bool has_format, bool percent) {
    if (any_null(args, has_format ? 2 : 1)) {
        var_set_null(r);
        return;
    }
    char format[32] = "";
    if (has_format) sv_time::text_arg31(&args[1], format);
    XString x;
    if (percent) {
        sv_time::Dtz v = sv_time::dtz_of(&args[0]);
        tagDateTime t{};
        dt2tm(sv_time::dtz_local(v), &t);
        format_date(t, x, format);
        char suffix[16];
        sv_time::zone_text(v.zone, suffix, sizeof suffix);
        x += suffix;
    } else {
        sv_time::dtz_text(var_data(&args[0]), x, has_format ? format : nullptr);
    }
    sv_time::xstring_result(r, x);
}

// A zoned value from text by format (null: the session's date format): a zone written in
// the text is kept, else the server's zone is taken.
void dtz_from_text(const char* text, const char* format, int frac_digits, OMVar* r) {
    tagDateTime t{};
    if (!str2tm(text, format, frac_digits, t)) bad_text();
    int64_t local = tm2dt(&t), instant;
    int64_t shift = t.has_zone ? int64_t{t.zone_mins} * 60000000 : int64_t{g_sys_timez} * 1000000;
    int16_t zone = static_cast<int16_t>(t.has_zone ? t.zone_mins : g_sys_timez / 60);
    if (__builtin_sub_overflow(local, shift, &instant)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    sv_time::dtz_set(r, instant, zone);
}

}  // namespace

// ---------------------------------------------------------------- printing
void date_to_char(OMVar* a, OMVar* r) { print(a, r, false, false, false, true); }
void date_strof(OMVar* a, OMVar* r) { print(a, r, false, false, false, true); }
void date_to_nchar(OMVar* a, OMVar* r) { print(a, r, false, false, false, true); }
void date_to_char_str(OMVar* a, OMVar* r) { print(a, r, false, true, false); }
void date_strof_str(OMVar* a, OMVar* r) { print(a, r, false, true, false); }
void date_to_nchar_str(OMVar* a, OMVar* r) { print(a, r, false, true, false); }
void date_date_format(OMVar* a, OMVar* r) { print(a, r, false, true, true); }
void datetime_to_char(OMVar* a, OMVar* r) { print(a, r, true, false, false, true); }
void datetime_strof(OMVar* a, OMVar* r) { print(a, r, true, false, false, true); }
void datetime_to_nchar(OMVar* a, OMVar* r) { print(a, r, true, false, false, true); }
void datetime_to_char_str(OMVar* a, OMVar* r) { print(a, r, true, true, false); }
void datetime_strof_str(OMVar* a, OMVar* r) { print(a, r, true, true, false); }
void datetime_to_nchar_str(OMVar* a, OMVar* r) { print(a, r, true, true, false); }
void datetime_date_format(OMVar* a, OMVar* r) { print(a, r, true, true, true); }

void date_to_str(OMVar* from, int32_t, OMVar* to) { print(from, to, false, false, false); }
void dt_to_str(OMVar* from, int32_t, OMVar* to) { print(from, to, true, false, false); }

// ---------------------------------------------------------------- reading
void str_to_date_fn(OMVar* a, OMVar* r) {
    tagDateTime t{};
    if (parse_arg(a, false, &t)) var_set_i8(r, tm2dt(&t));
    else var_set_null(r);
}
void str_to_date_str(OMVar* a, OMVar* r) {
    tagDateTime t{};
    if (parse_arg(a, true, &t)) var_set_i8(r, tm2dt(&t));
    else var_set_null(r);
}
void str_to_timestamp(OMVar* a, OMVar* r) { str_to_date_str(a, r); }
void str_to_xdate(OMVar* a, OMVar* r) {
    tagDateTime t{};
    if (!parse_arg(a, true, &t)) {
        var_set_null(r);
        return;
    }
    var_set_fixed(r, 4);
    r->val.i8 = 0;
    r->val.i4 = tm2date(&t);
}

void str_to_date(OMVar* from, int32_t, OMVar* to) {
    char text[CONVERT_MAX + 1];
    if (!literal_text(from, text, date_words, false)) {
        var_set_null(to);
        return;
    }
    var_set_fixed(to, 4);
    to->val.i8 = 0;
    to->val.i4 = str2date(text, nullptr, -1);
}
void str_to_dt(OMVar* from, int32_t prec, OMVar* to) {
    char text[CONVERT_MAX + 1];
    if (!literal_text(from, text, dt_words, true)) {
        var_set_null(to);
        return;
    }
    var_set_i8(to, str2dt(text, nullptr, prec));
}

// ---------------------------------------------------------------- fixed texts
void date2str(int32_t days, char* out) {
    tagDateTime t{};
    date2tm(days, &t);
    snprintf(out, DATE_TEXT_BUF, "%04d-%02d-%02d", t.year, t.month, t.day);
}
void dt2str(int64_t micros, char* out) {
    tagDateTime t{};
    dt2tm(micros, &t);
    int n = snprintf(out, DATE_TEXT_BUF, "%04d-%02d-%02d %02d:%02d:%02d", t.year, t.month, t.day, t.day_secs / 3600,
                     t.day_secs / 60 % 60, t.day_secs % 60);
    if (t.micros) {
        n += snprintf(out + n, static_cast<size_t>(DATE_TEXT_BUF - n), ".%06d", t.micros);
        while (out[n - 1] == '0') out[--n] = '\0';
    }
}

// ---------------------------------------------------------------- DATETIME WITH TIME ZONE
void datetimez_to_char(OMVar* a, OMVar* r) { print_dtz(a, r, false, false); }
void datetimez_strof(OMVar* a, OMVar* r) { print_dtz(a, r, false, false); }
void datetimez_to_nchar(OMVar* a, OMVar* r) { print_dtz(a, r, false, false); }
void datetimez_to_char_str(OMVar* a, OMVar* r) { print_dtz(a, r, true, false); }
void datetimez_strof_str(OMVar* a, OMVar* r) { print_dtz(a, r, true, false); }
void datetimez_to_nchar_str(OMVar* a, OMVar* r) { print_dtz(a, r, true, false); }
void datetimez_date_format(OMVar* a, OMVar* r) { print_dtz(a, r, true, true); }
void dtz_to_str(OMVar* from, int32_t, OMVar* to) { print_dtz(from, to, false, false); }

void dtz2s(const char* value, char* out, const char* format) {
    XString x;
    sv_time::dtz_text(value, x, format);
    // a format model can ask for more than the buffer holds: the text is cut
    int n = x.length < DTZ_TEXT_BUF - 1 ? x.length : DTZ_TEXT_BUF - 1;
    if (x.length < DTZ_TEXT_BUF) x.copy_to(out);
    else
        for (int i = 0; i < n; i++) out[i] = x.at(i);
    out[n] = '\0';
}

void str_to_dtz(OMVar* from, int32_t prec, OMVar* to) {
    char text[DTZ_TEXT_MAX + 1];
    if (!literal_text(from, text, dtz_words, false, DTZ_TEXT_MAX)) {
        var_set_null(to);
        return;
    }
    dtz_from_text(text, nullptr, prec, to);
}
void str_to_timestampz(OMVar* a, OMVar* r) {
    char text[DTZ_TEXT_MAX + 1];
    if (!text_arg(&a[0], text, DTZ_TEXT_MAX)) {
        var_set_null(r);
        return;
    }
    dtz_from_text(text, nullptr, -1, r);
}
void str_to_timestampz_str(OMVar* a, OMVar* r) {
    char text[DTZ_TEXT_MAX + 1];
    if (var_is_null(&a[1]) || !text_arg(&a[0], text, DTZ_TEXT_MAX)) {
        var_set_null(r);
        return;
    }
    char format[32];
    sv_time::text_arg31(&a[1], format);
    dtz_from_text(text, format, -1, r);
}
