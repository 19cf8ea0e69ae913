// geo_value.cpp: the five spatial types: descriptors, wire writers, the text and BINARY
// converters, GETX/GETY, TO_CHAR and CHECK_GROMETRY, the request-parameter form and the
// reading of a large-object cell. Large-object data is read only within its length and a
// value shorter than its bounding box raises ERR_DATA_FORMAT (README I1, I2).
// Design: types/spatial/README.md.
#include <errno.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/session.h"
#include "registry_routines.h"
#include "types/lob/lob.h"
#include "types/spatial/spatial_int.h"

namespace {

constexpr uint32_t POINT_BYTES = 16;
constexpr uint32_t BOX_BYTES = 32;
constexpr size_t POINT_TEXT_MAX = 47;  // bytes of a point text that are read
constexpr size_t BOX_TEXT_MAX = 255;   // bytes of a box text that are read

// A POINT or BOX result: n bytes out of line in the cell's own buffer.
void set_fixed_value(OMVar* to, const double* v, uint32_t n) {
    if (to->buf_word & VAR_OWNS_OBJ) var_clear(to);
    void* buf = var_reserve(to, n);
    memcpy(buf, v, n);
    to->val.ptr = buf;
    to->len_word = (to->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | n;
}

// Sends n host-order doubles as big-endian ones.
void send_doubles_be(DBC* c, const uint8_t* p, int n) {
    uint8_t be[8 * 4];
    for (int i = 0; i < n; i++) {
        uint64_t bits;
        memcpy(&bits, p + 8 * i, 8);
        put_u64be(be + 8 * i, bits);
    }
    dbc_send(c, be, 8 * n);
}

// n big-endian doubles into host order.
void doubles_from_be(const uint8_t* be, int n, uint8_t* out) {
    for (int i = 0; i < n; i++) {
        uint64_t bits = get_u64be(be + 8 * i);
        memcpy(out + 8 * i, &bits, 8);
    }
}

// Text of n doubles with "%.8g", separated by ","; at most 15 bytes a number.
void doubles_text(OMVar* res, const uint8_t* p, int n) {
    char buf[64];
    int len = 0;
    for (int i = 0; i < n; i++)
        len += snprintf(buf + len, sizeof buf - static_cast<size_t>(len), i ? ",%.8g" : "%.8g", geo_rd(p + 8 * i));
    var_set_bytes(res, buf, static_cast<uint32_t>(len));
}

// The source text, at most max bytes of it, ended at its first NUL byte.
size_t text_prefix(const OMVar* from, char* buf, size_t max) {
    size_t n = var_len(from);
    if (n > max) n = max;
    memcpy(buf, var_data(from), n);
    buf[n] = 0;
    return strlen(buf);
}

TType* make_spatial_type(TypeID id, const char* name, int32_t len, WireOutFn out) {
    bool is_lob = len < 0;
    TType* t = new_sys_type(id, name, len, is_lob ? 1 : 0, nullptr, out);
    if (id == TYPE_POLYLINE || id == TYPE_POLYGON) t->base_type = TYPE_GEOMETRY;
    return t;
}

}  // namespace

// ---------------------------------------------------------------- cells
GeoHold::~GeoHold() { var_clear(&tmp); }

GeoData geo_cell_data(const OMVar* v, GeoHold* hold) {
    if (!(v->len_word & VAR_INDIRECT) || var_len(v) < sizeof(Blob)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    const Blob* b = static_cast<const Blob*>(var_data(v));
    GeoData d{nullptr, 0};
    uint32_t tag = blob_tag(b);
    if (tag == LOB_TAG_MEM || tag == LOB_TAG_OWNED) {
        d = {b->u.ptr, b->len};
    } else if (tag == LOB_TAG_STORED) {
        uint32_t n = load_lob_data(b, &hold->tmp);
        d = {static_cast<const uint8_t*>(var_data(&hold->tmp)), n};
    } else if (tag == LOB_TAG_INLINE) {
        // a shape kept in its table row: the bytes follow the descriptor's head in the cell
        if (uint64_t{b->len} + 8 > var_len(v)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        d = {b->u.inl, b->len};
    }
    // fewer bytes than a bounding box hold no shape
    if (!d.p || d.len < GEO_BOX_BYTES) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return d;
}

GeoExt geo_data_box(GeoData d) { return {geo_rd(d.p), geo_rd(d.p + 8), geo_rd(d.p + 16), geo_rd(d.p + 24)}; }

const uint8_t* geo_fixed_bytes(const OMVar* v, uint32_t want) {
    if (var_len(v) != want || !(v->len_word & VAR_INDIRECT)) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    return static_cast<const uint8_t*>(var_data(v));
}

// ---------------------------------------------------------------- descriptors
TType* make_type_geometry() { return make_spatial_type(TYPE_GEOMETRY, "GEOMETRY", -1, geometry_output); }
TType* make_type_point() { return make_spatial_type(TYPE_POINT, "POINT", POINT_BYTES, point_output); }
TType* make_type_box() { return make_spatial_type(TYPE_BOX, "BOX", BOX_BYTES, box_output); }
TType* make_type_polyline() { return make_spatial_type(TYPE_POLYLINE, "POLYLINE", -1, geometry_output); }
TType* make_type_polygon() { return make_spatial_type(TYPE_POLYGON, "POLYGON", -1, geometry_output); }

// ---------------------------------------------------------------- wire writers
// A POINT or BOX: its length, then its doubles big-endian.
static void fixed_output(OMVar* v, DBC* c, uint32_t n) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    const uint8_t* p = geo_fixed_bytes(v, n);
    dbc_send_u32be(c, n);
    send_doubles_be(c, p, static_cast<int>(n / 8));
}
void point_output(OMVar* v, DBC* c) { fixed_output(v, c, POINT_BYTES); }
void box_output(OMVar* v, DBC* c) { fixed_output(v, c, BOX_BYTES); }

void geometry_output(OMVar* v, DBC* c) {
    if (var_is_null(v)) {
        dbc_send_u32be(c, 0);
        return;
    }
    GeoHold hold;
    GeoData d = geo_cell_data(v, &hold);
    dbc_send_u32be(c, d.len);
    send_doubles_be(c, d.p, 4);
    if (d.len > GEO_BOX_BYTES) dbc_send(c, d.p + GEO_BOX_BYTES, static_cast<int>(d.len - GEO_BOX_BYTES));
}

void geo_param_value(TypeID t, const uint8_t* bytes, uint32_t len, OMVar* out) {
    uint8_t host[BOX_BYTES];
    if (t == TYPE_POINT || t == TYPE_BOX) {
        uint32_t want = t == TYPE_POINT ? POINT_BYTES : BOX_BYTES;
        if (len != want) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        doubles_from_be(bytes, static_cast<int>(want / 8), host);
        double v[4];
        memcpy(v, host, want);
        set_fixed_value(out, v, want);
        return;
    }
    if ((t != TYPE_GEOMETRY && t != TYPE_POLYLINE && t != TYPE_POLYGON) || len < GEO_BOX_BYTES)
        om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    geo_check_layout(t, {bytes, len});
    lob_make_owned(out, bytes, len, 0);
    uint8_t* data = const_cast<uint8_t*>(static_cast<const Blob*>(out->val.ptr)->u.ptr);
    doubles_from_be(bytes, 4, data);
}

// ---------------------------------------------------------------- converters

// One coordinate of a POINT or BOX text: its leading number (strtod); a number past the
// DOUBLE range raises 73 rather than give an infinite coordinate.
static double coord(const char* text) {
    errno = 0;
    double x = strtod(text, nullptr);
    if (errno == ERANGE && isinf(x)) om_raise(ERR_LVL_ERROR, ERR_DATA_LEN);
    return x;
}

void str_to_p(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[POINT_TEXT_MAX + 1];
    size_t n = text_prefix(from, b, POINT_TEXT_MAX);
    if (n < 2) {
        var_set_null(to);
        return;
    }
    // a leading comma separates an empty x; otherwise the comma must leave text on both sides
    char* sep = b[0] == ',' ? b : static_cast<char*>(memchr(b + 1, ',', n - 2));
    if (!sep) {
        var_set_null(to);
        return;
    }
    *sep = 0;
    double v[2] = {coord(b), coord(sep + 1)};
    set_fixed_value(to, v, POINT_BYTES);
}

void str2box(OMVar* from, int32_t, OMVar* to) {
    if (var_is_null(from)) {
        var_set_null(to);
        return;
    }
    char b[BOX_TEXT_MAX + 1];
    text_prefix(from, b, BOX_TEXT_MAX);
    char* field[4] = {b, nullptr, nullptr, nullptr};
    for (int i = 1; i < 4; i++) {
        char* comma = strchr(field[i - 1], ',');
        if (!comma) {
            var_set_null(to);
            return;
        }
        *comma = 0;
        field[i] = comma + 1;
    }
    // strtod stops y2 at a fourth comma
    double v[4];
    for (int i = 0; i < 4; i++) v[i] = coord(field[i]);
    set_fixed_value(to, v, BOX_BYTES);
}

// BINARY to GEOMETRY and BINARY to POLYLINE: the bytes are kept as they are once their
// layout fits the target kind.
static void bin_to_lob_kind(TypeID t, OMVar* from, OMVar* to) {
    if (var_is_null(from)) {
        var_clear(to);
        return;
    }
    GeoData d{static_cast<const uint8_t*>(var_data(from)), var_len(from)};
    geo_check_layout(t, d);
    lob_make_owned(to, d.p, d.len, 0);
}
void bin2geom(OMVar* from, int32_t, OMVar* to) { bin_to_lob_kind(TYPE_GEOMETRY, from, to); }
void bin2polyline(OMVar* from, int32_t, OMVar* to) { bin_to_lob_kind(TYPE_POLYLINE, from, to); }

// ---------------------------------------------------------------- methods
static void point_coord(OMVar* args, OMVar* res, int which) {
    if (var_is_null(&args[0])) {
        var_set_null(res);
        return;
    }
    double x = geo_rd(geo_fixed_bytes(&args[0], POINT_BYTES) + 8 * which);
    var_set_fixed(res, 8);
    res->val.r8 = x;
}
void get_point_x(OMVar* args, OMVar* res) { point_coord(args, res, 0); }
void get_point_y(OMVar* args, OMVar* res) { point_coord(args, res, 1); }

void point_to_str(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) var_set_null(res);
    else doubles_text(res, geo_fixed_bytes(&args[0], POINT_BYTES), 2);
}

void box_to_str(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) var_set_null(res);
    else doubles_text(res, geo_fixed_bytes(&args[0], BOX_BYTES), 4);
}

void geom_check(OMVar* args, OMVar* res) {
    if (var_is_null(&args[0])) {
        var_set_bool(res, 1);
        return;
    }
    GeoHold hold;
    GeoData d = geo_cell_data(&args[0], &hold);
    GeoExt b = geo_data_box(d);
    bool ok = !(b.x1 > b.x2 || b.y1 > b.y2) && !(b.x1 == b.x2 && b.y1 == b.y2);
    for (uint64_t off = GEO_GEOMETRY_POINTS; ok && off + GEO_POINT_BYTES <= d.len; off += GEO_POINT_BYTES) {
        double x = geo_rd(d.p + off), y = geo_rd(d.p + off + 8);
        if (x < b.x1 || x > b.x2 || y < b.y1 || y > b.y2) ok = false;
    }
    var_set_bool(res, ok ? 1 : 0);
}

// ---------------------------------------------------------------- extents
bool geo_value_extent(TypeID t, const OMVar* v, double out[4]) {
    if (!v || var_is_null(v)) return false;
    if (t == TYPE_POINT) {
        const uint8_t* p = geo_fixed_bytes(v, POINT_BYTES);
        out[0] = out[2] = geo_rd(p);
        out[1] = out[3] = geo_rd(p + 8);
        return true;
    }
    if (t == TYPE_BOX) {
        const uint8_t* p = geo_fixed_bytes(v, BOX_BYTES);
        for (int i = 0; i < 4; i++) out[i] = geo_rd(p + 8 * i);
        return true;
    }
    if (t != TYPE_GEOMETRY && t != TYPE_POLYLINE && t != TYPE_POLYGON) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
    GeoHold hold;
    GeoExt e = geo_data_box(geo_cell_data(v, &hold));
    out[0] = e.x1, out[1] = e.y1, out[2] = e.x2, out[3] = e.y2;
    return true;
}
