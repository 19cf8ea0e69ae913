// test_params.cpp: the parameter block of a request read from a session whose read
// operation serves recorded bytes: counts and rows, bulk chunks, CHAR values and the
// empty-string rule, large-object and spatial values, and the refusals that break the
// connection.
#include <gtest/gtest.h>

#include <string>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "harness/byte_session.h"
#include "harness/wire_bytes.h"
#include "net/params.h"
#include "net/wire_format.h"
#include "types/lob/lob.h"
#include "types/lob/lob_store.h"

namespace {

// The recorded bytes of one block, served by a ByteSession.
struct Block {
    std::string in;
    ByteSession s;
    explicit Block(std::string bytes, int version = 301) : in(std::move(bytes)), s(in.data(), in.size(), version) {}
};

std::string u32(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; i--) s += char(uint8_t(v >> (8 * i)));
    return s;
}
std::string u16(uint16_t v) { return std::string{char(v >> 8), char(v & 0xff)}; }

// The block a client sends for rows (the request head stripped).
std::string block_of(const std::vector<std::vector<WireParam>>& rows, int version = 301) {
    std::string out;
    wire_put_request(out, "x", rows, version);
    return out.substr(1 + 4 + 1 + 1);
}

WireParam int_param(int32_t v) { return {"", 1, 5, {false, u32(uint32_t(v))}}; }
WireParam char_param(const std::string& s, bool null = false) { return {"", 1, 30, {null, s}}; }

// Runs net_read_params; the error number raised, or 0.
int read_block(Block& b, OMParam** out, int* count, int* rows) {
    try {
        *out = net_read_params(&b.s.dbc, count, rows);
        return 0;
    } catch (const OMEx& e) {
        clear_error_slot();
        return int(e.number);
    }
}

TEST(Params, BulkRowsArriveInChunks) {
    std::vector<std::vector<WireParam>> rows = {
        {int_param(1), char_param("a")}, {int_param(2), char_param("bb")}, {int_param(3), char_param("", true)}};
    for (int version : {301, 100}) {
        Block s(block_of(rows, version), version);
        OMParam* p = nullptr;
        int count = 0, nrows = 0;
        ASSERT_EQ(read_block(s, &p, &count, &nrows), 0) << version;
        ASSERT_EQ(count, 2);
        ASSERT_EQ(nrows, 3);  // W = 0x00030002: 6 records
        EXPECT_EQ(s.s.pos, s.in.size());
        EXPECT_EQ(p[0].value.val.i4, 1);
        EXPECT_EQ(p[2].value.val.i4, 2);
        EXPECT_EQ(p[4].value.val.i4, 3);
        EXPECT_EQ(var_len(&p[3].value), 2u);
        EXPECT_EQ(p[3].type, 30);
        EXPECT_TRUE(var_is_null(&p[5].value));
    }
}

// Rows 1 and 2 of W = 0x00030002 in chunks of their own with an empty chunk between; a
// value takes its type byte (version 301) or its parameter's type (other versions).
TEST(Params, BulkRowsSpreadOverChunks) {
    std::string row0 = u32(0x00030002) + u16(1) + "a" + u16(2) + u16(5) + u32(4) + u32(10) +  // INTEGER a
                       u16(0) + u16(1) + u16(30) + u32(1) + "x";                              // CHAR
    for (int version : {301, 100}) {
        auto val = [&](int type, const std::string& v) {
            return (version == 301 ? std::string(1, char(type)) : "") + u32(uint32_t(v.size())) + v;
        };
        std::string c1 = val(5, u32(11)) + val(30, "yy");
        std::string c2 = val(5, u32(12)) + val(30, std::string(2, '\0'));
        Block s(row0 + u32(uint32_t(c1.size())) + c1 + u32(0) + u32(uint32_t(c2.size())) + c2, version);
        s.s.dbc.empty_str_as_null = 1;
        OMParam* p = nullptr;
        int count = 0, rows = 0;
        ASSERT_EQ(read_block(s, &p, &count, &rows), 0) << version;
        ASSERT_EQ(count * rows, 6);
        EXPECT_EQ(s.s.pos, s.in.size());
        for (int r = 0; r < 3; r++) {
            EXPECT_EQ(p[2 * r].value.val.i4, 10 + r) << r;
            EXPECT_STREQ(p[2 * r].name, "a") << r;  // rows after the first take row 0's name
            EXPECT_EQ(p[2 * r].flags, 2) << r;      // and flags
            EXPECT_EQ(p[2 * r + 1].type, 30) << r;
        }
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&p[3].value)), var_len(&p[3].value)), "yy");
        EXPECT_TRUE(var_is_null(&p[5].value));  // two zero bytes under EMPTY_STR_AS_NULL
    }
}

TEST(Params, CharOfZeroBytesIsNullOnlyUnderEmptyStrAsNull) {
    for (uint8_t as_null : {1, 0}) {
        Block s(block_of({{char_param(std::string(3, '\0'))}}));
        s.s.dbc.empty_str_as_null = as_null;
        OMParam* p = nullptr;
        int count = 0, rows = 0;
        ASSERT_EQ(read_block(s, &p, &count, &rows), 0);
        EXPECT_EQ(var_is_null(&p[0].value), as_null == 1);
        if (!as_null) {
            EXPECT_EQ(var_len(&p[0].value), 0u);
        }
    }
}

TEST(Params, BadBlocksBreakTheConnection) {
    std::string bulk_over_chunk = u32(0x00020001) + u16(0) + u16(1) + u16(5) + u32(4) + u32(7) +  // row 0
                                  u32(9) + std::string(1, 5) + u32(6) + u32(8);                   // L runs past
    struct Case {
        const char* what;
        std::string bytes;
        int error;
    } cases[] = {
        {"2049 parameters", u32(0x00000801), ERR_TOO_MANY_PARAMS},
        {"negative count word", u32(0x80000001), ERR_TOO_MANY_PARAMS},
        {"too many cells", u32(0x7FFF0800), ERR_TOO_MANY_PARAMS},
        {"INTEGER with L = 2", u32(1) + u16(0) + u16(1) + u16(5) + u32(2) + u16(7), ERR_NET_RECV},
        {"NUMERIC parameter", u32(1) + u16(0) + u16(1) + u16(7) + u32(1) + "1", ERR_NET_RECV},
        {"ROWID parameter", u32(1) + u16(0) + u16(1) + u16(45) + u32(1) + "1", ERR_NET_RECV},
        {"CHAR over the value cap", u32(1) + u16(0) + u16(1) + u16(30) + u32(PARAM_VALUE_MAX_BYTES + 1), ERR_NET_RECV},
        {"truncated value", u32(1) + u16(0) + u16(1) + u16(5) + u32(4) + u16(7), ERR_NET_RECV},
        {"bulk value past its chunk", bulk_over_chunk, ERR_NET_RECV},
        // one byte where a value needs five: refused before a cell past the reserved
        // ones is written (AddressSanitizer saw the write)
        {"bulk chunk shorter than a value",
         u32(0x00020002) + u16(0) + u16(1) + u16(5) + u32(0) + u16(0) + u16(1) + u16(5) + u32(0) + u32(1) +
             std::string(1, 5),
         ERR_NET_RECV},
        {"more bulk values than rows",
         u32(0x00020001) + u16(0) + u16(1) + u16(5) + u32(0) + u32(10) + std::string(1, 5) + u32(0) +
             std::string(1, 5) + u32(0),
         ERR_NET_RECV},
    };
    for (const Case& c : cases) {
        Block s(c.bytes);
        OMParam* p = nullptr;
        int count = 0, rows = 0;
        EXPECT_EQ(read_block(s, &p, &count, &rows), c.error) << c.what;
    }
}

// The receiver's scan of a request that is still arriving: every prefix of a request
// asks for more, resumed or started afresh; the whole request ends where the client's
// codec ended it, whatever follows; a block the reader refuses is refused where the
// reader stops, so the reader never waits for bytes that are not coming.
TEST(Params, TheScanOfAnArrivingRequestFindsItsEnd) {
    std::vector<std::vector<WireParam>> rows;
    for (int r = 0; r < 40; r++)
        rows.push_back({int_param(r), {"T", 1, 30, {r == 3, r == 7 ? std::string(3000, 'x') : "v"}}});
    for (int version : {301, 100}) {
        for (const auto& block : {rows, std::vector<std::vector<WireParam>>{}}) {
            std::string req;
            wire_put_request(req, "select ?, ?", block, version);
            std::string body = req.substr(1) + "..";  // after the '?', a stop sent with it
            uint64_t whole = req.size() - 1;
            RequestScan resumed;
            for (uint64_t n = 0; n < whole; n++) {
                ASSERT_EQ(scan_request(&resumed, reinterpret_cast<const uint8_t*>(body.data()), n, version == 301),
                          RqScan::More)
                    << n;
                RequestScan fresh;
                ASSERT_EQ(scan_request(&fresh, reinterpret_cast<const uint8_t*>(body.data()), n, version == 301),
                          RqScan::More)
                    << n;
            }
            for (uint64_t n : {whole, whole + 2}) {
                RequestScan fresh;
                EXPECT_EQ(scan_request(&fresh, reinterpret_cast<const uint8_t*>(body.data()), n, version == 301),
                          RqScan::Whole);
                EXPECT_EQ(fresh.pos, whole);
            }
            EXPECT_EQ(scan_request(&resumed, reinterpret_cast<const uint8_t*>(body.data()), whole + 2, version == 301),
                      RqScan::Whole);
            EXPECT_EQ(resumed.pos, whole);
        }
    }
    // An empty text is a request like another (answered as an empty text is), not a bad one.
    std::string empty = u32(0) + std::string(1, '\0') + u32(0);
    RequestScan scan0;
    EXPECT_EQ(scan_request(&scan0, reinterpret_cast<const uint8_t*>(empty.data()), empty.size() - 1, true), RqScan::More);
    RequestScan scan1;
    EXPECT_EQ(scan_request(&scan1, reinterpret_cast<const uint8_t*>(empty.data()), empty.size(), true), RqScan::Whole);
    std::string head = u32(1) + "x" + std::string(1, '\0');
    struct Case {
        const char* what;
        std::string bytes;
    } bad[] = {
        {"a text over the cap", u32(WIRE_SQL_MAX_BYTES + 1)},
        {"2049 parameters", head + u32(0x00000801)},
        {"too many cells", head + u32(0x7FFF0800)},
        {"INTEGER with L = 2", head + u32(1) + u16(0) + u16(1) + u16(5) + u32(2)},
        {"CHAR over the value cap", head + u32(1) + u16(0) + u16(1) + u16(30) + u32(PARAM_VALUE_MAX_BYTES + 1)},
        {"bulk value past its chunk", head + u32(0x00020001) + u16(0) + u16(1) + u16(5) + u32(4) + u32(7) + u32(9) +
                                          std::string(1, 5) + u32(6) + u32(8)},
    };
    for (const Case& c : bad) {
        RequestScan scan;
        EXPECT_EQ(scan_request(&scan, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(), true),
                  RqScan::Bad)
            << c.what;
    }
}

// Large-object parameters arrive as large-object values: CLOB and BLOB holding their
// bytes ('+', even bytes that look like a descriptor), a stream id as the ',' form the
// table level streams from.
TEST(Params, LargeObjectsArriveAsLargeObjectValues) {
    const std::string lookalike("\x22\0\0\0\x05\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08", 16);
    const std::string id("\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    Block s(block_of({{WireParam{"", 1, 32, {false, "text"}}, WireParam{"", 1, 34, {false, lookalike}},
                       WireParam{"", 1, 34, {false, std::string(1, '\0')}}, WireParam{"", 1, 44, {false, id}}}}));
    OMParam* p = nullptr;
    int count = 0, rows = 0;
    ASSERT_EQ(read_block(s, &p, &count, &rows), 0);
    ASSERT_EQ(count, 4);
    struct Want {
        uint32_t tag;
        std::string bytes;
    } want[] = {{LOB_TAG_OWNED, "text"}, {LOB_TAG_OWNED, lookalike}, {LOB_TAG_OWNED, ""}};
    for (int i = 0; i < 3; i++) {
        const Blob* b = lob_desc(&p[i].value);
        ASSERT_NE(b, nullptr) << i;
        EXPECT_EQ(blob_tag(b), want[i].tag) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->u.ptr), b->len), want[i].bytes) << i;
    }
    ASSERT_EQ(var_len(&p[3].value), 16u);
    const auto* d = static_cast<const uint8_t*>(var_data(&p[3].value));
    EXPECT_EQ(blob_tag(reinterpret_cast<const Blob*>(d)), LOB_TAG_STREAM);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d) + 8, 8), id);
}

// Spatial parameters travel with big-endian doubles (a POINT's or BOX's all, a shape's
// bounding box) and arrive in host order; the shapes as large-object values holding a
// copy of the bytes, even bytes that look like a descriptor, in row 0 and in bulk rows.
// A polygon whose parts run past its bytes is refused with ERR_DATA_FORMAT.
std::string host_doubles(std::initializer_list<double> v) {
    std::string s;
    for (double d : v) s.append(reinterpret_cast<const char*>(&d), 8);
    return s;
}
std::string le64(int64_t v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

TEST(Params, SpatialValuesArriveInHostOrder) {
    // one part of two points: its count, 2 unread bytes, the point count, the points
    const std::string body = le64(1) + std::string(2, '\0') + le64(2) + host_doubles({1, 1, 3, 4});
    const std::string polygon_be = wire_doubles({1, 1, 3, 4}) + body;
    // the first bytes of a stored descriptor with a pointer after them, sent as a GEOMETRY
    std::string lookalike = wire_doubles({0, 0, 0, 0}) + std::string(10, '\0');
    lookalike[0] = '+';
    lookalike[8] = 0x10;
    const std::vector<WireParam> row = {WireParam{"", 1, TYPE_POINT, {false, wire_doubles({1.5, -2})}},
                                        WireParam{"", 1, TYPE_BOX, {false, wire_doubles({0, 0, 10, 5.25})}},
                                        WireParam{"", 1, TYPE_POLYGON, {false, polygon_be}},
                                        WireParam{"", 1, TYPE_GEOMETRY, {false, lookalike}}};
    std::string lookalike_host = lookalike;
    for (int d = 0; d < 4; d++)
        for (int i = 0; i < 8; i++) lookalike_host[size_t(8 * d + i)] = lookalike[size_t(8 * d + 7 - i)];
    Block s(block_of({row, row}));
    OMParam* p = nullptr;
    int count = 0, rows = 0;
    ASSERT_EQ(read_block(s, &p, &count, &rows), 0);
    ASSERT_EQ(count * rows, 8);
    for (int r = 0; r < 2; r++) {
        const OMParam* q = p + 4 * r;
        const std::string fixed[] = {host_doubles({1.5, -2}), host_doubles({0, 0, 10, 5.25})};
        for (int i = 0; i < 2; i++) {
            ASSERT_TRUE(q[i].value.len_word & VAR_INDIRECT) << r << " " << i;
            EXPECT_EQ(std::string(static_cast<const char*>(var_data(&q[i].value)), var_len(&q[i].value)), fixed[i])
                << r << " " << i;
        }
        const std::string shapes[] = {host_doubles({1, 1, 3, 4}) + body, lookalike_host};
        for (int i = 0; i < 2; i++) {
            const Blob* b = lob_desc(&q[2 + i].value);
            ASSERT_NE(b, nullptr) << r << " " << i;
            EXPECT_EQ(blob_tag(b), LOB_TAG_OWNED) << r << " " << i;
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(b->u.ptr), b->len), shapes[i]) << r << " " << i;
        }
    }
    // five parts announced, none there
    Block bad(block_of({{WireParam{"", 1, TYPE_POLYGON, {false, wire_doubles({0, 0, 1, 1}) + le64(5)}}}}));
    EXPECT_EQ(read_block(bad, &p, &count, &rows), ERR_DATA_FORMAT);
}

}  // namespace
