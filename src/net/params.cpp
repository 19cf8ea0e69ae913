// params.cpp: the parameter block of a request: the count word, row 0 with names, flags
// and types, and the bulk rows in chunks. Every value length is checked against its type
// and against the bytes that carry it; a bad block breaks the connection (DESIGN-login.md
// "Request parameters"). The OUT-parameter reply is out_params.cpp.
#include "net/params.h"

#include <stdint.h>
#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/text_conv.h"
#include "net/session_mgr.h"
#include "net/wire_format.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"
#include "types/spatial/spatial.h"

namespace {

void read_exact(DBC* dbc, void* buf, uint32_t n) {
    if (n && dbc->ops->read(dbc, buf, int(n)) != int(n)) net_error();
}
uint32_t read_u32(DBC* dbc) {
    uint8_t b[4];
    read_exact(dbc, b, 4);
    return get_u32be(b);
}
uint16_t read_u16(DBC* dbc) {
    uint8_t b[2];
    read_exact(dbc, b, 2);
    return uint16_t(b[0] << 8 | b[1]);
}

bool is_fixed4(int t) {
    return t == TYPE_I4 || t == TYPE_R4 || t == TYPE_DATE || t == TYPE_TIME || (t >= 15 && t <= 23);
}
bool is_fixed8(int t) { return t == TYPE_I8 || t == TYPE_R8 || t == TYPE_DT || (t >= 24 && t <= 27); }
bool is_big(int t) { return t == TYPE_CHAR || t == TYPE_CLOB || t == TYPE_BIN || t == TYPE_BLOB; }

// Whether a value of L bytes (L > 0) is acceptable for type t.
bool length_fits(int t, uint32_t L) {
    switch (t) {
    case TYPE_NULL:
    case TYPE_REFCUR: return false;
    case TYPE_BOOL:
    case TYPE_I1: return L == 1;
    case TYPE_I2: return L == 2;
    case TYPE_TIMEZ: return L == 6;
    case TYPE_DTZ: return L == 10;
    case TYPE_POINT: return L == 16;
    case TYPE_BOX: return L == 32;
    case TYPE_GEOMETRY:
    case TYPE_POLYLINE:
    case TYPE_POLYGON: return L >= 32 && L <= PARAM_VALUE_MAX_BYTES;
    case TYPE_STREAM: return L == 8;
    default:
        if (is_fixed4(t)) return L == 4;
        if (is_fixed8(t)) return L == 8;
        if (is_big(t)) return L <= PARAM_VALUE_MAX_BYTES;
        return false;
    }
}

bool type_known(int t) {
    return t == TYPE_NULL || t == TYPE_REFCUR || t == TYPE_BOOL || t == TYPE_I1 || t == TYPE_I2 || t == TYPE_TIMEZ ||
           t == TYPE_DTZ || t == TYPE_POINT || t == TYPE_BOX || t == TYPE_GEOMETRY || t == TYPE_POLYLINE ||
           t == TYPE_POLYGON || t == TYPE_STREAM || is_fixed4(t) || is_fixed8(t) || is_big(t);
}

// Stores L bytes of type t (already checked) into the record's cell.
void set_value(DBC* dbc, OMParam* p, const uint8_t* b, uint32_t L) {
    OMVar* v = &p->value;
    int t = p->type;
    if (L == 0 || t == TYPE_NULL || t == TYPE_REFCUR) {
        var_set_null(v);
        return;
    }
    if (t == TYPE_BOOL || t == TYPE_I1) {
        var_set_fixed(v, 1);
        v->val.i8 = 0;
        v->val.b[0] = b[0];
    } else if (t == TYPE_I2) {
        var_set_fixed(v, 2);
        v->val.i8 = 0;
        v->val.i2 = int16_t(b[0] << 8 | b[1]);
    } else if (is_fixed4(t)) {
        var_set_fixed(v, 4);
        v->val.i8 = 0;
        v->val.i4 = int32_t(get_u32be(b));  // FLOAT: the IEEE bits in host order
    } else if (is_fixed8(t)) {
        var_set_fixed(v, 8);
        v->val.i8 = int64_t(uint64_t(get_u32be(b)) << 32 | get_u32be(b + 4));
    } else if (t == TYPE_TIMEZ || t == TYPE_DTZ) {
        // The time (4 or 8 bytes) and the 16-bit zone, each to host order.
        uint8_t host[10];
        size_t tl = L - 2;
        for (size_t i = 0; i < tl; i++) host[i] = b[tl - 1 - i];
        host[tl] = b[tl + 1];
        host[tl + 1] = b[tl];
        var_set_bytes(v, host, L);
    } else if (t == TYPE_CHAR || t == TYPE_CLOB) {
        uint32_t n = L;
        if (t == TYPE_CHAR)
            while (n > 0 && b[n - 1] == 0) n--;
        else if (L == 1 && b[0] == 0) n = 0;
        // A CLOB value is a large-object descriptor with its bytes ('+'), as every
        // reader of the type expects.
        auto put = [&](const char* text, uint32_t len) {
            if (t == TYPE_CLOB) lob_make_owned(v, text, len, 0);
            else SetStr(v, text, len);
        };
        if (n == 0) {
            if (t == TYPE_CHAR && dbc->empty_str_as_null) var_set_null(v);
            else put("", 0);
            return;
        }
        CharSet* from = dbc->client_charset;
        CharSet* to = dbc->db_charset;
        if (from && to && !text_same_charset(from, to)) {
            int out = 0;
            char* conv = text_convert(from, to, reinterpret_cast<const char*>(b), int(n), nullptr, 0, &out);
            if (!conv) {
                var_set_null(v);
                return;
            }
            put(conv, uint32_t(out));
            return;
        }
        put(reinterpret_cast<const char*>(b), n);
    } else if (t == TYPE_BLOB) {
        lob_make_owned(v, b, L == 1 && b[0] == 0 ? 0 : L, 0);
    } else if (t == TYPE_STREAM) {
        // A value the client streams when the row is stored: the large-object form ','
        // with the stream id as sent, which the table level asks the client for.
        uint8_t d[16] = {};
        put_uint_le(d, LOB_TAG_STREAM, 3);
        memcpy(d + 8, b, 8);
        var_set_bytes(v, d, sizeof d);
    } else if (t == TYPE_POINT || t == TYPE_BOX || t == TYPE_GEOMETRY || t == TYPE_POLYLINE || t == TYPE_POLYGON) {
        // Spatial values travel with big-endian doubles; every reader takes them in host
        // order, and the large-object kinds as a large-object value (never the client's
        // bytes read as a descriptor). A bad layout raises ERR_DATA_FORMAT: the request's unread
        // bytes are dropped with it, so the connection stays in step.
        geo_param_value(TypeID(t), b, L, v);
    } else {
        // BINARY: the bytes as sent.
        var_set_bytes(v, b, L);
    }
}

// Reads the value of row-0 parameter p from the connection.
void read_value(DBC* dbc, OMParam* p, uint64_t* request_bytes) {
    uint32_t L = read_u32(dbc);
    p->length = int32_t(L);
    if (!type_known(p->type) || (L != 0 && !length_fits(p->type, L))) net_error();
    *request_bytes += L;
    if (*request_bytes > PARAM_REQUEST_MAX_BYTES) net_error();
    if (L <= 16) {
        uint8_t small[16];
        read_exact(dbc, small, L);
        set_value(dbc, p, small, L);
        return;
    }
    // Freed on every way out: a value cut short raises from the read.
    struct Buf {
        uint8_t* p;
        ~Buf() { mc_free(p); }
    } buf{static_cast<uint8_t*>(mc_alloc(curr_mem(), L))};
    read_exact(dbc, buf.p, L);
    set_value(dbc, p, buf.p, L);
}

char* read_name(DBC* dbc) {
    int16_t n = int16_t(read_u16(dbc));
    if (n <= 0) return nullptr;
    char* raw = static_cast<char*>(mc_alloc(curr_mem(), size_t(n) + 1));
    read_exact(dbc, raw, uint32_t(n));
    raw[n] = 0;
    CharSet* from = dbc->client_charset;
    CharSet* utf8 = text_utf8_charset();
    if (from && utf8 && !text_same_charset(from, utf8)) {
        int out = 0;
        char* conv = text_convert(from, utf8, raw, n, nullptr, 0, &out);
        if (conv) {
            char* name = static_cast<char*>(mc_alloc(curr_mem(), size_t(out) + 1));
            memcpy(name, conv, size_t(out));
            name[out] = 0;
            return name;
        }
    }
    return raw;
}

// The cells of a block grow with the values that have arrived: a count word alone
// announces up to PARAM_MAX_CELLS cells, which must not cost memory before their bytes
// come. Each bulk value takes at least 4 bytes of its chunk, which bounds the cells a chunk
// can fill.
struct Cells {
    OMParam* at = nullptr;
    int64_t cap = 0;
    void reserve(int64_t n) {
        if (n <= cap) return;
        int64_t want = cap * 2 > n ? cap * 2 : n;
        at = static_cast<OMParam*>(mc_realloc(curr_mem(), at, sizeof(OMParam) * size_t(want)));
        memset(static_cast<void*>(at + cap), 0, sizeof(OMParam) * size_t(want - cap));
        cap = want;
    }
};

// Rows 1 and later: chunks of whole values until count x (rows - 1) have come. With grow
// set the cells are reserved chunk by chunk; without it they are all there already.
void read_bulk(DBC* dbc, int rows, int count, Cells* cells, bool grow, uint64_t request_bytes) {
    int64_t total = int64_t(count) * (rows - 1);
    int64_t done = 0;
    uint8_t* buf = nullptr;
    uint32_t cap = 0;
    struct Freer {
        uint8_t** p;
        ~Freer() {
            if (*p) mc_free(*p);
        }
    } freer{&buf};
    while (done < total) {
        uint32_t n = read_u32(dbc);
        request_bytes += n;
        if (request_bytes > PARAM_REQUEST_MAX_BYTES) net_error();
        if (n > cap) {
            if (buf) mc_free(buf);
            buf = nullptr;
            buf = static_cast<uint8_t*>(mc_alloc(curr_mem(), n));
            cap = n;
        }
        read_exact(dbc, buf, n);
        if (grow) {
            int64_t fit = total - done < int64_t(n / 4) ? total - done : int64_t(n / 4);
            cells->reserve(count + done + fit);
        }
        OMParam* params = cells->at;
        uint32_t off = 0;
        const uint32_t least = dbc->version == 301 ? 5 : 4;  // TypeID byte and length word
        while (off < n) {
            if (done >= total) net_error();  // more values than announced
            // a value cut short is refused before its cell is touched: the cells reserved
            // for this chunk are only those its bytes can hold whole
            if (n - off < least || count + done >= cells->cap) net_error();
            OMParam* p = &params[count + done];
            const OMParam* first = &params[done % count];
            p->name = first->name;
            p->flags = first->flags;
            if (dbc->version == 301) p->type = buf[off++];
            else p->type = first->type;
            uint32_t L = get_u32be(buf + off);
            off += 4;
            if (L > n - off || !type_known(p->type) || (L != 0 && !length_fits(p->type, L))) net_error();
            p->length = int32_t(L);
            set_value(dbc, p, buf + off, L);
            off += L;
            done++;
        }
    }
}

OMParam* read_params(DBC* dbc, int* count_out, int* rows_out) {
    *count_out = 0;
    *rows_out = 0;
    uint32_t w = read_u32(dbc);
    if (w == 0) return nullptr;
    if (w & 0x80000000u) om_raise2(ERR_LVL_NETER, ERR_TOO_MANY_PARAMS);
    int count = int(w & 0xFFFF);
    int rows = w < 0x10000 ? 1 : int(w >> 16);
    if (count > PARAM_MAX_COUNT || int64_t(count) * rows > PARAM_MAX_CELLS) om_raise2(ERR_LVL_NETER, ERR_TOO_MANY_PARAMS);
    if (count == 0) return nullptr;  // rows without parameters carry nothing
    Cells cells;
    cells.reserve(count);
    uint64_t request_bytes = 0;
    for (int i = 0; i < count; i++) {
        OMParam* p = &cells.at[i];
        p->name = read_name(dbc);
        p->flags = int16_t(read_u16(dbc));
        p->type = read_u16(dbc);
        read_value(dbc, p, &request_bytes);
    }
    if (rows > 1) read_bulk(dbc, rows, count, &cells, true, request_bytes);
    *count_out = count;
    *rows_out = rows;
    return cells.at;
}

// The scan's view of the gathered bytes: a field is taken only when it is whole.
struct ScanAt {
    const uint8_t* p;
    uint64_t n;
    uint64_t at;
    bool has(uint64_t k) const { return n - at >= k; }
    uint32_t u32() {
        uint32_t v = get_u32be(p + at);
        at += 4;
        return v;
    }
    uint16_t u16() {
        uint16_t v = uint16_t(p[at] << 8 | p[at + 1]);
        at += 2;
        return v;
    }
};

// One row-0 parameter from sc.at; the checks are the reader's, at the same fields.
RqScan scan_param(ScanAt& sc, uint64_t* value_bytes) {
    if (!sc.has(2)) return RqScan::More;
    int16_t nl = int16_t(sc.u16());
    if (nl > 0) {
        if (!sc.has(uint64_t(nl))) return RqScan::More;
        sc.at += uint64_t(nl);
    }
    if (!sc.has(8)) return RqScan::More;
    sc.at += 2;  // flags
    int t = sc.u16();
    uint32_t L = sc.u32();
    if (!type_known(t) || (L != 0 && !length_fits(t, L))) return RqScan::Bad;
    if (*value_bytes + L > PARAM_REQUEST_MAX_BYTES) return RqScan::Bad;
    if (!sc.has(L)) return RqScan::More;
    *value_bytes += L;
    sc.at += L;
    return RqScan::Whole;
}
}  // namespace

RqScan scan_request(RequestScan* s, const uint8_t* p, uint64_t n, bool type_bytes) {
    ScanAt sc{p, n, s->pos};
    for (;;) {
        switch (s->phase) {
        case 0: {  // the text's length
            if (!sc.has(4)) return RqScan::More;
            uint32_t len = sc.u32();
            s->pos = sc.at;
            if (len > WIRE_SQL_MAX_BYTES) return RqScan::Bad;
            s->value_bytes = len;  // the text's length, until the text is passed
            s->phase = 1;
            break;
        }
        case 1:  // the text and the byte after it
            if (!sc.has(s->value_bytes + 1)) return RqScan::More;
            sc.at += s->value_bytes + 1;
            s->value_bytes = 0;
            s->pos = sc.at;
            s->phase = 2;
            break;
        case 2: {  // the count word
            if (!sc.has(4)) return RqScan::More;
            uint32_t w = sc.u32();
            s->pos = sc.at;
            if (w == 0) return RqScan::Whole;
            if (w & 0x80000000u) return RqScan::Bad;
            s->count = int32_t(w & 0xFFFF);
            s->rows = w < 0x10000 ? 1 : int32_t(w >> 16);
            if (s->count > PARAM_MAX_COUNT || int64_t(s->count) * s->rows > PARAM_MAX_CELLS) return RqScan::Bad;
            if (s->count == 0) return RqScan::Whole;
            s->phase = 3;
            break;
        }
        case 3:  // row 0, one whole parameter at a time
            while (s->param < s->count) {
                RqScan st = scan_param(sc, &s->value_bytes);
                if (st != RqScan::Whole) return st;
                s->pos = sc.at;
                s->param++;
            }
            if (s->rows <= 1) return RqScan::Whole;
            s->phase = 4;
            break;
        default: {  // bulk rows, one whole chunk at a time
            int64_t total = int64_t(s->count) * (s->rows - 1);
            while (s->done < total) {
                if (!sc.has(4)) return RqScan::More;
                uint32_t len = sc.u32();
                if (s->value_bytes + len > PARAM_REQUEST_MAX_BYTES) return RqScan::Bad;
                if (!sc.has(len)) return RqScan::More;
                // The reader has a whole chunk before it checks a value of it.
                uint64_t end = sc.at + len;
                while (sc.at < end) {
                    if (s->done >= total) return RqScan::Bad;
                    if (type_bytes) sc.at++;
                    if (end - sc.at < 4) return RqScan::Bad;
                    uint32_t L = sc.u32();
                    if (L > end - sc.at) return RqScan::Bad;
                    sc.at += L;
                    s->done++;
                }
                s->value_bytes += len;
                s->pos = sc.at;
            }
            return RqScan::Whole;
        }
        }
    }
}

OMParam* (*net_read_params_fn)(DBC* dbc, int* count, int* rows) = read_params;

OMParam* net_read_params(DBC* dbc, int* count, int* rows) { return net_read_params_fn(dbc, count, rows); }
