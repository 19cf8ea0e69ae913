// test_notice_calls.cpp: storage-layout changes told to the listening nodes (many-node
// codes 35 to 45): only live listeners of the table (or of the store's object key) other
// than this node are asked, with the payload layout of each kind; a dead listener or an
// error answer is not reported; a sender outside the table's master pair asks the pair for
// them; the handlers here answer whatever their table's state and refuse malformed payloads.
#include <gtest/gtest.h>

#include "catalog/cache/listeners.h"
#include "cluster/services/many_node_notices.h"
#include "storage/btree/btree.h"
#include "storage/gstore/gstore.h"
#include "storage/let/let_notice.h"
#include "cluster/services/listener_calls.h"
#include "cluster/stores/gstore_dead.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/gstore_seam.h"
#include "many_node_fixture.h"
#include "storage/bmpidx_fixture.h"

namespace {

using B = std::vector<uint8_t>;
constexpr int DB = 5, TAB = 0x100d00, OTHER = 0x100e00;
// With two master groups its registry is on the second pair: ((5 << 32 | FAR) - 1) mod 2 = 1.
constexpr int FAR = 0x100f00;

struct NoticeCalls : PeerCalls<> {
    void SetUp() override {
        PeerCalls<>::SetUp();
        add_node3(NODE_STATE_DEAD);
        sys_reg_listener(2, DB, TAB);
        sys_reg_listener(3, DB, TAB);
        sys_reg_listener(1, DB, TAB);
        sys_reg_listener(1, DB, OTHER);
    }
    void TearDown() override {
        for (int n : {1, 2, 3}) {
            sys_unreg_listener(uint16_t(n), DB, TAB);
            sys_unreg_listener(uint16_t(n), DB, OTHER);
            sys_unreg_listener(uint16_t(n), DB, FAR);
        }
        PeerCalls<>::TearDown();
    }
    static GStore rec(uint32_t n, int obj = TAB) {
        GStore g{};
        g.GSTO_NO = n;
        g.OBJ_ID = uint32_t(obj);
        g.DB_ID = DB;
        g.LSN = 3;
        return g;
    }
    static B gbytes(const GStore& g) { return B(reinterpret_cast<const uint8_t*>(&g), reinterpret_cast<const uint8_t*>(&g) + 72); }
    // One request node 2 is to get: its message type and code, and its answer.
    struct Step {
        int type, code;
        B answer;
        int level = 0, number = 0;
    };
    // Runs f on a server thread while node 2 answers the requests of steps in order; the
    // requests it got (fewer when one did not come), then none more within 200 ms. A
    // request other than the step's is answered with the step's answer too, so that a
    // sender going another way fails the test instead of waiting for ever.
    std::vector<B> serve_steps(const std::function<void()>& f, const std::vector<Step>& steps, int* err = nullptr) {
        std::vector<B> got;
        std::atomic<bool> done{false};
        int e = -1;
        std::thread t([&] {
            e = on_thread(f);
            done = true;
        });
        for (const Step& st : steps) {
            B q;
            for (int i = 0; i < 400 && q.empty(); i++) {
                bool ended = done;
                q = inbox2().next(-1, 5);
                if (!q.empty() && q[MSG_OFF_TYPE] != 42 && q[MSG_OFF_TYPE] != 45) q.clear();
                if (ended) break;
            }
            if (q.empty()) break;
            got.push_back(q);
            EXPECT_EQ(q[MSG_OFF_TYPE], st.type);
            EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), st.code);
            answer2(q, st.answer, st.level, st.number);
        }
        t.join();
        if (err) *err = e;
        EXPECT_TRUE(inbox2().next(-1, 200).empty()) << "nothing more sent";
        return got;
    }
    // Two master groups: the store groups' first pair is this node alone, the table FAR's
    // registry is on pair (master, backup).
    static void two_groups(int master, int backup) {
        master_grp_num = 2;
        masters[0] = {1, 0};
        masters[1] = {master, backup};
    }
};

// Call 123's answer: the listed nodes.
B listed(std::initializer_list<int> nodes) {
    Bytes b;
    b.i4(int32_t(nodes.size()));
    for (int n : nodes) b.i4(n);
    return b.b;
}

// A let header: u32 gsto, i16 length field, then filler up to n bytes.
B header(uint32_t gsto, int16_t field, int n) {
    B h(size_t(n), 0xAB);
    put_u32le(&h[0], gsto);
    put_u16le(&h[4], uint16_t(field));
    return h;
}

TEST_F(NoticeCalls, SplitsAndAppendsReachOnlyLiveListeners) {
    GStore lower = rec(21), upper = rec(22);
    struct Case {
        const char* what;
        int code;
        B hdr;
        std::function<int(void*)> send;
    };
    const Case cases[] = {
        {"B-tree: |i16| bytes", 36, header(22, -12, 12),
         [&](void* h) { return rnt_split_btlet(DB, TAB, 7, 1, 21, static_cast<Btlet*>(h), lower, upper); }},
        {"bitmap", 35, header(22, 10, 10),
         [&](void* h) { return rnt_split_bmplet(DB, TAB, 7, 1, 21, static_cast<Bmplet*>(h), lower, upper); }},
        {"full text: word length + 6", 37, header(22, 3, 9),
         [&](void* h) { return rnt_split_ftlet(DB, TAB, 7, 1, 21, static_cast<Ftlet*>(h), lower, upper); }},
        {"R-tree: always 40", 38, header(22, 40, 40),
         [&](void* h) { return rnt_split_rtlet(DB, TAB, 7, 1, 21, static_cast<Rtlet*>(h), lower, upper); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        B h = c.hdr;
        int err = -1, result = -1;
        // node 3 listens but is dead; node 2 answers with an error: neither is reported
        auto q = serve2([&] { result = c.send(h.data()); }, B(), &err, ERR_LVL_ERROR, ERR_ADD_SPACE_FILE);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(result, 0);
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), c.code);
        B want = Bytes().i4(DB).i4(TAB).i4(7).i4(1).i4(21).u2(uint16_t(h.size())).raw(h.data(), h.size())
                     .u2(72).raw(&lower, 72).u2(72).raw(&upper, 72).b;
        EXPECT_EQ(B(q.begin() + 48, q.end()), want);
        EXPECT_EQ(get_u16le(&q[48 + 20]), h.size());
        EXPECT_EQ(get_u16le(&q[48 + 22 + h.size()]), 72);
    }
    // appends: database, table, index, partition, the counted header
    B h = header(23, 10, 10);
    auto q = serve2([&] { rnt_append_btlet(DB, TAB, 7, 2, reinterpret_cast<Btlet*>(h.data())); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 39);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(DB).i4(TAB).i4(7).i4(2).u2(10).raw(h.data(), 10).b);
    q = serve2([&] { rnt_append_bmplet(DB, TAB, 7, 2, reinterpret_cast<Bmplet*>(h.data())); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 40);
    B f = header(23, 2, 8);
    q = serve2([&] { rnt_append_ftlet(DB, TAB, 7, 2, reinterpret_cast<Ftlet*>(f.data())); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 41);
    EXPECT_EQ(get_u16le(&q[48 + 16]), 8);
    // a table only this node listens to: nothing is sent
    EXPECT_TRUE(serve2([&] { rnt_append_btlet(DB, OTHER, 7, 2, reinterpret_cast<Btlet*>(h.data())); }, B(8)).empty());
    // the index code reaches the senders through its seam
    EXPECT_NE(let_notice_ops, &let_notice_ops_default);
    q = serve2([&] { let_notice_ops->split_let(LET_BTREE, DB, TAB, 7, 1, 21, h.data(), lower, upper); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 36);
}

TEST_F(NoticeCalls, APartGivenBackReachesLiveListenersWithTheRecordBeforeIt) {
    GStore prev = rec(20);
    prev.NEXT_NO = 22;
    int err = -1;
    // node 3 listens but is dead; node 2's error answer is not reported
    auto q = serve2([&] { let_notice_ops->remove_let(LET_BTREE, DB, TAB, 7, 1, 21, prev); }, B(), &err, ERR_LVL_ERROR,
                    ERR_ADD_SPACE_FILE);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 58);
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(DB).i4(TAB).i4(7).i4(1).i4(21).u2(72).raw(&prev, 72).b);
    // a table only this node listens to: nothing is sent
    EXPECT_TRUE(serve2([&] { let_notice_ops->remove_let(LET_BTREE, DB, OTHER, 7, 1, 21, prev); }, B(8)).empty());
}

// Over real global-store records.
struct MergeNotice : PeerCalls<BmpIdxTest> {};

// A merge's removal notice carries the record before the part with its new copies: a node
// of the group's master pair keeps its own record unless the notice's is newer (its backup
// hears of a merge before it saves the records), and a node outside the pair takes it.
TEST_F(MergeNotice, APartMergedAwayRenewsTheRecordBeforeItWhereItIsOlder) {
    const MasterPair saved = masters[0];
    const int saved_groups = master_grp_num;
    master_grp_num = 1;
    masters[0] = {1, 0};
    // this node a storage node that keeps the group of the records it makes
    const CluNode node1 = clu_nodes[1];
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
    clu_nodes[1].state = NODE_STATE_ALIVE;
    uint32_t head = 0;
    try {
        head = create_gstore(uint64_t(DB) << 32 | uint32_t(TAB), 1, 0, 0, 0);
    } catch (const OMEx& e) {
        clu_nodes[1] = node1;
        FAIL() << "create " << e.level << "/" << e.number;
    }
    GStore cached;
    ASSERT_TRUE(get_gstore(head, cached));
    cached.NEXT_NO = head + 7;
    auto removal = [&](const GStore& before) {
        return Bytes().i4(DB).i4(TAB).i4(7).i4(1).i4(int32_t(head + 9)).u2(72).raw(&before, 72).b;
    };
    GStore merged = cached;
    merged.STORE_NO[0] = cached.STORE_NO[0] + 100;
    merged.LSN = cached.LSN + 1;
    GStore same_lsn = merged;
    same_lsn.STORE_NO[0] = cached.STORE_NO[0] + 200;
    struct Case {
        const char* what;
        MasterPair pair;
        GStore sent;
        uint32_t store;  // the cached record's copy after the notice
    } cases[] = {
        {"the pair's node, a newer record", {1, 0}, merged, merged.STORE_NO[0]},
        {"the pair's node, a record no newer than its own", {1, 0}, same_lsn, merged.STORE_NO[0]},
        {"a node outside the pair", {2, 0}, same_lsn, same_lsn.STORE_NO[0]},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        masters[0] = c.pair;
        expect_answer(58, removal(c.sent), 0);
        const GStore* now = cache_get_gstore(head);
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->STORE_NO[0], c.store);
    }
    masters[0] = saved;
    master_grp_num = saved_groups;
    clu_nodes[1] = node1;
}

TEST_F(NoticeCalls, StoreRecordNoticesFollowTheObjectKey) {
    GStore head = rec(31), prev = rec(32), fresh = rec(33);
    auto q = serve2([&] { rnt_append_gstore(head, prev, fresh); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 42);
    ASSERT_EQ(q.size(), size_t(48 + 216));
    B want = gbytes(head);
    for (const GStore* g : {&prev, &fresh}) {
        B b = gbytes(*g);
        want.insert(want.end(), b.begin(), b.end());
    }
    EXPECT_EQ(B(q.begin() + 48, q.end()), want);
    q = serve2([&] { rnt_alter_gstore(fresh); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 43);
    EXPECT_EQ(q.size(), size_t(48 + 72));
    const uint64_t key = uint64_t(DB) << 32 | uint32_t(TAB);
    q = serve2([&] { rnt_drop_gstore(33, key); }, B(8));
    EXPECT_EQ(B(q.begin() + 48, q.end()), Bytes().i4(33).b);
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 44);
    q = serve2([&] { rnt_clr_gstores(31, key); }, B(8));
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 45);
    // another object's key: only this node listens, nothing sent
    GStore other = rec(34, OTHER);
    EXPECT_TRUE(serve2([&] { rnt_alter_gstore(other); }, B(8)).empty());
}

// A store group's master that is not of the table's master pair (two groups here) holds
// none of the table's listeners: it asks the pair's acting master for them (call 123,
// which lists node 2 and dead node 3) and tells node 2. It sent nothing before, and the
// listeners kept a directory or chain without the change.
TEST_F(NoticeCalls, NoticesFromOutsideTheTablesPairReachTheListenersThePairHolds) {
    two_groups(2, 0);
    GStore lower = rec(21, FAR), upper = rec(22, FAR), prev = rec(20, FAR);
    prev.NEXT_NO = 22;
    B h = header(22, -12, 12);
    struct Case {
        const char* what;
        int code;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"split", 36, [&] { rnt_split_btlet(DB, FAR, 7, 1, 21, reinterpret_cast<Btlet*>(h.data()), lower, upper); }},
        {"append", 39, [&] { rnt_append_btlet(DB, FAR, 7, 1, reinterpret_cast<Btlet*>(h.data())); }},
        {"given back", 58, [&] { let_notice_ops->remove_let(LET_BTREE, DB, FAR, 7, 1, 21, prev); }},
        {"store chain appended", 42, [&] { rnt_append_gstore(prev, lower, upper); }},
        {"store record changed", 43, [&] { rnt_alter_gstore(upper); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        auto got = serve_steps(c.send, {{42, RFC_GET_LISTEN_TAB, listed({2, 3})}, {45, c.code, B(8)}}, &err);
        EXPECT_EQ(err, 0);
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(B(got[0].begin() + 48, got[0].end()), Bytes().i4(DB).i4(FAR).b);
    }
    // the store maintainer's list of a record's listeners (its renewals, batch call 6)
    const GStoreCluOps* saved_clu = gstore_clu_ops;
    const GStoreSeamOps* saved_seam = gstore_seam_ops;
    install_gstore_dead();
    uint16_t out[8] = {};
    int n = -1;
    auto got = serve_steps([&] { n = gstore_clu_ops->listeners(uint64_t(DB) << 32 | uint32_t(FAR), out, 8); },
                           {{42, RFC_GET_LISTEN_TAB, listed({2, 3})}});
    gstore_clu_ops = saved_clu;
    gstore_seam_ops = saved_seam;
    EXPECT_EQ(got.size(), 1u);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(out[0], 2);
}

// Where the list comes from: this node's own registry on a node of the pair; else the
// acting master, else its partner; when neither answers, every live node, whether or not
// this node's own registry names it (a cacher left out kept a stale directory).
TEST_F(NoticeCalls, TheListenerListFallsBackToThePartnerAndThenToThisNodesOwn) {
    GStore lower = rec(21, FAR), upper = rec(22, FAR);
    B h = header(22, -12, 12);
    auto split = [&] { rnt_split_btlet(DB, FAR, 7, 1, 21, reinterpret_cast<Btlet*>(h.data()), lower, upper); };
    const Step ask = {42, RFC_GET_LISTEN_TAB, listed({2})}, notice = {45, 36, B(8)};
    const Step refused = {42, RFC_GET_LISTEN_TAB, B(), ERR_LVL_ERROR, ERR_NODE_FAILED};
    struct Case {
        const char* what;
        MasterPair pair;
        bool own_entry;  // node 2 registered in this node's registry
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"this node is the pair's backup: its own registry, no call", {2, 1}, true, {notice}},
        {"the acting master (node 3) is dead: its partner answers", {3, 2}, false, {ask, notice}},
        {"the acting master fails: every live node", {2, 0}, true, {refused, notice}},
        {"the acting master fails, nothing here: every live node still", {2, 0}, false, {refused, notice}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        two_groups(c.pair.master, c.pair.backup);
        if (c.own_entry) sys_reg_listener(2, DB, FAR);
        int err = -1;
        auto got = serve_steps(split, c.steps, &err);
        EXPECT_EQ(err, 0);
        EXPECT_EQ(got.size(), c.steps.size());
        sys_unreg_listener(2, DB, FAR);
    }
}

// A record the start frees goes to every other live node, whatever the registry says (a
// starting master holds no listeners): node 2, which no registry names for this object,
// is told; dead node 3 is not. The handler takes it only from the record's group pair
// (what it forgets: GiveBack in test_idxsplit.cpp).
TEST_F(NoticeCalls, ARecordTheStartFreesReachesEveryLiveNodeFromItsGroupPairOnly) {
    GStore g = rec(21, OTHER);
    g.HEAD_TAIL_NO = 20;
    g.copies = 1 << 6;
    int err = -1;
    // nodes starting together have cached no table: nothing is sent
    EXPECT_TRUE(serve2([&] { rnt_freed_gstore(g); }, B(8)).empty());
    struct Running {
        Running() { clu_proc_stage = 2; }
        ~Running() { clu_proc_stage = 0; }
    } running;
    auto q = serve2([&] { rnt_freed_gstore(g); }, B(8), &err);
    EXPECT_EQ(err, 0);
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), 53);
    EXPECT_EQ(B(q.begin() + 48, q.end()), gbytes(g));
    // the start goes on when node 2 answers an error
    q = serve2([&] { rnt_freed_gstore(g); }, B(), &err, ERR_LVL_ERROR, ERR_ADD_SPACE_FILE);
    EXPECT_EQ(err, 0);

    GStore head = g;
    gsto_set_head(head, true);
    GStore none = g;
    none.HEAD_TAIL_NO = 0;
    struct Case {
        const char* what;
        MasterPair pair;
        B payload;
        int error;
    };
    const Case cases[] = {
        {"from a node outside the record's group pair", {1, 0}, gbytes(g), ERR_RPC_PARAM_BAD},
        {"a head", {2, 0}, gbytes(head), ERR_RPC_PARAM_BAD},
        {"no chain", {2, 0}, gbytes(none), ERR_RPC_PARAM_BAD},
        {"cut short", {2, 0}, B(40), ERR_RPC_PARAM_BAD},
        {"from the group's master, the table not cached here", {2, 0}, gbytes(g), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        masters[0] = c.pair;
        expect_answer(53, c.payload, c.error);
    }
    masters[0] = {1, 0};
}

TEST_F(NoticeCalls, HandlersAnswerAndRefuseMalformedNotices) {
    GStore lower = rec(21), upper = rec(22);
    B h = header(22, 12, 12);
    auto split = [&](const B& hdr, int glen) {
        Bytes b;
        b.i4(DB).i4(TAB).i4(7).i4(1).i4(21).u2(uint16_t(hdr.size())).raw(hdr.data(), hdr.size());
        b.u2(uint16_t(glen)).raw(&lower, size_t(glen)).u2(72).raw(&upper, 72);
        return b.b;
    };
    GStore linked = rec(20);
    linked.NEXT_NO = 23;
    // the removal of part gsto: the record before it counted with glen of its bytes
    auto given_back = [&](const GStore& before, int glen, uint32_t gsto = 23) {
        return Bytes().i4(DB).i4(TAB).i4(7).i4(1).i4(int32_t(gsto)).u2(uint16_t(glen)).raw(&before, size_t(glen)).b;
    };
    struct Case {
        const char* what;
        int code;
        B payload;
        int error;
    };
    const Case cases[] = {
        {"split of a table not cached here: nothing, answered", 36, split(h, 72), 0},
        {"R-tree split", 38, split(header(22, 40, 40), 72), 0},
        {"header length other than its own", 36, split(header(22, 30, 12), 72), ERR_RPC_PARAM_BAD},
        {"R-tree header not 40 bytes", 38, split(header(22, 40, 12), 72), ERR_RPC_PARAM_BAD},
        {"record of 71 bytes", 36, split(h, 71), ERR_RPC_PARAM_BAD},
        {"cut short", 36, B(10), ERR_RPC_PARAM_BAD},
        {"append", 39, Bytes().i4(DB).i4(TAB).i4(7).i4(1).u2(12).raw(h.data(), 12).b, 0},
        {"append: count past the message", 40, Bytes().i4(DB).i4(TAB).i4(7).i4(1).u2(60000).b, ERR_RPC_PARAM_BAD},
        {"this node keeps the store's group: nothing", 43, gbytes(upper), 0},
        {"store number 0", 44, Bytes().i4(0).b, ERR_RPC_PARAM_BAD},
        {"store records cut short", 42, gbytes(upper), ERR_RPC_PARAM_BAD},
        {"part given back of a table not cached here: answered", 58, given_back(lower, 72), 0},
        {"given back: record of 71 bytes", 58, given_back(lower, 71), ERR_RPC_PARAM_BAD},
        {"given back: the record before still links the part", 58, given_back(linked, 72), ERR_RPC_PARAM_BAD},
        {"given back: no part", 58, given_back(lower, 72, 0), ERR_RPC_PARAM_BAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        expect_answer(c.code, c.payload, c.error);
    }
    // a node outside the group's pair drops its cached record (none cached here)
    masters[0] = {2, 0};
    EXPECT_EQ(err_number(ask1(44, Bytes().i4(21).b)), 0);
    EXPECT_EQ(err_number(ask1(45, Bytes().i4(21).b)), 0);
}

}  // namespace
