// zone_text.cpp: the zone texts of the server's and the sessions' time zones ("GMT+08:00"):
// their grammar and their offset in seconds. Design: types/datetime/README.md.
#include <strings.h>

#include "core/base/error.h"
#include "types/datetime/date_types.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses a zone text into minutes east of UTC; false when it does not follow the grammar.
bool parse_zone(const char* text, int* minutes) {
    if (!text || strncasecmp(text, "GMT", 3) != 0) return false;
    const char* p = text + 3;
    while (*p == ' ') p++;
    if (*p != '+' && *p != '-') return false;
    bool neg = *p++ == '-';
    if (!is_digit(p[0]) || !is_digit(p[1]) || p[2] != ':' || !is_digit(p[3]) || !is_digit(p[4])) return false;
    int m = ((p[0] - '0') * 10 + (p[1] - '0')) * 60 + (p[3] - '0') * 10 + (p[4] - '0');
    for (p += 5; *p; p++)
        if (*p != ' ') return false;
    if (neg) m = -m;
    if (m < -779 || m > 899) return false;
    *minutes = m;
    return true;
}

}  // namespace

bool check_timez(const char* text) {
    int m;
    return parse_zone(text, &m);
}

int timez2sec(const char* text) {
    int m = 0;
    if (!parse_zone(text, &m)) om_raise(ERR_LVL_ERROR, ERR_TIME_ERR, text ? text : "");
    return m * 60;
}
