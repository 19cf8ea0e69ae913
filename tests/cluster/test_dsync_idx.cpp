// test_dsync_idx.cpp: index-part replica sync between node 1's major copy and the copy
// node 2 holds: every change of a B-tree, bitmap, full-text and R-tree part (first pages,
// inserts, splits, deletes and each kind's own changes) leaves node 1 as one message in
// its wire layout, and applied as node 2's line applies it, gives the copy the same
// blocks; chained page images; damaged payloads and copies that are missing or belong to
// another global store fail on the line without a crash.
#include <functional>
#include <random>
#include <set>

#include "cluster/cluster_init.h"
#include "cluster/sync/dsync_idx.h"
#include "cluster/sync/dsync_line.h"
#include "cluster/sync/dsync_line_test_hooks.h"
#include "cluster/sync/dsync_msg.h"
#include "msg_fixture.h"
#include "idxpart_fixture.h"
#include "storage/bitmap/bmplet.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/word_split.h"
#include "storage/rtree/rtlet.h"

namespace {

using Msg = std::vector<uint8_t>;

uint8_t BMP_TYPES[1] = {TYPE_I4};

BmpLRow* bmp_row(int64_t pos, int32_t k) {
    const void* p[1] = {&k};
    int l[1] = {4};
    return make_bmplrow(pos, p, l, 1);
}

struct IdxSync : IdxPartTest {
    Store* major = nullptr;
    Store* copy = nullptr;

    void SetUp() override {
        IdxPartTest::SetUp();
        install_dsync();
        install_dsync_idx();
    }
    void TearDown() override {
        // the lines work in the transaction table and the node facts the teardown rewrites:
        // they stop once nothing more can reach them
        wire.stop();
        test_dsync_stop();
        sync_send_ops = &sync_send_ops_default;
        msg_set_handler(MSG_TYPE_SYNC, nullptr);
        msg_set_handler(MSG_TYPE_SYNC_ACK, nullptr);
        IdxPartTest::TearDown();
    }
    // A part of global store gsto on node 1 whose copy (this process stands in for node 2)
    // is mirror 1 on node 2, or on node `node`.
    void pair(uint32_t gsto, uint16_t node = 2) {
        major = new_let(gsto);
        copy = new_let(gsto, STORE_COPY);
        major->MIRROR_NID1 = node;
        major->MIRROR_STO1 = copy->STORE_NO;
        major->flags_b = uint8_t((major->flags_b & ~STO_MIRROR_STA) | STORE_COPY);
    }
    // Node 2's replica-sync messages so far, oldest first.
    static std::vector<Msg> sent() {
        std::vector<Msg> out;
        for (;;) {
            Msg m = inbox2().next(MSG_TYPE_SYNC, 300);
            if (m.empty()) return out;
            out.push_back(std::move(m));
        }
    }
    static int code_of(const Msg& m) { return get_u16le(&m[SYNC_OFF_CODE]); }
    static Msg payload_of(const Msg& m) { return Msg(m.begin() + SYNC_HDR_SIZE, m.end()); }
    // Applies m as a line thread does (the error path included).
    static void apply(const Msg& m) {
        dsync_apply(received_msg(m.data(), m.size()));
    }
    // Every header names node 1, the part's global store and node 2's copy, asks for no
    // acknowledgement and carries its whole payload; then each is applied on the copy.
    std::multiset<int> replay(const std::vector<Msg>& msgs) {
        std::multiset<int> codes;
        for (const Msg& m : msgs) {
            EXPECT_EQ(get_u16le(&m[MSG_OFF_SRC]), 1);
            EXPECT_EQ(get_u32le(&m[MSG_OFF_LEN]), m.size());
            EXPECT_EQ(get_u32le(&m[SYNC_OFF_GSTO]), major->GSTO_NO);
            EXPECT_EQ(get_u32le(&m[SYNC_OFF_STO]), copy->STORE_NO);
            EXPECT_EQ(get_u16le(&m[SYNC_OFF_ACK_NODE]), 0);
            EXPECT_EQ(get_u64le(&m[SYNC_OFF_COOKIE]), 0u);
            EXPECT_EQ(code_of(m) & SYNC_ACK_BIT, 0);
            int c = code_of(m);
            // an R-tree message carries the change number its insert or removal counted,
            // and so does its header
            if ((c >= SYNC_RT_INIT && c <= SYNC_RT_SPLIT) || c == SYNC_RT_DELETE) {
                EXPECT_EQ(get_u64le(&m[m.size() - 8]), get_u64le(&m[SYNC_OFF_LSN])) << "code " << c;
            }
            codes.insert(c);
            apply(m);
        }
        return codes;
    }
    // The blocks of a part without the write check and the CRC, which each node sets as
    // it writes.
    std::vector<uint8_t> masked(const Store* st, int blk) {
        auto v = image(st, blk);
        v[BLK_OFF_CHECK] = v[BLK_OFF_CHECK + 1] = 0;
        for (int i = BLK_OFF_CRC; i < BLK_OFF_CRC + 4; i++) v[size_t(i)] = 0;
        return v;
    }
    void expect_same_part() {
        EXPECT_EQ(store_state(copy), STORE_COPY);
        EXPECT_EQ(copy->ROOT_BLK_NO, major->ROOT_BLK_NO);
        EXPECT_EQ(copy->HOT_BLK_NO, major->HOT_BLK_NO);
        for (int b = 0; b <= major->HOT_BLK_NO; b++) EXPECT_EQ(masked(major, b), masked(copy, b)) << "block " << b;
    }
    // The error number of the first "SYNC_ERR" line of the trace log after `from` (0: none).
    int sync_err_after(size_t from) {
        std::string t = trace();
        if (from > t.size()) return 0;
        size_t at = t.find("SYNC_ERR", from);
        if (at == std::string::npos) return 0;
        size_t e = t.find("errno=", at);
        return e == std::string::npos ? 0 : atoi(t.c_str() + e + 6);
    }
};

// ---------------------------------------------------------------- whole workloads

struct Workload {
    const char* kind;
    std::function<void(IdxSync&, Store*)> run;  // the changes on the major copy
    std::set<int> codes;                         // every code they must send
};

TEST_F(IdxSync, EveryKindsChangesReplayedOnNode2sCopyGiveTheSameBlocks) {
    Workload loads[] = {
        {"B-tree part",
         [](IdxSync&, Store* m) {
             btlet_init_root_page(m, true, true);
             std::mt19937 g(5);
             std::vector<std::pair<int64_t, int32_t>> rows;
             for (int i = 0; i < 1500; i++) {
                 rows.emplace_back(i + 1, int32_t(g() % 100000));
                 ASSERT_EQ(btlet_insert(m, lrow(rows.back().first, {rows.back().second}, 12), I4_TYPES, 1), 0);
             }
             for (int i = 0; i < 1500; i += 7)
                 ASSERT_EQ(btlet_delete(m, lrow(rows[size_t(i)].first, {rows[size_t(i)].second}, 12), I4_TYPES, 1), 0);
         },
         {SYNC_BTLET_INIT, SYNC_BTLET_INSERT, SYNC_BTLET_SPLIT_INSERT, SYNC_BTLET_DELETE}},
        {"bitmap part",
         [](IdxSync&, Store* m) {
             bmplet_init_root_page(m, true, true);
             // keys 0..599 take an entry each and split leaves; positions of one key within
             // one group of 64 set bits of the same entry
             for (int k = 0; k < 600; k++) ASSERT_EQ(bmplet_insert(m, bmp_row(int64_t(k) * 64, k), BMP_TYPES, 1), 0);
             for (int b : {1, 63, 5}) ASSERT_EQ(bmplet_insert(m, bmp_row(64 * 7 + b, 7), BMP_TYPES, 1), 0);
             ASSERT_EQ(bmplet_delete(m, bmp_row(64 * 7 + 63, 7), BMP_TYPES, 1), 0);
             ASSERT_EQ(bmplet_delete(m, bmp_row(64 * 9, 9), BMP_TYPES, 1), 0);  // its last bit
         },
         {SYNC_BMPLET_INIT, SYNC_BMPLET_INSERT, SYNC_BMPLET_SPLIT_INSERT, SYNC_BMPLET_SET_BIT, SYNC_BMPLET_CLR_BIT}},
        {"full-text part",
         [](IdxSync&, Store* m) {
             get_ftlet_info(0, m->STORE_NO);
             auto ins = [&](const std::string& w, int64_t pos, int count) {
                 Word word{nullptr, const_cast<char*>(w.data()), uint16_t(w.size()), uint16_t(count), 0};
                 return ftlet_insert_item(m, &word, pos);
             };
             // 32 rising positions of one word grow its row (a count of 40,000 travels as
             // its low 16 bits); positions between them then go into the full row, whose
             // last item moves on
             for (int i = 0; i < 32; i++) ASSERT_EQ(ins("ALPHA", 1000 + 2 * i, 40000), 0);
             for (int i = 0; i < 6; i++) ASSERT_EQ(ins("ALPHA", 1001 + 2 * i, 1), 0);
             for (int i = 0; i < 900; i++) ASSERT_EQ(ins("W" + std::to_string(i * 7919 % 100000), i + 1, 1), 0);
             ASSERT_EQ(ftlet_delete(m, make_ftlrow("ALPHA", 5, 1008, 1)), 0);
         },
         {SYNC_FTLET_INIT, SYNC_FTLET_INSERT_ROW, SYNC_FTLET_APPEND_ITEM, SYNC_FTLET_INSERT_ITEM,
          SYNC_FTLET_SPLIT_INSERT, SYNC_FTLET_DELETE_ITEM}},
        {"R-tree part",
         [](IdxSync&, Store* m) {
             std::mt19937 g(9);
             std::vector<RtLRow> rows;
             for (int i = 0; i < 700; i++) {
                 double x = g() % 500, y = g() % 500;
                 rows.push_back({{x, y, x + 3, y + 3}, i});
                 ASSERT_EQ(rtlet_insert(m, &rows.back()), 0);
             }
             ASSERT_EQ(rtlet_delete(m, &rows[10]), 0);
         },
         {SYNC_RT_INIT, SYNC_RT_INSERT, SYNC_RT_SET_BOUND, SYNC_RT_SPLIT, SYNC_RT_DELETE}},
    };
    uint32_t gsto = 40;
    for (Workload& w : loads) {
        SCOPED_TRACE(w.kind);
        inbox2().clear();
        pair(gsto++);
        w.run(*this, major);
        auto msgs = sent();
        // the first split of a leaf under the root travels with the path (-1, -1), (0, slot)
        for (const Msg& m : msgs)
            if (code_of(m) == SYNC_BTLET_SPLIT_INSERT || code_of(m) == SYNC_BMPLET_SPLIT_INSERT ||
                code_of(m) == SYNC_FTLET_SPLIT_INSERT) {
                const uint8_t* p = &m[SYNC_HDR_SIZE];
                EXPECT_EQ(get_u32le(p), 4u);
                EXPECT_EQ(get_u16le(p + 4), 16);
                EXPECT_EQ(int32_t(get_u32le(p + 6)), -1);
                EXPECT_EQ(int32_t(get_u32le(p + 10)), -1);
                EXPECT_EQ(int32_t(get_u32le(p + 14)), 0);
                break;
            }
        std::multiset<int> codes = replay(msgs);
        for (int c : w.codes) EXPECT_GT(codes.count(c), 0u) << "code " << c;
        expect_same_part();
    }
}

// ---------------------------------------------------------------- the wire layouts

TEST_F(IdxSync, PayloadsFollowTheirLayouts) {
    pair(50);
    btlet_init_root_page(major, true, true);
    BtLRow* r = lrow(77, {123});
    int n = row_len(r);
    ASSERT_EQ(btlet_insert(major, r, I4_TYPES, 1), 0);
    auto msgs = sent();
    ASSERT_EQ(msgs.size(), 2u);
    EXPECT_EQ(code_of(msgs[0]), SYNC_BTLET_INIT);
    EXPECT_EQ(msgs[0].size(), size_t(SYNC_HDR_SIZE));  // no payload
    // code 21: leaf 1, slot 1 (after the keyless first row), u16 n, the row
    Bytes b;
    b.u2(1).u2(1).u2(uint16_t(n)).raw(r->bytes, size_t(n));
    EXPECT_EQ(payload_of(msgs[1]), b.b);
    EXPECT_EQ(get_u64le(&msgs[1][SYNC_OFF_LSN]), get_u64le(&msgs[0][SYNC_OFF_LSN]) + 1);  // before the insert

    // the split insert: i32 c, u16 4c, the cells, leaf, slot, u16 n, row, i32 key columns
    VStack path;
    path.clear();
    path.cells[0] = path.cells[1] = -1;
    path.cells[2] = 0;
    path.cells[3] = 3;
    path.depth = 4;
    sync_btlet_split_insert(major, &path, 5, 9, r->bytes, n, 2);
    // the bitmap split ends with a 16-bit key-column count; bits and the full-text items
    // keep the low 16 bits of their ints
    sync_bmplet_split_insert(major, &path, 5, 9, r->bytes, n, 2);
    sync_bmplet_set_bit(major, 3, 4, 63);
    sync_ftlet_append_item(major, 2, 6, 70000, 123456789012LL, 40000);
    sync_ftlet_delete_item(major, 2, 6, 3);
    RtLRow e{{1.5, 2.5, 3.5, 4.5}, 99};
    sync_rt_insert(major, 7, 4, &e, 4242);
    Rect w{0, 0, 10, 10};
    sync_rt_set_bound(major, 0, 1, &w, 4243);
    sync_btlet_convert_format(major, 3);
    sync_ftlet_split1(major, 4, 8, 0x12345);
    msgs = sent();
    ASSERT_EQ(msgs.size(), 9u);
    Bytes cells;
    cells.u4(4).u2(16).u4(uint32_t(-1)).u4(uint32_t(-1)).u4(0).u4(3).u2(5).u2(9).u2(uint16_t(n)).raw(r->bytes, size_t(n));
    Bytes bt = cells, bmp = cells;
    bt.u4(2);
    bmp.u2(2);
    uint8_t ent[40], rect[32];
    memcpy(ent, &e.rect, 32);
    put_u64le(ent + 32, 99);
    memcpy(rect, &w, 32);
    Bytes item, del, rins, rbound, bit, conv, cut;
    conv.u4(3);
    cut.u2(4).u2(8).u2(0x2345);
    bit.u2(3).u2(4).u2(63);
    item.u2(2).u2(6).u2(uint16_t(70000 & 0xFFFF)).u8(123456789012ULL).u2(uint16_t(40000));
    del.u2(2).u2(6).u2(3);
    rins.u2(7).u2(4).u2(40).raw(ent, 40).u8(4242);
    rbound.u2(0).u2(1).u2(32).raw(rect, 32).u8(4243);
    struct Case {
        int code;
        std::vector<uint8_t> payload;
    } cases[] = {{SYNC_BTLET_SPLIT_INSERT, bt.b}, {SYNC_BMPLET_SPLIT_INSERT, bmp.b}, {SYNC_BMPLET_SET_BIT, bit.b},
                 {SYNC_FTLET_APPEND_ITEM, item.b},  {SYNC_FTLET_DELETE_ITEM, del.b},  {SYNC_RT_INSERT, rins.b},
                 {SYNC_RT_SET_BOUND, rbound.b}, {SYNC_BTLET_FORMAT, conv.b}, {SYNC_FTLET_SPLIT1, cut.b}};
    for (size_t i = 0; i < msgs.size(); i++) {
        EXPECT_EQ(code_of(msgs[i]), cases[i].code);
        EXPECT_EQ(payload_of(msgs[i]), cases[i].payload) << "code " << cases[i].code;
    }
}

TEST_F(IdxSync, APartWithoutALiveMirrorSendsNothing) {
    pair(51);
    major->flags_b = uint8_t(major->flags_b | STO_MIRROR_STA);  // mirror 1 failed (state 3)
    major->DUP_MASK = 1ull << 1;                                 // a duplicate does not count
    btlet_init_root_page(major, true, true);
    ASSERT_EQ(btlet_insert(major, lrow(1, {1}), I4_TYPES, 1), 0);
    RtLRow e{{0, 0, 1, 1}, 1};
    Store* rt = new_let(52);
    rt->MIRROR_NID1 = 3;  // node 3 is dead
    rt->MIRROR_STO1 = copy->STORE_NO;
    rt->flags_b = uint8_t((rt->flags_b & ~STO_MIRROR_STA) | STORE_COPY);
    ASSERT_EQ(rtlet_insert(rt, &e), 0);
    EXPECT_TRUE(sent().empty());
    EXPECT_EQ(_curr_thd->sync_mirror_num, 0);
}

// ---------------------------------------------------------------- split steps, format

TEST_F(IdxSync, PageImagesInChainedMessagesAndTheFormatConversionReachTheCopy) {
    // the copy is on this node, so the messages come back through the transport to a line
    int saved = msg_data_size;
    msg_data_size = 200;  // a page image takes many buffers
    start_dsync_server(2);
    struct Kind {
        const char* what;
        std::function<void(Store*)> fill;
        std::function<void(Store*, short, Block*)> split2;
        std::function<void(Store*, short, short, int)> split1;
    } kinds[] = {
        {"B-tree", [](Store* m) {
             btlet_init_root_page(m, true, false);
             for (int i = 0; i < 900; i++) ASSERT_EQ(btlet_insert(m, lrow(i + 1, {i * 13 % 977}, 12), I4_TYPES, 1), 0);
         },
         [](Store* m, short b, Block* p) { sync_btlet_split2(m, b, p); },
         [](Store* m, short b, short next, int kept) { sync_btlet_split1(m, b, next, short(kept)); }},
        {"bitmap", [](Store* m) {
             bmplet_init_root_page(m, true, false);
             for (int k = 0; k < 500; k++) ASSERT_EQ(bmplet_insert(m, bmp_row(int64_t(k) * 64, k), BMP_TYPES, 1), 0);
         },
         [](Store* m, short b, Block* p) { sync_bmplet_split2(m, b, p); },
         [](Store* m, short b, short next, int kept) { sync_bmplet_split1(m, b, next, kept); }},
        {"full-text", [](Store* m) {
             get_ftlet_info(0, m->STORE_NO);
             for (int i = 0; i < 700; i++) {
                 std::string w = "X" + std::to_string(i * 31 % 5000);
                 Word word{nullptr, const_cast<char*>(w.data()), uint16_t(w.size()), 1, 0};
                 ASSERT_EQ(ftlet_insert_item(m, &word, i + 1), 0);
             }
         },
         [](Store* m, short b, Block* p) { sync_ftlet_split2(m, b, p); },
         [](Store* m, short b, short next, int kept) { sync_ftlet_split1(m, b, next, kept); }},
    };
    uint32_t gsto = 60;
    for (Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        major = new_let(gsto);
        copy = new_let(gsto++, STORE_COPY);
        k.fill(major);  // no copies yet: nothing sent
        // the copy's pages arrive as images; its last used block follows them
        major->MIRROR_NID1 = 1;
        major->MIRROR_STO1 = copy->STORE_NO;
        major->flags_b = uint8_t((major->flags_b & ~STO_MIRROR_STA) | STORE_COPY);
        for (int b = 0; b <= major->HOT_BLK_NO; b++) {
            auto v = image(major, b);
            k.split2(major, short(b), reinterpret_cast<Block*>(v.data()));
        }
        // the copy stamps each page with its own change number; the pages are read under
        // their latches while the line applies, as a reader of the copy reads them, and the
        // barrier then waits for the line to finish the last image (its store record)
        auto same_page = [&](int b) {
            auto x = masked(major, b), y = masked(copy, b);
            memset(x.data(), 0, 8);
            memset(y.data(), 0, 8);
            return x == y;
        };
        ASSERT_TRUE(eventually([&] {
            for (int b = 0; b <= major->HOT_BLK_NO; b++)
                if (!same_page(b)) return false;
            return true;
        }));
        ASSERT_TRUE(dsync_line_num() > 0 && sync_barrier());
        EXPECT_EQ(copy->HOT_BLK_NO, major->HOT_BLK_NO);
        copy->ROOT_BLK_NO = major->ROOT_BLK_NO;
        // the first step of a split cuts the page: 2 entries kept, the new link; none
        // kept (0 or less) leaves it empty
        k.split1(major, 1, 5, 2);
        k.split1(major, 2, 6, -1);
        auto cut = [&](int b, int slots, int next) {
            auto v = image(copy, b);
            return get_u16le(&v[BLK_OFF_SLOTS]) == slots && int16_t(get_u16le(&v[BLK_OFF_NEXT])) == next;
        };
        EXPECT_TRUE(eventually([&] { return cut(1, 2, 5) && cut(2, 0, 6); }));
        EXPECT_EQ(store_state(copy), STORE_COPY);
    }
    // code 20: a part of the older layout (its leaf chain from block 0) is rewritten by
    // the copy from its own blocks just as the major rewrites its own
    major = new_let(gsto);
    copy = new_let(gsto++, STORE_COPY);
    btlet_init_root_page(major, true, false);
    for (int i = 0; i < 100; i++) ASSERT_EQ(btlet_insert(major, lrow(i + 1, {i * 7 % 101}, 12), I4_TYPES, 1), 0);
    auto leaf = image(major, 1);
    ASSERT_EQ(int16_t(get_u16le(&leaf[BLK_OFF_NEXT])), -1);
    for (Store* st : {major, copy}) {
        put_image(st, 0, leaf);
        st->HOT_BLK_NO = 0;
    }
    convert_btlet_format(major, 1, false);
    Msg conv(SYNC_HDR_SIZE, 0);
    conv[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
    put_u16le(&conv[SYNC_OFF_CODE], SYNC_BTLET_FORMAT);
    put_u32le(&conv[SYNC_OFF_GSTO], major->GSTO_NO);
    put_u32le(&conv[SYNC_OFF_STO], copy->STORE_NO);
    Bytes n1;
    n1.u4(1);
    conv.insert(conv.end(), n1.b.begin(), n1.b.end());
    apply(conv);
    EXPECT_EQ(store_state(copy), STORE_COPY);
    EXPECT_EQ(copy->ROOT_BLK_NO, major->ROOT_BLK_NO);
    EXPECT_EQ(copy->HOT_BLK_NO, major->HOT_BLK_NO);
    EXPECT_GE(major->HOT_BLK_NO, 1);
    for (int b = 0; b <= major->HOT_BLK_NO; b++) {
        auto x = masked(major, b), y = masked(copy, b);
        memset(x.data(), 0, 8);
        memset(y.data(), 0, 8);
        EXPECT_EQ(x, y) << "block " << b;
    }
    msg_data_size = saved;
}

// ---------------------------------------------------------------- failures on the line

TEST_F(IdxSync, DamagedPayloadsAndWrongCopiesFailOnTheLineWithoutACrash) {
    pair(70);
    btlet_init_root_page(major, true, false);
    btlet_init_root_page(copy, true, false);
    Store* other = new_let(71, STORE_COPY);  // a copy of another global store
    BtLRow* r = lrow(5, {5});
    int n = row_len(r);
    auto hdr = [&](int code, uint32_t sto) {
        Msg m(SYNC_HDR_SIZE, 0);
        m[MSG_OFF_TYPE] = MSG_TYPE_SYNC;
        put_u16le(&m[MSG_OFF_SRC], 2);
        put_u16le(&m[SYNC_OFF_CODE], uint16_t(code));
        put_u32le(&m[SYNC_OFF_GSTO], major->GSTO_NO);
        put_u32le(&m[SYNC_OFF_STO], sto);
        return m;
    };
    auto with = [&](Msg m, const Bytes& b) {
        m.insert(m.end(), b.b.begin(), b.b.end());
        return m;
    };
    Bytes ins;
    ins.u2(1).u2(1).u2(uint16_t(n)).raw(r->bytes, size_t(n));
    Bytes cut = ins;
    cut.b.resize(cut.b.size() - 3);
    Bytes long_len;  // the row length says more than there is
    long_len.u2(1).u2(1).u2(uint16_t(n + 10)).raw(r->bytes, size_t(n));
    auto split = [&](int c, int bytes) {
        Bytes b;
        b.u4(uint32_t(c)).u2(uint16_t(bytes));
        for (int i = 0; i < (c > 0 && c <= 90 ? c : 0); i++) b.u4(0);
        b.u2(1).u2(1).u2(uint16_t(n)).raw(r->bytes, size_t(n)).u4(1);
        return b;
    };
    std::vector<uint8_t> img(size_t(g_blk_size), 0);
    Bytes big_image;  // head and slot directory past the block
    big_image.u2(3).u2(uint16_t(g_blk_size - 8)).raw(img.data(), size_t(g_blk_size - 8)).u2(16).raw(img.data(), 16);
    Bytes rt_short;  // an entry length that is not 40
    rt_short.u2(1).u2(39).raw(img.data(), 39).u8(1);
    Bytes bit64;
    bit64.u2(1).u2(0).u2(64);
    struct Case {
        const char* what;
        Msg msg;
        int error;        // the error the line traces (0: none, the message is dropped)
        bool fails_copy;  // the copy is taken out of service
    } cases[] = {
        {"a row cut short", with(hdr(SYNC_BTLET_INSERT, copy->STORE_NO), cut), ERR_COPY_IDX_REC_EMPTY, true},
        {"a row length past the payload", with(hdr(SYNC_BTLET_INSERT, copy->STORE_NO), long_len),
         ERR_COPY_IDX_REC_EMPTY, true},
        {"a path of 82 cells", with(hdr(SYNC_BTLET_SPLIT_INSERT, copy->STORE_NO), split(82, 328)),
         ERR_COPY_IDX_REC_EMPTY, true},
        {"a path of an odd count", with(hdr(SYNC_BTLET_SPLIT_INSERT, copy->STORE_NO), split(3, 12)),
         ERR_COPY_IDX_REC_EMPTY, true},
        {"a path whose byte length differs", with(hdr(SYNC_BTLET_SPLIT_INSERT, copy->STORE_NO), split(4, 20)),
         ERR_COPY_IDX_REC_EMPTY, true},
        {"a negative path count", with(hdr(SYNC_BTLET_SPLIT_INSERT, copy->STORE_NO), split(-2, 0)),
         ERR_COPY_IDX_REC_EMPTY, true},
        {"a page image past the block", with(hdr(SYNC_BTLET_SPLIT2, copy->STORE_NO), big_image), ERR_COPY_IDX_REC_EMPTY,
         true},
        {"an R-tree entry of 39 bytes", with(hdr(SYNC_RT_INSERT, copy->STORE_NO), rt_short), ERR_COPY_IDX_REC_EMPTY,
         true},
        {"bit 64", with(hdr(SYNC_BMPLET_SET_BIT, copy->STORE_NO), bit64), ERR_COPY_IDX_REC_EMPTY, true},
        {"a store of another global store", with(hdr(SYNC_BTLET_INSERT, other->STORE_NO), ins), ERR_STORE_SWITCHING,
         false},
        {"a bit for a store of another global store",
         with(hdr(SYNC_BMPLET_SET_BIT, other->STORE_NO), Bytes().u2(1).u2(0).u2(3)), ERR_STORE_SWITCHING, false},
        {"a bitmap message without its store", hdr(SYNC_BMPLET_INIT, 0), ERR_STORE_SWITCHING, false},
        {"a conversion without its store", with(hdr(SYNC_BTLET_FORMAT, 0), Bytes().u4(1)), ERR_STORE_SWITCHING, false},
        {"a B-tree insert for a duplicate this node does not hold", with(hdr(SYNC_BTLET_INSERT, 0), ins), 0, false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        store_set_state_bits(copy, STORE_COPY);
        size_t from = trace().size();
        auto before = image(copy, 1);
        apply(c.msg);
        EXPECT_EQ(sync_err_after(from), c.error);
        EXPECT_EQ(store_state(copy), c.fails_copy ? STORE_DROPPED : STORE_COPY);
        EXPECT_EQ(store_state(other), STORE_COPY);
        if (!c.fails_copy) {
            EXPECT_EQ(image(copy, 1), before);
        }
        EXPECT_EQ(_curr_thd->trans, own);
    }
    // the copy, put back in service, still takes a sound message
    store_set_state_bits(copy, STORE_COPY);
    apply(with(hdr(SYNC_BTLET_INSERT, copy->STORE_NO), ins));
    EXPECT_EQ(get_u16le(&image(copy, 1)[BLK_OFF_SLOTS]), 2);
}

}  // namespace
