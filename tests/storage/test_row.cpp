// test_row.cpp: packed rows and the heap, index-organised and hash rows built on them;
// LZ4 compression with its ratio rule; decoders against damaged and truncated bytes.
#include <gtest/gtest.h>
#include <lz4.h>
#include <algorithm>
#include <random>
#include <string>
#include <vector>
#include "core/base/memctx.h"
#include "storage/table/table.h"
#include "storage/table/table_row.h"
#include "core/settings.h"
#include "core/threads/sga.h"
#include "storage/raise_util.h"
#include "storage/block/row.h"
#include "types/composite/collection.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/value.h"

namespace {

// Cells made in the test's own memory; freed with the fixture.
struct Cells {
    std::vector<OMVar> v;
    explicit Cells(int n) : v(size_t(n)) { memset(v.data(), 0, v.size() * sizeof(OMVar)); }
    ~Cells() {
        for (auto& c : v) var_clear(&c);
    }
    OMVar* data() { return v.data(); }
    int n() const { return int(v.size()); }
    void i4(int i, int32_t x) {
        var_set_fixed(&v[size_t(i)], 4);
        v[size_t(i)].val.i4 = x;
    }
    void text(int i, const std::string& s) { var_set_bytes(&v[size_t(i)], s.data(), uint32_t(s.size())); }
};

// A record of n cells in the current context.
Record* new_record(int n) {
    auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), 8 + size_t(n) * sizeof(OMVar)));
    r->kind = RECORD_KIND;
    r->n_cols = int16_t(n);
    return r;
}

std::vector<uint8_t> bytes_of(const void* p, int n) {
    auto* b = static_cast<const uint8_t*>(p);
    return std::vector<uint8_t>(b, b + n);
}

std::string col(const SRow* r, int len, int i) {
    const uint8_t* d;
    int n;
    int st = srow_get_col(r, len, i, &d, &n);
    if (st == 0) return "<null>";
    if (st < 0) return "<corrupt>";
    return std::string(reinterpret_cast<const char*>(d), size_t(n));
}

// Data that LZ4 compresses to about `ratio` of its length: random bytes, then zeros.
std::string data_with_ratio(int len, double ratio, std::mt19937& rng) {
    int rnd = int(len * ratio);
    std::string s(size_t(len), '\0');
    for (int i = 0; i < rnd; i++) s[size_t(i)] = char(rng());
    return s;
}

}  // namespace

// The worked example of format_row.md: INTEGER 7, VARCHAR 'ab', NULL.
TEST(Row, WorkedExampleAndEveryTruncation) {
    Cells c(3);
    c.i4(0, 7);
    c.text(1, "ab");
    int len = 0;
    SRow* r = make_srow(c.data(), 3, len);
    const uint8_t want[] = {0xC0, 0x00, 0x04, 0x06, 0x04, 0x06, 0x07, 0x00, 0x00, 0x00, 0x61, 0x62};
    ASSERT_EQ(len, int(sizeof want));
    EXPECT_EQ(bytes_of(r, len), bytes_of(want, sizeof want));
    EXPECT_EQ(srow_check(r, len), 0);
    EXPECT_EQ(col(r, len, 1), "ab");
    EXPECT_EQ(col(r, len, 2), "<null>");
    for (int cut = 0; cut < len; cut++) EXPECT_EQ(srow_check(r, cut), ROW_CORRUPT) << cut;
    mc_free(r);
}

TEST(Row, HeaderLengthsAndOffsetWidth) {
    struct Case {
        int data_bytes;
        int w, H, len;
    } cases[] = {
        {10, 1, 6, 16},    // three columns, 10 bytes: H = 2 + 1 + 3
        {255, 1, 6, 261},  // under 256 keeps 1-byte offsets
        {256, 2, 9, 265},  // 256 switches to 2-byte offsets
        {300, 2, 9, 309},
    };
    for (auto k : cases) {
        Cells c(3);
        c.text(0, std::string(2, 'a'));
        c.text(1, std::string(size_t(k.data_bytes - 5), 'b'));
        c.text(2, std::string(3, 'c'));
        int len = 0;
        SRow* r = make_srow(c.data(), 3, len);
        EXPECT_EQ(len, k.len) << k.data_bytes;
        EXPECT_EQ(bool(r->bytes[0] & SROW_WIDE), k.w == 2) << k.data_bytes;
        EXPECT_EQ(srow_check(r, len), 0);
        EXPECT_EQ(col(r, len, 2), "ccc");
        EXPECT_EQ(col(r, len, 1), std::string(size_t(k.data_bytes - 5), 'b'));
        int H, D;
        srow_size_of(c.data(), 3, 0, &H, &D);
        EXPECT_EQ(H, k.H);
        EXPECT_EQ(D, k.data_bytes);
        mc_free(r);
    }
}

TEST(Row, MinimumDataLengthPerBuilder) {
    Cells c(1);  // one NULL column
    Record* rec = new_record(1);
    SRow* a = make_srow(curr_mem(), rec);
    EXPECT_EQ(srow_check(a, 2 + 1 + 1 + 2), 0);  // D = 2
    EXPECT_EQ(col(a, 6, 0), "<null>");
    int len = 0;
    SRow* b = make_srow(c.data(), 1, len);
    EXPECT_EQ(len, 4);  // D = 0
    char buf[64];
    len = sizeof buf;
    SRow* d = make_srow(c.data(), 1, buf, len);
    EXPECT_EQ(reinterpret_cast<char*>(d), buf);  // fits the caller's buffer
    EXPECT_EQ(len, 6);
    len = 3;
    SRow* e = make_srow(c.data(), 1, buf, len);  // too small: a new row
    EXPECT_NE(reinterpret_cast<char*>(e), buf);
    EXPECT_EQ(len, 6);
    // a row of no columns is its two header bytes from every builder, and reads back whole
    {
        int zl = 0;
        SRow* z = make_srow(c.data(), 0, zl);
        EXPECT_EQ(zl, 2);
        EXPECT_EQ(srow_check(z, zl), 0);
        zl = sizeof buf;
        z = make_srow(c.data(), 0, buf, zl);
        EXPECT_EQ(zl, 2);
        EXPECT_EQ(srow_check(z, zl), 0);
        OMVar zt{};
        z = make_srow(c.data(), 0, &zt);
        EXPECT_EQ(var_len(&zt), 2u);
        EXPECT_EQ(srow_check(z, 2), 0);
        var_clear(&zt);
    }
    OMVar target{};
    make_srow(c.data(), 1, &target);  // D = 1: five bytes, inline
    EXPECT_EQ(var_len(&target), 5u);
    EXPECT_FALSE(target.len_word & VAR_INDIRECT);
    EXPECT_TRUE(target.len_word & VAR_NOTNULL);
    Cells big(2);
    big.text(0, "0123456789");
    big.i4(1, 3);
    make_srow(big.data(), 2, &target);  // 2 + 1 + 2 + 14 bytes: own buffer
    EXPECT_TRUE(target.len_word & VAR_INDIRECT);
    EXPECT_EQ(var_len(&target), 19u);
    EXPECT_EQ(col(static_cast<const SRow*>(target.val.ptr), 19, 0), "0123456789");
    var_clear(&target);
    mc_free(a);
    mc_free(b);
    mc_free(e);
    mc_free(rec);
}

TEST(Row, LimitOf59999Bytes) {
    // One column: H = 2 + 1 + 2 = 5, so 59,994 data bytes make 59,999.
    Cells c(1);
    c.text(0, std::string(59994, 'x'));
    int len = 0;
    SRow* r = make_srow(c.data(), 1, len);
    EXPECT_EQ(len, 59999);
    mc_free(r);
    c.text(0, std::string(59995, 'x'));
    OMEx e = catch_ex([&] { make_srow(c.data(), 1, len); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_REC_LEN);

    // Heap rows: 18 + the packed part; a packed part above 59,981 raises.
    Record* rec = new_record(1);
    var_set_bytes(&rec->cols[0], std::string(59976, 'y').data(), 59976);  // packed 59,981
    Row* h = make_heap_row(curr_mem(), rec, false);
    EXPECT_EQ(heap_row_len(h, 59999), 59999);
    mc_free(h);
    var_set_bytes(&rec->cols[0], std::string(59977, 'y').data(), 59977);
    e = catch_ex([&] { make_heap_row(curr_mem(), rec, false); });
    EXPECT_EQ(e.number, ERR_REC_LEN);
    e = catch_ex([&] { make_iot_row(curr_mem(), rec); });  // 24-byte head: also over
    EXPECT_EQ(e.number, ERR_REC_LEN);
    var_clear(&rec->cols[0]);
    mc_free(rec);
}

TEST(Row, HeapIotAndHashHeaders) {
    Record* rec = new_record(2);
    var_set_fixed(&rec->cols[0], 4);
    rec->cols[0].val.i4 = 9;
    Row* h = make_heap_row(curr_mem(), rec, false);
    EXPECT_EQ(bytes_of(h, 8), std::vector<uint8_t>(8, 0xFF));  // no before image
    EXPECT_EQ(bytes_of(h->bytes + 8, 10), std::vector<uint8_t>(10, 0));
    int len = heap_row_len(h, 200);
    EXPECT_EQ(len, 18 + 2 + 1 + 2 + 4);
    EXPECT_EQ(srow_check(reinterpret_cast<SRow*>(h->bytes + 18), len - 18), 0);
    BRow* b = make_iot_row(curr_mem(), rec);
    EXPECT_EQ(bytes_of(b, 6), std::vector<uint8_t>(6, 0));
    EXPECT_EQ(bytes_of(b->bytes + 6, 8), std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(srow_check(reinterpret_cast<SRow*>(b->bytes + 24), 9), 0);
    uint8_t* hr = make_hash_row(curr_mem(), rec);
    EXPECT_EQ(bytes_of(hr, 12), std::vector<uint8_t>(12, 0));
    EXPECT_EQ(srow_check(reinterpret_cast<SRow*>(hr + 12), 9), 0);
    mc_free(h);
    mc_free(b);
    mc_free(hr);
    mc_free(rec);
}

TEST(Row, IotRowTakesUnsetColumnsFromTheOldRow) {
    Record* old_rec = new_record(3);
    var_set_fixed(&old_rec->cols[0], 4);
    old_rec->cols[0].val.i4 = 1;
    var_set_bytes(&old_rec->cols[1], "a long old value", 16);
    var_set_bytes(&old_rec->cols[2], "keep", 4);
    BRow* old = make_iot_row(curr_mem(), old_rec);
    int old_len = 24 + 2 + 1 + 3 + 24;
    Record* upd = new_record(3);
    var_set_fixed(&upd->cols[0], 4);  // set by the update
    upd->cols[0].val.i4 = 2;
    upd->cols[2].buf_word |= VAR_COL_CHANGED;  // assigned NULL: stays NULL
    BRow* nw = make_iot_row(curr_mem(), old, old_len, upd);
    ASSERT_NE(nw, nullptr);
    auto* p = reinterpret_cast<SRow*>(nw->bytes + 24);
    int len = 2 + 1 + 3 + 20;
    EXPECT_EQ(srow_check(p, len), 0);
    EXPECT_EQ(col(p, len, 1), "a long old value");
    EXPECT_EQ(col(p, len, 2), "<null>");
    int32_t v0;
    memcpy(&v0, col(p, len, 0).data(), 4);
    EXPECT_EQ(v0, 2);
    for (int i = 0; i < 3; i++) {
        var_clear(&old_rec->cols[i]);
        var_clear(&upd->cols[i]);
    }
    mc_free(old);
    mc_free(nw);
    mc_free(old_rec);
    mc_free(upd);
}

// Short old values land inline by the cell rules whatever the cell held before: an
// indirect NULL cell with no pointer (used to crash) or with a pointer into someone
// else's bytes (used to be written through).
TEST(Row, IotRowShortOldValuesGoInline) {
    Record* old_rec = new_record(3);
    var_set_bytes(&old_rec->cols[0], "abc", 3);
    var_set_bytes(&old_rec->cols[1], "12345678", 8);
    var_set_bytes(&old_rec->cols[2], "", 0);
    BRow* old = make_iot_row(curr_mem(), old_rec);
    int old_len = 24 + 2 + 1 + 3 + 11;
    char shared[16] = "shared-bytes";
    Record* upd = new_record(3);
    upd->cols[0].len_word = VAR_INDIRECT;                   // NULL, pointer null
    upd->cols[1].len_word = VAR_INDIRECT | VAR_RESERVED30;  // NULL, pointer shared
    upd->cols[1].val.ptr = shared;
    upd->cols[2].len_word = VAR_INDIRECT;
    upd->cols[2].val.ptr = shared;
    BRow* nw = make_iot_row(curr_mem(), old, old_len, upd);
    ASSERT_NE(nw, nullptr);
    EXPECT_STREQ(shared, "shared-bytes");
    struct Want {
        const char* bytes;
        uint32_t len, extra_bits;
    } want[] = {{"abc", 3, 0}, {"12345678", 8, VAR_RESERVED30}, {"", 0, 0}};
    for (int i = 0; i < 3; i++) {
        const OMVar* v = &upd->cols[i];
        EXPECT_EQ(v->len_word, VAR_NOTNULL | want[i].extra_bits | want[i].len) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(var_data(v)), var_len(v)), want[i].bytes) << i;
    }
    auto* p = reinterpret_cast<SRow*>(nw->bytes + 24);
    EXPECT_EQ(col(p, 2 + 1 + 3 + 11, 1), "12345678");
    for (int i = 0; i < 3; i++) var_clear(&old_rec->cols[i]);
    mc_free(old);
    mc_free(nw);
    mc_free(old_rec);
    mc_free(upd);
}

// The old row is read within its stored length only: a header that claims more data,
// or a stored length cut short, gives null and leaves the record as it was. The old
// row sits at the end of an exact-size buffer, so a read past it is an overrun.
TEST(Row, IotRowDamagedOldRowIsRefused) {
    Record* old_rec = new_record(2);
    var_set_bytes(&old_rec->cols[0], "first value", 11);
    var_set_bytes(&old_rec->cols[1], "second value", 12);
    BRow* built = make_iot_row(curr_mem(), old_rec);
    const int len = 24 + 2 + 1 + 2 + 23;
    std::vector<uint8_t> good = bytes_of(built, len);
    struct Case {
        const char* what;
        int at;  // byte to change, -1 for none
        uint8_t value;
        int stored;
    } cases[] = {
        {"data length beyond the row", 24 + 3, 0xFF, len},         {"column count beyond the row", 24 + 1, 0x7F, len},
        {"second column starts past the data", 24 + 4, 0xF0, len}, {"stored length cut by one", -1, 0, len - 1},
        {"stored length shorter than the head", -1, 0, 23},        {"stored length negative", -1, 0, -5},
    };
    for (auto k : cases) {
        std::vector<uint8_t> b = good;
        if (k.at >= 0) b[size_t(k.at)] = k.value;
        std::vector<uint8_t> exact(b.begin(), b.begin() + std::max(k.stored, 24));
        Record* upd = new_record(2);
        BRow* nw = make_iot_row(curr_mem(), reinterpret_cast<BRow*>(exact.data()), k.stored, upd);
        EXPECT_EQ(nw, nullptr) << k.what;
        for (int i = 0; i < 2; i++) EXPECT_EQ(upd->cols[i].len_word, 0u) << k.what;
        mc_free(upd);
    }
    for (int i = 0; i < 2; i++) var_clear(&old_rec->cols[i]);
    mc_free(built);
    mc_free(old_rec);
}

TEST(Row, ObjectCells) {
    // A large value held by reference becomes a self-contained kind-40 block.
    std::string lob = "large value bytes";
    uint8_t head[24] = {42, 0, 0, 0};
    uint32_t n = uint32_t(lob.size());
    memcpy(head + 4, &n, 4);
    const char* ptr = lob.data();
    memcpy(head + 8, &ptr, 8);
    // An index-by table (kind 1006) and a record (1003) are stored as NULL.
    int32_t itab = 1006, recv = 1003;
    Cells c(3);
    for (int i = 0; i < 3; i++) c.v[size_t(i)].len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | 8;
    c.v[0].val.ptr = head;
    c.v[1].val.ptr = &itab;
    c.v[2].val.ptr = &recv;
    int len = 0;
    SRow* r = make_srow(c.data(), 3, len);
    std::string blk = col(r, len, 0);
    ASSERT_EQ(blk.size(), 8 + lob.size());
    EXPECT_EQ(bytes_of(blk.data(), 8), (std::vector<uint8_t>{40, 0, 0, 0, uint8_t(n), 0, 0, 0}));
    EXPECT_EQ(blk.substr(8), lob);
    EXPECT_EQ(col(r, len, 1), "<null>");
    EXPECT_EQ(col(r, len, 2), "<null>");
    EXPECT_EQ(count_vars_len(c.data(), 3), int(8 + lob.size()));
    mc_free(r);
    for (auto& v : c.v) v = OMVar{};  // nothing here is owned by the cells
}

TEST(Row, CompressionKeptAt70PercentDroppedAt85) {
    std::mt19937 rng(5);
    struct Case {
        double ratio;
        bool kept;
    } cases[] = {{0.70, true}, {0.85, false}};
    for (auto k : cases) {
        Record* rec = new_record(1);
        std::string s = data_with_ratio(4000, k.ratio, rng);
        var_set_bytes(&rec->cols[0], s.data(), uint32_t(s.size()));
        Row* plain = make_heap_row(curr_mem(), rec, false);
        int len = heap_row_len(plain, 1 << 20);
        std::vector<uint8_t> raw = bytes_of(plain, len);
        // The measured ratio of this data really lies on the intended side of 0.8.
        std::vector<char> tmp(size_t(LZ4_compressBound(len - 20)));
        int L = LZ4_compress_default(reinterpret_cast<char*>(raw.data()) + 20, tmp.data(), len - 20, int(tmp.size()));
        float ratio = float(L + 8) / float(len - 20);
        ASSERT_EQ(ratio < 0.8f, k.kept) << ratio;
        EXPECT_NEAR(ratio, k.ratio, 0.05);

        Row* z = make_heap_row(curr_mem(), rec, true);
        EXPECT_EQ(bool(reinterpret_cast<uint8_t*>(z)[18] & SROW_COMPRESSED), k.kept);
        int zlen = heap_row_len(z, 1 << 20);
        if (k.kept) {
            EXPECT_EQ(zlen, 28 + L);
            EXPECT_EQ(bytes_of(z, 18), bytes_of(raw.data(), 18));
            // A cell that held a short value before: the length word is rewritten, the
            // bit every writer keeps stays.
            OMVar cell{};
            var_set_bytes(&cell, "old", 3);
            cell.len_word |= VAR_RESERVED30;
            ASSERT_EQ(row_decompress(z, zlen, &cell), 0);
            EXPECT_EQ(var_len(&cell), uint32_t(len));
            EXPECT_EQ(cell.len_word, VAR_NOTNULL | VAR_INDIRECT | VAR_RESERVED30 | uint32_t(len));
            EXPECT_EQ(bytes_of(var_data(&cell), int(var_len(&cell))), raw);  // byte for byte, bit 3 cleared
            var_clear(&cell);
        } else {
            EXPECT_EQ(bytes_of(z, zlen), raw);
        }
        mc_free(plain);
        mc_free(z);
        var_clear(&rec->cols[0]);
        mc_free(rec);
    }
}

TEST(Row, CompressedRowWhoseHeaderLiesIsRefused) {
    Record* rec = new_record(1);
    std::string s(3000, 'z');
    var_set_bytes(&rec->cols[0], s.data(), uint32_t(s.size()));
    Row* z = make_heap_row(curr_mem(), rec, true);
    ASSERT_TRUE(reinterpret_cast<uint8_t*>(z)[18] & SROW_COMPRESSED);
    int zlen = heap_row_len(z, 1 << 20);
    std::vector<uint8_t> good = bytes_of(z, zlen);
    struct Case {
        const char* what;
        int off;
        uint16_t value;
        int stored;
    } cases[] = {
        {"L beyond the stored length", 20, uint16_t(zlen), zlen},
        {"R above the row limit", 22, 60000, zlen},
        {"R larger than the data", 22, uint16_t((good[22] << 8 | good[23]) + 1), zlen},
        {"R smaller than the data", 22, uint16_t((good[22] << 8 | good[23]) - 1), zlen},
        {"stored length cut", 0, 0, zlen - 1},
        {"L zero", 20, 0, zlen},
    };
    for (auto k : cases) {
        std::vector<uint8_t> b = good;
        if (k.off) {
            b[size_t(k.off)] = uint8_t(k.value >> 8);
            b[size_t(k.off) + 1] = uint8_t(k.value);
        }
        OMVar cell{};
        EXPECT_EQ(row_decompress(reinterpret_cast<Row*>(b.data()), k.stored, &cell), ROW_CORRUPT) << k.what;
        var_clear(&cell);
    }
    mc_free(z);
    var_clear(&rec->cols[0]);
    mc_free(rec);
}

TEST(Row, CompressedPackedRowInlineAndOutOfLine) {
    // A compressed packed row built by hand: bytes 0-1 with bit 3, L, R, zeros, data.
    for (int data_len : {3, 200}) {
        Cells c(1);
        c.text(0, std::string(size_t(data_len), 'k'));
        int len = 0;
        SRow* r = make_srow(c.data(), 1, len);
        int R = len - 2;
        std::vector<char> z(size_t(LZ4_compressBound(R)));
        int L = LZ4_compress_default(reinterpret_cast<char*>(r->bytes) + 2, z.data(), R, int(z.size()));
        std::vector<uint8_t> packed(size_t(10 + L), 0);
        packed[0] = uint8_t(r->bytes[0] | SROW_COMPRESSED);
        packed[1] = r->bytes[1];
        packed[2] = uint8_t(L >> 8), packed[3] = uint8_t(L);
        packed[4] = uint8_t(R >> 8), packed[5] = uint8_t(R);
        memcpy(packed.data() + 10, z.data(), size_t(L));
        // The cell starts out holding a longer value, so a stale length would show.
        OMVar cell{};
        var_set_bytes(&cell, std::string(40, 's').data(), 40);
        ASSERT_EQ(row_decompress(reinterpret_cast<SRow*>(packed.data()), int(packed.size()), &cell), 0);
        EXPECT_EQ(bool(cell.len_word & VAR_INDIRECT), R > 6);
        EXPECT_FALSE(var_is_null(&cell));
        EXPECT_EQ(var_len(&cell), uint32_t(len));
        EXPECT_EQ(bytes_of(var_data(&cell), int(var_len(&cell))), bytes_of(r, len));
        var_clear(&cell);
        mc_free(r);
    }
}

// Fixed-seed fuzz loops over the decoders: mutated golden rows give a result or
// ROW_CORRUPT, never a read outside the buffer (checked under the sanitizer build).
TEST(Row, FuzzDecoders) {
    Cells c(5);
    c.i4(0, 1);
    c.text(1, std::string(300, 'p'));
    c.text(3, "tail");
    c.i4(4, -5);
    int len = 0;
    SRow* r = make_srow(c.data(), 5, len);
    std::vector<uint8_t> golden = bytes_of(r, len);
    Record* rec = new_record(1);
    std::string s(2000, 'm');
    var_set_bytes(&rec->cols[0], s.data(), uint32_t(s.size()));
    Row* z = make_heap_row(curr_mem(), rec, true);
    std::vector<uint8_t> zgold = bytes_of(z, heap_row_len(z, 1 << 20));
    std::mt19937 rng(99);
    int ok = 0, corrupt = 0;
    for (int iter = 0; iter < 20000; iter++) {
        bool packed = iter % 2 == 0;
        std::vector<uint8_t> b = packed ? golden : zgold;
        int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; f++) {
            size_t at = rng() % std::min<size_t>(b.size(), 40);
            switch (rng() % 3) {
            case 0: b[at] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: b[at] = uint8_t(rng()); break;
            default: b[at] = 0xFF; break;  // extreme lengths
            }
        }
        b.resize(b.size() - rng() % (b.size() / 2 + 1));  // truncation
        std::vector<uint8_t> exact(b);                    // no slack: a read past the end is a real overrun
        if (packed) {
            auto* row = reinterpret_cast<const SRow*>(exact.data());
            int n = srow_col_count(row, int(exact.size()));
            (srow_check(row, int(exact.size())) == 0 ? ok : corrupt)++;
            for (int i = -1; i <= std::max(n, 0); i++) {
                const uint8_t* d;
                int cl;
                if (srow_get_col(row, int(exact.size()), i, &d, &cl) >= 0) {
                    ASSERT_GE(d, exact.data());
                    ASSERT_LE(d + cl, exact.data() + exact.size());
                }
            }
        } else {
            OMVar cell{};
            (void)heap_row_len(reinterpret_cast<Row*>(exact.data()), int(exact.size()));
            (row_decompress(reinterpret_cast<Row*>(exact.data()), int(exact.size()), &cell) == 0 ? ok : corrupt)++;
            var_clear(&cell);
        }
    }
    EXPECT_GT(ok, 100);  // the loop reaches the decoders' success paths too
    EXPECT_GT(corrupt, 10000);
    mc_free(r);
    mc_free(z);
    var_clear(&rec->cols[0]);
    mc_free(rec);
}

namespace {

// A table descriptor of the given columns (type, precision word, reserved length, flags)
// in the test's memory; enough for the row builders, which read only the fields.
struct TestTable {
    Table t{};
    std::vector<TField> f;
    std::vector<TType> types;  // only the type id is read
    struct Col {
        TypeID type;
        int prec;
        int store_len;
        bool varying, not_null, deleted;
    };
    explicit TestTable(std::initializer_list<Col> cols) {
        types.reserve(cols.size());
        for (const Col& c : cols) {
            TType ty{};
            ty.type_id = c.type;
            types.push_back(ty);
            TField x{};
            x.name = const_cast<char*>("C");
            x.type = &types.back();
            x.prec = c.prec;
            x.store_len = c.store_len;
            x.varying = c.varying;
            x.not_null = c.not_null;
            x.deleted = c.deleted;
            f.push_back(x);
        }
        t.fields = f.data();
        t.field_num = int(f.size());
    }
};

}  // namespace

TEST(Row, HeapRowReservesRoomPerColumnFromTheTable) {
    // CHAR(10) fixed, CHAR(10) varying, NUMERIC(10,2) NULL, NUMERIC non-NULL (P = 8 with a
    // 5-byte value), a deleted column, an INT.
    TestTable tab({{TYPE_CHAR, 10, 10, false, false, false},
                   {TYPE_CHAR, 10, 0, true, false, false},
                   {TYPE_NUM, 10 << 16 | 2, 8, false, false, false},
                   {TYPE_NUM, 10 << 16 | 2, 8, false, false, false},
                   {TYPE_CHAR, 5, 5, false, false, true},
                   {TYPE_I4, 0, 4, false, false, false}});
    Record* rec = new_record(6);
    var_set_bytes(&rec->cols[0], "ab", 2);
    var_set_bytes(&rec->cols[1], "ab", 2);
    var_set_bytes(&rec->cols[3], "12345", 5);
    var_set_bytes(&rec->cols[4], "gone", 4);  // a deleted column stores nothing
    var_set_fixed(&rec->cols[5], 4);
    rec->cols[5].val.i4 = 7;
    Row* row = make_heap_row(curr_mem(), &tab.t, rec, false);
    int len = heap_row_len(row, 10000);
    auto* sr = reinterpret_cast<const SRow*>(row->bytes + HEAP_ROW_HEAD);
    int slen = len - HEAP_ROW_HEAD;
    // D = 10 + 2 + 8 + 8 + 0 + 4
    EXPECT_EQ(slen, 2 + 1 + 6 + 32);
    const uint8_t* d;
    int n;
    ASSERT_EQ(srow_get_col(sr, slen, 0, &d, &n), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), size_t(n)), std::string("ab\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(col(sr, slen, 1), "ab");
    ASSERT_EQ(srow_get_col(sr, slen, 2, &d, &n), 0);  // NULL with its room reserved
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::count(d, d + n, 0), 8);
    ASSERT_EQ(srow_get_col(sr, slen, 3, &d, &n), 1);
    EXPECT_EQ(n, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(d), 5), "12345");
    ASSERT_EQ(srow_get_col(sr, slen, 4, &d, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(col(sr, slen, 5).size(), 4u);
    mc_free(row);

    // A NUMERIC longer than its reserved room keeps every byte.
    var_set_bytes(&rec->cols[3], "123456789012", 12);
    row = make_heap_row(curr_mem(), &tab.t, rec, false);
    len = heap_row_len(row, 10000);
    sr = reinterpret_cast<const SRow*>(row->bytes + HEAP_ROW_HEAD);
    EXPECT_EQ(col(sr, len - HEAP_ROW_HEAD, 3), "123456789012");
    mc_free(row);
    for (int i = 0; i < 6; i++) var_clear(&rec->cols[i]);
    mc_free(rec);
}

TEST(Row, HeapRowNullInNotNullColumn) {
    TestTable tab({{TYPE_I4, 0, 4, false, true, false}});
    tab.f[0].name = const_cast<char*>("AGE");
    Record* rec = new_record(1);
    OMEx e = catch_ex([&] { make_heap_row(curr_mem(), &tab.t, rec, false); });
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
    EXPECT_EQ(e.number, ERR_NULL_VAL);
    EXPECT_NE(last_err_text().find("AGE"), std::string::npos);
    // While the rows of a rebuilt table are copied in, the NULL gets its room instead.
    tab.t.row_transfer = 1;
    Row* row = make_heap_row(curr_mem(), &tab.t, rec, false);
    EXPECT_EQ(heap_row_len(row, 100), HEAP_ROW_HEAD + 2 + 1 + 1 + 4);
    mc_free(row);
    mc_free(rec);
}

TEST(Row, HashRowFromWorkMemory) {
    SGACtl mem;
    init_sga_ctl(&mem);
    Record* rec = new_record(2);
    var_set_bytes(&rec->cols[0], "key", 3);
    uint8_t* h = make_hash_row(mem, rec);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::count(h, h + HASH_ROW_HEAD, 0), HASH_ROW_HEAD);
    auto* sr = reinterpret_cast<const SRow*>(h + HASH_ROW_HEAD);
    EXPECT_EQ(srow_col_count(sr, 2 + 1 + 2 + 3), 2);
    EXPECT_EQ(col(sr, 2 + 1 + 2 + 3, 0), "key");
    EXPECT_EQ(col(sr, 2 + 1 + 2 + 3, 1), "<null>");
    free_sga_mems(&mem);
    var_clear(&rec->cols[0]);
    mc_free(rec);
}

TEST(Row, VarrayCellIsPackedInPlace) {
    PlsVarray* v = make_pls_varray(3, false, TYPE_I4);
    for (int32_t x : {5, 6}) {
        OMVar c{};
        var_set_fixed(&c, 4);
        c.val.i4 = x;
        append_varray_with_data(v, &c, false);
    }
    int plen = get_udt_len(reinterpret_cast<PlsObj*>(v));
    std::vector<uint8_t> want(static_cast<size_t>(plen));
    pack_udt_data(reinterpret_cast<PlsObj*>(v), want.data(), plen);
    Record* rec = new_record(1);
    rec->cols[0].len_word = VAR_NOTNULL | VAR_OBJECT;
    rec->cols[0].buf_word = VAR_OWNS_OBJ;  // the cell owns the varray: freed once packed
    rec->cols[0].val.ptr = v;
    int len = 0;
    SRow* r = make_srow(rec->cols, 1, len);
    EXPECT_EQ(bytes_of(var_data(&rec->cols[0]), plen), want);
    EXPECT_FALSE(rec->cols[0].len_word & VAR_OBJECT);
    EXPECT_FALSE(rec->cols[0].buf_word & VAR_OWNS_OBJ);
    const uint8_t* d;
    int n;
    ASSERT_EQ(srow_get_col(r, len, 0, &d, &n), 1);
    EXPECT_EQ(bytes_of(d, n), want);
    mc_free(r);
    var_clear(&rec->cols[0]);
    mc_free(rec);
}
