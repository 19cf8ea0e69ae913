// job_calendar.cpp: reading calendar texts with the SQL lexer and computing next run
// times. The date search never stores a period's dates: each period's dates stream into
// a picker that keeps the two earliest not before the target day, so any list lengths
// are safe and nothing is allocated.
#include "pl/job/job_calendar.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "sql/gram.h"
#include "sql/parser/lexer.h"
#include "types/datetime/calendar.h"

namespace {

// Wraps sys_time in a function so that job_clock can point at it. The computing code takes the
// value as seconds.
int64_t server_clock() { return sys_time; }

// ---------------------------------------------------------------- reading

struct Tok {
    int code;
    // The number of an ICONST token, 0 for every other token, so test code before trusting it.
    int32_t ival;
    char word[64];  // upper-cased word text; empty for a token that is no word
};

// One token of lookahead over the SQL lexer: t is the token not yet consumed, and each reading
// step leaves it just past what it used.
struct Reader {
    LexInfo li;
    Tok t;
    void next() {
        PSQL_YYSTYPE v;
        PSQL_YYLTYPE loc;
        // Cleared before the call so that the word test below finds null, not a leftover pointer,
        // when the lexer gives a token no value.
        v.str = nullptr;
        t.code = base_yylex(&v, &loc, &li);
        t.ival = 0;
        t.word[0] = 0;
        if (t.code == ICONST) {
            t.ival = v.ival;
        } else if (t.code == IDENT || (t.code > 255 && t.code != FCONST && t.code != SCONST && t.code != Op && v.str &&
                                       ((v.str[0] >= 'A' && v.str[0] <= 'Z') || (v.str[0] >= 'a' && v.str[0] <= 'z')))) {
            // identifiers and keywords (INTERVAL, DEC and the like) are words
            size_t n = strlen(v.str);
            // Longer words are cut to 63 characters. No name in the tables is near that length, so
            // a cut word matches none of them.
            if (n >= sizeof t.word) n = sizeof t.word - 1;
            for (size_t i = 0; i < n; i++) {
                // Only ASCII letters are folded, whatever the locale; the name tables are upper
                // case and compared with strcmp.
                char c = v.str[i];
                t.word[i] = (c >= 'a' && c <= 'z') ? char(c - 32) : c;
            }
            t.word[n] = 0;
        }
    }
    // A token that is no word has an empty word and matches no name.
    bool word_is(const char* w) const { return t.word[0] && strcmp(t.word, w) == 0; }
};

// Relies on om_raise2 not coming back at this level; the unreachable mark lets callers go on
// without a return value.
[[noreturn]] void fail(int no) {
    om_raise2(ERR_LVL_ERROR, no);
    __builtin_unreachable();
}

struct ItemDef {
    const char* name;
    int list;        // JobSchedList, or -1 (INTERVAL), -2 (PERIODS)
    uint32_t freqs;  // bit f: frequency f admits the item
    uint32_t after;  // bit l: an earlier list l refuses the item (1110)
};

constexpr uint32_t F(int f) { return 1u << f; }
constexpr uint32_t L(int l) { return 1u << l; }
// Bits 1 to 8, one for each frequency number that freq_words yields; bit 0 stays clear because 0
// means no frequency was read.
constexpr uint32_t ALL = 0x1FE;

// Conflicts are tested against lists given earlier, so the order of items matters: BYWEEKNO
// followed by BYDAY is accepted and picks weekdays within those weeks, while BYDAY followed by
// BYWEEKNO is refused.
const ItemDef items[] = {
    {"INTERVAL", -1, ALL, 0},
    {"PERIODS", -2, ALL, 0},
    {"BYMONTH", SL_BYMONTH, F(FREQ_YEARLY), L(SL_BYYEARDAY) | L(SL_BYDATE)},
    {"BYWEEKNO", SL_BYWEEKNO, F(FREQ_YEARLY) | F(FREQ_MONTHLY), L(SL_BYYEARDAY) | L(SL_BYMONTHDAY) | L(SL_BYDAY)},
    {"BYYEARDAY", SL_BYYEARDAY, F(FREQ_YEARLY),
     L(SL_BYMONTH) | L(SL_BYWEEKNO) | L(SL_BYDATE) | L(SL_BYMONTHDAY) | L(SL_BYDAY)},
    {"BYDATE", SL_BYDATE, F(FREQ_YEARLY),
     L(SL_BYMONTH) | L(SL_BYWEEKNO) | L(SL_BYYEARDAY) | L(SL_BYMONTHDAY) | L(SL_BYDAY)},
    {"BYMONTHDAY", SL_BYMONTHDAY, F(FREQ_YEARLY) | F(FREQ_MONTHLY),
     L(SL_BYWEEKNO) | L(SL_BYYEARDAY) | L(SL_BYDATE) | L(SL_BYDAY)},
    {"BYDAY", SL_BYDAY, F(FREQ_YEARLY) | F(FREQ_MONTHLY) | F(FREQ_WEEKLY),
     L(SL_BYYEARDAY) | L(SL_BYDATE) | L(SL_BYMONTHDAY)},
    {"BYHOUR", SL_BYHOUR, ALL, 0},
    {"BYMINUTE", SL_BYMINUTE, ALL, 0},
    {"BYSECOND", SL_BYSECOND, ALL, 0},
    {"BYSETPOS", SL_BYSETPOS, ALL, 0},
    {"BYPERIOD", SL_BYPERIOD, ALL, 0},
};

// The order is significant: the parser stores index + 1 as the frequency, YEARLY as 1 up to ONCE
// as 8, and these numbers must agree with the FREQ_ constants.
const char* const freq_words[] = {"YEARLY", "MONTHLY", "WEEKLY", "DAILY", "HOURLY", "MINUTELY", "SECONDLY", "ONCE"};

struct NameVal {
    const char* name;
    int val;
};
const NameVal month_names[] = {{"JANUARY", 1}, {"JAN", 1},  {"FEBRUARY", 2}, {"FEB", 2},  {"MARCH", 3},
                               {"MAR", 3},     {"APRIL", 4}, {"APR", 4},     {"MAY", 5},  {"JUNE", 6},
                               {"JUN", 6},     {"JULY", 7},  {"JUL", 7},     {"AUGUST", 8}, {"AUG", 8},
                               {"SEPTEMBER", 9}, {"SEP", 9}, {"OCTOBER", 10}, {"OCT", 10}, {"NOVEMBER", 11},
                               {"NOV", 11},    {"DECEMBER", 12}, {"DEC", 12}};
// Sunday is 0, the same numbering as weekday_of; the date arithmetic subtracts one from the other.
const NameVal day_names[] = {{"SUNDAY", 0},   {"SUN", 0},      {"MONDAY", 1},   {"MON", 1},    {"TUESDAY", 2},
                             {"TUES", 2},     {"TUE", 2},      {"WEDNESDAY", 3}, {"WED", 3},   {"THURSDAY", 4},
                             {"THURS", 4},    {"THU", 4},      {"FRIDAY", 5},   {"FRI", 5},    {"SATURDAY", 6},
                             {"SAT", 6}};

// Returns -1 for an unknown word, which no table holds as a value.
int lookup(const NameVal* tab, size_t n, const char* w) {
    for (size_t i = 0; i < n; i++)
        if (strcmp(tab[i].name, w) == 0) return tab[i].val;
    return -1;
}

bool all_digits(const char* w, int32_t& v) {
    // Nine digits at most, so the sum below stays under 999999999 and cannot overflow an int32_t.
    if (!w[0] || strlen(w) > 9) return false;
    // A word such as "12AB" leaves a partial number here although the result is false; read_value
    // then overwrites it with the name lookup.
    v = 0;
    for (const char* p = w; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + (*p - '0');
    }
    return true;
}

// Range and error of the plain integer items.
struct Range {
    int32_t lo, hi, err;
};
// Both bounds are inclusive. BYMONTH, BYMONTHDAY and BYDAY have their own reading in read_value
// and do not come here.
Range plain_range(int list, int freq) {
    switch (list) {
    case -1: return {0, 999, ERR_JOB_INTERVAL};
    case -2: return {0, 999, ERR_JOB_PERIODS};
    // In a monthly schedule weeks are counted within the month, which touches at least four and at
    // most six calendar weeks; the highest number taken is 5.
    case SL_BYWEEKNO: return {1, freq == FREQ_MONTHLY ? 5 : 53, ERR_JOB_BYWEEKNO};
    case SL_BYYEARDAY: return {1, 366, ERR_JOB_BYYEARDAY};
    case SL_BYDATE: return {1, 366, ERR_JOB_BYDATE};
    // Hour 24 is allowed and means midnight at the end of the day, since the time is computed as
    // the day's start plus 24 * 3600.
    case SL_BYHOUR: return {0, 24, ERR_JOB_BYHOUR};
    case SL_BYMINUTE: return {0, 59, ERR_JOB_BYMINUTE};
    case SL_BYSECOND: return {0, 59, ERR_JOB_BYSECOND};
    case SL_BYSETPOS: return {0, 100, ERR_JOB_BYSETPOS};
    case SL_BYPERIOD: return {0, 59, ERR_JOB_BYPERIOD};
    default: return {0, 0, ERR_JOB_SCHEDULE_FORMAT};
    }
}

// A BYDATE number is a day of a leap year (1 to 366): 60 is 29 February, 366 is 31
// December. Years without that day skip it.
int32_t bydate_value(int32_t n) {
    // n must already be within 1 to 366, as plain_range ensures for BYDATE, because it indexes the
    // table directly.
    const MonthDay& md = day2md_rn[n - 1];
    // Month in the high half, day in the low half: 60 becomes 2 * 65536 + 29 = 131101.
    // get_sched_dates_of_year takes it apart again.
    return md.month << 16 | md.day;
}

// One value of the item at the reader's token; the reader ends after the value.
int32_t read_value(Reader& r, int list, int freq) {
    if (list == SL_BYMONTH) {
        int32_t v;
        if (r.t.code == ICONST) v = r.t.ival;
        else if (r.t.word[0]) {
            // An unknown month name gives -1, which the range test below turns into the BYMONTH
            // error.
            if (!all_digits(r.t.word, v)) v = lookup(month_names, sizeof month_names / sizeof *month_names, r.t.word);
        } else fail(ERR_JOB_SCHEDULE_FORMAT);
        if (v < 1 || v > 12) fail(ERR_JOB_BYMONTH);
        r.next();
        return v;
    }
    if (list == SL_BYMONTHDAY) {
        bool neg = false;
        if (r.t.code == '-') {
            neg = true;
            r.next();
        }
        if (r.t.code != ICONST) fail(ERR_JOB_SCHEDULE_FORMAT);
        int32_t v = r.t.ival;
        // The magnitude is checked before the sign is applied, so -31 to -1 and 1 to 31 are
        // accepted and 0 is not. Negative days count back from the month's end, -1 being the last
        // day.
        if (v < 1 || v > 31) fail(ERR_JOB_BYMONTHDAY);
        r.next();
        return neg ? -v : v;
    }
    if (list == SL_BYDAY) {
        bool neg = false;
        if (r.t.code == '-') {
            neg = true;
            r.next();
        }
        int32_t ord = 1;
        if (r.t.code == ICONST) {
            int32_t n = r.t.ival;
            if (n < 1) fail(ERR_JOB_BY_FREQ_MISMATCH);
            // Yearly and weekly schedules admit no ordinal but 1, with or without the minus sign;
            // only monthly ones can ask for a second or third weekday.
            if ((freq == FREQ_YEARLY || freq == FREQ_WEEKLY) && n != 1) fail(ERR_JOB_BY_FREQ_MISMATCH);
            if (freq == FREQ_MONTHLY && n > 53) fail(ERR_JOB_BY_FREQ_MISMATCH);
            ord = neg ? -n : n;
            r.next();
            if (!r.t.word[0]) fail(ERR_JOB_BYDAY);
        } else if (!r.t.word[0]) {
            fail(ERR_JOB_SCHEDULE_FORMAT);
        }
        int wd = lookup(day_names, sizeof day_names / sizeof *day_names, r.t.word);
        if (wd < 0) fail(ERR_JOB_BYDAY);
        r.next();
        // The ordinal goes in the high half and the weekday in the low half, by multiplication
        // because the ordinal may be negative. -1 and Friday give -65536 + 5 = -65531; shifting
        // right by 16 gives back -1, and the mask 0xFFFF gives 5.
        return ord * 65536 + wd;
    }
    if (r.t.code != ICONST) fail(ERR_JOB_SCHEDULE_FORMAT);
    Range rg = plain_range(list, freq);
    int32_t v = r.t.ival;
    if (v < rg.lo || v > rg.hi) fail(rg.err);
    r.next();
    return list == SL_BYDATE ? bydate_value(v) : v;
}

}  // namespace

// The clock compute_next_runtime reads, once per call and in seconds; replaceable through this
// pointer.
int64_t (*job_clock)() = server_clock;

// Reads FREQ first, then the items in the order given. It returns 1 or raises. With a null ctx the
// text gets the same checks but no list is stored, though freq, interval and periods are still
// set. The lists of s must be empty or hold freeable blocks on entry, since a repeated item frees
// the former one.
int parse_job_sched_str(MemCtx* ctx, const char* text, JobSchedule* s) {
    Reader r;
    memset(&r, 0, sizeof r);
    lex_init(&r.li, text ? text : "", nullptr, false);
    r.li.thread = _curr_thd;
    // What was given so far, kept here whether or not the lists are stored.
    int32_t given_n[SL_COUNT] = {};
    bool weekno_above5 = false;
    int32_t work[JOB_SCHED_MAX_VALUES];

    r.next();
    if (!r.word_is("FREQ")) fail(ERR_JOB_SCHEDULE_FORMAT);
    r.next();
    if (r.t.code != '=') fail(ERR_JOB_SCHEDULE_FORMAT);
    r.next();
    int freq = 0;
    for (int i = 0; i < 8; i++)
        if (r.word_is(freq_words[i])) freq = i + 1;
    if (!freq) fail(ERR_JOB_SCHEDULE_FORMAT);
    r.next();
    // The semicolon is required even when no item follows: "FREQ=DAILY" alone is refused,
    // "FREQ=DAILY;" is complete.
    if (r.t.code != ';') fail(ERR_JOB_SCHEDULE_FORMAT);
    s->freq = freq;
    // 0 marks the interval as not given until the end of the text. periods has no such reset and
    // keeps the caller's value when PERIODS is absent.
    s->interval = 0;

    r.next();
    for (;;) {
        if (r.t.code == 0) break;
        if (!r.t.word[0]) {  // a stray ';' or number between items is passed over
            r.next();
            continue;
        }
        const ItemDef* it = nullptr;
        for (const ItemDef& d : items)
            if (r.word_is(d.name)) it = &d;
        if (!it) fail(ERR_JOB_SCHEDULE_FORMAT);
        if (!(it->freqs & F(freq))) fail(ERR_JOB_BY_FREQ_MISMATCH);
        for (int l = 0; l < SL_COUNT; l++)
            if ((it->after & L(l)) && given_n[l] > 0) fail(ERR_JOB_BY_CONFLICT);
        // With months given, week numbers count from the month's first week, so a number above 5
        // that was valid for a whole year no longer fits.
        if (it->list == SL_BYMONTH && weekno_above5) fail(ERR_JOB_BYWEEKNO);
        r.next();
        if (r.t.code != '=') fail(ERR_JOB_SCHEDULE_FORMAT);
        r.next();
        int n = 0;
        for (;;) {
            // Tested before the store, so work holds exactly JOB_SCHED_MAX_VALUES values at most.
            if (n >= JOB_SCHED_MAX_VALUES) fail(ERR_JOB_SCHEDULE_FORMAT);
            work[n++] = read_value(r, it->list, freq);
            // Every item must end in a semicolon, the last one too, because the end of the text is
            // neither ';' nor ','. The test below also refuses a second value for INTERVAL and
            // PERIODS, whose list number is negative.
            if (r.t.code == ';') break;
            if (r.t.code != ',' || it->list < 0) fail(ERR_JOB_SCHEDULE_FORMAT);
            r.next();
        }
        r.next();
        if (it->list == -1) {
            s->interval = work[0];
        } else if (it->list == -2) {
            s->periods = work[0];
        } else {
            // Recorded even when ctx is null, so that a check-only run finds the same conflicts.
            given_n[it->list] = n;
            if (it->list == SL_BYWEEKNO) {
                // A repeated BYWEEKNO replaces the earlier one, so the flag is worked out afresh
                // from the new values.
                weekno_above5 = false;
                for (int i = 0; i < n; i++)
                    if (work[i] > 5) weekno_above5 = true;
            }
            if (ctx) {
                JobSchedValues& lv = s->lists[it->list];
                // The new block is allocated and filled before the old one is freed, so a failing
                // allocation leaves the former list in place.
                auto* v = static_cast<int32_t*>(mc_alloc(ctx, sizeof(int32_t) * size_t(n)));
                memcpy(v, work, sizeof(int32_t) * size_t(n));
                if (lv.v) mc_free(lv.v);
                lv.v = v;
                lv.n = n;
            }
        }
    }
    // Reached by INTERVAL=0 as well as by a missing INTERVAL. The grid computations divide by the
    // interval, so it must not stay 0.
    if (s->interval == 0) s->interval = 1;
    return 1;
}

// Leaves every list empty, so a second call does nothing; freq, interval and periods are kept.
void free_job_sched(JobSchedule* s) {
    for (JobSchedValues& l : s->lists) {
        if (l.v) mc_free(l.v);
        l.v = nullptr;
        l.n = 0;
    }
}

// ---------------------------------------------------------------- computing

namespace {

int64_t floor_div(int64_t a, int64_t b) {
    // C++ division rounds toward zero, which would be one too high for negative values: -1 / 7
    // gives 0 and is corrected to -1. Days before day 0 need this.
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) q--;
    return q;
}
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Day 0 is a Thursday, hence the 4.
int weekday_of(int64_t d) { return int(floor_mod(d + 4, 7)); }
// Weeks run from Sunday to Saturday, numbered from the one that holds day 0. Week 0 covers days -4
// to 2, and sunday_of_week is the inverse, giving its first day.
int64_t week_of(int64_t d) { return floor_div(d + 4, 7); }
int64_t sunday_of_week(int64_t w) { return 7 * w - 4; }

int month_len(int y, int m) { return month_days[m] + (m == 2 && cal_is_leap(y) ? 1 : 0); }
// The day number of a calendar date, in the count where day 0 is the epoch; callers pass only
// dates that exist.
int64_t date_of(int y, int m, int d) {
    tagDateTime tm{};
    tm.year = y;
    tm.month = m;
    tm.day = d;
    return tm2date(&tm);
}

const JobSchedValues& lst(const JobSchedule* s, int l) { return s->lists[l]; }

// Keeps the two earliest dates not before d1 (a date offered twice may fill both).
struct Picker {
    int64_t d1;
    // The first n entries are valid and ascending. Two are kept because the earliest may be the
    // target day itself with all its times already past.
    int64_t best[2];
    int n;
    // With d1 = 100, the offers 130, 90, 110, 120 give 130, then 90 is dropped, then 110 and 130,
    // and finally 110 and 120.
    void add(int64_t d) {
        if (d < d1) return;
        if (n < 2) {
            best[n++] = d;
            if (n == 2 && best[1] < best[0]) {
                int64_t t = best[0];
                best[0] = best[1];
                best[1] = t;
            }
        } else if (d < best[1]) {
            if (d < best[0]) {
                best[1] = best[0];
                best[0] = d;
            } else {
                best[1] = d;
            }
        }
    }
};

// Looks at the weekday only and ignores the ordinal, since a weekday occurs once in a week.
bool byday_has(const JobSchedule* s, int wd) {
    const JobSchedValues& l = lst(s, SL_BYDAY);
    for (int i = 0; i < l.n; i++)
        if ((l.v[i] & 0xFFFF) == wd) return true;
    return false;
}

// Adds the BYDAY weekdays of week w, or its Sunday when there are none. lo and hi cut the week to
// the month or year being examined: if the first week begins in the previous month, its Sunday is
// dropped and no other day takes its place.
void get_sched_dates_of_week(const JobSchedule* s, int64_t w, int64_t lo, int64_t hi, Picker& p) {
    const int64_t sun = sunday_of_week(w);
    if (lst(s, SL_BYDAY).n == 0) {
        if (sun >= lo && sun <= hi) p.add(sun);
        return;
    }
    for (int wd = 0; wd < 7; wd++)
        if (byday_has(s, wd) && sun + wd >= lo && sun + wd <= hi) p.add(sun + wd);
}

// One list decides the dates, tested in the order BYMONTHDAY, BYWEEKNO, BYDAY; with none of them
// it is the first of the month. BYDAY beside BYWEEKNO takes effect inside get_sched_dates_of_week.
void get_sched_dates_of_month(const JobSchedule* s, int y, int m, Picker& p) {
    const int64_t first = date_of(y, m, 1);
    const int64_t last = first + month_len(y, m) - 1;
    const JobSchedValues& md = lst(s, SL_BYMONTHDAY);
    const JobSchedValues& wk = lst(s, SL_BYWEEKNO);
    const JobSchedValues& bd = lst(s, SL_BYDAY);
    if (md.n) {
        for (int i = 0; i < md.n; i++) {
            int v = md.v[i];
            // 1 gives the first day and -1 the last. Day 31 or -31 in a month of 30 days falls
            // outside it, so that month is skipped, not moved to a neighbouring day.
            int64_t d = v > 0 ? first + v - 1 : last + v + 1;
            if (d >= first && d <= last) p.add(d);
        }
    } else if (wk.n) {
        // Week 1 is the calendar week that contains the first of the month, however few of its
        // days belong to the month.
        for (int i = 0; i < wk.n; i++) get_sched_dates_of_week(s, week_of(first) + wk.v[i] - 1, first, last, p);
    } else if (bd.n) {
        for (int i = 0; i < bd.n; i++) {
            int o = bd.v[i] >> 16, w = bd.v[i] & 0xFFFF;
            int64_t d;
            // Steps to the first such weekday, then whole weeks on. For the second Monday of a
            // month starting on Wednesday, floor_mod(1 - 3, 7) = 5 leads to the 6th, and 7 more to
            // the 13th. Negative ordinals do the same backwards from the last day.
            if (o > 0) d = first + floor_mod(w - weekday_of(first), 7) + 7 * int64_t(o - 1);
            else d = last - floor_mod(weekday_of(last) - w, 7) - 7 * int64_t(-o - 1);
            // A fifth weekday that the month lacks is dropped here.
            if (d >= first && d <= last) p.add(d);
        }
    } else {
        p.add(first);
    }
}

// As for a month, the first non-empty list in the order tested decides, and 1 January is the
// default. Months and weeks may be listed in any order, since all dates go into the same picker.
void get_sched_dates_of_year(const JobSchedule* s, int y, Picker& p) {
    const int64_t jan1 = date_of(y, 1, 1);
    const int64_t dec31 = date_of(y, 12, 31);
    const JobSchedValues& bdate = lst(s, SL_BYDATE);
    const JobSchedValues& yd = lst(s, SL_BYYEARDAY);
    const JobSchedValues& mo = lst(s, SL_BYMONTH);
    const JobSchedValues& wk = lst(s, SL_BYWEEKNO);
    const JobSchedValues& bd = lst(s, SL_BYDAY);
    if (bdate.n) {
        for (int i = 0; i < bdate.n; i++) {
            int m = bdate.v[i] >> 16, d = bdate.v[i] & 0xFFFF;
            if (m < 1 || m > 12 || d < 1 || d > month_len(y, m)) continue;  // 29 February of a common year
            int64_t dd = date_of(y, m, d);
            if (dd > 0) p.add(dd);
        }
    } else if (yd.n) {
        for (int i = 0; i < yd.n; i++)
            if (jan1 + yd.v[i] - 1 <= dec31) p.add(jan1 + yd.v[i] - 1);
    } else if (mo.n) {
        for (int i = 0; i < mo.n; i++) get_sched_dates_of_month(s, y, mo.v[i], p);
    } else if (wk.n) {
        for (int i = 0; i < wk.n; i++) get_sched_dates_of_week(s, week_of(jan1) + wk.v[i] - 1, jan1, dec31, p);
    } else if (bd.n) {
        for (int i = 0; i < bd.n; i++) {
            int o = bd.v[i] >> 16, w = bd.v[i] & 0xFFFF;
            int64_t d;
            // The parser lets only ordinals 1 and -1 through for a yearly schedule, so this finds
            // the first or the last such weekday of the year.
            if (o > 0) d = jan1 + floor_mod(w - weekday_of(jan1), 7) + 7 * int64_t(o - 1);
            else d = dec31 - floor_mod(weekday_of(dec31) - w, 7) - 7 * int64_t(-o - 1);
            if (d >= jan1 && d <= dec31) p.add(d);
        }
    } else {
        p.add(jan1);
    }
}

int year_of(int64_t d) {
    tagDateTime tm{};
    date2tm(int32_t(d), &tm);
    return tm.year;
}
// Months in one running count, so that an interval can cross years: March 2024 is 2024 * 12 + 2 =
// 24290. get_sched_date2 splits it again with floor_div and floor_mod.
int64_t month_no_of(int64_t d) {
    tagDateTime tm{};
    date2tm(int32_t(d), &tm);
    return int64_t(tm.year) * 12 + tm.month - 1;
}
// First grid value g0 + k * step (k >= 0) not before x.
int64_t grid_at_or_after(int64_t g0, int64_t x, int64_t step) {
    if (x <= g0) return g0;
    // Rounds up to the next step: from 2020 with step 2, the year 2023 gives k = (3 + 1) / 2 = 2
    // and so 2024. step must be at least 1.
    int64_t k = (x - g0 + step - 1) / step;
    return g0 + k * step;
}

// Candidate dates, ascending, into out (at most 6); their count. last_day receives the
// last day of the last period examined, so a caller can continue past it.
int get_sched_date2(const JobSchedule* s, int64_t day0, int64_t d1, int64_t* out, int64_t& last_day) {
    // Used as it stands, so it must be at least 1, which parse_job_sched_str ensures.
    const int64_t iv = s->interval;
    int n = 0;
    auto take = [&](Picker& p) {
        // No bounds test is needed: at most three periods are taken with two dates each, which
        // fills the caller's six places.
        for (int i = 0; i < p.n; i++) out[n++] = p.best[i];
    };
    if (s->freq == FREQ_YEARLY) {
        // Periods are counted from the year of the last run, so an interval of 2 keeps to every
        // second year even when the target has moved far ahead.
        int64_t y1 = year_of(d1), Y = grid_at_or_after(year_of(day0), y1, iv);
        for (int k = 0; k < 2; k++) {
            int64_t y = Y + k * iv;
            if (y > 9999) break;
            Picker p{d1, {0, 0}, 0};
            get_sched_dates_of_year(s, int(y), p);
            take(p);
            last_day = date_of(int(y), 12, 31);
            // A year after the target's own lies wholly ahead, so one is enough. The target's own
            // year may be partly over, so the next on the grid is examined too unless two dates
            // were found.
            if (Y > y1 || n >= 2) break;
        }
    } else if (s->freq == FREQ_MONTHLY) {
        int64_t m1 = month_no_of(d1), M = grid_at_or_after(month_no_of(day0), m1, iv);
        for (int k = 0; k < 3; k++) {
            int64_t mn = M + k * iv;
            int y = int(floor_div(mn, 12)), m = int(floor_mod(mn, 12)) + 1;
            if (y > 9999) break;
            Picker p{d1, {0, 0}, 0};
            get_sched_dates_of_month(s, y, m, p);
            take(p);
            last_day = date_of(y, m, month_len(y, m));
            // One date suffices if the month lies wholly ahead; in the target's own month that
            // date may be the target day with its times past, so a second is wanted.
            if (k == 0 && (n >= 2 || (n >= 1 && M > m1))) break;
            if (k == 1 && n >= 1) break;
        }
    } else {  // weekly
        int64_t w1 = week_of(d1), W = grid_at_or_after(week_of(day0), w1, iv);
        for (int k = 0; k < 2; k++) {
            int64_t w = W + k * iv;
            Picker p{d1, {0, 0}, 0};
            // No cutting is needed, as the week is itself the period.
            get_sched_dates_of_week(s, w, INT64_MIN, INT64_MAX, p);
            take(p);
            last_day = sunday_of_week(w) + 6;
            if (W > w1 || n >= 2) break;
        }
    }
    return n;
}

// The earliest time at or after a in the unit starting at start: a day (hours, minutes,
// seconds), an hour (minutes, seconds) or a minute (seconds). 0 when there is none.
int64_t get_next_sched_time(const JobSchedule* s, int64_t start, int unit, int64_t a) {
    static const int32_t zero = 0;
    // Stands in for a missing list as the single value 0, so a daily schedule without BYHOUR,
    // BYMINUTE and BYSECOND runs at midnight. The cast is harmless because the value is only read.
    const JobSchedValues none{1, const_cast<int32_t*>(&zero)};
    // A list counts only if its unit is smaller than the period: BYHOUR has no effect on an hourly
    // schedule, nor BYMINUTE on a minutely one.
    const JobSchedValues& hs = unit == 86400 && lst(s, SL_BYHOUR).n ? lst(s, SL_BYHOUR) : none;
    const JobSchedValues& ms = unit >= 3600 && lst(s, SL_BYMINUTE).n ? lst(s, SL_BYMINUTE) : none;
    const JobSchedValues& ss = lst(s, SL_BYSECOND).n ? lst(s, SL_BYSECOND) : none;
    int64_t best = 0;
    for (int i = 0; i < hs.n; i++) {
        int64_t h = start + int64_t(hs.v[i]) * 3600;
        if (h + 3599 < a) continue;  // the whole hour is before the target
        for (int j = 0; j < ms.n; j++) {
            int64_t m = h + int64_t(ms.v[j]) * 60;
            if (m + 59 < a) continue;
            for (int k = 0; k < ss.n; k++) {
                int64_t t = m + ss.v[k];
                // The lists need not be sorted, so every remaining combination is compared and the
                // smallest kept.
                if (t >= a && (best == 0 || t < best)) best = t;
            }
        }
    }
    return best;
}

}  // namespace

int64_t compute_next_runtime(int64_t t0, const JobSchedule* s) {
    if (!s || s->freq <= FREQ_NONE || s->freq >= FREQ_ONCE) return JOB_NO_NEXT;
    const int64_t now = job_clock();
    // The result must be later than the last run t0 and not before now, so several missed runs are
    // skipped together.
    const int64_t a = now > t0 ? now : t0 + 1;
    const int64_t iv = s->interval > 0 ? s->interval : 1;
    switch (s->freq) {
    // Rounds up on the grid that starts at t0: t0 = 100, interval 30 and a = 165 give (65 + 29) /
    // 30 = 3 steps, so 190.
    case FREQ_SECONDLY: return t0 + ((a - t0 + iv - 1) / iv) * iv;
    case FREQ_MINUTELY:
    case FREQ_HOURLY:
    case FREQ_DAILY: {
        const int unit = s->freq == FREQ_DAILY ? 86400 : s->freq == FREQ_HOURLY ? 3600 : 60;
        const int64_t u0 = floor_div(t0, unit), u1 = floor_div(a, unit);
        // The last grid unit not after the target's, moved one interval on if it lies before it.
        // With u0 = 10, interval 3 and u1 = 15 this gives 13, then 16.
        int64_t u = u0 + iv * floor_div(u1 - u0, iv);
        if (u < u1) u += iv;
        // The times of the first unit may all be past when it is the target's own; the second unit
        // lies wholly ahead.
        for (int k = 0; k < 2; k++) {
            int64_t r = get_next_sched_time(s, (u + k * iv) * unit, unit, a);
            if (r) return r;
        }
        return JOB_NO_NEXT;
    }
    default: break;
    }
    // Yearly, monthly and weekly: the candidate dates; when none of them has a time left,
    // the search goes on after the periods examined (bounded, then no next run).
    const int64_t day0 = floor_div(t0, 86400);
    int64_t target = a;
    // Some schedules match no date, such as a yearly one with BYMONTH=2 and BYMONTHDAY=30; the
    // bound ends their search.
    for (int round = 0; round < 1000; round++) {
        int64_t d1 = floor_div(target, 86400);
        // Stops more than a year short of the calendar's end, so the dates worked out around d1
        // have some room.
        if (d1 > CAL_MAX_DATE - 400) return JOB_NO_NEXT;
        int64_t dates[6];
        // Preset because get_sched_date2 leaves it untouched when it stops at the year limit
        // before examining a period.
        int64_t last_day = d1;
        int n = get_sched_date2(s, day0, d1, dates, last_day);
        for (int i = 0; i < n; i++) {
            // The dates ascend, so the first one with a time left gives the answer.
            int64_t r = get_next_sched_time(s, dates[i] * 86400, 86400, target);
            if (r) return r;
        }
        // After found dates the search resumes the day after the last of them, not after the
        // period, since the picker keeps just two and the period may hold more.
        int64_t next_target = (n ? dates[n - 1] + 1 : last_day + 1) * 86400;
        // Guarantees at least one day of progress per round.
        if (next_target <= target) next_target = (d1 + 1) * 86400;
        target = next_target;
    }
    return JOB_NO_NEXT;
}

// Takes and returns microseconds, while the computation works in seconds; a fraction of a second
// in base_us is dropped.
int64_t get_next_schd_time(const char* text, int64_t base_us) {
    // Must start zeroed: the parser frees any list pointer it finds when storing a new one.
    JobSchedule s{};
    parse_job_sched_str(curr_mem(), text, &s);
    int64_t r;
    try {
        r = compute_next_runtime(base_us / 1000000, &s);
    } catch (...) {
        // The lists are freed on this path too before the error travels on.
        free_job_sched(&s);
        throw;
    }
    free_job_sched(&s);
    // JOB_NO_NEXT is passed on unscaled, and a time too large for microseconds is reported the
    // same way instead of overflowing.
    if (r == JOB_NO_NEXT || r > INT64_MAX / 1000000) return JOB_NO_NEXT;
    return r * 1000000;
}
