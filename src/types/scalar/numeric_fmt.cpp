// numeric_fmt.cpp: TO_CHAR(NUMERIC, format) under the number format model (9, 0, . D ,
// G, blank, $, S, FM, B). The text is built right to left in a buffer sized for the
// longest possible result, every write bounded. Design: types/scalar/README.md.
#include <string.h>

#include "core/base/error.h"
#include "registry_routines.h"
#include "types/scalar/numeric_int.h"

namespace {

constexpr int FMT_MAX = 47;  // a longer format is judged on its first 47 bytes

struct NumFormat {
    char text[FMT_MAX + 1];
    int len;
    int point = -1;      // index of '.' or 'D', -1 when none
    int int_pos = 0;     // 9 and 0 before the point
    int frac_pos = 0;    // 9 and 0 after the point
    int frac_width = 0;  // 9, 0 and blanks after the point
    bool dollar = false;
    bool lead_sign = false;
    bool trail_sign = false;
    bool fill = false;
};

[[noreturn]] void bad_format(const NumFormat& f) {
    om_raise(ERR_LVL_ERROR, ERR_BAD_FORMAT_STRING, f.text);
    throw_ex(ERR_LVL_ERROR, ERR_BAD_FORMAT_STRING);
}

void parse_format(const OMVar* cell, NumFormat* f) {
    f->len = 0;
    if (cell && !var_is_null(cell)) {
        uint32_t n = var_len(cell);
        f->len = n > FMT_MAX ? FMT_MAX : static_cast<int>(n);
        memcpy(f->text, var_data(cell), static_cast<size_t>(f->len));
    }
    f->text[f->len] = 0;
    f->len = static_cast<int>(strlen(f->text));  // a zero byte ends the format
    bool sign_seen = false;
    for (int i = 0; i < f->len; i++) {
        char c = f->text[i];
        switch (c) {
        case '9':
        case '0':
            if (f->point < 0) f->int_pos++;
            else {
                f->frac_pos++;
                f->frac_width++;
            }
            break;
        case '.':
        case 'D':
            if (f->point >= 0) bad_format(*f);
            f->point = i;
            break;
        case ',':
        case 'G':
            if (f->point >= 0) bad_format(*f);
            break;
        case ' ':
            if (f->point >= 0) f->frac_width++;
            break;
        case '$':
            if (f->dollar) bad_format(*f);
            f->dollar = true;
            break;
        case 'S':
            if (sign_seen) bad_format(*f);
            sign_seen = true;
            if (i == 0) f->lead_sign = true;
            else if (i == f->len - 1) f->trail_sign = true;
            else bad_format(*f);
            break;
        case 'F':
            if (f->text[i + 1] != 'M') bad_format(*f);
            f->fill = true;
            i++;
            break;
        case 'B': break;
        default: bad_format(*f);
        }
    }
    if (f->point >= 0 && (f->int_pos == 0 || f->frac_pos == 0)) bad_format(*f);
}

// Right-to-left writer: the result grows leftwards from the end of buf.
struct RevBuf {
    char buf[256];  // the '#' run is at most 39 + 47 + 1; other results one per format byte plus $, sign, blanks
    int start = sizeof(buf);
    void put(char c) {
        if (start > 0) buf[--start] = c;
    }
    const char* data() const { return buf + start; }
    int size() const { return static_cast<int>(sizeof(buf)) - start; }
};

}  // namespace

void numeric_to_str2(OMVar* args, OMVar* result) {
    if (var_is_null(&args[0])) {
        var_set_null(result);
        return;
    }
    NumFormat f;
    parse_format(&args[1], &f);
    int len;
    const Decimal* a = num_data(&args[0], &len);
    Decimal r;
    num_raise(numeric_round(a, len, f.frac_pos, &r));
    char text[NUMERIC_STR_SIZE];
    numeric2str(&r, DEC_LEN, text);
    bool neg = text[0] == '-';
    const char* digits = text + (neg ? 1 : 0);
    const char* dot = strchr(digits, '.');
    int n_int = dot ? static_cast<int>(dot - digits) : static_cast<int>(strlen(digits));
    const char* frac = dot ? dot + 1 : "";

    RevBuf out;
    if (n_int > f.int_pos) {
        for (int i = n_int + f.frac_pos + (f.point >= 0 ? 1 : 0); i > 0; i--) out.put('#');
    } else {
        if (f.trail_sign) out.put(neg ? '-' : '+');
        if (f.point >= 0) {
            // fraction area: digits (or '0') on 9/0, blanks on blanks, in format order
            char area[FMT_MAX + 1];
            int pos = 0;
            const char* fd = frac;
            for (int i = f.point + 1; i < f.len; i++) {
                char c = f.text[i];
                if (c == '9' || c == '0') area[pos++] = *fd ? *fd++ : '0';
                else if (c == ' ') area[pos++] = ' ';
            }
            for (int i = pos - 1; i >= 0; i--) out.put(area[i]);
            out.put('.');
        }
        // integer part, right to left
        int i = (f.point >= 0 ? f.point : f.len) - 1;
        int di = n_int - 1;
        for (; i >= 0 && di >= 0; i--) {
            char c = f.text[i];
            if (c == '9' || c == '0') out.put(digits[di--]);
            else if (c == ',' || c == 'G') out.put(',');
            else if (c == ' ') out.put(' ');
        }
        // positions left of the number: zero-filled up to the first '0', blank before it
        int lead_blanks = 0;
        if (n_int < f.int_pos) {
            int zero_at = -1;
            for (int k = 0; k <= i; k++)
                if (f.text[k] == '0') {
                    zero_at = k;
                    break;
                }
            int blank_end = zero_at >= 0 ? zero_at : i + 1;
            for (int k = 0; k < blank_end; k++) {
                char c = f.text[k];
                if (c == '9' || c == ',' || c == 'G' || c == ' ') lead_blanks++;
            }
            for (int k = i; zero_at >= 0 && k >= zero_at; k--) {
                char c = f.text[k];
                if (c == '9' || c == '0') out.put('0');
                else if (c == ',' || c == 'G') out.put(',');
                else if (c == ' ') out.put(' ');
            }
        }
        if (f.dollar) out.put('$');
        if (!f.trail_sign) {
            if (f.lead_sign) out.put(neg ? '-' : '+');
            else if (neg) out.put('-');
        }
        while (lead_blanks-- > 0) out.put(' ');
    }
    const char* s = out.data();
    int n = out.size();
    char filled[sizeof(out.buf)];
    if (f.fill) {
        int m = 0;
        for (int k = 0; k < n; k++)
            if (s[k] != ' ') filled[m++] = s[k];
        s = filled;
        n = m;
    }
    SetStr(result, s, static_cast<uint32_t>(n));
}
