// pinyin.cpp: PINYIN and PINYIN1: each Chinese character of a GBK-family or Big5 text is
// replaced by its toneless Mandarin reading (tables generated: pinyin_tables.cpp); other
// character sets get the text back unchanged. Design: src/types/README.md.
#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "registry_routines.h"
#include "types/strfn/strfn.h"
#include "types/value.h"

namespace {

constexpr int PY_MAX_BYTES = 16;  // the longest reading text (the generator keeps to it)

enum class Walk { kNone, kGbk, kBig5 };

bool name_is(const char* a, const char* upper) {
    for (; *a && *upper; a++, upper++) {
        char c = *a >= 'a' && *a <= 'z' ? (char)(*a - 32) : *a;
        if (c != *upper) return false;
    }
    return !*a && !*upper;
}

Walk walk_of(const CharSet* cs) {
    const char* n = cs->csname;
    if (name_is(n, "GB2312") || name_is(n, "GB18030") || name_is(n, "GBK")) return Walk::kGbk;
    if (name_is(n, "BIG5")) return Walk::kBig5;
    return Walk::kNone;
}

// Reading of the character at p (two bytes available), or null.
const char* reading(Walk w, const uint8_t* p) {
    if (w == Walk::kGbk) {
        int col = p[1] < 0x7F ? p[1] - 0x40 : p[1] - 0x41;
        return gb_py[(p[0] - 0x81) * 190 + col];
    }
    int col = p[1] <= 0x7E ? p[1] - 0x40 : p[1] - 0xA1 + 63;
    return big_py[(p[0] - 0xA1) * 157 + col];
}

// Byte length of the character at p for the walk: 2 for a two-byte code, else 1.
int step(Walk w, const uint8_t* p, const uint8_t* end) {
    if (end - p < 2) return 1;
    if (w == Walk::kGbk) {
        if (p[0] < 0x81 || p[0] == 0xFF) return 1;
        return (p[1] < 0x40 || p[1] == 0x7F || p[1] == 0xFF) ? 1 : 2;
    }
    if (p[0] <= 0xA0 || p[0] == 0xFF) return 1;
    return ((p[1] >= 0x40 && p[1] <= 0x7E) || (p[1] >= 0xA1 && p[1] <= 0xFE)) ? 2 : 1;
}

// spaced: PINYIN1 (a blank after every reading, and before one that follows copied bytes).
void to_pinyin(OMVar* args, OMVar* result, bool spaced) {
    OMVar* a = &args[0];
    if (var_is_null(a)) {
        var_set_null(result);
        return;
    }
    Walk w = walk_of(strfn_cur_cs());
    if (w == Walk::kNone) {
        // the result refers to the argument's bytes without owning them
        result->len_word =
            (result->len_word & VAR_RESERVED30) | (a->len_word & (VAR_NOTNULL | VAR_INDIRECT | VAR_LEN_MASK));
        result->val = a->val;
        return;
    }
    const uint8_t* p = static_cast<const uint8_t*>(var_data(a));
    const uint8_t* end = p + var_len(a);
    // a two-byte code gives at most 16 bytes and two blanks
    uint64_t cap = (uint64_t)var_len(a) * (PY_MAX_BYTES + 2) / 2 + 2;
    if (cap > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    char* out = static_cast<char*>(mc_alloc(curr_mem(), (size_t)cap));
    size_t n = 0;
    bool after_copy = false;
    while (p < end) {
        int l = step(w, p, end);
        const char* r = l == 2 ? reading(w, p) : nullptr;
        if (r) {
            if (spaced && after_copy) out[n++] = ' ';
            size_t rl = strlen(r);
            memcpy(out + n, r, rl);
            n += rl;
            if (spaced) out[n++] = ' ';
            after_copy = false;
        } else {
            memcpy(out + n, p, (size_t)l);
            n += (size_t)l;
            after_copy = true;
        }
        p += l;
    }
    if (n > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    var_set_bytes(result, out, (uint32_t)n);
    mc_free(out);
}

}  // namespace

void str_to_py(OMVar* args, OMVar* result) { to_pinyin(args, result, false); }
void str_to_py1(OMVar* args, OMVar* result) { to_pinyin(args, result, true); }
