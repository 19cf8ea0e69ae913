// test_spatial_value.cpp: the spatial values: point and box texts, TO_CHAR, GETX/GETY,
// CHECK_GROMETRY, the wire writers, the BINARY conversions and the parameter form with
// their layout checks, and truncated or lying stored values read by every reader.
#include <gtest/gtest.h>
#include <math.h>

#include <map>

#include "registry_routines.h"
#include "registry_setup.h"
#include "spatial_test_util.h"
#include "types/spatial/spatial.h"

using namespace irtest;
using namespace geotest;

namespace {

// Feeds point, box, geometry and shape values to the routines that read, print, check, convert and
// send them. Results come back as cells, which point_of and box_of turn into text for comparison,
// or as wire strings, which hold a four-byte length and then the data. The later tests pass in
// values that are too short or whose counts do not match their data, first as blobs in memory,
// then through a fake large-object store that replaces the global lob_store_ops for one test.
// SetUp makes sure the type registry exists before each test.
class SpatialValue : public ::testing::Test {
protected:
    void SetUp() override { ensure_type_registry(); }
};

// "x,y" of a POINT cell, or "NULL".
std::string point_of(const OMVar& p) {
    if (var_is_null(&p)) return "NULL";
    const double* d = static_cast<const double*>(var_data(&p));
    char buf[80];
    // 17 significant digits give back a double exactly, so comparing the texts compares the
    // values. One number takes at most 24 characters, two with the comma 49, which fits the
    // buffer.
    snprintf(buf, sizeof buf, "%.17g,%.17g", d[0], d[1]);
    return buf;
}
std::string box_of(const OMVar& b) {
    if (var_is_null(&b)) return "NULL";
    const double* d = static_cast<const double*>(var_data(&b));
    char buf[160];
    snprintf(buf, sizeof buf, "%.17g,%.17g,%.17g,%.17g", d[0], d[1], d[2], d[3]);
    return buf;
}

TEST_F(SpatialValue, PointTextsAreReadByTheSeparatorRule) {
    struct Case {
        const char* text;
        const char* point;
    } cases[] = {
        {"1,2", "1,2"}, {",7", "0,7"}, {" 3 , 4", "3,4"}, {"a,b", "0,0"},   {"7,", "NULL"},
        {"5", "NULL"},  {"", "NULL"},  {",", "NULL"},     {"1,2,3", "1,2"}, {"-1.5e2,x", "-150,0"},
    };
    // A point needs a comma with something behind it, so "5" and "7," give NULL. A side that does
    // not start with a number reads as 0: the empty x in ",7" and both letters in "a,b". What
    // follows a second comma is ignored.
    for (const Case& c : cases) {
        OMVar s = cell_str(c.text), p{};
        str_to_p(&s, -1, &p);
        EXPECT_EQ(point_of(p), c.point) << c.text;
    }
    // only the first 47 bytes are read: y loses its digits past them
    std::string long_text = "1," + std::string(45, '2') + "999";
    OMVar s = cell_str(long_text.c_str()), p{};
    str_to_p(&s, -1, &p);
    ASSERT_FALSE(var_is_null(&p));
    // The 2 + 45 characters reach the limit of 47 exactly. Had the three 9s been read, y would be
    // about a thousand times larger.
    EXPECT_EQ(static_cast<const double*>(var_data(&p))[1], strtod(std::string(45, '2').c_str(), nullptr));
    OMVar n = cell_null(), q{};
    str_to_p(&n, -1, &q);
    EXPECT_TRUE(var_is_null(&q));
}

TEST_F(SpatialValue, BoxTextsNeedThreeCommasAndKeepTheirOrder) {
    struct Case {
        const char* text;
        const char* box;
    } cases[] = {
        {"1,2,3", "NULL"}, {"1,2,3,4,5", "1,2,3,4"}, {"4,3,2,1", "4,3,2,1"}, {"", "NULL"}, {",,,", "0,0,0,0"},
    };
    // Two commas are too few, and a fifth number is dropped. The corners in "4,3,2,1" are not
    // sorted. Unlike the point text, ",,," is accepted with an empty last part and gives four
    // zeros.
    for (const Case& c : cases) {
        OMVar s = cell_str(c.text), b{};
        str2box(&s, -1, &b);
        EXPECT_EQ(box_of(b), c.box) << c.text;
    }
    // a coordinate past the DOUBLE range is refused, never an infinity
    OMVar big = cell_str("0,0,1e400,1"), b{}, bp = cell_str("1,-1e999"), p{};
    EXPECT_EQ(raised([&] { str2box(&big, -1, &b); }), ERR_DATA_LEN);
    EXPECT_EQ(raised([&] { str_to_p(&bp, -1, &p); }), ERR_DATA_LEN);
}

TEST_F(SpatialValue, TextsPrintEightSignificantDigits) {
    struct Case {
        double x, y;
        const char* text;
    } cases[] = {
        {1.5, -2, "1.5,-2"}, {123456789, 0.000012345, "1.2345679e+08,1.2345e-05"},    {0.1, 1e20, "0.1,1e+20"},
        {-0.0, 5, "-0,5"},   {-1.2345678901e-300, -1e308, "-1.2345679e-300,-1e+308"},
    };
    for (const Case& c : cases) {
        OMVar p = cell_point(c.x, c.y), t{};
        point_to_str(&p, &t);
        EXPECT_EQ(str_text(t), c.text);
    }
    OMVar b = cell_box(0, 0, 10, 5.25), t{};
    box_to_str(&b, &t);
    EXPECT_EQ(str_text(t), "0,0,10,5.25");
    // the longest texts fit: four numbers of 15 bytes
    OMVar wide = cell_box(-1.2345678e-300, -1.2345678e-300, -1.2345678e-300, -1.2345678e-300), wt{};
    box_to_str(&wide, &wt);
    // Each number has 15 characters, so the text has 4 * 15 + 3 commas = 63.
    EXPECT_EQ(str_text(wt).size(), 63u);
    OMVar n = cell_null(), nt{};
    point_to_str(&n, &nt);
    EXPECT_TRUE(var_is_null(&nt));
}

TEST_F(SpatialValue, GetxAndGety) {
    OMVar p = cell_point(1.25, -7), x{}, y{};
    get_point_x(&p, &x);
    get_point_y(&p, &y);
    EXPECT_EQ(x.val.r8, 1.25);
    EXPECT_EQ(y.val.r8, -7);
    OMVar n = cell_null(), r{};
    get_point_x(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
    get_point_y(&n, &r);
    EXPECT_TRUE(var_is_null(&r));
}

// GEOMETRY data: the box, 10 header bytes, then points.
std::string geometry_bytes(double x1, double y1, double x2, double y2, const Pts& pts, size_t tail = 0) {
    std::string s;
    for (double d : {x1, y1, x2, y2}) put_f8(&s, d);
    s.append(10, '\x11');
    for (auto [x, y] : pts) {
        put_f8(&s, x);
        put_f8(&s, y);
    }
    s.append(tail, '\x7F');
    return s;
}

TEST_F(SpatialValue, CheckGrometry) {
    struct Case {
        std::string data;
        int want;
    } cases[] = {
        {geometry_bytes(0, 0, 0, 0, {}), 0},
        {geometry_bytes(0, 0, 1, 1, {}), 1},
        {geometry_bytes(0, 0, 1, 1, {{1, 1}}), 1},
        {geometry_bytes(0, 0, 1, 1, {{0.5, 0.5}, {2, 0.5}}), 0},
        {geometry_bytes(2, 0, 1, 1, {}), 0},
        {geometry_bytes(0, 0, 1, 1, {{0.5, 0.5}}, 15), 1},  // a trailing remainder is not a point
        {geometry_bytes(0, 0, 1, 1, {}).substr(0, 32), 1},  // the box alone
        {geometry_bytes(0, 0, 1, 1, {{NAN, 0.5}}), 1},      // NaN fails no ordered comparison
    };
    // An edge counts as inside: (1, 1) passes in the box (0, 0, 1, 1), while x = 2 in a later
    // point fails the whole value. A box with x1 = 2 above x2 = 1 fails, and so does the box of
    // four zeros without points. A value that ends after the box has no points to check.
    for (const Case& c : cases) {
        GeoCell g(c.data);
        OMVar r{};
        geom_check(&g.cell, &r);
        EXPECT_EQ(truth(r), c.want) << c.data.size();
    }
    OMVar n = cell_null(), r{};
    geom_check(&n, &r);
    // A NULL value answers 1 here, not the unknown -1 of the operators.
    EXPECT_EQ(truth(r), 1);
}

TEST_F(SpatialValue, WireFormsReverseOnlyTheDoubles) {
    EXPECT_EQ(hex(wire(point_output, cell_point(1, 2), false)),
              "00 00 00 10 3F F0 00 00 00 00 00 00 40 00 00 00 00 00 00 00");
    std::string box = wire(box_output, cell_box(1, 2, 3, 4), false);
    ASSERT_EQ(box.size(), 36u);
    EXPECT_EQ(hex(box.substr(0, 12)), "00 00 00 20 3F F0 00 00 00 00 00 00");
    EXPECT_EQ(hex(box.substr(28)), "40 10 00 00 00 00 00 00");
    for (WireOutFn w : {point_output, box_output, geometry_output})
        EXPECT_EQ(hex(wire(w, cell_null(), false)), "00 00 00 00");
    // 58 bytes: the box reversed double by double, the last 26 bytes as stored
    std::string data = geometry_bytes(1, 2, 3, 4, {{5, 6}});
    ASSERT_EQ(data.size(), 58u);
    GeoCell g(data);
    std::string sent = wire(geometry_output, g.cell, false);
    ASSERT_EQ(sent.size(), 62u);
    EXPECT_EQ(hex(sent.substr(0, 4)), "00 00 00 3A");
    // Byte k of double i on the wire is byte 7 - k of that double in the data, shifted by the four
    // length bytes. The point (5, 6) behind the header is not reversed, so a receiver has to treat
    // the two ranges differently.
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 8; k++) EXPECT_EQ(sent[4 + 8 * i + k], data[8 * i + 7 - k]);
    EXPECT_EQ(sent.substr(36), data.substr(32));
}

TEST_F(SpatialValue, BinaryConversionsCheckTheLayout) {
    auto convert = [](void (*conv)(OMVar*, int32_t, OMVar*), const std::string& bytes) {
        OMVar b = cell_bytes(bytes.data(), static_cast<uint32_t>(bytes.size())), g{};
        conv(&b, -1, &g);
        return g;
    };
    OMVar g = convert(bin2geom, geometry_bytes(0, 0, 1, 1, {{0.5, 0.5}}));
    ASSERT_FALSE(var_is_null(&g));
    const Blob* b = static_cast<const Blob*>(var_data(&g));
    EXPECT_EQ(blob_tag(b), LOB_TAG_OWNED);
    EXPECT_EQ(b->len, 58u);
    std::string line = shape_bytes({{{0, 0}, {1, 1}}});
    OMVar converted = convert(bin2polyline, line);
    EXPECT_FALSE(var_is_null(&converted));
    std::string runs_past = line;
    runs_past[GEO_FIRST_PART_OFF + 2] = 3;  // three points where two are stored
    std::string negative_parts = line;
    // Setting the top bit of the highest byte makes the part count negative.
    negative_parts[GEO_PARTS_OFF + 7] = '\x80';
    struct Bad {
        void (*conv)(OMVar*, int32_t, OMVar*);
        std::string bytes;
    } bad[] = {
        {bin2geom, std::string(31, '\0')}, {bin2polyline, std::string(31, '\0')}, {bin2polyline, std::string(39, '\0')},
        {bin2polyline, runs_past},         {bin2polyline, negative_parts},
    };
    // 31 bytes cannot hold the four doubles of the box, and 39 are one short of the box with an
    // 8-byte part count.
    for (const Bad& c : bad) EXPECT_EQ(raised([&] { convert(c.conv, c.bytes); }), ERR_DATA_FORMAT) << c.bytes.size();
    // t starts as a copy of a converted value, so the check fails if a NULL input leaves the
    // result cell untouched.
    OMVar n = cell_null(), t = g;
    bin2geom(&n, -1, &t);
    EXPECT_TRUE(var_is_null(&t));
}

TEST_F(SpatialValue, ParameterFormTurnsBigEndianDoublesBack) {
    const uint8_t point_be[16] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
    OMVar p{};
    geo_param_value(TYPE_POINT, point_be, 16, &p);
    EXPECT_EQ(point_of(p), "1,2");
    std::string data = shape_bytes({square(0, 0, 1)});
    // Only the four box doubles are turned; the counts and points behind them are passed in stored
    // order and have to arrive unchanged.
    std::string be = data;
    for (int i = 0; i < 4; i++)
        for (int k = 0; k < 8; k++) be[8 * i + k] = data[8 * i + 7 - k];
    OMVar g{};
    geo_param_value(TYPE_POLYGON, reinterpret_cast<const uint8_t*>(be.data()), static_cast<uint32_t>(be.size()), &g);
    const Blob* b = static_cast<const Blob*>(var_data(&g));
    ASSERT_EQ(b->len, data.size());
    EXPECT_EQ(memcmp(b->u.ptr, data.data(), data.size()), 0);
    // The first four lengths are too short for their type; 40 bytes would be enough for a box, but
    // CHAR is not a spatial type and is refused with the same error.
    struct Bad {
        TypeID t;
        uint32_t len;
    } bad[] = {{TYPE_POINT, 15}, {TYPE_BOX, 16}, {TYPE_GEOMETRY, 31}, {TYPE_POLYGON, 39}, {TYPE_CHAR, 40}};
    uint8_t zeros[64] = {};
    for (const Bad& c : bad) {
        OMVar v{};
        EXPECT_EQ(raised([&] { geo_param_value(c.t, zeros, c.len, &v); }), ERR_DATA_FORMAT) << c.t << " " << c.len;
    }
}

// Stored values that are cut short or whose counts lie: every reader stops at the end of
// the data (the sanitizer build fails on a read past it) and raises 71.
TEST_F(SpatialValue, TruncatedAndLyingValuesAreNeverReadPastTheirData) {
    std::string good = shape_bytes({square(0, 0, 4), {{1, 1}}});
    std::vector<std::string> bad;
    for (size_t n : {0ul, 8ul, 31ul, 32ul, 39ul, 40ul, 49ul, 50ul, good.size() - 1}) bad.push_back(good.substr(0, n));
    auto with_i8 = [&](size_t off, int64_t v) {
        std::string s = good;
        memcpy(&s[off], &v, 8);
        return s;
    };
    // A part is its head and then its points; the closed square has five, so the second part
    // begins after them.
    size_t second_part = GEO_FIRST_PART_OFF + GEO_PART_HEAD_BYTES + 5 * GEO_POINT_BYTES;
    for (int64_t v : {int64_t{3}, int64_t{-1}, INT64_MAX, INT64_MIN}) bad.push_back(with_i8(GEO_PARTS_OFF, v));
    // 6 is one more than the square holds. INT64_MAX / 16 + 1 is 2^59, and times 16 bytes per
    // point it is 2^63, one past the signed 64-bit range, so a size check that multiplies first
    // would overflow.
    for (int64_t v : {int64_t{6}, int64_t{-2}, INT64_MAX / 16 + 1, INT64_MAX}) {
        bad.push_back(with_i8(GEO_FIRST_PART_OFF + 2, v));
        bad.push_back(with_i8(second_part + 2, v));
    }
    GeoCell probe_polygon(shape_bytes({square(-1, -1, 10)}));
    OMVar point = cell_point(1, 1), box = cell_box(-1, -1, 9, 9);
    for (const std::string& data : bad) {
        GeoCell g(data);
        SCOPED_TRACE(data.size());
        // the shape readers refuse the value
        EXPECT_EQ(raised([&] { op_truth("DISJOINT", TYPE_POLYGON, g.cell, TYPE_POLYGON, probe_polygon.cell); }),
                  ERR_DATA_FORMAT);
        EXPECT_EQ(raised([&] { op_truth("INTERSECTS", TYPE_POLYGON, probe_polygon.cell, TYPE_POLYLINE, g.cell); }),
                  ERR_DATA_FORMAT);
        EXPECT_EQ(raised([&] { op_truth("WITHIN", TYPE_POINT, point, TYPE_POLYGON, g.cell); }), ERR_DATA_FORMAT);
        EXPECT_EQ(raised([&] { op_truth("CONTAINS", TYPE_BOX, box, TYPE_POLYLINE, g.cell); }), ERR_DATA_FORMAT);
        EXPECT_EQ(raised([&] { geo_check_layout(TYPE_POLYGON, {g.bytes.get(), g.blob.len}); }), ERR_DATA_FORMAT);
        // readers of the bounding box alone need only the box
        if (data.size() < GEO_BOX_BYTES) {
            EXPECT_EQ(raised([&] { wire(geometry_output, g.cell, false); }), ERR_DATA_FORMAT);
            EXPECT_EQ(raised([&] { op_truth("ABOVE", TYPE_GEOMETRY, g.cell, TYPE_BOX, box); }), ERR_DATA_FORMAT);
            OMVar r{};
            EXPECT_EQ(raised([&] { geom_check(&g.cell, &r); }), ERR_DATA_FORMAT);
        } else {
            EXPECT_EQ(wire(geometry_output, g.cell, false).size(), 4 + data.size());
            OMVar r{};
            geom_check(&g.cell, &r);
            EXPECT_NE(truth(r), -2);
        }
    }
    // a POINT or BOX cell of the wrong length is not read as one
    OMVar short_point = cell_bytes("12345678", 8);
    OMVar r{};
    EXPECT_EQ(raised([&] { get_point_x(&short_point, &r); }), ERR_DATA_FORMAT);
    EXPECT_EQ(raised([&] { op_truth("ABOVE", TYPE_POINT, short_point, TYPE_POINT, point); }), ERR_DATA_FORMAT);
}

// Stored values come through the large-object store: loaded whole, then read like the
// others, so a stored object cut short or with lying counts raises 71 the same way.
std::map<uint8_t, std::string> stored_objects;
// Objects are found by the first locator byte; an unknown one reports length 0, like an empty
// object.
void fake_open(LobCtl* ctl, const uint8_t* loc, bool) {
    auto it = stored_objects.find(loc[0]);
    ctl->total_len = it == stored_objects.end() ? 0 : it->second.size();
}
// The copy is not bounded here: off + n must stay within the length that fake_open reported.
void fake_read(LobCtl* ctl, uint64_t off, void* out, uint32_t n) {
    memcpy(out, stored_objects[ctl->locator[0]].data() + off, n);
}
const LobStoreOps fake_ops = {fake_open, fake_read};

TEST_F(SpatialValue, StoredValuesAreLoadedAndChecked) {
    const LobStoreOps* saved = lob_store_ops;
    // The pointer is global, so it is put back at the end. The checks in between are EXPECT,
    // because an ASSERT would return early and leave the fake store in place for later tests.
    lob_store_ops = &fake_ops;
    std::string good = shape_bytes({square(0, 0, 4)});
    std::string lying = good;
    int64_t parts = 1000;
    memcpy(&lying[GEO_PARTS_OFF], &parts, 8);
    // Object 1 is whole, 2 stops inside the 32-byte box, 3 claims 1000 parts where one is stored,
    // and 4 is empty.
    stored_objects = {{1, good}, {2, good.substr(0, 20)}, {3, lying}, {4, ""}};
    // The returned cell keeps the pointer to b, so the Blob must outlive it; blobs is indexed by
    // the object id, which leaves element 0 unused.
    auto stored = [](Blob* b, uint8_t id) {
        memset(b, 0, sizeof *b);
        blob_set_tag(b, LOB_TAG_STORED);
        b->u.locator[0] = id;
        OMVar c{};
        c.val.ptr = b;
        c.len_word = VAR_NOTNULL | VAR_OBJECT | VAR_INDIRECT | 16u;
        return c;
    };
    Blob blobs[5];
    OMVar inner = cell_point(1, 1), outer = cell_point(9, 9);
    EXPECT_EQ(op_truth("WITHIN", TYPE_POINT, inner, TYPE_POLYGON, stored(&blobs[1], 1)), 1);
    EXPECT_EQ(op_truth("WITHIN", TYPE_POINT, outer, TYPE_POLYGON, stored(&blobs[1], 1)), 0);
    EXPECT_EQ(wire(geometry_output, stored(&blobs[1], 1), false).size(), 4 + good.size());
    for (uint8_t id : {2, 3, 4})
        EXPECT_EQ(raised([&] { op_truth("WITHIN", TYPE_POINT, inner, TYPE_POLYGON, stored(&blobs[id], id)); }),
                  ERR_DATA_FORMAT)
            << int(id);
    lob_store_ops = saved;
    stored_objects.clear();
}

}  // namespace
