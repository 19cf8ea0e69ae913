// test_idxdir_batch.cpp: loading the let directory of an index partition whose lets
// another node holds, with node 2 scripted: the requests of calls 8 (B-tree), 9 (bitmap)
// and 10 (full-text) byte for byte, the answers filling the directory in chain order
// whatever order they come in, failure and malformed answers failing the open, a holder
// that is dead when the open starts (the open waits and loads again), and this node's
// handlers answering node 2 on real lets.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <thread>

#include "cluster/calls/batch_call.h"
#include "cluster/indexes/idxdir_batch.h"
#include "core/base/cluster_facts.h"
#include "idxpart_fixture.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/gstore/gstore.h"

namespace {

struct Item {
    int16_t id;
    std::vector<uint8_t> data;
};

// A header as the directory keeps it: u32 gstore, i16 length, i16 offset, an i32 key
// (keyless: the offset 0 and no key).
std::vector<uint8_t> header(uint32_t gsto, bool keyless, int32_t key = 0) {
    Bytes b;
    b.u4(gsto).u2(keyless ? 8 : 12).u2(keyless ? 0 : 8);
    if (!keyless) b.u4(uint32_t(key));
    return b.b;
}

struct IdxDir : IdxPartTest {
    Index idx{};
    IdxPartSlot slots[2]{};
    IdxCol cols[1]{};
    ServerThreads servers;

    void SetUp() override {
        IdxPartTest::SetUp();
        master_grp_num = 1;
        masters[0] = {1, 2};
        init_gstore_mgr();
        install_batch_calls();
        install_idxdir_batch();
        idx.db_id = 1;
        idx.table_id = 77;
        idx.index_id = 5;
        idx.mem = create_link_mem(curr_mem(), true);
        idx.key_types = I4_TYPES;
        idx.key_num = 1;
        idx.valid = 1;
        idx.slots = slots;
        idx.COPY_NUM = 1;
        idx.name = "IDX_T";
        cols[0] = IdxCol{0, TYPE_I4, nullptr, 0};
        idx.cols = cols;
    }
    void TearDown() override {
        servers.join();
        for (int t : {48, 49, 50}) msg_set_handler(t, nullptr);
        for (int id = 8; id <= 10; id++) rbc_set_handler(id, nullptr);
        for (uint16_t n : {1, 2}) rbc_on_node_dead(n);
        btidx_batch_call = btidx_batch_call_local;
        deading_num = 0;
        IdxPartTest::TearDown();
    }
    // A chain of global stores 301, 302, ... whose major copies are on nodes[k], local
    // store 500 + k; its head.
    static uint32_t chain(std::vector<uint16_t> nodes) {
        for (size_t k = 0; k < nodes.size(); k++) {
            GStore g = {};
            g.GSTO_NO = 301 + uint32_t(k);
            g.HEAD_TAIL_NO = 301;
            g.NEXT_NO = k + 1 < nodes.size() ? 302 + uint32_t(k) : 0;
            gsto_set_key(g, uint64_t(1) << 32 | 77);
            gsto_set_head(g, k == 0);
            gsto_set_store_num(g, 1);
            g.NODE_ID[0] = nodes[k];
            g.STORE_NO[0] = 500 + uint32_t(k);
            gsto_set_state(g, 0, GSTA_MAJOR);
            cache_set_gstore(g);
        }
        return 301;
    }
    // Points the chain's record gsto at local store sto of this node.
    static void held_here(uint32_t gsto, uint32_t sto) {
        GStore g;
        ASSERT_TRUE(cache_get_gstore(gsto, g));
        g.STORE_NO[0] = sto;
        cache_set_gstore(g);
    }
    static std::vector<Item> items_of(const std::vector<uint8_t>& q) {
        std::vector<Item> out;
        size_t off = MSG_HDR_SIZE;
        for (uint32_t i = 0; i < get_u32le(&q[24]); i++) {
            Item it{int16_t(get_u16le(&q[off])), {}};
            size_t n = get_u16le(&q[off + 2]);
            it.data.assign(q.begin() + long(off + 4), q.begin() + long(off + 4 + n));
            off += 4 + n;
            out.push_back(it);
        }
        return out;
    }
    // Node 2's batch message: its answer (49) to request q, or its own request (48).
    void post_batch(int type, const std::vector<Item>& items, uint32_t tag, uint64_t id) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, uint32_t(items.size()));
        put_u32le(p + 28, tag);
        put_u64le(p + 40, id);
        for (auto& it : items) {
            msg_put_i2(m, it.id);
            msg_put_data(m, it.data.data(), int(it.data.size()));
        }
        msg_close(m);
        udp_comm_post(wire.b.c, 1, m);
    }
    void answer(const std::vector<uint8_t>& q, const std::vector<Item>& items) {
        post_batch(49, items, get_u32le(&q[28]), get_u64le(&q[40]));
    }
    void refuse(const std::vector<uint8_t>& q, int number) {
        MsgBuff* m = alloc_udp_lbuff(0);
        uint8_t* p = msg_bytes(m);
        p[MSG_OFF_TYPE] = 50;
        msg_set_src(m, 2);
        msg_set_dst(m, 1);
        put_u32le(p + 24, get_u32le(&q[28]));
        put_u16le(p + 28, ERR_LVL_ERROR);
        put_u16le(p + 30, uint16_t(number));
        put_u64le(p + 32, get_u64le(&q[40]));
        msg_set_len(m, 40);
        udp_comm_post(wire.b.c, 1, m);
    }
    // The answer item of a request item: its head, its position, then body.
    static Item reply(const Item& q, int pos_at, const std::vector<uint8_t>& body) {
        Item a{q.id, std::vector<uint8_t>(q.data.begin(), q.data.begin() + 16)};
        a.data.insert(a.data.end(), q.data.begin() + pos_at, q.data.begin() + pos_at + 4);
        a.data.insert(a.data.end(), body.begin(), body.end());
        return a;
    }
    std::vector<uint32_t> dir_gstos() {
        std::vector<uint32_t> out;
        for (int i = 0; i < slots[0].count; i++) out.push_back(slots[0].dir[i] ? btlet_gsto(slots[0].dir[i]) : 0);
        return out;
    }
    // Node 2's request to node 1 answered: the answer (49) or refusal (50).
    std::vector<uint8_t> ask_batch(const std::vector<Item>& items) {
        post_batch(48, items, 77, ++cookie);
        for (;;) {
            auto d = inbox2().next(-1, 5000);
            if (d.empty() || d[MSG_OFF_TYPE] == 49 || d[MSG_OFF_TYPE] == 50) return d;
        }
    }
};

struct KindCase {
    const char* name;
    int kind;    // Index::kind
    int id;      // batch call
    std::vector<uint8_t> (*request)(int pos);  // the request after the 16-byte head
    int pos_at;  // where the position stands in the request
};

const KindCase KINDS[] = {
    {"btree", 0, 8, [](int pos) { return Bytes().u2(0).u2(1).u4(uint32_t(pos)).u4(500 + uint32_t(pos)).u4(0).b; }, 20},
    {"bitmap", INDEX_BITMAP, 9,
     [](int pos) { return Bytes().u2(1).u2(0).u4(uint32_t(pos)).u4(500 + uint32_t(pos)).u4(0).b; }, 20},
    {"fulltext", INDEX_FULLTEXT, 10, [](int pos) { return Bytes().u4(uint32_t(pos)).u4(500 + uint32_t(pos)).b; }, 16},
};

}  // namespace

// One request carries an item per let, laid out as the call gives it; answers coming in
// reverse order still fill the directory in chain order.
TEST_F(IdxDir, LetsOnNode2FillTheDirectoryInChainOrder) {
    for (const KindCase& k : KINDS) {
        SCOPED_TRACE(k.name);
        idx.kind = k.kind;
        uint32_t head = chain({2, 2, 2});
        Outcome o;
        std::atomic<bool> ok{false};
        servers.run(o, [&] { ok = open_index_parti(&idx, 0, head); });
        auto q = inbox2().next(48);
        ASSERT_FALSE(q.empty());
        auto items = items_of(q);
        ASSERT_EQ(items.size(), 3u);
        std::vector<Item> answers;
        for (int i = 0; i < 3; i++) {
            const Item& it = items[size_t(i)];
            EXPECT_EQ(it.id, k.id);
            ASSERT_EQ(it.data.size(), size_t(16) + k.request(i).size());
            EXPECT_NE(get_u64le(&it.data[0]), 0u);  // the answer routine
            EXPECT_EQ(get_u64le(&it.data[8]), get_u64le(&items[0].data[8]));
            EXPECT_EQ(std::vector<uint8_t>(it.data.begin() + 16, it.data.end()), k.request(i));
            answers.insert(answers.begin(), reply(it, k.pos_at, header(301 + uint32_t(i), i == 0, i * 100)));
        }
        answer(q, answers);
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0);
        EXPECT_TRUE(ok);
        EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{301, 302, 303}));
        ASSERT_EQ(slots[0].count, 3);
        EXPECT_EQ(get_u32le(slots[0].dir[2]->bytes + 8), 200u);
        close_bmpidx_parti(&idx, 0);
    }
}

// Every failed or malformed answer fails the whole open: the directory is left empty.
TEST_F(IdxDir, FailedAndMalformedAnswersFailTheOpen) {
    struct Case {
        const char* name;
        int spoil;  // what happens to the answer of position 1
    };
    enum { FAILURE, OUTSIDE, OVERRUN, SHORT, OTHER_KEYS, REFUSED };
    for (Case c : {Case{"failure reply", FAILURE}, Case{"position outside", OUTSIDE}, Case{"header overruns", OVERRUN},
                   Case{"short", SHORT}, Case{"offset past the header", OTHER_KEYS}, Case{"refused", REFUSED}}) {
        SCOPED_TRACE(c.name);
        idx.kind = 0;
        uint32_t head = chain({2, 2, 2});
        Outcome o;
        std::atomic<bool> ok{true};
        servers.run(o, [&] { ok = open_btidx_parti(&idx, 0, head); });
        auto q = inbox2().next(48);
        ASSERT_FALSE(q.empty());
        auto items = items_of(q);
        ASSERT_EQ(items.size(), 3u);
        if (c.spoil == REFUSED) {
            refuse(q, ERR_STORE_SWITCHING);
        } else {
            std::vector<Item> answers;
            for (int i = 0; i < 3; i++) {
                Item a = reply(items[size_t(i)], 20, header(301 + uint32_t(i), i == 0, i));
                if (i == 1) {
                    if (c.spoil == FAILURE) a.data.resize(20), a.data.resize(28, 0);
                    if (c.spoil == OUTSIDE) put_u32le(&a.data[16], 3);
                    if (c.spoil == OVERRUN) put_u16le(&a.data[24], 200);
                    if (c.spoil == SHORT) a.data.resize(22);
                    if (c.spoil == OTHER_KEYS) put_u16le(&a.data[26], 13);  // an offset past the header
                }
                answers.push_back(a);
            }
            answer(q, answers);
        }
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        EXPECT_EQ(o.number, 0);  // the error is traced, not passed on
        EXPECT_FALSE(ok);
        EXPECT_EQ(slots[0].count, 0);
        EXPECT_EQ(slots[0].dir, nullptr);
    }
    std::string t = trace();
    EXPECT_NE(t.find("open btidx(5) parti suffix(0) load data failure"), std::string::npos) << t;
    EXPECT_NE(t.find("open btidx(5) parti suffix(0) call procedure failure err_no(847)"), std::string::npos) << t;
}

// An answer for a position that was asked of another node does not count: the position
// it names stays as that node fills it, and its own stays empty.
TEST_F(IdxDir, AnswersCountOnlyForThePositionsAskedOfTheirNode) {
    idx.kind = INDEX_BITMAP;
    uint32_t head = chain({2, 1, 2});  // position 1 is this node's: read here
    Store* own = new_let(302);
    held_here(302, own->STORE_NO);
    get_bmplet_info(0, own->STORE_NO, 1);
    Outcome o;
    std::atomic<bool> ok{true};
    servers.run(o, [&] { ok = open_bmpidx_parti(&idx, 0, head); });
    auto q = inbox2().next(48);
    ASSERT_FALSE(q.empty());
    auto items = items_of(q);
    ASSERT_EQ(items.size(), 2u);  // only node 2's lets are asked
    Item forged = reply(items[0], 20, header(999, false, 5));
    put_u32le(&forged.data[16], 1);
    answer(q, {forged, reply(items[0], 20, header(301, true)), reply(items[1], 20, header(303, false, 9))});
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{301, 302, 303}));
}

// A holder dead when the open starts: the batch fails with 1125, the open waits while
// the death is processed and loads again from fresh records.
TEST_F(IdxDir, ADeadHolderIsWaitedOutAndTheOpenLoadsAgain) {
    idx.kind = INDEX_FULLTEXT;
    uint32_t head = chain({3, 2});
    deading_num = 1;
    Outcome o;
    std::atomic<bool> ok{false};
    servers.run(o, [&] { ok = open_index_parti(&idx, 0, head); });
    usleep(300 * 1000);
    EXPECT_FALSE(o.done.load());
    chain({2, 2});  // the copies were switched over to node 2
    deading_num = 0;
    auto q = inbox2().next(48);
    ASSERT_FALSE(q.empty());
    auto items = items_of(q);
    ASSERT_EQ(items.size(), 2u);
    answer(q, {reply(items[0], 16, header(301, true)), reply(items[1], 16, header(302, false, 7))});
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{301, 302}));
    std::string t = trace();
    EXPECT_NE(t.find("open ftidx(5) parti suffix(0) call procedure failure err_no(1125) goto retry"), std::string::npos)
        << t;
}

// This node answers node 2's loads from real lets: the echoed head, the position and the
// header as the let makes it; a store it lacks gives the 28-byte failure answer; a call
// shorter than its request, or with no key columns, is refused.
TEST_F(IdxDir, HandlersAnswerFromRealLetsAndRefuseMalformedCalls) {
    Store* ft = new_let(11);
    Store* bm = new_let(13);
    Btlet* bh = get_btlet_info(0, s->STORE_NO, 1);
    Bmplet* mh = get_bmplet_info(0, bm->STORE_NO, 1);
    Ftlet* fh = get_ftlet_info(0, ft->STORE_NO);
    auto head16 = [](uint64_t v) { return Bytes().u8(0).u8(v).b; };
    auto with = [](std::vector<uint8_t> h, const std::vector<uint8_t>& body) {
        h.insert(h.end(), body.begin(), body.end());
        return h;
    };
    struct Case {
        int16_t id;
        std::vector<uint8_t> req;
        const void* want;  // the header (null: the failure answer)
        int want_len;
    };
    auto blen = [](const void* h) { return abs(int(int16_t(get_u16le(static_cast<const uint8_t*>(h) + 4)))); };
    std::vector<Case> cases = {
        {8, Bytes().u2(0).u2(1).u4(4).u4(s->STORE_NO).u4(0).b, bh, blen(bh)},
        {9, Bytes().u2(1).u2(0).u4(5).u4(bm->STORE_NO).u4(0).b, mh, blen(mh)},
        {10, Bytes().u4(6).u4(ft->STORE_NO).b, fh, blen(fh)},
        {8, Bytes().u2(0).u2(1).u4(7).u4(999999).u4(0).b, nullptr, 0},
        {9, Bytes().u2(1).u2(0).u4(8).u4(999999).u4(0).b, nullptr, 0},
        {10, Bytes().u4(9).u4(999999).b, nullptr, 0},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        SCOPED_TRACE(i);
        const Case& c = cases[i];
        auto d = ask_batch({{c.id, with(head16(0xABC0 + i), c.req)}});
        ASSERT_FALSE(d.empty());
        ASSERT_EQ(d[MSG_OFF_TYPE], 49);
        auto got = items_of(d);
        ASSERT_EQ(got.size(), 1u);
        const auto& r = got[0].data;
        ASSERT_EQ(r.size(), size_t(20 + (c.want ? c.want_len : 8)));
        EXPECT_EQ(get_u64le(&r[8]), 0xABC0 + i);
        EXPECT_EQ(get_u32le(&r[16]), uint32_t(c.id == 10 ? get_u32le(&c.req[0]) : get_u32le(&c.req[4])));
        if (c.want)
            EXPECT_EQ(memcmp(&r[20], c.want, size_t(c.want_len)), 0);
        else
            EXPECT_EQ(std::vector<uint8_t>(r.begin() + 20, r.end()), std::vector<uint8_t>(8, 0));
    }
    for (Item bad : {Item{8, with(head16(1), Bytes().u2(0).u2(1).u4(0).b)}, Item{9, with(head16(1), Bytes().u2(1).b)},
                     Item{10, head16(1)}, Item{8, with(head16(1), Bytes().u2(0).u2(0).u4(0).u4(1).u4(0).b)},
                     Item{9, with(head16(1), Bytes().u2(0xFFFF).u2(0).u4(0).u4(1).u4(0).b)}}) {
        SCOPED_TRACE(bad.id);
        auto d = ask_batch({bad});
        ASSERT_FALSE(d.empty());
        ASSERT_EQ(d[MSG_OFF_TYPE], 50);
        EXPECT_EQ(get_u16le(&d[30]), ERR_RPC_PARAM_BAD);
    }
}

// A B-tree open whose first let is this node's: that let is read here, only node 2's is
// asked, and both land at their positions.
TEST_F(IdxDir, ThisNodesLetIsReadHereAndOnlyTheOtherIsAsked) {
    idx.kind = 0;
    uint32_t head = chain({1, 2});
    held_here(301, s->STORE_NO);  // the fixture's let (global store 7)
    get_btlet_info(0, s->STORE_NO, 1);
    Outcome o;
    std::atomic<bool> ok{false};
    servers.run(o, [&] { ok = open_btidx_parti(&idx, 0, head); });
    auto q = inbox2().next(48);
    ASSERT_FALSE(q.empty());
    auto items = items_of(q);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(get_u32le(&items[0].data[20]), 1u);
    answer(q, {reply(items[0], 20, header(302, false, 50))});
    ASSERT_TRUE(eventually([&] { return o.done.load(); }));
    EXPECT_EQ(o.number, 0);
    EXPECT_TRUE(ok);
    EXPECT_EQ(dir_gstos(), (std::vector<uint32_t>{7, 302}));
}
