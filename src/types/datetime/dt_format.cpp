// dt_format.cpp: format models ("YYYY-MM-DD HH24:MI:SS"): the element recogniser, the
// reader str2tm and the printer tm2str. The printer appends to an XString, so output
// length is bounded by nothing but memory; the reader writes its record only on success.
#include "types/datetime/dt_format.h"

#include <stdio.h>
#include <string.h>

#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "types/charset.h"
#include "types/datetime/dt_format_int.h"
#include "types/type_util.h"

namespace {

// ---- the recogniser: a trie over 16 letter classes ----

constexpr int N_CLASSES = 16;
constexpr int N_STATES = 38;
constexpr char CLASS_CHARS[N_CLASSES + 1] = "ABDHJMPSYCIO2N4T";

struct TfState {
    int32_t element;          // element number, -1 when the state accepts nothing
    uint8_t next[N_CLASSES];  // next state per class, 0 = no way on
};

constexpr int class_of_char(char c) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    for (int k = 0; k < N_CLASSES; k++)
        if (CLASS_CHARS[k] == c) return k;
    return -1;
}

struct Ch2Jmp {
    int8_t cls[128];
};
constexpr Ch2Jmp make_ch2jmpno() {
    Ch2Jmp t{};
    for (int c = 0; c < 128; c++) t.cls[c] = static_cast<int8_t>(class_of_char(static_cast<char>(c)));
    return t;
}
constexpr Ch2Jmp ch2jmpno = make_ch2jmpno();

struct States {
    TfState s[N_STATES];
    int used;
};
constexpr const char* ELEMENT_NAMES[] = {"AD",   "AM",    "BC",     "DAY",     "D",        "DD",    "DDD", "DY",  "HH",
                                         "HH24", "J",     "MI",     "MM",      "MON",      "MONTH", "PM",  "SS",  "SSS",
                                         "SSSS", "SSSSS", "SSSSSS", "SSSSSSS", "SSSSSSSS", "YY",    "YYY", "YYYY"};
constexpr States make_states() {
    States t{};
    t.used = 1;
    for (auto& st : t.s) st.element = -1;
    for (int e = 0; e < 26; e++) {
        int cur = 0;
        for (const char* p = ELEMENT_NAMES[e]; *p; p++) {
            int k = class_of_char(*p);
            if (!t.s[cur].next[k]) t.s[cur].next[k] = static_cast<uint8_t>(t.used++);
            cur = t.s[cur].next[k];
        }
        t.s[cur].element = e + 1;
    }
    return t;
}
constexpr States states_tab = make_states();
static_assert(states_tab.used == N_STATES, "the recogniser has one state per element prefix");
constexpr const TfState (&states)[N_STATES] = states_tab.s;

inline bool is_alnum_ascii(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
inline bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

const char* default_format(const char* format) {
    return format && *format ? format : (g_def_time_format ? g_def_time_format : "YYYY-MM-DD HH24:MI:SS");
}

}  // namespace

int next_tfmt(const char*& format, char* literal) {
    const char* p = format;
    if (!*p) return TF_END;
    if (is_alnum_ascii(static_cast<unsigned char>(*p))) {
        int st = 0, found = TF_END;
        const char* end = p;
        for (; *p; p++) {
            unsigned char c = static_cast<unsigned char>(*p);
            int k = c < 128 ? ch2jmpno.cls[c] : -1;
            if (k < 0 || !states[st].next[k]) break;
            st = states[st].next[k];
            if (states[st].element > 0) {
                found = states[st].element;
                end = p + 1;
            }
        }
        if (found != TF_END) format = end;
        return found;
    }
    const char* q = p;
    while (*q && !is_alnum_ascii(static_cast<unsigned char>(*q))) q++;
    if (q - p > TF_LITERAL_MAX) return TF_END;
    memcpy(literal, p, static_cast<size_t>(q - p));
    literal[q - p] = '\0';
    format = q;
    return TF_LITERAL;
}

namespace {

// A field value that passes this bound fails the parse: repeated elements append to one
// number, and the calendar arithmetic must not overflow on what the reader accepts.
constexpr int64_t FIELD_MAX = 999999;

struct Reader {
    const char* s;     // text cursor
    int frac_digits;   // 0..6
    bool second_pass;  // YY reads up to four digits, no millennium
    int64_t year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int32_t micros = 0;
    int zone = 0;
    bool has_zone = false;
    bool yy_read = false;
    bool hour_by_hh = false;  // the hour came from the 12-hour element
    char marker = 0;          // 'A' or 'P' when an AM/PM marker was read

    void skip_ws() {
        while (is_ws(*s)) s++;
    }
    // Reads up to max digits; answers how many were read and their value in *v.
    int digits(int max, int64_t* v) {
        int n = 0;
        *v = 0;
        while (n < max && is_digit(*s)) {
            *v = *v * 10 + (*s++ - '0');
            n++;
        }
        return n;
    }
    // Appends up to max digits to a field; false when the field passes FIELD_MAX.
    bool append(int max, int64_t* field, int* n_read = nullptr) {
        skip_ws();
        int n = 0;
        while (n < max && is_digit(*s)) {
            *field = *field * 10 + (*s++ - '0');
            n++;
            if (*field > FIELD_MAX) return false;
        }
        if (n_read) *n_read = n;
        return true;
    }
    // Replaces a field with up to max digits; no digit gives 0.
    void replace(int max, int64_t* field) {
        skip_ws();
        digits(max, field);
    }
    // The rest of the text is exactly word (two letters, any case).
    bool rest_is(const char* word) const {
        return (s[0] | 0x20) == (word[0] | 0x20) && (s[1] | 0x20) == (word[1] | 0x20) && s[2] == '\0';
    }
};

int64_t local_year(int64_t round) {
    int64_t us = get_sys_time();
    int64_t days = us / CAL_US_PER_DAY - (us % CAL_US_PER_DAY < 0 ? 1 : 0);
    tagDateTime t{};
    date2tm(static_cast<int32_t>(days), &t);
    return t.year / round * round;
}

// Day of the year n into month and day, by the leap half of the year read so far; a day
// beyond the year's end keeps the month and becomes the day (rejected on validation).
void day_of_year(Reader& r, int64_t n) {
    const int32_t* starts = mtod[cal_is_leap(static_cast<int32_t>(r.year))];
    if (n < 1 || n > starts[12]) {
        r.day = n;
        return;
    }
    int m = 1;
    while (starts[m] < n) m++;
    r.month = m;
    r.day = n - starts[m - 1];
}

enum class Step { Next, Fail, Finish, Validate };

// One element of the format against the text.
Step read_element(Reader& r, int e, const char* literal) {
    switch (e) {
    case TF_DD: r.replace(2, &r.day); return Step::Next;
    case TF_MM: r.replace(2, &r.month); return Step::Next;
    case TF_DDD: {
        r.skip_ws();
        int64_t n;
        if (r.digits(3, &n) > 0) day_of_year(r, n);
        return Step::Next;
    }
    case TF_HH:
    case TF_HH24:
        r.skip_ws();
        // the era may stand where the hour would be
        if (r.rest_is("BC")) {
            r.year = 1 - r.year;
            return Step::Validate;
        }
        if (r.rest_is("AD")) return Step::Validate;
        if (e == TF_HH) r.hour_by_hh = true;
        return r.append(2, &r.hour) ? Step::Next : Step::Fail;
    case TF_MI: return r.append(2, &r.minute) ? Step::Next : Step::Fail;
    case TF_SS:
    case TF_SSS:
    case TF_SSSS:
    case TF_SSSSS:
    case TF_SSSSSS:
    case TF_SSSSSSS:
    case TF_SSSSSSSS: {
        if (!r.append(2, &r.second)) return Step::Fail;
        if (*r.s == '.') r.s++;
        int64_t v;
        int n = r.digits(r.frac_digits, &v);
        if (n > 0) {
            static const int32_t scale[7] = {1000000, 100000, 10000, 1000, 100, 10, 1};
            r.micros = static_cast<int32_t>(v * scale[n]);
        }
        while (is_digit(*r.s)) r.s++;  // the fraction is cut, never rounded
        return Step::Next;
    }
    case TF_YY: {
        int n = 0;
        if (!r.append(r.second_pass ? 4 : 2, &r.year, &n)) return Step::Fail;
        if (n > 0) {
            if (!r.second_pass) r.year += local_year(1000);
            r.yy_read = true;
        }
        return Step::Next;
    }
    case TF_YYY: {
        int n = 0;
        if (!r.append(3, &r.year, &n)) return Step::Fail;
        if (n > 0) r.year += local_year(100);
        return r.year > FIELD_MAX ? Step::Fail : Step::Next;
    }
    case TF_YYYY: return r.append(4, &r.year) ? Step::Next : Step::Fail;
    case TF_AM:
    case TF_PM: {
        // a marker standing in the text is read, so that what the printer writes reads back
        const char* p = r.s;
        while (is_ws(*p)) p++;
        char c0 = static_cast<char>(p[0] | 0x20);
        if ((c0 == 'a' || c0 == 'p') && (p[1] | 0x20) == 'm' && !is_alnum_ascii(static_cast<unsigned char>(p[2]))) {
            r.marker = c0 == 'a' ? 'A' : 'P';
            r.s = p + 2;
        }
        return Step::Next;
    }
    case TF_LITERAL:
        for (const char* l = literal; *l; l++, r.s++) {
            if (*r.s == '\0') return Step::Finish;
            if (*r.s != *l) return Step::Fail;
        }
        return Step::Next;
    default:  // AD, BC, DAY, D, DY, J, MON, MONTH consume nothing
        return Step::Next;
    }
}

// The end of the format: an optional zone, then the end of the text or an era.
// Answers Validate, Fail, or Next for a second pass.
Step finish(Reader& r) {
    r.skip_ws();
    if (*r.s == '+' || *r.s == '-') {
        bool neg = *r.s++ == '-';
        int64_t h = 0, m = 0;
        r.digits(2, &h);
        while (*r.s == ' ') r.s++;
        if (*r.s == ':') {
            r.s++;
            r.digits(2, &m);
        }
        r.zone = static_cast<int>(neg ? -(h * 60 + m) : h * 60 + m);
        r.has_zone = true;
    }
    r.skip_ws();
    if (*r.s == '\0' || r.rest_is("AD")) return Step::Validate;
    if (r.rest_is("BC")) {
        r.year = 1 - r.year;
        return Step::Validate;
    }
    return r.yy_read && !r.second_pass ? Step::Next : Step::Fail;
}

bool validate(Reader& r, tagDateTime& out) {
    if (r.hour_by_hh && r.marker) {
        if (r.marker == 'P' && r.hour >= 1 && r.hour <= 11) r.hour += 12;
        if (r.marker == 'A' && r.hour == 12) r.hour = 0;
    }
    if (r.zone < -779 || r.zone > 899) return false;
    if (r.year == 0 || r.day < 1 || r.month < 1 || r.month > 12) return false;
    if (r.hour > 23 || r.minute > 59 || r.second > 59) return false;
    int32_t len = r.month == 2 ? 28 + cal_is_leap(static_cast<int32_t>(r.year)) : month_days[r.month];
    if (r.day > len) return false;
    out.year = static_cast<int32_t>(r.year);
    out.month = static_cast<int32_t>(r.month);
    out.day = static_cast<int32_t>(r.day);
    out.day_secs = static_cast<int32_t>(r.hour * 3600 + r.minute * 60 + r.second);
    out.micros = r.micros;
    out.zone_mins = static_cast<int16_t>(r.has_zone ? r.zone : 0);
    out.has_zone = r.has_zone ? 1 : 0;
    return true;
}

}  // namespace

bool str2tm(const char* text, const char* format, int frac_digits, tagDateTime& out) {
    format = default_format(format);
    if (frac_digits < 0 || frac_digits > 6) frac_digits = 6;
    for (int pass = 0; pass < 2; pass++) {
        Reader r{text, frac_digits, pass == 1};
        while (*r.s == ' ') r.s++;
        const char* f = format;
        char literal[TF_LITERAL_MAX + 1];
        Step step = Step::Finish;
        while (*r.s) {
            int e = next_tfmt(f, literal);
            if (e == TF_END) break;
            step = read_element(r, e, literal);
            if (step != Step::Next) break;
            step = Step::Finish;
        }
        if (step == Step::Fail) return false;
        if (step != Step::Validate) step = finish(r);
        if (step == Step::Fail) return false;
        if (step == Step::Validate) return validate(r, out);
    }
    return false;
}

int64_t str2dt(const char* text, const char* format, int frac_digits) {
    tagDateTime t{};
    if (!str2tm(text, format, frac_digits, t)) om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    return tm2dt(&t);
}

int32_t str2date(const char* text, const char* format, int frac_digits) {
    tagDateTime t{};
    if (!str2tm(text, format, frac_digits, t)) om_raise(ERR_LVL_ERROR, ERR_BAD_TIME_CONST);
    return tm2date(&t);
}

const char* const week_days2[7] = {"星期日", "星期一", "星期二", "星期三", "星期四", "星期五", "星期六"};

namespace {

// Day of the year of the record's month and day; a month outside 1..12 (the records of
// times of day) counts the day alone, so no table is read outside its rows.
int32_t year_day_of(const tagDateTime& in) {
    if (in.month < 1 || in.month > 12) return in.day;
    return mtod[cal_is_leap(in.year)][in.month - 1] + in.day;
}

// The seconds elements share one state: the first prints the seconds (and, from SSS on,
// a point and n - 2 fraction digits); one after lone seconds prints n fraction digits;
// any later one prints nothing.
// A year up to 0 prints as its BC count (1 - year) and sets the mark; modulo 0 keeps
// every digit.
void put_year(DtOut& out, int width, long modulo, int32_t year, bool& bc) {
    long v = year > 0 ? year : 1L - year;
    if (year <= 0) bc = true;
    dt_put_num(out, width, modulo ? v % modulo : v);
}

enum class SecState { None, Seconds, WithFraction };

void put_seconds(DtOut& out, SecState& st, int e, int second, int32_t micros) {
    int n_letters = e - TF_SS + 2;
    char frac[6];  // micros as six digits with leading zeros
    for (int i = 5, v = micros >= 0 && micros < 1000000 ? micros : 0; i >= 0; i--, v /= 10)
        frac[i] = static_cast<char>('0' + v % 10);
    switch (st) {
    case SecState::None:
        dt_put_num(out, 2, second);
        if (n_letters > 2) {
            out += ".";
            out.append(frac, n_letters - 2);
            st = SecState::WithFraction;
        } else {
            st = SecState::Seconds;
        }
        break;
    case SecState::Seconds:
        out.append(frac, n_letters < 6 ? n_letters : 6);
        st = SecState::WithFraction;
        break;
    case SecState::WithFraction: break;
    }
}

}  // namespace

int tm2str(const tagDateTime& in, XString& dest, const char* format) {
    DtOut out(dest);
    const char* f = default_format(format);
    int hour = in.day_secs / 3600, minute = in.day_secs / 60 % 60, second = in.day_secs % 60;
    bool bc = false;
    SecState sec = SecState::None;
    char literal[TF_LITERAL_MAX + 1];
    for (;;) {
        int e = next_tfmt(f, literal);
        switch (e) {
        case TF_END:
            if (bc) out += " BC";
            out.flush();
            return 0;
        case TF_AD:
        case TF_BC:
        case TF_DY:
        case TF_MON:
        case TF_MONTH: om_raise(ERR_LVL_ERROR, ERR_BAD_FORMAT_STRING, f); break;
        case TF_AM:
        case TF_PM: out += dt_meridian(hour); break;
        case TF_DAY:
            if (in.week_day >= 0 && in.week_day <= 6) {
                const char* name = week_days2[in.week_day];
                int len = 0;
                const char* t = strconv(om_charset_utf8_general_ci, lob_cur_cs(), name, static_cast<int>(strlen(name)),
                                        nullptr, 0, &len);
                out.append(t, len);
            }
            break;
        case TF_D: dt_put_num(out, 0, in.week_day + 1); break;
        case TF_DD: dt_put_num(out, 2, in.day); break;
        case TF_DDD: dt_put_num(out, 3, year_day_of(in)); break;
        case TF_HH: dt_put_num(out, 2, dt_hour12(hour)); break;
        case TF_HH24: dt_put_num(out, 2, hour); break;
        case TF_J: {
            int32_t d = year_day_of(in) - 1, y = in.year;
            dt_put_num(out, 0, d + 365L * y + (y - 1) / 4 - (y - 1) / 100 + (y - 1) / 400 + 1721061);
            break;
        }
        case TF_MI: dt_put_num(out, 2, minute); break;
        case TF_MM: dt_put_num(out, 2, in.month); break;
        case TF_YY: put_year(out, in.year > 0 ? 2 : 3, 100, in.year, bc); break;
        case TF_YYY: put_year(out, 3, 1000, in.year, bc); break;
        case TF_YYYY: put_year(out, 4, 0, in.year, bc); break;
        case TF_LITERAL: out += literal; break;
        default: put_seconds(out, sec, e, second, in.micros); break;
        }
    }
}

bool check_dt_fmt(const char* format) {
    if (!format || !*format) return false;
    int64_t us = get_sys_time();
    tagDateTime t{};
    dt2tm(us, &t);
    XString out;
    tm2str(t, out, format);
    return out.length > 0;
}

bool dt_fmt_setting_valid(const char* format) {
    try {
        return check_dt_fmt(format);
    } catch (const OMEx&) {
        return false;  // a refused setting is reported by its own error, 1288
    }
}
