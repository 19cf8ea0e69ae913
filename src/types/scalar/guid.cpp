// guid.cpp: the GUID type (16 raw bytes): descriptor, raw comparator, "=" and "<>", the
// text and BINARY conversions, the wire writer and the random identifiers. A text is read
// only as 32 hexadecimal digits, or as the dashed 8-4-4-4-12 form, so no byte of a result
// is left stale and no misplaced dash is taken for a separator.
// Design: types/scalar/README.md.
#include "types/scalar/guid.h"

#include <errno.h>
#include <sys/random.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "registry_routines.h"
#include "types/seams/id_alloc.h"
#include "types/type_util.h"

namespace {

constexpr int GUID_LEN = 16;

void guid_text_result(OMVar* res, const uint8_t* g, bool dashed, bool lower) {
    char buf[36];
    int n = guid2str(g, buf, dashed);
    if (lower)
        for (int i = 0; i < n; i++)
            if (buf[i] >= 'A' && buf[i] <= 'F') buf[i] = static_cast<char>(buf[i] + 32);
    var_set_bytes(res, buf, static_cast<uint32_t>(n));
}

}  // namespace

int guid2str(const uint8_t* g, char* out, bool dashed) {
    static const char digits[] = "0123456789ABCDEF";
    int n = 0;
    for (int i = 0; i < GUID_LEN; i++) {
        if (dashed && (i == 4 || i == 6 || i == 8 || i == 10)) out[n++] = '-';
        out[n++] = digits[g[i] >> 4];
        out[n++] = digits[g[i] & 15];
    }
    return n;
}

// Fills g with a version-4 identifier from getrandom; raises ERR_OPEN_FILE when the source fails.
static void create_guid_v4(uint8_t* g) {
    size_t got = 0;
    while (got < GUID_LEN) {
        ssize_t r = getrandom(g + got, GUID_LEN - got, 0);
        if (r < 0) {
            if (errno == EINTR) continue;
            om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, "getrandom");
        }
        got += static_cast<size_t>(r);
    }
    g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);
    g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);
}

TType* make_type_guid() { return new_sys_type(TYPE_GUID, "GUID", 16, 0, guid_cmp, guid_output); }

int guid_cmp(const void* a, int, const void* b, int) {
    int c;
    if (lob_raw_nulls(a, b, &c)) return c;
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (int half = 0; half < 16; half += 8) {
        uint64_t p = get_u64le(x + half), q = get_u64le(y + half);
        if (p != q) return p > q ? 1 : -1;
    }
    return 0;
}

void guid_output(OMVar* v, DBC* c) {
    if (var_is_null(v) || var_len(v) != GUID_LEN) {
        // a GUID cell always holds 16 bytes; anything else is not a value to send
        dbc_send_u32be(c, 0);
        return;
    }
    char buf[32];
    guid2str(static_cast<const uint8_t*>(var_data(v)), buf, false);
    dbc_send_lv(c, buf, 32);
}

static void guid_eq(OMVar* args, OMVar* res, bool want_equal) {
    if (var_is_null(&args[0]) || var_is_null(&args[1])) {
        var_set_unknown(res);
        return;
    }
    bool eq = var_len(&args[0]) == var_len(&args[1]) &&
              memcmp(var_data(&args[0]), var_data(&args[1]), var_len(&args[0])) == 0;
    var_set_bool(res, eq == want_equal);
}
void guid_e_cmp(OMVar* args, OMVar* res) { guid_eq(args, res, true); }
void guid_ne_cmp(OMVar* args, OMVar* res) { guid_eq(args, res, false); }

// ---------------------------------------------------------------- conversions
void guid2str(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    if (var_len(from) != GUID_LEN) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    guid_text_result(to, static_cast<const uint8_t*>(var_data(from)), false, false);
}

void str2guid(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    uint32_t n = var_len(from);
    if (n != 32 && n != 36) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    const char* s = static_cast<const char*>(var_data(from));
    uint8_t g[GUID_LEN] = {};
    int nib = 0;
    for (uint32_t i = 0; i < n; i++) {
        // the 36-byte form has its dashes exactly where guid2str writes them (8-4-4-4-12)
        bool dash_place = n == 36 && (i == 8 || i == 13 || i == 18 || i == 23);
        if (dash_place) {
            if (s[i] != '-') om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
            continue;
        }
        int d = lob_hex_digit(s[i]);
        if (d < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        g[nib / 2] = static_cast<uint8_t>(g[nib / 2] | (nib % 2 ? d : d << 4));
        nib++;
    }
    var_set_bytes(to, g, GUID_LEN);
}

void bin_to_guid(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    if (var_len(from) != GUID_LEN) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    var_set_bytes(to, var_data(from), GUID_LEN);
}

// ---------------------------------------------------------------- generation
void get_sys_guid(OMVar*, OMVar* res) {
    uint8_t g[GUID_LEN];
    create_guid_v4(g);
    var_set_bytes(res, g, GUID_LEN);
}

void get_uuid_v4(OMVar*, OMVar* res) {
    uint8_t g[GUID_LEN];
    create_guid_v4(g);
    guid_text_result(res, g, true, false);
}

// A time-and-node identifier of the id manager.
void get_sys_uuid(OMVar*, OMVar* res) {
    uint8_t g[GUID_LEN];
    id_alloc_ops->alloc_guid(g);
    guid_text_result(res, g, true, false);
}
