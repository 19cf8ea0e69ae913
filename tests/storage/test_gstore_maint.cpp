// test_gstore_maint.cpp: global stores after a node died and the store maintainer, over a
// real GSYS table and local stores of node 1 (this node, the master of the only group)
// with the other nodes of a fake cluster: settling the copies of the dead node 2, the
// repair pass, the queue of reading-duplicate requests and stopping the maintainer.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/settings.h"
#include "core/threads/thd_entry.h"
#include "space_fixture.h"
#include "store_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_maint.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"

namespace {

// The other nodes: their copies' answers by (node, store), and every call made to them.
struct Cluster {
    std::set<int> alive = {1, 3, 4};
    std::vector<int> stosrvs = {1, 2, 3};
    int backup = 4;
    int master = 1;
    std::vector<uint16_t> listeners = {3};
    std::map<std::pair<int, uint32_t>, std::pair<uint8_t, uint64_t>> copies;
    std::vector<std::string> calls;
    uint32_t next_sto = 500;
    bool replicate_fails = false;
    bool stop_on_replicate = false;
    bool migrate_off_on_replicate = false;
    std::vector<uint32_t> dups;
    bool has(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};
Cluster cl;
// Raised after each build_dup call: the maintainer thread's test polls it rather than the
// vector the thread appends to.
std::atomic<int> dups_built{0};

GStoreCluOps fake_ops() {
    GStoreCluOps o = gstore_clu_ops_default;
    o.group_num = [] { return 1; };
    o.group_master = [](int) { return cl.master; };
    o.group_backup = [](int) { return cl.backup; };
    o.node_alive = [](int n) { return cl.alive.count(n) > 0; };
    o.node_count = [] { return 4; };
    o.stosrv_num = [] { return int(cl.stosrvs.size()); };
    o.stosrv = [](int i) { return cl.stosrvs[size_t(i)]; };
    o.set_store_mirror = [](int node, uint32_t, int, const uint16_t*, const uint32_t*, uint64_t) {
        cl.calls.push_back("tell:" + std::to_string(node));
    };
    o.sync_backup = [](int node, int code, const GStore* r, int) {
        cl.calls.push_back("backup:" + std::to_string(node) + ":" + std::to_string(code) + ":" +
                           std::to_string(r[0].GSTO_NO));
    };
    o.ask_copy_lsns = [](StoLsn* table, const GstoCopyAsk* asks, int n) {
        for (int i = 0; i < n; i++) {
            cl.calls.push_back("ask:" + std::to_string(asks[i].node) + ":" + std::to_string(asks[i].gsto));
            auto it = cl.copies.find({asks[i].node, asks[i].sto});
            if (it == cl.copies.end()) continue;  // does not answer
            StoLsn& e = table[gsto_index(asks[i].gsto, 1) % GSTO_BATCH_RECS];
            e.state[asks[i].slot] = it->second.first;
            e.lsn[asks[i].slot] = it->second.second;
        }
    };
    o.batch_calls = [](const GstoBatchCall* c, int n) {
        for (int i = 0; i < n; i++) {
            std::string s = "rbc" + std::to_string(c[i].id) + ":" + std::to_string(c[i].node);
            if (c[i].id == 3)
                s += ":" + std::to_string(get_u16le(c[i].data + 16)) + ":" + std::to_string(get_u16le(c[i].data + 18)) +
                     ":" + std::to_string(get_u32le(c[i].data + 20));
            else s += ":" + std::to_string(get_u32le(c[i].data + 16));
            cl.calls.push_back(s);
        }
    };
    o.listeners = [](uint64_t, uint16_t* out, int room) {
        int k = 0;
        for (uint16_t n : cl.listeners)
            if (k < room) out[k++] = n;
        return k;
    };
    o.store_lsn = [](int node, uint32_t sto) -> uint64_t {
        auto it = cl.copies.find({node, sto});
        if (it == cl.copies.end()) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        return it->second.second;
    };
    o.replicate = [](int node, uint32_t sto, int target, uint32_t target_sto, bool& copied) -> uint32_t {
        cl.calls.push_back("copy:" + std::to_string(node) + ":" + std::to_string(sto) + ">" + std::to_string(target) +
                           ":" + std::to_string(target_sto));
        if (cl.stop_on_replicate) store_maint_ctl = 1;
        if (cl.migrate_off_on_replicate) g_ena_store_migrate = false;
        copied = !cl.replicate_fails;
        return cl.replicate_fails ? 0 : cl.next_sto++;
    };
    o.reg_modify = [](const GStore& r) -> uint32_t {
        cl.calls.push_back("reg:" + std::to_string(r.GSTO_NO));
        return 9;
    };
    o.rereg_modify = [](uint32_t id, const GStore&) { cl.calls.push_back("rereg:" + std::to_string(id)); };
    o.unreg_oper = [](uint32_t id) { cl.calls.push_back("unreg:" + std::to_string(id)); };
    o.notify_alter = [](GStore& r) { cl.calls.push_back("alter:" + std::to_string(r.GSTO_NO)); };
    o.build_dup = [](uint32_t g) {
        cl.dups.push_back(g);
        dups_built++;
    };
    o.nodes_load = [] { cl.calls.push_back("load"); };
    o.delay_drop_store = [](int node, uint32_t sto) {
        cl.calls.push_back("delay:" + std::to_string(node) + ":" + std::to_string(sto));
    };
    o.drop_dup_store = [](int node, uint32_t g) {
        cl.calls.push_back("dropdup:" + std::to_string(node) + ":" + std::to_string(g));
    };
    return o;
}
GStoreCluOps fake;

// One copy of a test record: node, copy state and (for node 1, a local store made with
// it; for others, the answer of that node's store, or none) the LSN.
struct Copy {
    int node;
    int state;
    int64_t lsn;  // -1: the node does not answer (or, on node 1, the store does not exist)
};

struct MaintTest : SpaceTest {
    TransCtl* own = nullptr;
    CluNode saved_node = {};
    int saved_safe = 0, saved_span = 0;

    void SetUp() override {
        SpaceTest::SetUp();
        own = begin_test_trans();
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        saved_safe = g_safe_copy_num;
        saved_span = g_mainten_span;
        cl = Cluster{};
        fake = fake_ops();
        gstore_clu_ops = &fake;
        create_gsys_spaces();
        ASSERT_NE(all_spaces[1], nullptr);
        ASSERT_NE(make_sys_space(), nullptr);
        ASSERT_NE(make("D1", {{"/DATA/D1.DBF", 16, -1, 4}}), nullptr);
        reset_store_tables();
        init_stores();
        init_gstore_mgr();
        sys_init_gstores();
        store_maint_ctl = 0;
        space_error_msg_num = 0;
    }
    void TearDown() override {
        gstore_clu_ops = &gstore_clu_ops_default;
        g_safe_copy_num = saved_safe;
        g_mainten_span = saved_span;
        store_maint_ctl = 0;
        space_error_msg_num = 0;
        clu_nodes[1] = saved_node;
        end_test_trans(own);
        reset_store_tables();
        SpaceTest::TearDown();
    }
    // Record n (in use, its object key n) with the copies given.
    static void record(uint32_t n, std::vector<Copy> copies, uint64_t lsn = 20, uint64_t dup_mask = 0) {
        GStore r = {};
        r.GSTO_NO = n;
        r.HEAD_TAIL_NO = n;
        gsto_set_head(r, true);
        gsto_set_key(r, n);
        r.LSN = lsn;
        r.DUP_MASK = dup_mask;
        gsto_set_store_num(r, int(copies.size()));
        for (size_t k = 0; k < copies.size(); k++) {
            const Copy& c = copies[k];
            r.NODE_ID[k] = uint16_t(c.node);
            gsto_set_state(r, int(k), c.state);
            if (c.node == 1 && c.lsn >= 0) {
                Store* s = create_store(n, 0, STORE_COPY, 0, 0, 0, -1);
                s->LSN = uint64_t(c.lsn);
                r.STORE_NO[k] = s->STORE_NO;
            } else {
                r.STORE_NO[k] = n * 10 + uint32_t(k);
                if (c.node != 1 && c.lsn >= 0) cl.copies[{c.node, r.STORE_NO[k]}] = {GSTA_COPY, uint64_t(c.lsn)};
            }
        }
        sys_save_gstore(r, false);
    }
    static GStore rec(uint32_t n) {
        GStore r = {};
        EXPECT_TRUE(cache_get_gstore(n, r)) << n;
        return r;
    }
    static std::vector<int> states(uint32_t n) {
        GStore r = rec(n);
        std::vector<int> v;
        for (int k = 0; k < gsto_store_num(r); k++) v.push_back(gsto_state(r, k));
        return v;
    }
};

}  // namespace

// Node 2 dies: every record with a copy there settles its major from the LSNs answered.
TEST_F(MaintTest, NodeDeathChoosesTheMajorFromTheLiveCopiesLsns) {
    const int B = GSTA_BAD, M = GSTA_MAJOR, C = GSTA_COPY;
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        std::vector<int> want;
        bool touched;
    } cases[] = {
        {"the major's node died: the highest LSN wins, a differing copy is invalid",
         {{2, M, 30}, {1, C, 10}, {3, C, 9}}, {B, M, B}, true},
        {"copies that agree: the first is the major, the other stays a copy",
         {{2, M, 30}, {1, C, 10}, {3, C, 10}}, {B, M, C}, true},
        {"a live major with an LSN keeps its place over a higher copy", {{1, M, 7}, {2, C, 30}, {3, C, 9}}, {M, B, B},
         true},
        {"a node that does not answer counts as LSN 0", {{2, M, 30}, {1, C, 4}, {3, C, -1}}, {B, M, B}, true},
        {"a local copy that is gone answers nothing and loses", {{2, M, 30}, {1, C, -1}, {3, C, 6}}, {B, B, M}, true},
        {"no copy on the dead node: untouched", {{1, M, 5}, {3, C, 5}}, {M, C}, false},
    };
    uint32_t n = 201;
    for (const Case& c : cases) record(n++, c.copies);
    gstore_on_node_dead(2);
    n = 201;
    for (const Case& c : cases) {
        EXPECT_EQ(states(n), c.want) << c.what;
        EXPECT_EQ(rec(n).LSN, c.touched ? 21u : 20u) << c.what;
        EXPECT_EQ(cl.has("rbc5:4:" + std::to_string(n)), c.touched) << c.what;  // to the backup master
        EXPECT_EQ(cl.has("rbc6:3:" + std::to_string(n)), c.touched) << c.what;  // to the listeners
        n++;
    }
    std::string t = trace();
    EXPECT_NE(t.find("gstore on node dead lsn not match gsto_no:201,(major_no:1,lsn:10),(cpy_no:2,lsn:9)"),
              std::string::npos)
        << t;
    EXPECT_NE(t.find("GstoErr1"), std::string::npos);
    EXPECT_NE(t.find("gstore on node dead gsto:205 not match"), std::string::npos);
    EXPECT_FALSE(cl.has("ask:2:201"));  // the dead node is not asked
    EXPECT_TRUE(cl.has("ask:3:201"));
    // The settled records are in the table, not only in the cache.
    GStore before = rec(201);
    cache_clear_gstore(201);
    sys_load_all_gstores();
    EXPECT_EQ(rec(201).LSN, before.LSN);
    EXPECT_EQ(states(201), (std::vector<int>{B, M, B}));
}

// Deaths that follow each other: node 3 is still dying while node 2's death is settled,
// a record met again after its major's node had died before (a standby that took over
// holds such), the same death settled twice, and a node rejoining with none of its old
// copies. Each record ends with its major on a live copy, or without any major and
// reported when no live copy is left.
TEST_F(MaintTest, DeathsInARowLeaveEveryRecordALiveMajorOrReportIt) {
    const int B = GSTA_BAD, M = GSTA_MAJOR, C = GSTA_COPY;
    cl.alive = {1, 4};                                // 2 dies, 3 is dying meanwhile
    record(201, {{1, C, 10}, {2, C, 10}, {3, M, 10}});  // the major on the node still dying
    record(203, {{2, M, 5}, {3, C, 5}});                // no copy left on a live node
    gstore_on_node_dead(2);
    EXPECT_EQ(states(201), (std::vector<int>{M, B, B}));
    EXPECT_EQ(states(203), (std::vector<int>{B, B}));
    EXPECT_NE(trace().find("gstore 203 has no live copy after node 2 died"), std::string::npos) << trace();
    gstore_on_node_dead(3);
    EXPECT_EQ(states(201), (std::vector<int>{M, B, B}));

    // its major's node died before; this death touches none of its slots
    record(202, {{2, M, 30}, {1, C, 10}});
    gstore_on_node_dead(3);
    EXPECT_EQ(states(202), (std::vector<int>{B, M}));
    EXPECT_EQ(states(201), (std::vector<int>{M, B, B}));

    // node 3 runs again but holds no copy of 204 (it answers that it has none): the
    // death of 2 settled once more leaves the major on the copy that exists
    cl.alive = {1, 3, 4};
    record(204, {{2, B, 9}, {1, C, 9}, {3, M, 9}});
    cl.copies[{3, rec(204).STORE_NO[2]}] = {STO_LSN_NONE, 0};
    gstore_on_node_dead(2);
    EXPECT_EQ(states(204), (std::vector<int>{B, M, B}));
    EXPECT_EQ(states(201), (std::vector<int>{M, B, B}));
    EXPECT_EQ(states(202), (std::vector<int>{B, M}));
}

TEST_F(MaintTest, NodeDeathDropsTheDuplicatesTheDeadNodeHeldOrServed) {
    const int M = GSTA_MAJOR, C = GSTA_COPY;
    uint64_t bit2 = 1u << 1, bit3 = 1u << 2, bit4 = 1u << 3;
    record(201, {{2, M, 5}, {3, C, 5}}, 20, bit3 | bit4);  // the major's node died
    record(202, {{3, M, 5}, {1, C, 5}}, 20, bit2 | bit4);  // a reader died, the major is elsewhere
    record(203, {{1, M, 5}, {3, C, 5}}, 20, bit2 | bit4);  // a reader died, the major is here
    Store* mine = get_store(rec(203).STORE_NO[0]);
    mine->DUP_MASK = bit2 | bit4;
    gstore_on_node_dead(2);
    EXPECT_TRUE(cl.has("rbc3:3:1:0:201"));
    EXPECT_TRUE(cl.has("rbc3:4:1:0:201"));
    EXPECT_EQ(rec(201).DUP_MASK, 0u);
    EXPECT_TRUE(cl.has("rbc3:3:2:2:" + std::to_string(rec(202).STORE_NO[0])));
    EXPECT_EQ(rec(202).DUP_MASK, bit4);
    EXPECT_EQ(mine->DUP_MASK, bit4);  // the store forgets the dead reader
    EXPECT_EQ(rec(203).DUP_MASK, bit2 | bit4);
}

TEST_F(MaintTest, OnlyAnActingMasterSettlesAfterADeath) {
    record(201, {{2, GSTA_MAJOR, 30}, {1, GSTA_COPY, 10}});
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_DOWN;
    gstore_on_node_dead(2);
    EXPECT_EQ(rec(201).LSN, 20u);
    EXPECT_TRUE(cl.calls.empty());
    // a master that does not serve the group (one outside its pair) leaves it alone too:
    // its own table is stale, and what it settled would be told to every node
    clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
    cl.master = 3;
    gstore_on_node_dead(2);
    EXPECT_EQ(rec(201).LSN, 20u);
    EXPECT_TRUE(cl.calls.empty());
}

TEST_F(MaintTest, RepairCopiesFromTheMajorOrLeavesTheRecordAlone) {
    const int B = GSTA_BAD, M = GSTA_MAJOR, C = GSTA_COPY;
    g_safe_copy_num = 2;
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        std::set<int> alive;
        std::vector<int> want;
        std::vector<int> want_nodes;
        bool saved;
    } cases[] = {
        {"an invalid copy on a live node is repaired in place", {{1, M, 5}, {3, B, 1}}, {1, 3}, {M, C}, {1, 3}, true},
        {"two good copies: the dead node's slot stays", {{1, M, 5}, {3, C, 5}, {2, B, 1}}, {1, 3}, {M, C, B}, {1, 3, 2},
         false},
        {"one good copy of two: the dead node's slot moves to a live server", {{1, M, 5}, {2, B, 1}}, {1, 3}, {M, C},
         {1, 3}, true},
        {"one live storage server: nowhere to move", {{1, M, 5}, {2, B, 1}}, {1}, {M, B}, {1, 2}, false},
        {"a repaired slot 0 becomes the major", {{3, B, 1}, {1, M, 5}}, {1, 3}, {M, C}, {3, 1}, true},
        {"no major: the highest valid LSN becomes one and repairs the others", {{1, C, 5}, {3, C, 8}, {0, B, 9}},
         {1, 3}, {M, C, B}, {1, 3, 0}, true},
        // deaths in a row: the major's node died while the other copies waited for repair
        {"nothing valid, every node back: the highest LSN becomes the major and repairs the others",
         {{1, B, 5}, {3, B, 8}}, {1, 3}, {M, C}, {1, 3}, true},
        {"nothing valid, every node back, every copy alike: nothing to copy, the new major is saved",
         {{1, B, 8}, {3, B, 8}}, {1, 3}, {M, C}, {1, 3}, true},
        {"the only copy of a one-copy store, its node back: the major again", {{3, B, 8}}, {1, 3}, {M}, {3}, true},
        {"nothing valid and a copy's node not alive: nothing becomes the major", {{1, B, 5}, {3, B, 8}, {2, B, 9}},
         {1, 3}, {B, B, B}, {1, 3, 2}, false},
        // a node that does not answer its copy's change number may hold the newest changes
        {"no major and a valid copy's node does not answer: nothing is chosen", {{1, C, 5}, {3, C, -1}, {0, B, 9}},
         {1, 3}, {C, C, B}, {1, 3, 0}, false},
        {"nothing valid and a copy's node does not answer: nothing becomes the major", {{1, B, 5}, {3, B, -1}},
         {1, 3}, {B, B}, {1, 3}, false},
        // a start without the node of the newest copy: the stale copies here wait for it
        {"the major's node not here: nothing is copied from it", {{2, M, 9}, {1, B, 5}, {3, B, 5}}, {1, 3}, {M, B, B},
         {2, 1, 3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cl.calls.clear();
        cl.copies.clear();
        cl.alive = c.alive;
        cache_clear_gstore(201);
        record(201, c.copies);
        EXPECT_TRUE(gstore_repair_pass());
        EXPECT_EQ(states(201), c.want);
        std::vector<int> nodes;
        for (int k = 0; k < int(c.copies.size()); k++) nodes.push_back(rec(201).NODE_ID[k]);
        EXPECT_EQ(nodes, c.want_nodes);
        EXPECT_EQ(rec(201).LSN, c.saved ? 21u : 20u);
        EXPECT_EQ(cl.has("alter:201"), c.saved);
        EXPECT_EQ(cl.has("unreg:9"), c.saved);
        for (int k = 0; k < int(c.copies.size()); k++)
            if (c.want[size_t(k)] == C && c.copies[size_t(k)].state == B) {
                EXPECT_GE(rec(201).STORE_NO[k], 500u);
            }
    }
    EXPECT_NE(trace().find("Repaire gstore 201 from(3,"), std::string::npos);
}

// A copy whose change number is not known holds its record back only until it answers:
// while any copy stays silent nothing is chosen, copied or saved, pass after pass, even
// once the others answered; the first pass after every copy answered takes the newest
// copy for the major wherever it is, and the older ones are overwritten from it.
TEST_F(MaintTest, TheNextPassAfterACopyWasNotKnownRepairsTheRecordFromTheNewestCopy) {
    const int B = GSTA_BAD, M = GSTA_MAJOR, C = GSTA_COPY;
    g_safe_copy_num = 2;
    struct Answer {
        int slot;
        uint64_t lsn;
    };
    struct Case {
        const char* what;
        std::vector<Copy> copies;                // -1: does not answer at first
        std::vector<std::vector<Answer>> later;  // the answers that come before each later pass
        std::vector<int> want;
        std::vector<std::string> copied;  // "source node>target node", in order
    } cases[] = {
        {"no major, the silent copy is the newer: it wins and the older is overwritten",
         {{1, C, 5}, {3, C, -1}, {0, B, 9}},
         {{{1, 8}}},
         {M, C, B},
         {"3>1"}},
        {"no major, the silent copy is the older: it is overwritten from the newer",
         {{1, C, 8}, {3, C, -1}, {0, B, 9}},
         {{{1, 5}}},
         {M, C, B},
         {"1>3"}},
        {"nothing valid, the silent copy is the newer", {{1, B, 5}, {3, B, -1}}, {{{1, 8}}}, {M, C}, {"3>1"}},
        {"two silent copies: one answering is not enough",
         {{4, B, -1}, {1, B, 5}, {3, B, -1}},
         {{{2, 7}}, {{0, 9}}},
         {M, C, C},
         {"4>1", "4>3"}},
    };
    auto copies_made = [] {
        std::vector<std::string> out;
        for (const std::string& s : cl.calls) {
            int src = 0, target = 0;
            unsigned src_sto = 0;
            if (sscanf(s.c_str(), "copy:%d:%u>%d:", &src, &src_sto, &target) == 3)
                out.push_back(std::to_string(src) + ">" + std::to_string(target));
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cl.calls.clear();
        cl.copies.clear();
        cl.alive = {1, 3, 4};
        cache_clear_gstore(201);
        record(201, c.copies);
        const std::vector<int> first = states(201);
        for (size_t pass = 0; pass <= c.later.size(); pass++) {
            SCOPED_TRACE("pass " + std::to_string(pass + 1));
            if (pass > 0)
                for (const Answer& a : c.later[pass - 1])
                    cl.copies[{rec(201).NODE_ID[a.slot], rec(201).STORE_NO[a.slot]}] = {GSTA_COPY, a.lsn};
            const bool last = pass == c.later.size();
            if (last) cl.calls.clear();
            EXPECT_TRUE(gstore_repair_pass());
            if (!last) {
                EXPECT_EQ(states(201), first) << "chosen while a copy is not known";
                EXPECT_TRUE(copies_made().empty());
                EXPECT_EQ(rec(201).LSN, 20u);
                EXPECT_FALSE(cl.has("reg:201"));
            }
        }
        EXPECT_EQ(states(201), c.want);
        EXPECT_EQ(copies_made(), c.copied);
        EXPECT_EQ(rec(201).LSN, 21u);
        EXPECT_TRUE(cl.has("alter:201"));
        EXPECT_TRUE(cl.has("unreg:9"));
    }
    EXPECT_NE(trace().find("did not answer the change number"), std::string::npos);
}

TEST_F(MaintTest, AFailedCopyStaysInvalidButTheRecordIsSavedWithItsNewLsn) {
    cl.replicate_fails = true;
    record(201, {{1, GSTA_MAJOR, 5}, {3, GSTA_BAD, 1}});
    EXPECT_TRUE(gstore_repair_pass());
    EXPECT_EQ(states(201), (std::vector<int>{GSTA_MAJOR, GSTA_BAD}));
    EXPECT_EQ(rec(201).LSN, 21u);
    EXPECT_TRUE(cl.has("backup:4:35:201"));
    EXPECT_NE(trace().find(") nocopy"), std::string::npos);
}

TEST_F(MaintTest, AStopOrAWaitingMediaNoticeEndsThePassAtTheNextRecord) {
    record(201, {{1, GSTA_MAJOR, 5}, {3, GSTA_BAD, 1}});
    record(202, {{1, GSTA_MAJOR, 5}, {3, GSTA_BAD, 1}});
    space_error_msg_num = 1;
    EXPECT_FALSE(gstore_repair_pass());
    EXPECT_TRUE(cl.calls.empty());
    space_error_msg_num = 0;
    cl.stop_on_replicate = true;
    EXPECT_FALSE(gstore_repair_pass());
    EXPECT_EQ(states(201), (std::vector<int>{GSTA_MAJOR, GSTA_COPY}));  // the record under way is finished
    EXPECT_EQ(states(202), (std::vector<int>{GSTA_MAJOR, GSTA_BAD}));
}

TEST_F(MaintTest, DuplicateRequestsAreServedInOrderUntilAZero) {
    // a read of another node's major that asks for a duplicate queues it
    record(205, {{3, GSTA_MAJOR, 5}});
    uint16_t node = 0;
    uint32_t sto = 0;
    get_copy_info2(205, node, sto, 1);
    EXPECT_EQ(gstore_dup_req_count(), 0);
    get_copy_info2(205, node, sto, 3);
    EXPECT_EQ(node, 3);
    ASSERT_EQ(gstore_dup_req_count(), 1);
    for (uint32_t g : {0u, 206u}) build_gstore_dup(g);
    process_gstore_dup();
    EXPECT_EQ(cl.dups, (std::vector<uint32_t>{205}));
    EXPECT_EQ(gstore_dup_req_count(), 1);  // 206 waits for the next cycle
    process_gstore_dup();
    EXPECT_EQ(cl.dups, (std::vector<uint32_t>{205, 206}));
    EXPECT_EQ(gstore_dup_req_count(), 0);
}

// Set once the maintainer's body has returned: the test puts back what the thread reads
// (the tick settings) only then.
std::atomic<bool> maint_ended{false};
void maint_then_mark_ended() {
    store_maint_daem();
    maint_ended = true;
}

// The thread serves a request, then a stop returns once it sleeps or has ended, and the
// thread ends rather than serve again.
TEST_F(MaintTest, TheMaintainerThreadServesRequestsAndStops) {
    auto poll = [](auto cond) {
        for (int i = 0; i < 1000 && !cond(); i++) usleep(5000);
        return cond();
    };
    int saved_ticks = store_maint_idle_ticks, saved_ms = store_maint_tick_ms;
    store_maint_idle_ticks = 2;
    store_maint_tick_ms = 5;
    dups_built = 0;
    maint_ended = false;
    ThdBody body = thd_register_body(THD_STORE_MAINT, maint_then_mark_ended);
    build_gstore_dup(301);
    make_store_maint_thd();
    ASSERT_TRUE(poll([] { return dups_built.load() > 0; }));
    EXPECT_EQ(cl.dups, (std::vector<uint32_t>{301}));
    stop_store_maint();
    EXPECT_EQ(store_maint_state.load(), 2);
    ASSERT_TRUE(poll([] { return maint_ended.load(); }));
    build_gstore_dup(302);  // no thread: the request stays queued
    EXPECT_EQ(gstore_dup_req_count(), 1);
    thd_register_body(THD_STORE_MAINT, body);
    store_maint_ctl = 0;
    process_gstore_dup();
    store_maint_idle_ticks = saved_ticks;
    store_maint_tick_ms = saved_ms;
}

// A notice marks the sender's copy invalid and tells the backup and the listeners; a
// kind-6 notice counted on arrival is uncounted when done, never below 0.
TEST_F(MaintTest, NoticesMarkTellAndUncountTheirKind6) {
    record(201, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    record(202, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    std::vector<uint8_t> four(GSTO_NOTICE_COPY_LEN, 0);
    four[2] = GSTO_NOTICE_MSG_TYPE;
    put_u32le(&four[16], GSTO_NOTICE_COPY_LEN);
    put_u32le(&four[24], GSTO_NOTICE_COPY_BAD);
    put_u32le(&four[32], 201);
    put_u16le(&four[36], 3);
    EXPECT_EQ(on_msg_gsto_not(3, four.data(), int(four.size())), 1);
    EXPECT_EQ(states(201), (std::vector<int>{GSTA_MAJOR, GSTA_BAD}));
    EXPECT_TRUE(cl.has("backup:4:35:201"));
    EXPECT_TRUE(cl.has("alter:201"));

    std::vector<uint8_t> six(GSTO_NOTICE_HEAD + 8, 0);
    six[2] = GSTO_NOTICE_MSG_TYPE;
    put_u32le(&six[16], uint32_t(six.size()));
    put_u32le(&six[24], GSTO_NOTICE_SPACE_FAILED);
    uint32_t pair[2] = {202, 2021};
    memcpy(&six[GSTO_NOTICE_HEAD], pair, 8);
    count_gsto_notice(six.data(), int(six.size()));
    count_gsto_notice(four.data(), int(four.size()));  // only kind 6 is counted
    EXPECT_EQ(space_error_msg_num.load(), 1);
    EXPECT_FALSE(gstore_repair_pass());  // repair waits for the notice
    EXPECT_EQ(on_msg_gsto_not(3, six.data(), int(six.size())), 1);
    EXPECT_EQ(space_error_msg_num.load(), 0);
    EXPECT_EQ(on_msg_gsto_not(3, six.data(), int(six.size())), 0);  // handled again uncounted
    EXPECT_EQ(space_error_msg_num.load(), 0);
    EXPECT_NE(trace().find("notify end(nid:3,batch:1,notify:1),0"), std::string::npos);
}

// Another transaction holds the group: the record waits for the next pass (after the
// group lock's 200 ms), and the next pass repairs it.
TEST_F(MaintTest, ARecordWhoseGroupIsHeldWaitsForTheNextPass) {
    record(201, {{1, GSTA_MAJOR, 5}, {3, GSTA_BAD, 1}});
    std::atomic<int> phase{0};
    std::thread holder([&] {
        Thd* t = thd_create(20, 64 * 1024, true);
        TransCtl* tr = alloc_trans_ctl();
        tr->iso_level = 1;
        t->own_trans = tr;
        bind_trans(tr);
        lock(0xB000000000000001ull, LOCK_X, -1);
        phase = 1;
        while (phase.load() != 2) usleep(1000);
        unlock(0xB000000000000001ull, LOCK_X);
        clean_trans(tr);
        bind_trans(nullptr);
        release_trans_ctl(tr);
        t->own_trans = nullptr;
        thd_destroy(t);
    });
    while (phase.load() != 1) usleep(1000);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(gstore_repair_pass());
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(190));
    EXPECT_EQ(states(201), (std::vector<int>{GSTA_MAJOR, GSTA_BAD}));
    EXPECT_TRUE(cl.calls.empty());
    phase = 2;
    holder.join();
    EXPECT_TRUE(gstore_repair_pass());
    EXPECT_EQ(states(201), (std::vector<int>{GSTA_MAJOR, GSTA_COPY}));
}

namespace {

// Storage nodes 1 (this one), 3 and 4 alive with weight 1, node 2 dead; one master group.
struct MigrateTest : MaintTest {
    CluNode saved[5] = {};
    int saved_groups = 0;
    bool saved_on = false;

    void SetUp() override {
        MaintTest::SetUp();
        for (int n = 1; n <= 4; n++) saved[n] = clu_nodes[n];
        saved_groups = master_grp_num;
        saved_on = g_ena_store_migrate;
        master_grp_num = 1;
        g_ena_store_migrate = true;
        for (int n = 1; n <= 4; n++) {
            clu_nodes[n].node_id = n;
            clu_nodes[n].bits |= NODE_STORAGE;
            clu_nodes[n].store_weight = 1;
            clu_nodes[n].state = n == 2 ? NODE_STATE_DEAD : NODE_STATE_ALIVE;
        }
    }
    void TearDown() override {
        for (int n = 1; n <= 4; n++) clu_nodes[n] = saved[n];
        master_grp_num = saved_groups;
        g_ena_store_migrate = saved_on;
        MaintTest::TearDown();
    }
    // Stores and major copies of nodes 1, 3 and 4.
    static void loads(std::vector<int> stores, std::vector<int> majors) {
        int nodes[3] = {1, 3, 4};
        for (int i = 0; i < 3; i++) {
            clu_nodes[nodes[i]].store_num = stores[size_t(i)];
            clu_nodes[nodes[i]].major_num = majors[size_t(i)];
        }
    }
    std::string events() {
        std::ifstream f(root + "/OMLOG/EVENT.LOG");
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    int copies_made() const {
        return int(std::count_if(cl.calls.begin(), cl.calls.end(), [](const std::string& c) { return c.rfind("copy:", 0) == 0; }));
    }
};

}  // namespace

// Within 5 % of every share nothing moves and no event is written.
TEST_F(MigrateTest, ABalancedClusterMovesNothing) {
    record(201, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    loads({20, 20, 21}, {10, 10, 10});
    migrate_gstores();
    EXPECT_EQ(cl.calls, (std::vector<std::string>{"load"}));
    EXPECT_EQ(events().find("Migrate store"), std::string::npos);
}

// Node 3 holds twice its share of stores (500 per mille): every second of its copies goes
// to node 4, the one target below its share that holds no copy of the record yet; the
// server's own records (index below 200) stay.
TEST_F(MigrateTest, AnOverloadedNodeGivesEverySecondCopyToANodeBelowItsShare) {
    record(200, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    for (uint32_t n = 201; n <= 206; n++) record(n, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    loads({5, 20, 5}, {5, 5, 5});
    migrate_gstores();
    EXPECT_EQ(rec(200).NODE_ID[1], 3);
    std::vector<int> moved;
    for (uint32_t n = 201; n <= 206; n++) {
        GStore r = rec(n);
        EXPECT_EQ(states(n), (std::vector<int>{GSTA_MAJOR, GSTA_COPY})) << n;
        if (r.NODE_ID[1] == 3) continue;
        moved.push_back(int(n));
        EXPECT_EQ(r.NODE_ID[1], 4) << n;
        EXPECT_GE(r.STORE_NO[1], 500u) << n;
        EXPECT_EQ(r.LSN, 21u) << n;
        EXPECT_TRUE(cl.has("delay:3:" + std::to_string(n * 10 + 1))) << n;
        EXPECT_TRUE(cl.has("backup:4:35:" + std::to_string(n))) << n;
        EXPECT_TRUE(cl.has("alter:" + std::to_string(n))) << n;
    }
    ASSERT_EQ(moved.size(), 3u);
    EXPECT_EQ(moved[1] - moved[0], 2);
    EXPECT_EQ(moved[2] - moved[1], 2);
    EXPECT_EQ(copies_made(), 3);
    EXPECT_NE(trace().find("Migrate store gsto=" + std::to_string(moved[0]) + " src_nid=3"), std::string::npos);
    std::string ev = events();
    EXPECT_NE(ev.find("Migrate store begin,detail infomation see TRACE.LOG."), std::string::npos);
    EXPECT_NE(ev.find("Migrate store end"), std::string::npos);
}

// Every node below its share already holds a copy of the record: nothing is copied.
TEST_F(MigrateTest, ACopyWhoseOnlyTargetsHoldTheRecordStays) {
    for (uint32_t n = 201; n <= 204; n++) record(n, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}, {4, GSTA_COPY, 5}});
    loads({5, 20, 5}, {5, 5, 5});
    migrate_gstores();
    EXPECT_EQ(copies_made(), 0);
    for (uint32_t n = 201; n <= 204; n++) EXPECT_EQ(rec(n).NODE_ID[1], 3);
    EXPECT_NE(events().find("Migrate store end"), std::string::npos);
}

// Switching the setting off ends the task at the next record, without the closing event.
TEST_F(MigrateTest, SwitchingMigrationOffStopsAtTheNextRecord) {
    for (uint32_t n = 201; n <= 210; n++) record(n, {{1, GSTA_MAJOR, 5}, {3, GSTA_COPY, 5}});
    loads({5, 20, 5}, {5, 5, 5});
    cl.migrate_off_on_replicate = true;
    migrate_gstores();
    EXPECT_EQ(copies_made(), 1);
    std::string ev = events();
    EXPECT_NE(ev.find("Migrate store begin"), std::string::npos);
    EXPECT_EQ(ev.find("Migrate store end"), std::string::npos);
}

// One copy moved by hand: refusals change nothing; a copy that could not be made leaves the
// old one in force; a move rewrites the slot, publishes the record and drops the old copy
// later, and a reading duplicate on the source goes.
TEST_F(MigrateTest, MovingOneCopy) {
    const int M = GSTA_MAJOR, C = GSTA_COPY;
    struct Case {
        const char* what;
        std::vector<Copy> copies;
        int slot, target;
        bool fails;
        int want;
        bool moved;
    };
    const Case cases[] = {
        {"slot beyond the copies", {{1, M, 5}, {3, C, 5}}, 2, 4, false, 1125, false},
        {"slot below 0", {{1, M, 5}, {3, C, 5}}, -1, 4, false, 1125, false},
        {"no target", {{1, M, 5}, {3, C, 5}}, 1, 0, false, 1125, false},
        {"dead target", {{1, M, 5}, {3, C, 5}}, 1, 2, false, 1125, false},
        {"dead major", {{2, M, 5}, {3, C, 5}}, 1, 4, false, 1125, false},
        {"no copy made", {{1, M, 5}, {3, C, 5}}, 1, 4, true, 0, false},
        {"copy moved", {{1, M, 5}, {3, C, 5}}, 1, 4, false, 0, true},
        {"major moved", {{1, M, 5}, {3, C, 5}}, 0, 4, false, 0, true},
    };
    uint32_t n = 201;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cl.calls.clear();
        cl.replicate_fails = c.fails;
        record(n, c.copies, 20, uint64_t(1) << 2);  // node 3 reads through a duplicate
        GStore before = rec(n), r = before;
        EXPECT_EQ(migrate_gstore(r, c.slot, uint16_t(c.target)), c.want);
        GStore after = rec(n);
        std::string g = std::to_string(n);
        if (!c.moved) {
            EXPECT_EQ(memcmp(&after, &before, sizeof before), 0);
            EXPECT_FALSE(cl.has("alter:" + g));
            EXPECT_EQ(cl.has("unreg:9"), c.want == 0);  // a registered change is always ended
            EXPECT_EQ(copies_made(), c.want == 0 ? 1 : 0);
        } else {
            uint32_t major_sto = before.STORE_NO[0];
            EXPECT_TRUE(cl.has("copy:1:" + std::to_string(major_sto) + ">4:0"));
            EXPECT_EQ(after.NODE_ID[c.slot], 4);
            EXPECT_GE(after.STORE_NO[c.slot], 500u);
            EXPECT_EQ(gsto_state(after, c.slot), gsto_state(before, c.slot));
            EXPECT_EQ(after.NODE_ID[1 - c.slot], before.NODE_ID[1 - c.slot]);
            EXPECT_EQ(after.LSN, 21u);
            // the caller's copy is the one saved
            EXPECT_EQ(r.NODE_ID[c.slot], after.NODE_ID[c.slot]);
            EXPECT_EQ(r.STORE_NO[c.slot], after.STORE_NO[c.slot]);
            EXPECT_EQ(r.LSN, after.LSN);
            for (const char* call : {"reg:", "rereg:9", "backup:4:35:", "alter:", "unreg:9"})
                EXPECT_TRUE(cl.has(call + (call[strlen(call) - 1] == ':' ? g : ""))) << call;
            EXPECT_TRUE(cl.has("delay:" + std::to_string(before.NODE_ID[c.slot]) + ":" +
                               std::to_string(before.STORE_NO[c.slot])));
            EXPECT_EQ(cl.has("dropdup:3:" + g), before.NODE_ID[c.slot] == 3);
        }
        n++;
    }
}
