// bool_binary.cpp: the BOOLEAN type (one byte: 1 true, 0 false, 0xFF unknown) and the
// BINARY type (raw bytes, written as hexadecimal text): descriptors, comparator, wire
// writers, operators, functions and the converters into them. A failed conversion into
// BOOLEAN leaves the result NULL before it raises 71. Design: types/scalar/README.md.
#include <string.h>

#include "core/base/error.h"
#include "core/base/utils.h"
#include "core/containers/hash.h"
#include "registry_routines.h"
#include "types/type_util.h"
#include "types/scalar/decimal.h"

namespace {

// The NULL is stored first because om_raise does not come back. Callers rely on [[noreturn]] as
// well: they put no return after a bool_fail call.
[[noreturn]] void bool_fail(OMVar* to) {
    var_set_null(to);
    om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    __builtin_unreachable();
}

// -1, 0 and 1 give unknown, false and true; any other integer fails.
void int_to_bool(OMVar* from, OMVar* to, int64_t x) {
    if (x == -1) var_set_unknown(to);
    else if (x == 0 || x == 1) var_set_bool(to, static_cast<int>(x));
    else bool_fail(to);
}

// Passing x on as int64_t extends its sign, so a 16-bit 0xFFFF reaches int_to_bool as -1 and gives
// unknown. T has to be signed for this; 65535 would fail.
template <typename T>
void conv_int(OMVar* from, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    T x;
    memcpy(&x, from->val.b, sizeof x);
    int_to_bool(from, to, x);
}

void hex_text(OMVar* res, const uint8_t* p, uint32_t n, bool lower) {
    const char* digits = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    uint64_t need = uint64_t{n} * 2;
    if (need > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    // Values of up to 64 bytes (128 digits) are built on the stack. A longer one takes a buffer
    // from the current context, released only after var_set_bytes has read it.
    char small[128];
    char* out = need <= sizeof small ? small : static_cast<char*>(mc_alloc(curr_mem(), need));
    for (uint32_t i = 0; i < n; i++) {
        out[2 * i] = digits[p[i] >> 4];
        out[2 * i + 1] = digits[p[i] & 15];
    }
    var_set_bytes(res, out, static_cast<uint32_t>(need));
    if (out != small) mc_free(out);
}

}  // namespace

// ---------------------------------------------------------------- BOOLEAN
TType* make_type_bool() { return new_sys_type(TYPE_BOOL, "BOOLEAN", 1, 0, bool_cmp, bool_output); }
TType* make_type_binary() { return new_sys_type(TYPE_BIN, "BINARY", -1, 0, nullptr, binary_output); }

// The byte is read as signed, so unknown (0xFF) is -1 and the order is unknown < false < true;
// read as unsigned it would sort after true. When lob_raw_nulls settles the case, its answer in c
// is returned and the bytes are not read here.
int bool_cmp(const void* a, int, const void* b, int) {
    int c;
    if (lob_raw_nulls(a, b, &c)) return c;
    int8_t x = *static_cast<const int8_t*>(a), y = *static_cast<const int8_t*>(b);
    return (x > y) - (x < y);
}

// A NULL goes out as a zero 32-bit word with no letter after it. A byte other than 0 and 1 is sent
// as U, including an odd byte that came in through bin_to_bool.
void bool_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    uint8_t b = v->val.b[0];
    char ch = b == 1 ? 'T' : (b == 0 ? 'F' : 'U');
    dbc_send_lv(c, &ch, 1);
}

// Only a NULL argument makes the result unknown. The unknown value itself is compared as a plain
// byte, so unknown = unknown is true (0xFF == 0xFF). want_equal turns the same test into = or <>.
static void bool_eq(OMVar* args, OMVar* res, bool want_equal) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(res);
        return;
    }
    var_set_bool(res, (args[0].val.b[0] == args[1].val.b[0]) == want_equal);
}
void bool_equ_bool(OMVar* args, OMVar* res) { bool_eq(args, res, true); }
void bool_ne_bool(OMVar* args, OMVar* res) { bool_eq(args, res, false); }

void bool_isnull(OMVar* args, OMVar* res) { var_set_bool(res, var_is_null(&args[0])); }

void bool_is_true(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) var_set_unknown(res);
    else var_set_bool(res, args[0].val.b[0] != 0);
}
void bool_is_false(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) var_set_unknown(res);
    else var_set_bool(res, args[0].val.b[0] == 0);
}

void bool2str(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    uint8_t b = args[0].val.b[0];
    SetStrVar(res, b == 1 ? "TRUE" : (b == 0 ? "FALSE" : "UNKNOWN"));
}

// An empty text gives NULL, but a text of blanks alone runs p up to end, is switched on as '\0'
// and fails. "true", "T" and "10" give true; "-1" fails here although the integer -1 converts to
// unknown.
void str_to_bool(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from) || var_len(from) == 0) {
        var_set_null(to);
        return;
    }
    // blanks around the text are not part of it; then only the first character counts
    const char* p = static_cast<const char*>(var_data(from));
    const char* end = p + var_len(from);
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    switch (p < end ? *p : '\0') {
    case 'T':
    case 't':
    case '1': var_set_bool(to, 1); break;
    case 'F':
    case 'f':
    case '0': var_set_bool(to, 0); break;
    default: bool_fail(to);
    }
}

void i1_to_bool(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    // Read as unsigned, -1 is 0xFF and gives unknown; 2 to 254 fail.
    uint8_t b = from->val.b[0];
    if (b == 0xFF) var_set_unknown(to);
    else if (b <= 1) var_set_bool(to, b);
    else bool_fail(to);
}
void i2_to_bool(OMVar* from, int32_t, OMVar* to) { conv_int<int16_t>(from, to); }
void i4_to_bool(OMVar* from, int32_t, OMVar* to) { conv_int<int32_t>(from, to); }
void i8_to_bool(OMVar* from, int32_t, OMVar* to) { conv_int<int64_t>(from, to); }

void num_to_bool(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    int unused = 0;
    int r = numeric2bool(static_cast<const Decimal*>(var_data(from)), static_cast<int>(var_len(from)), &unused);
    // numeric2bool reports a number without a BOOLEAN value as 2. Its other results follow the
    // integer rules, so -1 gives unknown.
    if (r == 2) bool_fail(to);
    int_to_bool(from, to, r);
}

void bin_to_bool(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    if (var_len(from) != 1) bool_fail(to);
    uint8_t b = static_cast<const uint8_t*>(var_data(from))[0];
    var_set_fixed(to, 1);
    // The clearing has to come before the byte store, since both write the start of the same
    // value; the other way round would wipe the byte.
    to->val.i8 = 0;
    to->val.b[0] = b;  // the byte is shown unchanged
}

// ---------------------------------------------------------------- BINARY
void binary_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    uint32_t n = var_len(v);
    dbc_send_lv(c, var_data(v), n);
}

// An empty text skips the loop and gives an empty value. For "ABC", n = 3 and nb = 2: the first
// pass reads C and B and stores 0xBC in out[1], the second reads A alone and stores 0x0A in
// out[0].
void hex2raw(OMVar* args, OMVar* res) {
    OMVar* text = &args[0];
    if (var_is_null(text)) {
        var_set_null(res);
        return;
    }
    uint32_t n = var_len(text);
    const char* s = static_cast<const char*>(var_data(text));
    uint32_t nb = (n + 1) / 2;
    uint8_t small[64];
    uint8_t* out = nb <= sizeof small ? small : static_cast<uint8_t*>(mc_alloc(curr_mem(), nb));
    // built from the end: the last two digits make the last byte; an odd count leaves
    // the first digit alone in the first byte
    int64_t i = static_cast<int64_t>(n) - 1;
    for (int64_t k = static_cast<int64_t>(nb) - 1; k >= 0; k--) {
        int lo = lob_hex_digit(s[i--]);
        int hi = i >= 0 ? lob_hex_digit(s[i--]) : 0;
        // A character that is no hexadecimal digit comes back negative. The buffer is freed before
        // the raise, which does not return.
        if (lo < 0 || hi < 0) {
            if (out != small) mc_free(out);
            om_raise(ERR_LVL_ERROR, ERR_BIT_STR);
        }
        out[k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    var_set_bytes(res, out, nb);
    if (out != small) mc_free(out);
}

void str_to_bin(OMVar* from, int32_t, OMVar* to) { hex2raw(from, to); }

void raw2hex(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    hex_text(res, static_cast<const uint8_t*>(var_data(&args[0])), var_len(&args[0]), false);
}

void binary_md5_func(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    unsigned char d[16];
    str_md5(var_data(&args[0]), static_cast<int>(var_len(&args[0])), d);
    var_set_bytes(res, d, 16);
}

void base64_encode_func(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // Four characters for each started group of three bytes: n = 4 gives 4 * (6 / 3) = 8. The sum
    // is done in 64 bits so that it cannot wrap before the limit check.
    uint64_t need = 4 * ((uint64_t{n} + 2) / 3);
    if (need > VAR_LEN_MASK) om_raise(ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
    char* buf = static_cast<char*>(mc_alloc(curr_mem(), need + 1));
    int len = base64_encode(var_data(&args[0]), static_cast<int>(n), buf);
    var_set_bytes(res, buf, static_cast<uint32_t>(len));
    mc_free(buf);
}

void base64_decode_func(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    uint32_t n = var_len(&args[0]);
    // the decoder reads a terminated text: work on a terminated copy
    char* text = static_cast<char*>(mc_alloc(curr_mem(), uint64_t{n} + 1));
    memcpy(text, var_data(&args[0]), n);
    text[n] = 0;
    uint8_t* buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), base64_decode_room(static_cast<int>(n))));
    int len = base64_decode(text, static_cast<int>(n), buf);
    var_set_bytes(res, buf, static_cast<uint32_t>(len));
    mc_free(buf);
    mc_free(text);
}
