// test_idx_streams.cpp: the index part streams on this node (both pipe ends here, the
// receiver served by task workers, real lets on a scratch tablespace): B-tree, bitmap,
// full-text and R-tree parts built from a stream hold exactly the streamed rows in key
// order; splits whose new part is held by another node (node 2's stream taken by this
// node's receiver) move every row; streams cut short, malformed or running past the
// chunk leave no built part and report the error.
#include "idxpart_fixture.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/fulltext/word_split.h"
#include "storage/gstore/gstore.h"
#include "storage/rtree/rtidx.h"
#include "storage/rtree/rtlet.h"

namespace {

struct IdxStreams : IdxPartTest {
    IdxletCluOps redirect{};
    void SetUp() override {
        IdxPartTest::SetUp();
        real_ops = idxlet_clu_ops;
        redirect = *idxlet_clu_ops;
        redirect.stream_open = open_via_1;
        idxlet_clu_ops = &redirect;
        stream_nodes.clear();
    }
    // Writes records and the end marker on a pipe, then reads the answer and stops;
    // the error the opener ended with (0: none).
    int stream(std::function<RpcPipe*()> open, const std::vector<std::vector<uint8_t>>& recs) {
        return on_thread([&] {
            RpcPipe* p = open();
            try {
                for (auto& r : recs) rpc_send(p, r.data(), int(r.size()));
                uint8_t z[2] = {0, 0};
                rpc_send(p, z, 2);
                rpc_flush(p);
                uint8_t a[2];
                rpc_read(p, a, 2);
                EXPECT_EQ(get_u16le(a), 0);
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
    }
    static std::vector<uint8_t> rec(const void* row, int len) {
        std::vector<uint8_t> v(2);
        put_u16le(v.data(), uint16_t(len));
        v.insert(v.end(), static_cast<const uint8_t*>(row), static_cast<const uint8_t*>(row) + len);
        return v;
    }
    static std::vector<uint8_t> bt_rec(BtLRow* r) { return rec(r, row_len(r)); }
    // The row ids of a B-tree let in key order (one int key column).
    static std::vector<long long> bt_ids(Store* st) {
        KeyBuf l = make_key({lo()}), h = make_key({hi()});
        XVector1K<long long> out;
        btlet_get_rowposs(st, l.k(), h.k(), 1, nullptr, out);
        return to_vec(out);
    }
    // Leaf blocks of a let's chain from block 1 and their next links.
    std::vector<int> leaf_chain(Store* st) {
        std::vector<int> v;
        for (int blk = 1; blk > 0 && v.size() < 200;) {
            v.push_back(blk);
            auto img = image(st, blk);
            blk = int16_t(get_u16le(img.data() + 18));
        }
        return v;
    }
};

// ---- builds

TEST_F(IdxStreams, BtreeBuildHoldsTheStreamedRowsInKeyOrder) {
    struct Case {
        const char* what;
        int rows;
        bool log;
    };
    for (Case c : {Case{"one block", 20, true}, Case{"many blocks", 3000, false}}) {
        SCOPED_TRACE(c.what);
        Store* st = new_let(uint32_t(100 + c.rows));
        std::vector<std::vector<uint8_t>> recs;
        std::vector<long long> want;
        // a partition's first part begins with the keyless row
        uint8_t keyless[12];
        put_u64le(keyless, ~uint64_t(0));
        put_u16le(keyless + 8, 12);
        put_u16le(keyless + 10, 0);
        recs.push_back(rec(keyless, 12));
        for (int i = 0; i < c.rows; i++) {
            recs.push_back(bt_rec(lrow(1000 + i, {i * 2})));
            want.push_back(1000 + i);
        }
        ASSERT_EQ(stream([&] { return rpc_build_bt(1, st->STORE_NO, 1, c.log); }, recs), 0);
        EXPECT_EQ(bt_ids(st), want);
        EXPECT_EQ(btlet_check_irows(st, I4_TYPES, 1), c.rows);
        EXPECT_EQ(st->ROOT_BLK_NO, 0);
        auto chain = leaf_chain(st);
        if (c.rows == 20) EXPECT_EQ(chain, std::vector<int>{1});
        else EXPECT_GT(chain.size(), 3u);
        // the part takes inserts afterwards like any other
        EXPECT_EQ(btlet_insert(st, lrow(5, {1}), I4_TYPES, 1), 0);
        EXPECT_EQ(btlet_check_irows(st, I4_TYPES, 1), c.rows + 1);
    }
}

TEST_F(IdxStreams, BitmapFullTextAndRtreeBuilds) {
    // bitmap: entries of keys 1..400, one position each
    Store* bs = new_let(201);
    std::vector<std::vector<uint8_t>> recs;
    uint8_t keyless[20] = {};
    put_u64le(keyless, ~uint64_t(0));
    put_u16le(keyless + 16, 20);
    recs.push_back(rec(keyless, 20));
    for (int32_t v = 1; v <= 400; v++) {
        const void* c1[1] = {&v};
        int l1[1] = {4};
        BmpLRow* r = make_bmplrow(int64_t(v) * 64, c1, l1, 1);
        // the entry as a part stores it: base cut to its group of 64, the bit set
        r->bytes[8] = 1;
        recs.push_back(rec(r, bmp_lrow_len(r)));
    }
    ASSERT_EQ(stream([&] { return rpc_build_bmp(1, bs->STORE_NO, 1, true); }, recs), 0);
    KeyBuf k = make_key({KCol{123}});
    XVector1K<long long> pos;
    bmplet_get_rowposs(bs, k.k(), k.k(), 1, pos);
    EXPECT_EQ(to_vec(pos), std::vector<long long>{123 * 64});
    EXPECT_EQ(bmplet_get_irow_num(bs), 401u);

    // full text: the empty-word tuple, then words in order
    Store* fs = new_let(202);
    recs.clear();
    uint8_t empty[FT_EMPTY_TUPLE] = {};
    recs.push_back(rec(empty, FT_EMPTY_TUPLE));
    std::vector<std::string> words;
    for (int i = 0; i < 600; i++) {
        char w[16];
        snprintf(w, sizeof w, "W%05d", i);
        words.push_back(w);
        FtLRow* t = make_ftlrow(w, 6, 10 + i, 1);
        recs.push_back(rec(t, ftl_len(t->bytes)));
    }
    ASSERT_EQ(stream([&] { return rpc_build_ft(1, fs->STORE_NO, true); }, recs), 0);
    for (int i : {0, 299, 599}) {
        XVector1K<long long> out;
        ftlet_get_rowposs(fs, reinterpret_cast<const uint8_t*>(words[size_t(i)].data()), 6, out);
        EXPECT_EQ(to_vec(out), std::vector<long long>{10 + i}) << i;
    }
    EXPECT_EQ(ftlet_get_irow_num(fs), 601u);

    // R-tree: three blocks of entries
    Store* rs = new_let(203);
    recs.clear();
    int64_t p = 0;
    for (int b = 0; b < 3; b++) {
        std::vector<uint8_t> r(2);
        int c = 50 + b;
        put_u16le(r.data(), uint16_t(c));
        for (int i = 0; i < c; i++, p++) {
            RtLRow e = {{double(p), double(p), double(p) + 0.5, double(p) + 0.5}, p};
            const auto* eb = reinterpret_cast<const uint8_t*>(&e);
            r.insert(r.end(), eb, eb + 40);
        }
        recs.push_back(r);
    }
    ASSERT_EQ(stream([&] { return rpc_build_rt(1, rs->STORE_NO, true); }, recs), 0);
    EXPECT_EQ(rtlet_count(rs), int(p));
    Rect q = {60, 60, 61, 61};
    XVector1K<long long> out;
    rtlet_get_rowposs(rs, 1, &q, out);
    auto got = to_vec(out);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<long long>{60, 61}));
}

// ---- splits whose new part is held by another node

TEST_F(IdxStreams, BtreeSplitStreamsEveryRowToTheHoldersOfBothParts) {
    Store* old = s;
    get_btlet_info(0, old->STORE_NO, 1);
    const int N = 1500;
    for (int i = 0; i < N; i++) ASSERT_EQ(btlet_insert(old, lrow(i + 1, {i}), I4_TYPES, 1), 0);
    Store* a = new_let(7);
    Store* b = new_let(8);
    GStore lower{}, upper{};
    lower.GSTO_NO = 7;
    upper.GSTO_NO = 8;
    lower.NODE_ID[0] = 2;  // both parts' major copies on "node 2"
    lower.STORE_NO[0] = a->STORE_NO;
    gsto_set_state(lower, 0, STORE_MAJOR);
    upper.NODE_ID[0] = 2;
    upper.STORE_NO[0] = b->STORE_NO;
    gsto_set_state(upper, 0, STORE_MAJOR);
    Btlet* h = split_btlet(uint16_t(my_node_id), old->STORE_NO, lower, upper, 1, I4_TYPES);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(stream_nodes, (std::vector<int>{2, 2}));
    auto la = bt_ids(a), lb = bt_ids(b);
    EXPECT_EQ(la.size() + lb.size(), size_t(N));
    EXPECT_GE(la.size(), size_t(N / 2));
    std::vector<long long> all = la;
    all.insert(all.end(), lb.begin(), lb.end());
    for (int i = 0; i < N; i++) EXPECT_EQ(all[size_t(i)], i + 1);
    // the new part's header is made from its first row, under the new global store
    EXPECT_EQ(get_u32le(h->bytes), 8u);
    Btlet* hb = get_btlet_info(0, b->STORE_NO, 1);
    EXPECT_EQ(memcmp(hb->bytes + 4, h->bytes + 4, size_t(btlet_len(h)) - 4), 0);
    // the split part is left as it was
    EXPECT_EQ(btlet_check_irows(old, I4_TYPES, 1), N);
}

TEST_F(IdxStreams, BitmapFullTextAndRtreeSplitsMoveEveryEntryToTheOtherNode) {
    struct Kind {
        const char* what;
        std::function<void(Store*)> fill;                         // the full part's entries
        std::function<void(Store*, GStore&, GStore&)> split;      // the holder's split
        std::function<std::vector<long long>(Store*)> positions;  // a part's row positions
    };
    const int N = 1500;
    KeyBuf klo = make_key({lo()}), khi = make_key({hi()});
    std::vector<Kind> kinds = {
        {"bitmap",
         [&](Store* st) {
             get_bmplet_info(0, st->STORE_NO, 1);
             for (int32_t v = 0; v < N; v++) {
                 const void* c1[1] = {&v};
                 int l1[1] = {4};
                 ASSERT_EQ(bmplet_insert(st, make_bmplrow(int64_t(v) * 64 + 1, c1, l1, 1), I4_TYPES, 1), 0);
             }
         },
         [&](Store* st, GStore& l, GStore& u) { split_bmplet(uint16_t(my_node_id), st->STORE_NO, l, u, 1, I4_TYPES); },
         [&](Store* st) {
             XVector1K<long long> out;
             bmplet_get_rowposs(st, klo.k(), khi.k(), 1, out);
             return to_vec(out);
         }},
        {"full text",
         [&](Store* st) {
             get_ftlet_info(0, st->STORE_NO);
             for (int i = 0; i < N; i++) {
                 char w[16];
                 snprintf(w, sizeof w, "W%05d", i);
                 Word word{nullptr, w, 6, 1, 0};
                 ASSERT_EQ(ftlet_insert_item(st, &word, int64_t(i) * 64 + 1), 0);
             }
         },
         [&](Store* st, GStore& l, GStore& u) { split_ftlet(uint16_t(my_node_id), st->STORE_NO, l, u); },
         [&](Store* st) {
             XVector1K<long long> out;
             ftlet_get_rowposs(st, reinterpret_cast<const uint8_t*>("W"), 1, out);
             return to_vec(out);
         }},
        {"R-tree",
         [&](Store* st) {
             for (int i = 0; i < N; i++) {
                 RtLRow r = {{double(i % 40), double(i / 40), double(i % 40) + 0.5, double(i / 40) + 0.5},
                             int64_t(i) * 64 + 1};
                 ASSERT_EQ(rtlet_insert(st, &r), 0);
             }
         },
         [&](Store* st, GStore& l, GStore& u) { split_rtlet(uint16_t(my_node_id), st->STORE_NO, l, u); },
         [&](Store* st) {
             Rect all = {-1e9, -1e9, 1e9, 1e9};
             XVector1K<long long> out;
             rtlet_get_rowposs(st, 1, &all, out);
             return to_vec(out);
         }},
    };
    uint32_t g = 500;
    for (Kind& k : kinds) {
        SCOPED_TRACE(k.what);
        stream_nodes.clear();
        Store* old = new_let(g++);
        k.fill(old);
        Store* a = new_let(g++);
        Store* b = new_let(g++);
        GStore lower{}, upper{};
        lower.GSTO_NO = a->GSTO_NO;
        upper.GSTO_NO = b->GSTO_NO;
        lower.NODE_ID[0] = 1;  // the first part here, the second on "node 2"
        lower.STORE_NO[0] = a->STORE_NO;
        gsto_set_state(lower, 0, STORE_MAJOR);
        upper.NODE_ID[0] = 2;
        upper.STORE_NO[0] = b->STORE_NO;
        gsto_set_state(upper, 0, STORE_MAJOR);
        k.split(old, lower, upper);
        EXPECT_EQ(stream_nodes, std::vector<int>{2});
        auto pa = k.positions(a), pb = k.positions(b);
        EXPECT_FALSE(pa.empty());
        EXPECT_FALSE(pb.empty());
        std::vector<long long> all = pa;
        all.insert(all.end(), pb.begin(), pb.end());
        std::sort(all.begin(), all.end());
        std::vector<long long> want;
        for (int i = 0; i < N; i++) want.push_back(int64_t(i) * 64 + 1);
        EXPECT_EQ(all, want);
    }
}

// ---- failures

TEST_F(IdxStreams, StreamsCutShortOrMalformedLeaveNoBuiltPart) {
    std::vector<uint8_t> row = bt_rec(lrow(1, {1}));
    std::vector<uint8_t> short_len = row;
    put_u16le(short_len.data(), uint16_t(row.size() - 3));  // a record shorter than its row
    std::vector<uint8_t> big_rt(2);
    put_u16le(big_rt.data(), uint16_t(g_blk_size / 40 + 1));  // more entries than a block holds
    big_rt.resize(2 + size_t(g_blk_size / 40 + 1) * 40);
    // rows of ~2000 bytes past one chunk's blocks
    std::vector<std::vector<uint8_t>> too_many;
    std::vector<uint8_t> pad(1990, 'x');
    for (int i = 0; i < 700; i++) {
        int32_t v = i;
        std::vector<uint8_t> key(pad);
        memcpy(key.data(), &v, 4);
        const void* c1[1] = {key.data()};
        int l1[1] = {int(key.size())};
        BtLRow* r = make_btlrow(i + 1, c1, l1, 1);
        too_many.push_back(rec(r, row_len(r)));
    }
    struct Case {
        const char* what;
        int service;
        uint32_t sto;  // 0: the fixture's let
        std::vector<std::vector<uint8_t>> recs;
        int number;
    };
    std::vector<Case> cases = {
        {"no such store", RPC_BUILD_BT, 999999, {row}, ERR_STORE_SWITCHING},
        {"record shorter than its row", RPC_BUILD_BT, 0, {row, short_len}, ERR_RPC_PARAM_BAD},
        {"R-tree block with more entries than a block holds", RPC_BUILD_RT, 0, {big_rt}, ERR_RPC_PARAM_BAD},
        {"part past the end of its chunk", RPC_BUILD_BT, 0, too_many, ERR_DISK_SPACE},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Store* st = new_let(300 + uint32_t(&c - &cases[0]));
        uint32_t sto = c.sto ? c.sto : st->STORE_NO;
        int err = stream(
            [&] {
                return c.service == RPC_BUILD_RT ? rpc_build_rt(1, sto, true) : rpc_build_bt(1, sto, 1, true);
            },
            c.recs);
        EXPECT_EQ(err, c.number);
        EXPECT_EQ(st->ROOT_BLK_NO, -1) << "no part that looks built";
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    }
    // a sender that gives up mid-stream: the receiver stops, the store is not built
    Store* st = new_let(400);
    EXPECT_EQ(on_thread([&] {
                  RpcPipe* p = rpc_build_bt(1, st->STORE_NO, 1, true);
                  for (int i = 0; i < 2000; i++) rpc_send(p, row.data(), int(row.size()));
                  rpc_flush(p);
                  rpc_abort(p);
              }),
              0);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
    EXPECT_EQ(st->ROOT_BLK_NO, -1);
    // a dead target: ERR_NODE_FAILED, nothing opened
    EXPECT_EQ(on_thread([] { rpc_build_ft(3, 5, true); }), ERR_NODE_FAILED);
}

}  // namespace
