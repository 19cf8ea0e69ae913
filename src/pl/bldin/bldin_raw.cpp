// bldin_raw.cpp: the RAW routines: bitwise operations, conversions between RAW and
// numbers or text, comparison, concatenation, repetition, overlay, reversal, substrings,
// byte translation and byte ranges. Results built by joining are at most RAW_MAX_LEN bytes.
#include <string.h>

#include <vector>

#include "core/err_names.h"
#include "core/base/error.h"
#include "pl/bldin/bldin_int.h"
#include "types/charset.h"

namespace {

constexpr uint32_t RAW_MAX_LEN = 0x7FFF;
constexpr uint32_t NUMERIC_MAX_BYTES = 17;  // flags byte and 16 magnitude bytes
constexpr int NUMERIC_MAX_SCALE = 38;

void set_raw(OMVar* r, const uint8_t* p, uint32_t n) { var_set_bytes(r, p, n); }
void set_raw(OMVar* r, const std::vector<uint8_t>& v) { set_raw(r, v.data(), uint32_t(v.size())); }

// The first byte of an argument, or dflt when it is NULL or empty.
uint8_t first_byte(const OMVar* a, uint8_t dflt) {
    // NULL and empty are treated alike, so callers can use this for optional pad bytes and range
    // ends without testing first.
    if (arg_null(a) || arg_len(a) == 0) return dflt;
    return arg_bytes(a)[0];
}

[[noreturn]] void bad_arg() {
    om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    throw_ex(ERR_LVL_ERROR, ERR_BAD_PARAMETER);  // not reached: om_raise2 throws at level 3
}
// As in bad_arg, the second call keeps the function from running off its end, which would be
// undefined behaviour in a noreturn function.
[[noreturn]] void too_long() {
    om_raise2(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    throw_ex(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
}

enum class BitOp { And, Or, Xor };
// Works from the first byte on, as if the shorter operand were extended on the right with zero
// bytes; the result is as long as the longer one. F0 0F with 3C gives 30 00 for And, FC 0F for Or
// and CC 0F for Xor. A NULL operand leaves the result untouched.
void bit_op(OMVar* args, OMVar* result, BitOp op) {
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    const uint8_t *a = arg_bytes(&args[0]), *b = arg_bytes(&args[1]);
    uint32_t la = arg_len(&args[0]), lb = arg_len(&args[1]);
    const uint8_t* longer = la >= lb ? a : b;
    const uint32_t n = la > lb ? la : lb, m = la < lb ? la : lb;
    std::vector<uint8_t> out(n);
    for (uint32_t i = 0; i < m; i++)
        out[i] = op == BitOp::And ? uint8_t(a[i] & b[i]) : op == BitOp::Or ? uint8_t(a[i] | b[i]) : uint8_t(a[i] ^ b[i]);
    for (uint32_t i = m; i < n; i++) out[i] = op == BitOp::And ? 0 : longer[i];
    set_raw(result, out);
}

// Byte order 1: most significant first (the reverse of memory order); 2 and 3: memory order.
int byte_order(const OMVar* a) {
    const int order = arg_i4(a);
    // An order outside 1 to 3 is an error, not a default. Callers test for NULL before they get
    // here.
    if (order < 1 || order > 3) bad_arg();
    return order;
}

// A number's width bytes, as held in memory, into a RAW in the given order.
void number_to_raw(const uint8_t* mem, int width, const OMVar* order_arg, OMVar* result) {
    // Room for the widest number handled; width must not exceed 8, and the callers pass 4 or 8.
    uint8_t out[8];
    // Reversing yields most significant first only where memory is little-endian: the 4-byte
    // integer 1, held as 01 00 00 00, becomes 00 00 00 01.
    if (byte_order(order_arg) == 1)
        for (int i = 0; i < width; i++) out[i] = mem[width - 1 - i];
    else
        memcpy(out, mem, size_t(width));
    set_raw(result, out, uint32_t(width));
}

// The first width bytes of a RAW as a number in memory order; bytes the RAW does not
// supply are zero.
void raw_to_number(const OMVar* raw, const OMVar* order_arg, int width, uint8_t* mem) {
    // Cleared first because a short RAW overwrites only part of the number; an empty RAW therefore
    // gives all zero bytes.
    memset(mem, 0, size_t(width));
    const uint8_t* p = arg_bytes(raw);
    // Bytes of the RAW beyond width are ignored without an error.
    const int k = int(arg_len(raw)) < width ? int(arg_len(raw)) : width;
    // Reverses within the k bytes supplied, not within width, so a short RAW keeps its value. RAW
    // 01 02 into 4 bytes gives 02 01 00 00, which is 258 in little-endian memory; orders 2 and 3
    // give 01 02 00 00, which is 513.
    if (byte_order(order_arg) == 1)
        for (int i = 0; i < k; i++) mem[k - 1 - i] = p[i];
    else
        memcpy(mem, p, size_t(k));
}

bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (arg_null(&args[i])) return true;
    return false;
}

// Stores a fixed-width value inside the cell. VAR_INDIRECT is cleared so that the value is not
// taken to lie behind a pointer, and all eight bytes are zeroed before the copy so that a 4-byte
// value leaves no old bytes above it.
void set_fixed(OMVar* r, const uint8_t* mem, uint32_t width) {
    var_set_fixed(r, width);
    r->len_word &= ~VAR_INDIRECT;
    r->val.i8 = 0;
    memcpy(r->val.b, mem, width);
}

// The value copied unchanged (bytes, length), its own buffer moving with it.
void copy_value(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    // The source comes first and the destination second. Since the buffer may move, args[0] should
    // not be relied on afterwards.
    var_assign(&args[0], result);
}

}  // namespace

void bldin_raw_bit_and(OMVar* args, OMVar* result) { bit_op(args, result, BitOp::And); }
void bldin_raw_bit_or(OMVar* args, OMVar* result) { bit_op(args, result, BitOp::Or); }
void bldin_raw_bit_xor(OMVar* args, OMVar* result) { bit_op(args, result, BitOp::Xor); }

// Flips every bit and keeps the length: 00 F0 becomes FF 0F.
void bldin_raw_complement(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    std::vector<uint8_t> out(arg_bytes(&args[0]), arg_bytes(&args[0]) + arg_len(&args[0]));
    for (uint8_t& b : out) b = uint8_t(~b);
    set_raw(result, out);
}

// The number conversions give NULL for any NULL argument.
void bldin_double2raw(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    number_to_raw(args[0].val.b, 8, &args[1], result);
}
void bldin_float2raw(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    number_to_raw(args[0].val.b, 4, &args[1], result);
}
// Same path as bldin_float2raw: only the four bytes in memory matter, not what type they hold.
void bldin_integer2raw(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    number_to_raw(args[0].val.b, 4, &args[1], result);
}
void bldin_raw2double(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    uint8_t mem[8];
    raw_to_number(&args[0], &args[1], 8, mem);
    set_fixed(result, mem, 8);
}
void bldin_raw2float(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    uint8_t mem[4];
    raw_to_number(&args[0], &args[1], 4, mem);
    set_fixed(result, mem, 4);
}
void bldin_raw2integer(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    uint8_t mem[4];
    raw_to_number(&args[0], &args[1], 4, mem);
    set_fixed(result, mem, 4);
}

// There is no byte order argument: the bytes go out as held, flags byte first, in the form
// bldin_raw2numeric takes back.
void bldin_numeric2raw(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    set_raw(result, arg_bytes(&args[0]), arg_len(&args[0]));
}

void bldin_raw2numeric(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    const uint32_t n = arg_len(&args[0]);
    // Length is checked before content. In the next test n == 0 must come first, because it guards
    // the read of byte 0. The low six bits of that byte are the scale: 0x26 (38) passes and 0x27
    // (39) is refused.
    if (n > NUMERIC_MAX_BYTES) too_long();
    // every NUMERIC value must print and compute: a form without its flags byte or with
    // a scale no NUMERIC has is no number
    if (n == 0 || (arg_bytes(&args[0])[0] & 0x3F) > NUMERIC_MAX_SCALE) bad_arg();
    set_raw(result, arg_bytes(&args[0]), n);
}

// These three share one plain copy: no character set conversion takes place and the content is not
// checked.
void bldin_raw2nvarchar2(OMVar* args, OMVar* result) { copy_value(args, result); }
void bldin_varchar22raw(OMVar* args, OMVar* result) { copy_value(args, result); }
void bldin_raw2varchar2(OMVar* args, OMVar* result) { copy_value(args, result); }

// Answers 0 for equal values, else the position, from 1, of the first difference. Two NULLs are
// equal; one NULL against a value gives 1.
void bldin_raw_compare(OMVar* args, OMVar* result) {
    const bool an = arg_null(&args[0]), bn = arg_null(&args[1]);
    if (an || bn) {
        set_res_i4(result, an && bn ? 0 : 1);
        return;
    }
    const uint8_t pad = first_byte(&args[2], 0);
    const uint8_t *a = arg_bytes(&args[0]), *b = arg_bytes(&args[1]);
    const uint32_t la = arg_len(&args[0]), lb = arg_len(&args[1]);
    const uint32_t m = la < lb ? la : lb;
    for (uint32_t i = 0; i < m; i++)
        if (a[i] != b[i]) {
            set_res_i4(result, int32_t(i + 1));
            return;
        }
    // The rest of the longer value is compared with the pad byte. 01 02 against 01 02 00 is equal
    // with pad 00, but differs at position 3 with pad 20. With equal lengths the loop does not
    // run.
    const uint8_t* longer = la > lb ? a : b;
    const uint32_t n = la > lb ? la : lb;
    for (uint32_t i = m; i < n; i++)
        if (longer[i] != pad) {
            set_res_i4(result, int32_t(i + 1));
            return;
        }
    set_res_i4(result, 0);
}

// Reads twelve argument cells, so the caller must supply them all, with NULL for those not used.
// NULLs are skipped, and the total is checked before anything is copied.
void bldin_raw_concat(OMVar* args, OMVar* result) {
    uint32_t total = 0;
    for (int i = 0; i < 12; i++)
        if (!arg_null(&args[i])) total += arg_len(&args[i]);
    if (total > RAW_MAX_LEN) too_long();
    std::vector<uint8_t> out;
    out.reserve(total);
    for (int i = 0; i < 12; i++)
        if (!arg_null(&args[i])) out.insert(out.end(), arg_bytes(&args[i]), arg_bytes(&args[i]) + arg_len(&args[i]));
    set_raw(result, out);
}

void bldin_raw_convert(OMVar* args, OMVar* result) {
    if (any_null(args, 3)) return;
    const char* a_name = bldin_text(&args[1]);
    // Both names are looked up before the shortcut below, so an unknown character set is an error
    // even for an empty RAW.
    CharSet* a = load_charset(a_name);
    if (!a) om_raise(ERR_LVL_ERROR, ERR_NO_CHAR_SET, a_name);
    const char* b_name = bldin_text(&args[2]);
    CharSet* b = load_charset(b_name);
    if (!b) om_raise(ERR_LVL_ERROR, ERR_NO_CHAR_SET, b_name);
    const uint32_t n = arg_len(&args[0]);
    if (n == 0 || charset_same_ops(a, b)) {
        set_raw(result, arg_bytes(&args[0]), n);
        return;
    }
    strconv(a, b, reinterpret_cast<const char*>(arg_bytes(&args[0])), int(n), result);
}

void bldin_raw_copys(OMVar* args, OMVar* result) {
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    const int32_t times = arg_i4(&args[1]);
    const uint32_t len = arg_len(&args[0]);
    // A count of zero or less gives an empty value, not an error; a NULL argument has already
    // returned with the result untouched.
    if (times <= 0 || len == 0) {
        set_raw(result, nullptr, 0);
        return;
    }
    // The product is formed in 64 bits: 65536 copies of 65536 bytes would wrap to 0 in 32 bits and
    // pass the check.
    if (uint64_t(times) * len > RAW_MAX_LEN) too_long();
    std::vector<uint8_t> out;
    out.reserve(size_t(times) * len);
    for (int32_t i = 0; i < times; i++) out.insert(out.end(), arg_bytes(&args[0]), arg_bytes(&args[0]) + len);
    set_raw(result, out);
}

void bldin_raw_length(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    set_res_i4(result, int32_t(arg_len(&args[0])));
}

// Writes src over a copy of tgt from position pos, counted from 1. Target bytes outside the
// written range survive. With src AA BB, tgt 01 02 03, pos 5, len 3 and pad 00 the result is 01 02
// 03 00 AA BB 00.
void bldin_raw_overlay(OMVar* args, OMVar* result) {
    const OMVar *src = &args[0], *tgt = &args[1];
    if (arg_null(src) || arg_len(src) == 0 || arg_null(tgt) || arg_len(tgt) == 0) bad_arg();
    const int64_t pos = arg_null(&args[2]) ? 1 : arg_i4(&args[2]);
    // By default the whole source is written. A smaller len cuts the source short, a larger one is
    // filled up with the pad byte.
    const int64_t len = arg_null(&args[3]) ? int64_t(arg_len(src)) : arg_i4(&args[3]);
    const uint8_t pad = first_byte(&args[4], 0);
    if (len < 0 || pos < 1) bad_arg();
    // Both values are held in 64 bits, so adding two large 32-bit arguments cannot overflow before
    // the comparison.
    if ((pos - 1) + len > int64_t(RAW_MAX_LEN)) too_long();
    const int64_t lt = arg_len(tgt), ls = arg_len(src);
    const int64_t n = lt > pos - 1 + len ? lt : pos - 1 + len;
    std::vector<uint8_t> out(size_t(n), pad);
    memcpy(out.data(), arg_bytes(tgt), size_t(lt));
    for (int64_t i = lt; i < pos - 1; i++) out[size_t(i)] = pad;
    for (int64_t i = 0; i < len; i++) out[size_t(pos - 1 + i)] = i < ls ? arg_bytes(src)[i] : pad;
    set_raw(result, out);
}

void bldin_raw_reverse(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    std::vector<uint8_t> out(arg_bytes(&args[0]), arg_bytes(&args[0]) + arg_len(&args[0]));
    std::vector<uint8_t> rev(out.rbegin(), out.rend());
    set_raw(result, rev);
}

void bldin_raw_substr(OMVar* args, OMVar* result) {
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    const int64_t total = arg_len(&args[0]);
    int64_t pos = arg_i4(&args[1]);
    // NULL becomes -1, and any negative length means up to the end.
    const int64_t len = arg_null(&args[2]) ? -1 : arg_i4(&args[2]);
    // Position 0, a position beyond either end and length 0 are errors. An empty RAW therefore
    // always fails here, as no position fits it.
    if (pos == 0 || (pos < 0 ? -pos : pos) > total || len == 0) bad_arg();
    // A negative position counts back from the end: with 5 bytes, -2 becomes 4, which leaves 2
    // bytes to take. A length greater than what is left is cut to it.
    if (pos < 0) pos = pos + total + 1;
    const int64_t left = total - (pos - 1);
    const int64_t n = len > 0 && len <= left ? len : left;
    set_raw(result, arg_bytes(&args[0]) + (pos - 1), uint32_t(n));
}

// Replaces each byte found in from by the byte at the same place in to. With from 01 02 and to 0A,
// the input 01 02 03 gives 0A 03: 01 is mapped, 02 dropped, 03 kept. If from repeats a byte, its
// first place counts.
void bldin_raw_translate(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) return;
    const OMVar *from = &args[1], *to = &args[2];
    if (arg_null(from) || arg_len(from) == 0 || arg_null(to) || arg_len(to) == 0) bad_arg();
    const uint8_t *f = arg_bytes(from), *t = arg_bytes(to);
    const uint32_t lf = arg_len(from), lt = arg_len(to);
    std::vector<uint8_t> out;
    const uint8_t* r = arg_bytes(&args[0]);
    for (uint32_t i = 0; i < arg_len(&args[0]); i++) {
        const void* hit = memchr(f, r[i], lf);
        if (!hit) {
            out.push_back(r[i]);
            continue;
        }
        const uint32_t k = uint32_t(static_cast<const uint8_t*>(hit) - f);
        if (k < lt) out.push_back(t[k]);  // beyond the end of to: the byte is dropped
    }
    set_raw(result, out);
}

// Here to comes before from, the reverse of bldin_raw_translate, and the length never changes: a
// byte whose place lies beyond to becomes the pad byte. With to 0A, from 01 02 and pad FF, the
// input 01 02 03 gives 0A FF 03.
void bldin_raw_transliterate(OMVar* args, OMVar* result) {
    if (arg_null(&args[0]) || arg_len(&args[0]) == 0) bad_arg();
    const uint8_t* to = arg_null(&args[1]) ? nullptr : arg_bytes(&args[1]);
    const uint32_t lt = to ? arg_len(&args[1]) : 0;
    const uint8_t* from = arg_null(&args[2]) ? nullptr : arg_bytes(&args[2]);
    const uint32_t lf = from ? arg_len(&args[2]) : 0;
    const uint8_t pad = first_byte(&args[3], 0);
    std::vector<uint8_t> out(arg_bytes(&args[0]), arg_bytes(&args[0]) + arg_len(&args[0]));
    for (uint8_t& b : out) {
        uint32_t k = b;
        // Without a from list the byte's own value is its place in to: with to 0A 0B, 00 becomes
        // 0A, 01 becomes 0B and all others the pad byte.
        if (lf > 0) {
            const void* hit = memchr(from, b, lf);
            if (!hit) continue;
            k = uint32_t(static_cast<const uint8_t*>(hit) - from);
        }
        b = k < lt ? to[k] : pad;
    }
    set_raw(result, out);
}

void bldin_raw_xrange(OMVar* args, OMVar* result) {
    const int s = first_byte(&args[0], 0x00);
    int e = first_byte(&args[1], 0xFF);
    // An end below the start wraps past FF: FE to 01 runs from 254 to 257 and gives FE FF 00 01.
    // Both ends are included, so the result has 1 to 256 bytes.
    if (e < s) e += 256;
    std::vector<uint8_t> out;
    for (int v = s; v <= e; v++) out.push_back(uint8_t(v & 0xFF));
    set_raw(result, out);
}
