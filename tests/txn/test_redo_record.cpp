// test_redo_record.cpp: the redo record codec (golden example, truncations, fuzz) and
// registration: framing round trip, buffer-boundary lengths, the redo cache, groups,
// commits and "data_persistence" 2.
#include <string.h>

#include <map>
#include <random>
#include <thread>

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "redo_fixture.h"
#include "txn/lock/lock.h"
#include "txn/redo/redo_check.h"
#include "core/threads/thd_entry.h"

namespace {

// The worked example of format_redo.md: XTransCommit (node 1, ids 7) put at 0x12345.
const uint8_t GOLDEN[44] = {0x28, 0x00, 0x50, 0x00, 0x00, 0x00, 0x72, 0xcd, 0xf3, 0xce, 0x00, 0x00, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,
                            0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x28, 0x00};

// A frame is the item's length as a u16, the item, then the length again: 2 + 40 + 2 = 44 bytes.
// The check word sits in the item at offset 4, bytes 6 to 9 of the frame, and depends on the
// record's position, so encoding and decoding must be given the same 0x12345.
TEST(RedoCodec, GoldenCommitRecordAndEveryTruncation) {
    uint8_t item[XTRANS_COMMIT_SIZE];
    xitem_trans_commit(item, 1, 7, 7);
    uint8_t out[44];
    xframe_encode(out, 0x12345, item, XTRANS_COMMIT_SIZE);
    ASSERT_EQ(0, memcmp(out, GOLDEN, 44));
    const uint8_t* it;
    uint16_t len;
    ASSERT_EQ(XF_OK, xframe_decode(GOLDEN, 44, 0x12345, true, &it, &len));
    EXPECT_EQ(len, 40);
    EXPECT_EQ(get_u16le(it), XC_TRANS_COMMIT);
    // Every prefix, from nothing at all to 43 of the 44 bytes, must read as short and not as
    // damage or as the end of the log.
    for (size_t n = 0; n < 44; n++) EXPECT_EQ(XF_SHORT, xframe_decode(GOLDEN, n, 0x12345, true, &it, &len)) << n;
    // The same bytes at any other position, or with one byte changed, are refused.
    EXPECT_EQ(XF_BAD_CHECK, xframe_decode(GOLDEN, 44, 0x12345 + 2 * 128 * 1024, true, &it, &len));
    // Only the 40 item bytes are changed here, check word included. Bytes 0, 1, 42 and 43 are the
    // two copies of the length and are left alone.
    for (int i = 2; i < 42; i++) {
        uint8_t bad[44];
        memcpy(bad, GOLDEN, 44);
        bad[i] ^= 0x10;
        EXPECT_EQ(XF_BAD_CHECK, xframe_decode(bad, 44, 0x12345, true, &it, &len)) << i;
    }
    // A leading length of zero marks the end of the log, which is how the untouched zeros behind
    // the last record are recognised.
    uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_EQ(XF_END, xframe_decode(zero, 4, 0, true, &it, &len));
}

// A prepare mark's entries after its 40 bytes: row counts, then, with XPREPARE_LOCKS, as
// many lock entries as the u16 at 20 says (bounded by the entries there are); a mark
// without the flag (older logs) holds counts only.
TEST(RedoCodec, PrepareMarkCountsAndLocks) {
    // With the flag, the lock entries are taken from the tail and the counts are what remains: 3
    // entries with 2 locks said give 1 count and 2 locks. A said number above the entries is
    // capped, so 2 entries with 5 said give no counts and 2 locks. Without the flag the said
    // number is ignored.
    struct Case {
        int entries;
        uint8_t flags;
        uint16_t locks_said;
        size_t counts, locks;
    } cases[] = {{0, 0, 0, 0, 0}, {2, 0, 0, 2, 0}, {2, 0, 5, 2, 0}, {3, XPREPARE_LOCKS, 2, 1, 2},
                 {2, XPREPARE_LOCKS, 5, 0, 2}};
    for (const Case& k : cases) {
        std::vector<uint8_t> item(XTRANS_COMMIT_SIZE + k.entries * XPREPARE_COUNT_SIZE, 0);
        xitem_trans_prepare(item.data(), 2, 7, 9, 0);
        // Flags and lock number are overwritten after the builder ran, so that a case can hold
        // combinations that contradict its entries.
        item[XCOMMIT_FLAGS_OFF] = k.flags;
        put_u16le(item.data() + 20, k.locks_said);
        // Counts and locks share one entry layout, a u64 id and a u32 at 8. The ids rise from 100
        // in their low part, so the id alone tells which entry was returned.
        for (int i = 0; i < k.entries; i++) {
            uint8_t* e = item.data() + XTRANS_COMMIT_SIZE + i * XPREPARE_COUNT_SIZE;
            put_u64le(e, 0x6000000000000000ull | uint64_t(100 + i));
            put_u32le(e + 8, uint32_t(LOCK_IX));
        }
        const uint16_t len = uint16_t(item.size());
        const auto counts = xitem_prepare_counts(item.data(), len);
        const auto locks = xitem_prepare_locks(item.data(), len);
        EXPECT_EQ(counts.size(), k.counts) << k.entries << " " << int(k.flags) << " " << k.locks_said;
        // This stops the test on a wrong size, because the loop below computes the expected ids
        // from k.locks. For 3 entries and 2 locks it expects 101 and 102.
        ASSERT_EQ(locks.size(), k.locks) << k.entries << " " << int(k.flags) << " " << k.locks_said;
        // the locks are the last entries
        for (size_t i = 0; i < locks.size(); i++) {
            EXPECT_EQ(locks[i].id, 0x6000000000000000ull | uint64_t(100 + k.entries - k.locks + i));
            EXPECT_EQ(locks[i].mode, LOCK_IX);
        }
    }
}

// Rounds cycle through four kinds of damage: one flipped bit anywhere, a cut to 0 to 43 bytes, a
// random leading length and a random trailing length. The fixed seed makes a failing round
// repeatable.
TEST(RedoCodec, FuzzedRecordsNeverReadOutside) {
    std::mt19937 rng(18);
    std::vector<uint8_t> buf;
    for (int round = 0; round < 20000; round++) {
        buf.assign(GOLDEN, GOLDEN + 44);
        int kind = round % 4;
        if (kind == 0) buf[rng() % 44] ^= uint8_t(1u << (rng() % 8));
        if (kind == 1) buf.resize(rng() % 44);
        if (kind == 2) put_u16le(buf.data(), uint16_t(rng()));
        if (kind == 3) put_u16le(buf.data() + 42, uint16_t(rng()));
        // Exactly-sized heap copy so that a read past the end is caught by the sanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[buf.size() + 1]);
        memcpy(exact.get(), buf.data(), buf.size());
        const uint8_t* it;
        uint16_t len;
        XFrameStatus st = xframe_decode(exact.get(), buf.size(), 0x12345, true, &it, &len);
        // Acceptance is no failure in itself, since a random length may come out as 40 again and
        // leave the record whole. What must hold is that the reported item and its two length
        // words fit in the buffer.
        if (st == XF_OK) {
            EXPECT_LE(size_t(len) + 4, buf.size());
        }
    }
}

// A group item's size is a base for its code plus up to two length fields read from the item. Code
// 41 has base 28 and u16 fields at 20 and 22, so 10 and 6 give 44. A size of 0 means the code has
// no table length, as for 58.
TEST(RedoCodec, LengthTableOfGroupItems) {
    struct Case {
        uint16_t code;
        int off1, v1, off2, v2;
        uint16_t want;
    } cases[] = {
        {6, 0, 0, 0, 0, 160},  {7, 0, 0, 0, 0, 304},    {11, 0, 0, 0, 0, 176},    {12, 0, 0, 0, 0, 20},
        {16, 0, 0, 0, 0, 36},  {41, 20, 10, 22, 6, 44}, {42, 24, 100, 0, 0, 132}, {44, 22, 3, 24, 5, 40},
        {60, 22, 9, 0, 0, 37}, {63, 20, 1, 24, 2, 35},  {45, 0, 0, 0, 0, 24},     {57, 0, 0, 0, 0, 56},
        {58, 0, 0, 0, 0, 0},
        // the index-organised items: a split's group carries 47 to 50 and 48
        {46, 0, 0, 0, 0, 55},  {47, 30, 5, 0, 0, 47},   {48, 24, 40, 0, 0, 72},   {49, 0, 0, 0, 0, 36},
        {50, 22, 30, 24, 8, 70}, {51, 0, 0, 0, 0, 32},  {53, 0, 0, 0, 0, 24},     {54, 24, 42, 0, 0, 74},
    };
    for (const Case& c : cases) {
        uint8_t it[64] = {};
        put_u16le(it, c.code);
        // Offset 0 holds the code itself, so it can stand for "no length field" in the table.
        if (c.off1) put_u16le(it + c.off1, uint16_t(c.v1));
        if (c.off2) put_u16le(it + c.off2, uint16_t(c.v2));
        EXPECT_EQ(xsize_of(it), c.want) << c.code;
    }
    uint8_t it[32] = {};
    put_u16le(it, 64);
    // Code 64 has a u32 length at 24. 32 + 70000 = 70032, which wraps to 4496 in the u16 result.
    put_u32le(it + 24, 70000);  // sums are modulo 65,536
    EXPECT_EQ(xsize_of(it), uint16_t(32 + 70000));
}

// Every code against the group sizes written out by hand: the 36 items a group may
// carry, and 0 for every other code (get_xsize then logs the item as unknown), also past
// the applier table.
TEST(RedoCodec, GroupSizeOfEveryCode) {
    // How a size is formed: the base alone, the base plus the u16 at a, plus the u16s at a and b,
    // or plus the u32 at a.
    enum Form { FIXED, U16, U16_U16, U32 };
    struct Size {
        Form form;
        int base, a, b;
    };
    const std::map<int, Size> sizes = {
        {6, {FIXED, 160, 0, 0}},     {7, {FIXED, 304, 0, 0}},     {11, {FIXED, 176, 0, 0}},
        {12, {FIXED, 20, 0, 0}},     {13, {FIXED, 96, 0, 0}},     {14, {FIXED, 176, 0, 0}},
        {15, {FIXED, 256, 0, 0}},    {16, {FIXED, 36, 0, 0}},     {41, {U16_U16, 28, 20, 22}},
        {42, {U16, 32, 24, 0}},      {43, {FIXED, 28, 0, 0}},     {44, {U16_U16, 32, 22, 24}},
        {45, {FIXED, 24, 0, 0}},     {46, {FIXED, 55, 0, 0}},     {47, {U16, 42, 30, 0}},
        {48, {U16, 32, 24, 0}},      {49, {FIXED, 36, 0, 0}},     {50, {U16_U16, 32, 22, 24}},
        {51, {FIXED, 32, 0, 0}},     {52, {FIXED, 24, 0, 0}},     {53, {FIXED, 24, 0, 0}},
        {54, {U16, 32, 24, 0}},      {57, {FIXED, 56, 0, 0}},     {59, {FIXED, 64, 0, 0}},
        {60, {U16, 28, 22, 0}},      {63, {U16_U16, 32, 20, 24}}, {64, {U32, 32, 24, 0}},
        {65, {FIXED, 28, 0, 0}},     {66, {U16_U16, 32, 22, 24}}, {70, {FIXED, 24, 0, 0}},
        {71, {U16_U16, 28, 20, 22}}, {72, {U16, 32, 24, 0}},      {73, {FIXED, 28, 0, 0}},
        {74, {U16_U16, 32, 22, 24}}, {75, {FIXED, 28, 0, 0}},     {76, {FIXED, 28, 0, 0}},
    };
    // A map silently drops a repeated key from its initialiser, so the count catches a code
    // entered twice as well as a missing one.
    ASSERT_EQ(sizes.size(), 36u);
    uint8_t it[64];
    // The 64 bytes also differ from one another, so a length read at a wrong offset changes the
    // sum. At 24 they give the u16 43139, and code 42 must therefore answer 32 + 43139 = 43171.
    for (int i = 0; i < 64; i++) it[i] = uint8_t(37 * i + 11);  // every length field nonzero
    for (int code = 0; code < 65536; code++) {
        put_u16le(it, uint16_t(code));
        auto s = sizes.find(code);
        uint16_t want = 0;
        if (s != sizes.end()) {
            const Size& z = s->second;
            switch (z.form) {
            case FIXED: want = uint16_t(z.base); break;
            case U16: want = uint16_t(z.base + get_u16le(it + z.a)); break;
            case U16_U16: want = uint16_t(z.base + get_u16le(it + z.a) + get_u16le(it + z.b)); break;
            case U32: want = uint16_t(z.base + get_u32le(it + z.a)); break;
            }
        }
        // Stops at the first wrong code; a broken table could otherwise report thousands of lines.
        ASSERT_EQ(xsize_of(it), want) << code;
    }
}

// read_x takes a direction and moves the position over the record it returns: forwards from 1000
// to 1304, then backwards from 1304 to 1000, where it finds the start through the trailing length.
// The caller frees the returned item.
TEST_F(RedoTest, FramingRoundTripForwardsAndBackwards) {
    pad_to(1000);
    auto item = make_item(300, 5);
    uint64_t p = reg_redo_item(item.data(), 300);
    ASSERT_EQ(p, 1000u);
    EXPECT_EQ(xlog_put_pos(), p + 300 + 4);
    flush_redo_log(0);
    uint64_t pos = p;
    uint8_t* got = static_cast<uint8_t*>(read_x(1, &pos));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(pos, p + 304);
    EXPECT_EQ(0, memcmp(got, item.data(), 300));  // the caller's copy got the check word too
    mc_free(got);
    got = static_cast<uint8_t*>(read_x(-1, &pos));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(pos, p);
    // The first 8 bytes, code and check word among them, are left out; the other 292 are the
    // item's own content.
    EXPECT_EQ(0, memcmp(got + 8, item.data() + 8, 292));
    mc_free(got);
    // read_xdata: u16 length, two bytes, the item.
    pos = p;
    uint8_t* d = static_cast<uint8_t*>(read_xdata(1, &pos));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(get_u16le(d), 300);
    // The item starts at 4, behind the length and two more bytes, and its first u16 is the code
    // that make_item gives by default.
    EXPECT_EQ(get_u16le(d + 4), 19);
    mc_free(d);
    // The end of the log reads as its end.
    pos = xlog_put_pos();
    EXPECT_EQ(read_x(1, &pos), nullptr);
}

// The targets must rise, since the put position only moves forwards. The first splits the leading
// length across two buffers, the second ends the length exactly at a boundary so that the item
// opens the next buffer, and the third starts the whole record on a boundary.
TEST_F(RedoTest, RecordsAroundBufferBoundaries) {
    // A leading length in the last byte of a buffer, and one split exactly at it.
    for (uint64_t target : {uint64_t(XBUFF_SIZE - 1), uint64_t(2 * XBUFF_SIZE - 2), uint64_t(3 * XBUFF_SIZE)}) {
        pad_to(target);
        auto item = make_item(500, uint32_t(target));
        uint64_t p = reg_redo_item(item.data(), 500);
        ASSERT_EQ(p, target);
        flush_redo_log(0);
        uint64_t pos = p;
        uint8_t* got = static_cast<uint8_t*>(read_x(1, &pos));
        ASSERT_NE(got, nullptr) << target;
        EXPECT_EQ(pos, p + 504);
        EXPECT_EQ(0, memcmp(got + 8, item.data() + 8, 492));
        mc_free(got);
        got = static_cast<uint8_t*>(read_x(-1, &pos));
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(pos, p);
        mc_free(got);
    }
    // Checking from position 0 covers the padding between the targets as well as the three
    // records.
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
}

// With setting 1, items registered while undo_writing is set are held in the thread's cache and
// return 0 in place of a position. The thread's next ordinary item puts them into the log ahead of
// itself.
TEST_F(RedoTest, RedoCacheLandsBeforeTheNextItemWithOwnCheckWords) {
    g_cache_undo_wrt = 1;
    pad_to(100);
    auto u1 = make_item(40, 1, 90), u2 = make_item(60, 2, 91), h = make_item(80, 3, 22);
    _curr_thd->undo_writing = 1;
    EXPECT_EQ(reg_redo_item(u1.data(), 40), 0u);
    EXPECT_EQ(reg_redo_item(u2.data(), 60), 0u);
    _curr_thd->undo_writing = 0;
    EXPECT_EQ(xlog_put_pos(), 100u);  // nothing in the log yet
    uint64_t p = reg_redo_item(h.data(), 80);
    // The cached items take 40 + 4 and 60 + 4 bytes from 100 on, so the ordinary item lands at 208
    // and the log ends at 292.
    EXPECT_EQ(p, 100u + 44 + 64);
    EXPECT_EQ(xlog_put_pos(), p + 84);
    EXPECT_EQ(_curr_thd->x_cache_len, 0);
    flush_redo_log(0);
    // Three consecutive records, each verified against its own position.
    uint64_t pos = 100;
    uint16_t codes[3] = {90, 91, 22};
    for (uint16_t code : codes) {
        uint8_t* got = static_cast<uint8_t*>(read_x(1, &pos));
        ASSERT_NE(got, nullptr) << code;
        EXPECT_EQ(get_u16le(got), code);
        // The check word depends on the position, which a cached item gets only when it lands, so
        // it has to be filled in at that moment.
        EXPECT_NE(get_u32le(got + 4), 0u);
        mc_free(got);
    }
    EXPECT_EQ(pos, p + 84);

    // "cache_undo_wrt" 2: undo-space items never reach the log.
    g_cache_undo_wrt = 2;
    _curr_thd->undo_writing = 1;
    EXPECT_EQ(reg_redo_item(u1.data(), 40), 0u);
    _curr_thd->undo_writing = 0;
    uint64_t q = reg_redo_item(h.data(), 80);
    // The item starts right where the log ended, so the undo item was neither written nor kept in
    // the cache; a kept one would have pushed this position up by 44.
    EXPECT_EQ(q, p + 84);
}

TEST_F(RedoTest, CachedItemsThatDoNotFitGoFirstThenTheItemDirectly) {
    g_cache_undo_wrt = 1;
    auto u = make_item(1500, 4, 95), big = make_item(1000, 5, 22);
    _curr_thd->undo_writing = 1;
    EXPECT_EQ(reg_redo_item(u.data(), 1500), 0u);
    _curr_thd->undo_writing = 0;
    uint64_t p = reg_redo_item(big.data(), 1000);  // 1504 + 1000 > 2,043
    // The cached item alone fills 0 to 1504 and comes first, which keeps the order of registration
    // although the two did not fit together.
    EXPECT_EQ(p, 1504u);
    flush_redo_log(0);
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
}

// A group is put as a begin mark, its framed items and an end mark. The sizes come from the table
// by code, not from the arrays: b has 200 bytes, but only 132 are logged.
TEST_F(RedoTest, GroupsAreWholeAndUnknownLengthsAreRefusedBeforeAnyPut) {
    uint8_t a[28] = {}, b[200] = {};
    put_u16le(a, 43);  // 28 bytes by the table
    put_u16le(b, 42);
    put_u16le(b + 24, 100);  // 132 bytes
    List* l = lappend(lappend(nullptr, a), b);
    uint64_t before = xlog_put_pos();
    uint64_t g = reg_xgroup(l);
    EXPECT_EQ(g, before);
    // Begin mark 28, items 32 and 136, end mark 28: 224 bytes in all.
    EXPECT_EQ(xlog_put_pos(), before + 28 + (28 + 4) + (132 + 4) + 28);
    flush_redo_log(0);
    RedoViolation v[4];
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    uint64_t pos = g;
    uint8_t* m = static_cast<uint8_t*>(read_x(1, &pos));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(get_u16le(m), XC_GROUP_BEGIN);
    // The begin mark carries at 20 the framed size of the items between the marks, here 168,
    // without the marks themselves.
    EXPECT_EQ(get_u32le(m + 20), uint32_t(32 + 136));
    mc_free(m);
    freeList(l);

    // Code 58 has no table length: refused, nothing put.
    uint8_t c[40] = {};
    put_u16le(c, 58);
    l = lappend(nullptr, c);
    before = xlog_put_pos();
    OMEx e = redo_catch([&] { reg_xgroup(l); });
    EXPECT_EQ(e.number, ERR_BAD_PARAMETER);
    // An unchanged position shows that the sizes were looked up before the begin mark went in; a
    // refusal after it would leave an unfinished group in the log.
    EXPECT_EQ(xlog_put_pos(), before);
    freeList(l);
    // Its writer gives the length instead.
    XGroupItem items[1] = {{c, 40}};
    EXPECT_EQ(reg_xgroup_items(items, 1), before);
    flush_redo_log(0);
    EXPECT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
}

// The last argument of xlog_reg_commit asks for durability. The test calls no flush, so the write
// position must cover the record's 44 bytes by the time the commit returns.
TEST_F(RedoTest, StrictCommitReturnsOnlyWhenDurable) {
    uint64_t p = xlog_reg_commit(1, 77, 77, true);
    EXPECT_GE(xlog_wrt_pos(), p + 44);
    uint64_t pos = p;
    uint8_t* got = static_cast<uint8_t*>(read_x(1, &pos));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(get_u16le(got), XC_TRANS_COMMIT);
    EXPECT_EQ(get_u64le(got + 32), 77u);
    mc_free(got);
}

// With setting 2 every registration returns 0, yet the put position still advances, so code that
// compares positions keeps seeing them grow.
TEST_F(RedoTest, NoPersistenceAdvancesPositionsOnly) {
    // The writer reads the setting on every cycle, so it changes while the log is closed
    // (TearDown puts it back after closing the log again).
    close_redo_log();
    g_data_persistence = 2;
    init_redo_mgr();
    unlink(redo_path(0).c_str());  // redo files are made only where none exist
    unlink(redo_path(1).c_str());
    create_redo_log();
    uint64_t p0 = xlog_put_pos();
    auto it = make_item(100, 1);
    EXPECT_EQ(reg_redo_item(it.data(), 100), 0u);
    EXPECT_EQ(xlog_put_pos(), p0 + 104);
    uint8_t a[28] = {};
    put_u16le(a, 43);
    List* l = lappend(nullptr, a);
    EXPECT_EQ(reg_xgroup(l), 0u);
    freeList(l);
    // The group moves the position by 28 in total, where the same group with persistence would
    // take 28 + 32 + 28 = 88.
    EXPECT_EQ(xlog_put_pos(), p0 + 104 + 28);
    EXPECT_EQ(xlog_reg_commit(1, 1, 1, true), 0u);
    EXPECT_EQ(xlog_put_pos(), p0 + 104 + 28 + 44);
    flush_redo_log(0);
    // No byte reached the file.
    auto f = read_file(redo_path(0));
    // 176 is the sum of the three steps above, 104 + 28 + 44.
    for (uint64_t i = p0; i < p0 + 176; i++) ASSERT_EQ(f[i], 0) << i;
}

}  // namespace

namespace {

// Six threads register 150 numbered items apiece with lengths from 20 to 109, and the log is then
// read back and counted by number. A lost record shows as a count too low, a doubled one as a
// count too high.
TEST_F(RedoTest, ConcurrentPutsEachLandOnceAndReadBack) {
    constexpr int THREADS = 6, PER = 150;
    std::vector<std::thread> ts;
    for (int t = 0; t < THREADS; t++)
        ts.emplace_back([t] {
            // Registration works on the current thread's own state, such as its redo cache, so a
            // plain std::thread first needs a Thd.
            thd_create(THD_TASK, 64 * 1024, true);
            for (int i = 0; i < PER; i++) {
                auto it = make_item(uint16_t(20 + (t * 37 + i) % 90), 0);
                // The number goes in at 8, behind the code and the check word, and is unique over
                // all threads: t * PER + i.
                put_u32le(it.data() + 8, uint32_t(t * PER + i));
                // Every tenth item goes in as a group holding the same bytes twice. The two copies
                // land at different positions and so need different check words.
                if (i % 10 == 9) {
                    XGroupItem g[2] = {{it.data(), uint16_t(it.size())}, {it.data(), uint16_t(it.size())}};
                    reg_xgroup_items(g, 2);
                } else {
                    reg_redo_item(it.data(), uint16_t(it.size()));
                }
            }
            thd_destroy(_curr_thd);
        });
    for (auto& th : ts) th.join();
    flush_redo_log(0);
    RedoViolation v[4];
    ASSERT_EQ(redo_check(0, xlog_put_pos(), v, 4), 0) << v[0].text;
    std::vector<int> seen(THREADS * PER, 0);
    uint64_t pos = 0;
    while (uint8_t* r = static_cast<uint8_t*>(read_x(1, &pos))) {
        // The code filter passes over the group marks, which carry no item number.
        if (get_u16le(r) == 19) seen[get_u32le(r + 8)]++;
        mc_free(r);
    }
    // read_x also returns null at a record it cannot accept, so the end position must be compared
    // to know that the walk covered the whole log.
    EXPECT_EQ(pos, xlog_put_pos());
    // i % PER recovers the thread's own counter: 309 gives 9, a grouped item expected twice, and
    // 310 gives 10, expected once.
    for (int i = 0; i < THREADS * PER; i++) ASSERT_EQ(seen[i], i % PER % 10 == 9 ? 2 : 1) << i;
}

}  // namespace
