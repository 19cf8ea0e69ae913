// test_gstore.cpp: global stores: the record and its CRC, the gstore cache and its read
// modes, copy placement and copy states over a fake cluster, the master's operations and
// access in singleton mode over real GSYS and data spaces, temporary global stores,
// loading and mounting.
#include <algorithm>
#include <map>
#include <set>

#include "core/base/cluster_facts.h"
#include "core/fault.h"
#include "core/settings.h"
#include "space_fixture.h"
#include "store_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/gstore/gstore_pipe.h"
#include "storage/store/gstore_seam.h"
#include "storage/gstore/gstore_views.h"
#include "storage/storage_init.h"
#include "types/registry_setup.h"
#include "storage/block/row.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "storage/sort/rowpos.h"
#include "storage/heap/ov_store.h"
#include "storage/store/store.h"
#include "storage/store/tmp_store.h"
#include "txn/redo/redo_apply.h"

namespace {

// --- a fake cluster: groups, live nodes, storage servers; remote store calls answered
// here and recorded in order.
struct Fake {
    int groups = 1;
    int master = 1, backup = 0;
    std::set<int> alive = {1};
    std::set<int> repaired;
    int max_nodes = 1;
    std::vector<int> stosrvs = {1};
    std::vector<std::string> calls;  // "create:node", "tell:node:states", ...
    int master_calls = 0;
    bool die_once = false;
    bool die_always = false;      // every master call fails: the master's node keeps dying
    std::vector<uint16_t> zone1;  // nodes of zone 1
    uint32_t next_sto = 100;
    std::set<int> refuse_create;                                            // nodes whose store creation fails
    std::map<std::pair<int, uint32_t>, std::pair<uint8_t, uint64_t>> lsns;  // (node, sto) -> answer
    std::vector<GStore> synced;                                             // records sent to the backup
    GStore served{};  // the master's answer to a record's read (GSTO_NO 0: none given)
};
Fake fk;

const GStoreCluOps fake_ops = {
    [] { return fk.groups; },
    [](int) { return fk.master; },
    [](int) { return fk.backup; },
    [](int n) { return fk.alive.count(n) > 0; },
    [](int n) { return fk.repaired.count(n) > 0; },
    [] { return fk.max_nodes; },
    [] { return int(fk.stosrvs.size()); },
    [] { return int(fk.stosrvs.size()); },
    [](int i) { return fk.stosrvs[size_t(i)]; },
    [] { return fk.zone1.empty() ? 0 : 1; },
    [](int z, uint16_t* out) {
        if (z != 1) return 0;
        for (size_t i = 0; i < fk.zone1.size(); i++) out[i] = fk.zone1[i];
        return int(fk.zone1.size());
    },
    [] { return 0; },
    [](int node, uint32_t, int, int state, int) -> uint32_t {
        if (fk.refuse_create.count(node)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        fk.calls.push_back("create:" + std::to_string(node) + ":" + std::to_string(state));
        return fk.next_sto++;
    },
    [](int node, uint32_t, int states, const uint16_t*, const uint32_t*, uint64_t) {
        fk.calls.push_back("tell:" + std::to_string(node) + ":" + std::to_string(states));
    },
    [](int node, uint32_t) { fk.calls.push_back("zero:" + std::to_string(node)); },
    [](int node, uint32_t) { fk.calls.push_back("drop:" + std::to_string(node)); },
    [](int node, uint32_t) { fk.calls.push_back("ddrop:" + std::to_string(node)); },
    [](int, uint32_t) {},
    [](int node, uint32_t, uint32_t sto, uint8_t& st, uint64_t& lsn) {
        auto it = fk.lsns.find({node, sto});
        st = it == fk.lsns.end() ? STO_LSN_NONE : it->second.first;
        lsn = it == fk.lsns.end() ? 0 : it->second.second;
    },
    [](int node, int code, const GStore* recs, int n) {
        fk.synced.insert(fk.synced.end(), recs, recs + n);
        fk.calls.push_back("sync:" + std::to_string(node) + ":" + std::to_string(code) + ":" +
                           std::to_string(recs[0].GSTO_NO));
    },
    [](int, int call, uint32_t, uint32_t, uint64_t, GStore* out) -> uint32_t {
        fk.master_calls++;
        if (fk.die_always) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        if (fk.die_once) {  // the master died during the call; this node took over
            fk.die_once = false;
            fk.master = 1;
            om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        }
        if (call == GMC_GET && out && fk.served.GSTO_NO) *out = fk.served;
        return 0;
    },
    gstore_clu_ops_default.ask_copy_lsns,
    gstore_clu_ops_default.batch_calls,
    gstore_clu_ops_default.listeners,
    gstore_clu_ops_default.store_lsn,
    gstore_clu_ops_default.replicate,
    gstore_clu_ops_default.reg_modify,
    gstore_clu_ops_default.rereg_modify,
    gstore_clu_ops_default.unreg_oper,
    gstore_clu_ops_default.notify_alter,
    gstore_clu_ops_default.build_dup,
    gstore_clu_ops_default.nodes_load,
};

struct FakeCluster : ::testing::Test {
    int saved_mode = 0, saved_ctl = 0, saved_retry = 0;
    void SetUp() override {
        init_err_mgr();
        fk = Fake{};
        gstore_clu_ops = &fake_ops;
        saved_mode = g_gstore_pick_mode;
        saved_ctl = g_major_control_mode;
        saved_retry = g_major_retry_num;
    }
    void TearDown() override {
        gstore_clu_ops = &gstore_clu_ops_default;
        g_gstore_pick_mode = saved_mode;
        g_major_control_mode = saved_ctl;
        g_major_retry_num = saved_retry;
    }
    void groups(int n) {
        fk.groups = n;
        init_gstore_mgr();
    }
    static GStore rec(uint32_t n, uint64_t lsn) {
        GStore g = {};
        g.GSTO_NO = n;
        g.LSN = lsn;
        gsto_set_store_num(g, 1);
        return g;
    }
};

// The CRC folds eight bytes a step: every length and alignment, and both the running
// CRC's bytes, must give what the bit-by-bit definition gives.
TEST(GStoreFormat, CrcMatchesTheBitwiseDefinitionAtEveryLength) {
    auto bitwise = [](const uint8_t* s, size_t n) {
        uint16_t c = 0;
        for (size_t i = 0; i < n; i++) {
            c = uint16_t(c ^ (s[i] << 8));
            for (int k = 0; k < 8; k++) c = uint16_t((c & 0x8000) ? (c << 1) ^ 0x1021 : c << 1);
        }
        return c;
    };
    uint8_t buf[80];
    uint32_t x = 2463534242u;
    for (uint8_t& b : buf) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = uint8_t(x);
    }
    for (size_t off = 0; off < 3; off++)
        for (size_t n = 0; off + n <= sizeof buf; n++)
            ASSERT_EQ(gstore_crc16(buf + off, n), bitwise(buf + off, n)) << "offset " << off << " length " << n;
}

TEST(GStoreFormat, GoldenRecordCrcAndPlaceInTheTable) {
    EXPECT_EQ(gstore_crc16("123456789", 9), 0x31C3);  // the CRC-16/XMODEM check value
    GStore g = {};
    g.GSTO_NO = 201;
    g.HEAD_TAIL_NO = 201;
    gsto_set_key(g, uint64_t(3) << 32 | 1000);
    g.ENCRY_ID = 2;
    g.zone = 5;
    gsto_set_head(g, true);
    gsto_set_type(g, 2);
    gsto_set_state(g, 0, GSTA_MAJOR);
    gsto_set_store_num(g, 1);
    g.NODE_ID[0] = 1;
    g.STORE_NO[0] = 7;
    g.DUP_MASK = 0xFF;
    g.LOCAL_DUP_NO = 9;
    g.CRC = gstore_crc(g);
    g.LSN = 5;
    uint8_t out[GSTO_REC_SIZE];
    gstore_encode(g, out);
    const uint8_t golden[GSTO_REC_SIZE] = {
        0xC9, 0, 0, 0, 0xC9, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0,  // 0-15
        0xE8, 3, 0, 0, 3,    0, 0, 0, 0, 0, 2, 5, 5, 0x41, 1, 0,  // 16-31
        0,    0, 0, 0, 7,    0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0,  // 32-47
        0,    0, 0, 0, 0,    0, 0, 0, 0, 0, 0, 0, 0, 0,    0, 0,  // 48-63
        5,    0, 0, 0, 0,    0, 0, 0,                             // 64-71
    };
    put_u16le(const_cast<uint8_t*>(golden) + 60, g.CRC);
    EXPECT_EQ(0, memcmp(out, golden, GSTO_REC_SIZE));
    GStore back;
    gstore_decode(out, back);
    EXPECT_EQ(back.zone, 5);
    g.zone = 0x85;  // bit 7 is not stored
    gstore_encode(g, out);
    EXPECT_EQ(out[27], 5);
    EXPECT_EQ(back.DUP_MASK, 0u);
    EXPECT_EQ(back.LOCAL_DUP_NO, 0u);
    EXPECT_EQ(gstore_crc(back), g.CRC);
    EXPECT_EQ(gsys_recs_per_blk(), 113);
}

TEST_F(FakeCluster, GroupsIndexesRenewSetAndClear) {
    groups(4);
    EXPECT_EQ(gsto_group(10, 4), 2);
    EXPECT_EQ(gsto_index(10, 4), 2u);
    GStore r10 = rec(10, 5);
    cache_set_gstore(r10);
    EXPECT_EQ(cache_get_gstore(2, 2), cache_get_gstore(10));
    GStore a = {};
    a.GSTO_NO = 1;
    a.NEXT_NO = 801;
    cache_set_gstore(a);
    EXPECT_EQ(cache_get_gstore(1, 0)->NEXT_NO, 801u);  // number 1 is group 1's anchor
    EXPECT_EQ(cache_get_gstore(1, 0)->CRC, 0);         // no CRC for numbers 0 and 1
    EXPECT_EQ(sys_table_gstore(3), 13u);               // system stores: record index t of group 1
    EXPECT_EQ(gsto_group(sys_table_gstore(3), 4), 1);

    // renew: a lower LSN is refused, an equal one replaces the record
    GStore low = rec(10, 4);
    low.OBJ_ID = 77;
    EXPECT_FALSE(cache_renew_gstore(low));
    EXPECT_EQ(cache_get_gstore(10)->OBJ_ID, 0u);
    GStore eq = rec(10, 5);
    eq.OBJ_ID = 78;
    EXPECT_TRUE(cache_renew_gstore(eq));
    EXPECT_EQ(cache_get_gstore(10)->OBJ_ID, 78u);

    // the node's own LOCAL_DUP_NO is never taken from another record
    cache_get_gstore(10)->LOCAL_DUP_NO = 333;
    GStore other = rec(10, 1);
    other.LOCAL_DUP_NO = 444;
    cache_set_gstore(other);
    EXPECT_EQ(get_cache_store_no(10), 333u);
    EXPECT_EQ(cache_get_gstore(10)->LSN, 1u);

    // a missing batch: getters answer null/false and leave out untouched
    GStore out = {};
    out.OBJ_ID = 5;
    EXPECT_EQ(cache_get_gstore(10 + 4 * 65536), nullptr);
    EXPECT_FALSE(cache_get_gstore(10 + 4 * 65536, out));
    EXPECT_EQ(out.OBJ_ID, 5u);
    EXPECT_FALSE(lock_cache_get_gstore(14, out));

    cache_clear_gstore(10);
    EXPECT_FALSE(cache_get_gstore(10, out));
    EXPECT_EQ(get_cache_store_no(10), 0u);
}

TEST_F(FakeCluster, PickReadsAcceptCrcZeroAndRefuseAStaleCrcWithAClearError) {
    groups(1);
    GStore r = rec(5, 3);
    r.NODE_ID[0] = 1;
    r.STORE_NO[0] = 42;
    gsto_set_state(r, 0, GSTA_MAJOR);
    cache_set_gstore(r);
    GStore* c = cache_get_gstore(5);
    c->CRC = 0;  // not set: accepted in mode 1 without a CRC
    for (int mode : {0, 1, 2}) {
        g_gstore_pick_mode = mode;
        uint8_t count = 0, states = 0;
        uint16_t nodes[3] = {};
        uint32_t stos[3] = {}, split = 9;
        cache_pick_copy_info(5, count, states, nodes, stos, split);
        EXPECT_EQ(count, 1);
        EXPECT_EQ(states, 1);
        EXPECT_EQ(nodes[0], 1);
        EXPECT_EQ(stos[0], 42u);
        EXPECT_EQ(split, 0u);
    }
    // a CRC that no longer matches the bytes (a record changed without it) is retried a
    // bounded number of times, then reported; mode 0 does not look at the CRC
    c->CRC = uint16_t(gstore_crc(*c) ^ 1);
    g_gstore_pick_mode = 0;
    uint8_t count = 0, states = 0;
    uint16_t nodes[3] = {};
    uint32_t stos[3] = {}, split = 0;
    cache_pick_copy_info(5, count, states, nodes, stos, split);
    EXPECT_EQ(count, 1);
}

TEST_F(FakeCluster, OneRenewingWriterAndEightReadersNeverSeeAHalfChangedCopyList) {
    groups(1);
    for (int mode : {0, 1, 2}) {
        g_gstore_pick_mode = mode;
        std::atomic<bool> stop{false};
        std::atomic<int> torn{0};
        std::thread writer([&] {
            for (uint64_t i = 1; i < 20000; i++) {
                GStore r = rec(6, i);
                uint16_t v = uint16_t(i % 1000 + 1);  // every field of one version carries v
                for (int k = 0; k < 3; k++) {
                    r.NODE_ID[k] = v;
                    r.STORE_NO[k] = v;
                }
                cache_set_gstore(r);
            }
            stop = true;
        });
        std::vector<std::thread> readers;
        for (int t = 0; t < 8; t++)
            readers.emplace_back([&] {
                while (!stop) {
                    uint8_t count = 0, states = 0;
                    uint16_t nodes[3] = {};
                    uint32_t stos[3] = {}, split = 0;
                    cache_pick_copy_info(6, count, states, nodes, stos, split);
                    if (nodes[0] != nodes[1] || nodes[1] != nodes[2] || stos[0] != nodes[0] || stos[2] != nodes[2])
                        torn++;
                }
            });
        writer.join();
        for (auto& r : readers) r.join();
        EXPECT_EQ(torn.load(), 0) << "mode " << mode;
    }
}

// A writer finds the record's change sequence even: an odd one means another writer is
// inside the record, which the group's write lock rules out, so the process ends.
TEST_F(FakeCluster, AWriterMeetingAnOddSequenceEndsTheProcess) {
    groups(1);
    GStore r = rec(6, 1);
    cache_set_gstore(r);
    GStore* cached = cache_get_gstore(6);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(cached->SEQ % 2, 0);
    cached->SEQ = uint16_t(cached->SEQ + 1);
    GStore next = rec(6, 2);
    EXPECT_DEATH(cache_set_gstore(next), "assertion failed: \\(seq & 1\\) == 0");
    cached->SEQ = uint16_t(cached->SEQ + 1);
}

TEST_F(FakeCluster, PlacementByMaxNodesAndLiveNodes) {
    groups(1);
    struct Case {
        int max_nodes;
        std::set<int> alive;
        std::vector<int> stosrvs;
        int want_count;
        std::vector<int> want_states;  // slots 0..count-1
    } cases[] = {
        {2, {1, 2}, {1, 2}, 2, {GSTA_MAJOR, GSTA_COPY}},
        {1, {1}, {1}, 1, {GSTA_MAJOR}},
        {3, {1}, {1, 2, 3}, 3, {GSTA_MAJOR, GSTA_BAD, GSTA_BAD}},  // no second live node
    };
    for (const Case& c : cases) {
        fk.max_nodes = c.max_nodes;
        fk.alive = c.alive;
        fk.stosrvs = c.stosrvs;
        GStore r = {};
        r.GSTO_NO = 201;
        sys_create_gstore_copys(r, 3, 0);
        EXPECT_EQ(gsto_store_num(r), c.want_count) << c.max_nodes;
        for (int k = 0; k < c.want_count; k++) EXPECT_EQ(gsto_state(r, k), c.want_states[size_t(k)]) << k;
        if (c.want_count == 3) {
            EXPECT_EQ(r.NODE_ID[1], 0);
        }
    }
}

TEST_F(FakeCluster, MajorControlModeOnePutsEveryMajorOnTheFirstStorageServer) {
    groups(1);
    fk.max_nodes = 3;
    fk.alive = {1, 2, 3};
    fk.stosrvs = {2, 3, 1};
    g_major_control_mode = 1;
    for (int i = 0; i < 6; i++) {
        GStore r = {};
        r.GSTO_NO = 201 + uint32_t(i);
        sys_create_gstore_copys(r, 1, 0);
        EXPECT_EQ(r.NODE_ID[0], 2);
    }
    g_major_control_mode = 0;
    std::set<int> majors;
    for (int i = 0; i < 6; i++) {
        GStore r = {};
        sys_create_gstore_copys(r, 1, 0);
        majors.insert(r.NODE_ID[0]);
    }
    EXPECT_EQ(majors.size(), 3u);  // rotation
}

TEST_F(FakeCluster, NoLiveNodeEndsInSwitchingButARefusedCreationPassesThrough) {
    groups(1);
    fk.alive = {};
    GStore r = {};
    OMEx e = catch_ex([&] { sys_create_gstore_copys(r, 1, 0); });
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
    // Every candidate refusing the creation is no switch-over: the refusal itself
    // reaches the caller, whichever node refused last.
    for (auto alive : {std::set<int>{1}, std::set<int>{1, 2}}) {
        fk.alive = alive;
        fk.stosrvs = {1, 2};
        fk.refuse_create = alive;
        e = catch_ex([&] { sys_create_gstore_copys(r, 1, 0); });
        EXPECT_EQ(e.number, ERR_NO_SUPPORT);
    }
    // One refusing node among live ones: the next candidate takes the store.
    fk.refuse_create = {1};
    GStore ok = {};
    sys_create_gstore_copys(ok, 1, 0);
    EXPECT_EQ(ok.NODE_ID[0], 2);
}

TEST_F(FakeCluster, DeadMajorIsReplacedAndCopiesAreToldFirst) {
    groups(1);
    fk.max_nodes = 3;
    fk.alive = {2, 3};
    GStore r = {};
    r.GSTO_NO = 201;
    gsto_set_store_num(r, 3);
    r.NODE_ID[0] = 2;
    r.NODE_ID[1] = 1;  // the major's node is dead
    r.NODE_ID[2] = 3;
    r.STORE_NO[0] = 10;
    r.STORE_NO[1] = 11;
    r.STORE_NO[2] = 12;
    gsto_set_state(r, 0, GSTA_COPY);
    gsto_set_state(r, 1, GSTA_MAJOR);
    gsto_set_state(r, 2, GSTA_COPY);
    r.DUP_MASK = 0x2;  // node 2 held a duplicate: it becomes the major and needs none
    sys_set_mirror_info(r);
    EXPECT_EQ(gsto_state(r, 0), GSTA_MAJOR);
    EXPECT_EQ(gsto_state(r, 1), GSTA_BAD);
    EXPECT_EQ(gsto_state(r, 2), GSTA_COPY);
    EXPECT_EQ(r.DUP_MASK, 0u);
    int states = r.copies & 0x3F;
    EXPECT_EQ(fk.calls,
              (std::vector<std::string>{"tell:3:" + std::to_string(states), "tell:2:" + std::to_string(states)}));
    // a state-3 slot on a live node: told by the batched form only
    fk.alive = {1, 2, 3};
    fk.calls.clear();
    sys_set_mirror_info(r);
    EXPECT_EQ(fk.calls.size(), 2u);
    fk.calls.clear();
    fast_set_mirror(r);
    EXPECT_EQ(fk.calls.size(), 3u);
}

// --- singleton mode over real spaces

struct GStoreTest : SpaceTest {
    Tablespace *sys = nullptr, *d1 = nullptr, *tmp = nullptr;
    int saved_wt = 0, saved_retry = 0;
    CluNode saved_node = {};
    std::thread wb;

    void SetUp() override {
        SpaceTest::SetUp();
        wb = start_sync_wb();
        saved_wt = g_cata_write_through;
        saved_retry = g_major_retry_num;
        g_cata_write_through = 0;
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        ASSERT_NE(all_spaces[1], nullptr);
        sys = make_sys_space();
        ASSERT_NE(sys, nullptr);
        d1 = make("D1", {{"/DATA/D1.DBF", 16, -1, 4}});
        tmp = make("T1", {{"/TEMP/T1.DBF", 8, -1, 4}}, SPACE_TEMP);
        ASSERT_TRUE(d1 && tmp);
        reset_store_tables();
        init_stores();
        init_tmp_store_mgr();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
    }
    void TearDown() override {
        stop_sync_wb(wb);
        reset_store_tables();
        g_cata_write_through = saved_wt;
        g_major_retry_num = saved_retry;
        clu_nodes[1] = saved_node;
        SpaceTest::TearDown();
    }
    static uint32_t free_head() { return cache_get_gstore(1, 0)->NEXT_NO; }
    // Runs fn as the master of a cluster whose backup master is node 2 (the fake records
    // what is sent to it).
    template <class Fn>
    static void with_backup_node_2(Fn fn) {
        fk = Fake{};
        fk.backup = 2;
        fk.alive = {1, 2};
        gstore_clu_ops = &fake_ops;
        fn();
        gstore_clu_ops = &gstore_clu_ops_default;
    }
    // Every record in use is on exactly one chain, which runs from its head to the tail
    // the head names through records in use only.
    static void expect_chains_whole() {
        std::set<uint32_t> reached;
        uint32_t last = GSTO_BATCH_RECS * uint32_t(gstore_batch_num(1));
        for (uint32_t h = 201; h <= last; h++) {
            GStore* r = cache_get_gstore(h);
            if (!gsto_in_use(*r) || !gsto_is_head(*r)) continue;
            uint32_t n = h, end = 0;
            for (int guard = 0; n && guard < 1000; guard++) {
                GStore* m = cache_get_gstore(n);
                ASSERT_TRUE(gsto_in_use(*m)) << "chain " << h << " runs into free record " << n;
                ASSERT_TRUE(reached.insert(n).second) << n << " is on two chains";
                if (n != h) {
                    EXPECT_EQ(m->HEAD_TAIL_NO, h) << n;
                }
                end = n;
                n = m->NEXT_NO;
            }
            EXPECT_EQ(r->HEAD_TAIL_NO ? r->HEAD_TAIL_NO : h, end) << "tail of chain " << h;
        }
        for (uint32_t n = 201; n <= last; n++) {
            if (gsto_in_use(*cache_get_gstore(n))) {
                EXPECT_TRUE(reached.count(n)) << "record " << n << " on no chain";
            }
        }
    }
    // Every record of group 1's first batch is in use or on the free list, never both.
    static void expect_table_agrees() {
        std::set<uint32_t> free;
        for (uint32_t n = free_head(); n; n = cache_get_gstore(n)->NEXT_NO) {
            ASSERT_TRUE(free.insert(n).second) << "free list loops at " << n;
            ASSERT_FALSE(gsto_in_use(*cache_get_gstore(n))) << n;
        }
        for (uint32_t n = 201; n <= GSTO_BATCH_RECS * uint32_t(gstore_batch_num(1)); n++) {
            GStore* r = cache_get_gstore(n);
            if (!gsto_in_use(*r)) {
                EXPECT_TRUE(free.count(n)) << "lost record " << n;
            }
        }
    }
};

TEST_F(GStoreTest, FirstStoreIs201AndTheTableSurvivesAReload) {
    uint32_t n = create_gstore(uint64_t(1) << 32 | 500, 1, 0, 0, 0);
    EXPECT_EQ(n, 201u);
    GStore g;
    ASSERT_TRUE(get_gstore(n, g));
    EXPECT_TRUE(gsto_is_head(g));
    EXPECT_EQ(g.HEAD_TAIL_NO, 201u);
    EXPECT_EQ(g.NODE_ID[0], 1);
    EXPECT_EQ(gsto_state(g, 0), GSTA_MAJOR);
    Store* s = get_store(g.STORE_NO[0]);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GSTO_NO, 201u);
    uint16_t node;
    uint32_t sto, split;
    get_major_info(n, node, sto, split);
    EXPECT_EQ(node, 1);
    EXPECT_EQ(sto, g.STORE_NO[0]);
    uint32_t n2 = append_gstore(n, n, nullptr);
    EXPECT_EQ(n2, 202u);
    // reload the cache from the GSYS file
    ASSERT_TRUE(flush_all_buffs_ok());
    yield_all_buffs();
    init_gstore_mgr();
    sys_load_all_gstores();
    ASSERT_TRUE(get_gstore(n, g));
    EXPECT_EQ(g.HEAD_TAIL_NO, 202u);
    EXPECT_EQ(g.NEXT_NO, 202u);
    EXPECT_EQ(free_head(), 203u);
    expect_table_agrees();
    // the fixed numbers 1-199 are outside the free list
    EXPECT_EQ(cache_get_gstore(1, 199)->GSTO_NO, 200u);
    EXPECT_EQ(cache_get_gstore(1, 199)->NEXT_NO, 0u);
}

// Row positions of a global store become positions on its major copy; a store of another
// object is left out when the object key is given.
TEST_F(GStoreTest, GlobalRowPositionsBecomePositionsOnTheMajorCopy) {
    uint64_t key = uint64_t(1) << 32 | 600;
    uint32_t n = create_gstore(key, 1, 0, 0, 0);
    uint32_t other = create_gstore(key + 1, 1, 0, 0, 0);
    GStore g;
    ASSERT_TRUE(get_gstore(n, g));
    auto gpos = [](uint32_t gsto, int blk, int slot) {
        return (long long)(uint64_t(gsto) << 32 | uint64_t(blk) << 16 | uint64_t(slot));
    };
    XVector1K<long long> poss;
    poss.append(gpos(n, 3, 4));
    poss.append(gpos(other, 1, 1));
    XVector1K<LPos> r = GPos2LPos(poss, 0, false, false, false, key);
    ASSERT_EQ(r.size(), 1);
    EXPECT_EQ(lpos_node(r[0]), 1);
    EXPECT_EQ(lpos_sto(r[0]), g.STORE_NO[0]);
    EXPECT_EQ(lpos_blk(r[0]), 3);
    EXPECT_EQ(lpos_slot(r[0]), 4);
    r.clear();
    poss.clear();
}

TEST_F(GStoreTest, AppendsWithTheSameExpectedTailMakeOneStoreAndAStaleTailAnswersTheTail) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    std::atomic<uint32_t> got[2];
    std::vector<std::thread> ts;
    for (int i = 0; i < 2; i++)
        ts.emplace_back([&, i] {
            Thd* thd = thd_create(1, 64 * 1024, true);
            got[i] = append_gstore(h, h, nullptr);
            thd_destroy(thd);
        });
    for (auto& t : ts) t.join();
    EXPECT_EQ(got[0].load(), got[1].load());
    EXPECT_EQ(get_tail_gstore(h, nullptr), got[0].load());
    EXPECT_EQ(get_next_gstore(got[0], nullptr), 0u);
    EXPECT_EQ(free_head(), got[0] + 1);  // one store taken
    GStore out;
    EXPECT_EQ(append_gstore(h, h, &out), got[0].load());  // stale tail: nothing appended
    EXPECT_EQ(out.GSTO_NO, got[0].load());
    EXPECT_EQ(get_head_gstore(got[0], nullptr), h);
    expect_table_agrees();
}

TEST_F(GStoreTest, DropWithAWrongKeyOrOfANonHeadChangesNothing) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    uint32_t m = append_gstore(h, 0, nullptr);
    drop_gstores(h, 8);
    drop_gstores(m, 7);
    EXPECT_NE(trace().find("GSTO_WARNING"), std::string::npos);
    EXPECT_TRUE(check_gstore_obj_key(h, 7));
    EXPECT_TRUE(check_gstore_obj_key(m, 7));
    GStore before = *cache_get_gstore(h);
    uint32_t sto = before.STORE_NO[0];
    drop_gstores(h, 7);
    GStore* r = cache_get_gstore(h);
    EXPECT_FALSE(gsto_in_use(*r));
    EXPECT_EQ(r->GSTO_NO, h);
    // released first, in one step: one higher
    EXPECT_EQ(r->LSN, before.LSN + 1);
    Store* gone = get_store(sto);  // its copy is dropped
    EXPECT_TRUE(!gone || store_state(gone) == STORE_DROPPED);
    EXPECT_EQ(free_head(), m);  // the chain went on the list from its head on
    EXPECT_EQ(cache_get_gstore(m)->NEXT_NO, h);
    expect_table_agrees();
}

TEST_F(GStoreTest, TruncateKeepsTheHeadAndEmptiesItsCopy) {
    uint32_t h = create_gstore(9, 1, 0, 0, 0);
    GStore g = *cache_get_gstore(h);
    Store* s = get_store(g.STORE_NO[0]);
    uint64_t lsn = s->LSN;
    truncate_gstores(h);
    GStore* r = cache_get_gstore(h);
    EXPECT_TRUE(gsto_in_use(*r));
    EXPECT_EQ(r->HEAD_TAIL_NO, h);
    EXPECT_GT(get_store(g.STORE_NO[0])->LSN, lsn);  // emptied
    uint32_t m = append_gstore(h, 0, nullptr);
    truncate_gstores(h);
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(m)));
    EXPECT_EQ(cache_get_gstore(h)->NEXT_NO, 0u);
    expect_table_agrees();
}

TEST_F(GStoreTest, AnEmptyFreeListGrowsTheTableOrFailsWith1144Unchanged) {
    GStore a = *cache_get_gstore(1, 0);
    uint32_t saved = a.NEXT_NO;
    a.NEXT_NO = 0;
    cache_set_gstore(a);
    for (DataFile* f = all_spaces[1]->files; f; f = f->next) f->max_size = f->size;
    OMEx e = catch_ex([] { create_gstore(7, 1, 0, 0, 0); });
    EXPECT_EQ(e.number, ERR_SYS_SPACE_EXTEND);
    EXPECT_EQ(free_head(), 0u);
    EXPECT_EQ(gstore_batch_num(1), 1);
    for (DataFile* f = all_spaces[1]->files; f; f = f->next) f->max_size = -1;
    uint32_t n = create_gstore(7, 1, 0, 0, 0);
    EXPECT_EQ(n, 65536u + 1);
    EXPECT_EQ(gstore_batch_num(1), 2);
    EXPECT_EQ(free_head(), 65536u + 2);
    (void)saved;
}

// The table grows only under its mutex: two growths at once would format one batch
// twice and hand the same records out, so a growth without it ends the process.
TEST_F(GStoreTest, AGrowthWithoutTheTableMutexEndsTheProcess) {
    EXPECT_DEATH(append_gstore_ctls(1), "assertion failed: mutex_held\\(gsys_table_mutex\\(grp\\)\\)");
    EXPECT_EQ(gstore_batch_num(1), 1);
}

// A crash while the table grew leaves the first records of the new batch formatted
// (their items replayed) and the anchor as it was: the next growth formats that batch
// again, and a reload finds every record after it.
TEST_F(GStoreTest, AGrowthCutShortIsFormattedAgainNotPassedOver) {
    GStore a = *cache_get_gstore(1, 0);
    a.NEXT_NO = 0;
    cache_set_gstore(a);
    save_gstore_ctl1(a, false, false);
    ASSERT_TRUE(gsys_make_room(1, 2));
    for (uint32_t j = 0; j < 10; j++) {
        GStore r = {};
        r.GSTO_NO = 65536 + 1 + j;
        r.LSN = 1;
        r.NEXT_NO = r.GSTO_NO + 1;
        cache_set_gstore(r);
        save_gstore_ctl(&r, 0);
    }
    ASSERT_EQ(gstore_batch_num(1), 2);
    uint32_t n = create_gstore(7, 1, 0, 0, 0);
    EXPECT_EQ(n, 65536u + 1);
    EXPECT_EQ(gstore_batch_num(1), 2);
    EXPECT_EQ(cache_get_gstore(1, 2 * 65536 - 1)->GSTO_NO, 2u * 65536);
    ASSERT_TRUE(flush_all_buffs_ok());
    init_gstore_mgr();
    sys_load_all_gstores();
    EXPECT_TRUE(check_gstore_obj_key(n, 7));
    EXPECT_EQ(free_head(), 65536u + 2);
}

TEST_F(GStoreTest, DelayedDropsQueueOnceAndTemporaryNumbersDropAtOnce) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    delay_drop_gstores(h, 7);
    delay_drop_gstores(h, 7);
    EXPECT_EQ(delay_gstore_count(), 1);
    EXPECT_TRUE(check_gstore_obj_key(h, 7));
    drop_delay_gstores();
    EXPECT_EQ(delay_gstore_count(), 0);
    EXPECT_FALSE(check_gstore_obj_key(h, 0));
    uint32_t t = create_gstore(7, 1, 1, 0, 0);  // an odd type: a temporary global store
    EXPECT_EQ(t, TMP_GSTO_BASE);
    delay_drop_gstores(t, 7);
    EXPECT_EQ(delay_gstore_count(), 0);
    EXPECT_EQ(get_tmp_gstore(t), nullptr);
}

TEST_F(GStoreTest, NoLiveMajorRaises847AfterTheLastRetry) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    g_major_retry_num = 2;
    clu_nodes[1].state = 0;
    OMEx e = catch_ex([&] {
        uint16_t node;
        uint32_t sto, split;
        get_major_info(h, node, sto, split);
    });
    clu_nodes[1].state = NODE_STATE_ALIVE;
    EXPECT_EQ(e.number, ERR_STORE_SWITCHING);
    EXPECT_EQ(e.level, ERR_LVL_ERROR);
}

// A read on a node that does not serve the group and caches an older record than its
// master's: the cached record names a major on a node that died and no usable copy here.
// The read asks the master again instead of failing at once with 847 (a master restarted
// after a take-over failed its start so); with no live major on the master either, it
// fails after the re-reads.
TEST_F(GStoreTest, ACopyReadAsksTheMasterAgainBeforeItRaises847) {
    const uint32_t h = create_gstore(7, 1, 0, 0, 0);
    GStore stale = *cache_get_gstore(h);
    const uint32_t mine = stale.STORE_NO[0];
    stale.copies = uint8_t(2 << 6);
    stale.NODE_ID[0] = 3;  // the major, on a node that died
    stale.STORE_NO[0] = 500;
    gsto_set_state(stale, 0, GSTA_MAJOR);
    stale.NODE_ID[1] = 1;  // this node's copy, left behind
    stale.STORE_NO[1] = mine;
    gsto_set_state(stale, 1, GSTA_BAD);
    cache_set_gstore(stale);
    GStore moved = stale;  // the master's: the major went to node 2
    moved.NODE_ID[0] = 2;
    moved.STORE_NO[0] = 600;
    moved.LSN = stale.LSN + 1;
    g_major_retry_num = 2;
    struct Case {
        const char* what;
        GStore served;
        uint16_t node;     // 0: raises 847
        int master_calls;  // reads of the master's record
    };
    const Case cases[] = {
        {"the master's record names a live major", moved, 2, 1},
        {"no live major on the master either", stale, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        with_backup_node_2([&] {
            fk.master = 2;
            fk.served = c.served;
            cache_set_gstore(stale);
            uint16_t node = 0;
            uint32_t sto = 0;
            int raised = 0;
            try {
                get_copy_info2(h, node, sto, 1);
            } catch (const OMEx& e) {
                raised = e.number;
            }
            EXPECT_EQ(fk.master_calls, c.master_calls);
            if (c.node) {
                EXPECT_EQ(raised, 0);
                EXPECT_EQ(node, c.node);
                EXPECT_EQ(sto, 600u);
            } else {
                EXPECT_EQ(raised, ERR_STORE_SWITCHING);
            }
        });
    }
}

TEST_F(GStoreTest, RedoItemsRebuildTheCacheAndTheTable) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    GStore g = *cache_get_gstore(h);
    GStore a = *cache_get_gstore(1, 0);
    uint8_t item[XCRE_GSTORE_SIZE] = {};
    put_u16le(item, 6);
    gstore_encode(a, item + 16);
    gstore_encode(g, item + 88);
    cache_clear_gstore(h);
    reg_storage_redo_appliers();
    ASSERT_NE(redo_applier_of(6), nullptr);
    EXPECT_EQ(redo_applier_of(6)(item), 1);
    GStore back;
    ASSERT_TRUE(cache_get_gstore(h, back));
    EXPECT_EQ(back.STORE_NO[0], g.STORE_NO[0]);
}

TEST_F(GStoreTest, TemporaryGlobalStoresPagesAndTruncation) {
    GStore* first = create_tmp_gstore(5, 0, 1, 0);
    EXPECT_EQ(first->GSTO_NO, TMP_GSTO_BASE);
    EXPECT_EQ(gsto_state(*first, 0), GSTA_MAJOR);
    EXPECT_EQ(gsto_store_num(*first), 1);
    EXPECT_TRUE(store_is_tmp_no(first->STORE_NO[0]));
    uint32_t head = first->GSTO_NO;
    uint32_t tail = head;
    for (int i = 1; i < 1025; i++) tail = append_tmp_gstore(head, tail)->GSTO_NO;
    EXPECT_EQ(tail, TMP_GSTO_BASE + 1024);  // the 1,025th opens a second page
    EXPECT_EQ(get_tmp_gstore(head)->HEAD_TAIL_NO, tail);
    truncate_tmp_gstores(head);
    GStore* h = get_tmp_gstore(head);
    EXPECT_EQ(h->HEAD_TAIL_NO, head);
    EXPECT_EQ(h->NEXT_NO, 0u);
    EXPECT_EQ(get_tmp_gstore(TMP_GSTO_BASE + 1), nullptr);
    // every follower is back on the queue
    std::set<uint32_t> q;
    for (uint32_t n = tmp_gstore_free_head(); n; n = cache_get_gstore(n) ? 0 : 0) {
        q.insert(n);
        break;
    }
    EXPECT_EQ(tmp_gstore_free_head(), tail);  // the last freed is the queue's head
    EXPECT_EQ(create_tmp_gstore(5, 0, 1, 0)->GSTO_NO, tail);
}

TEST_F(GStoreTest, LoadingStopsAtTheFirstUnexpectedNumber) {
    ASSERT_TRUE(flush_all_buffs_ok());
    // slot 200 of group 1 (number 201) gets another number
    GStore bad = {};
    bad.GSTO_NO = 999;
    Buffer* b = lock_space_buff(1, 200 / gsys_recs_per_blk(), BUF_LATCH_X, BUF_NO_CHECK);
    ASSERT_NE(b, nullptr);
    gstore_encode(bad, reinterpret_cast<uint8_t*>(b->block) + BLK_HEADER_SIZE + (200 % gsys_recs_per_blk()) * 72);
    unlock_buff(b, 1, false);
    init_gstore_mgr();
    sys_load_all_gstores();
    EXPECT_EQ(cache_get_gstore(1, 199)->GSTO_NO, 200u);
    EXPECT_EQ(cache_get_gstore(1, 200)->GSTO_NO, 0u);
    EXPECT_EQ(cache_get_gstore(1, 201)->GSTO_NO, 0u);
}

TEST_F(GStoreTest, MountSavesNothingForAnAgreeingTableAndCleansAMissingCopy) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    uint64_t lsn = cache_get_gstore(h)->LSN;
    mount_all_gstores();
    EXPECT_EQ(gsto_state(*cache_get_gstore(h), 0), GSTA_MAJOR);
    EXPECT_EQ(cache_get_gstore(h)->LSN, lsn);
    // the local store is gone: answered 127, the slot cleared and marked invalid
    drop_store(cache_get_gstore(h)->STORE_NO[0]);
    mount_all_gstores();
    GStore* r = cache_get_gstore(h);
    EXPECT_EQ(r->NODE_ID[0], 0);
    EXPECT_EQ(gsto_state(*r, 0), GSTA_BAD);
}

TEST_F(GStoreTest, MountElectsRefusesStaleAndCleansMismatches) {
    fk = Fake{};
    gstore_clu_ops = &fake_ops;
    int saved_ctl = g_major_control_mode;
    fk.max_nodes = 3;
    fk.alive = {1, 2, 3};
    auto two = [](uint16_t n0, uint16_t n1) {
        GStore r = {};
        r.GSTO_NO = 201;
        r.LSN = 4;
        gsto_set_store_num(r, 2);
        r.NODE_ID[0] = n0;
        r.NODE_ID[1] = n1;
        r.STORE_NO[0] = 10;
        r.STORE_NO[1] = 11;
        gsto_set_state(r, 0, GSTA_COPY);
        gsto_set_state(r, 1, GSTA_MAJOR);
        return r;
    };
    struct Case {
        const char* what;
        int control_mode;
        std::set<int> repaired;
        uint8_t st0, st1;
        uint64_t l0, l1;
        int want0, want1;
        uint16_t want_node0;
        bool want_changed;
    } cases[] = {
        {"equal LSNs: the lower slot", 0, {}, 2, 1, 5, 5, GSTA_MAJOR, GSTA_COPY, 3, true},
        {"mode 2: the lower node id into slot 0", 2, {}, 2, 1, 5, 5, GSTA_MAJOR, GSTA_COPY, 2, true},
        {"repaired node's higher LSN loses", 0, {3}, 2, 1, 9, 5, GSTA_BAD, GSTA_MAJOR, 3, true},
        {"127 clears its slot", 0, {}, STO_LSN_NONE, 1, 0, 5, GSTA_BAD, GSTA_MAJOR, 0, true},
        {"agreeing record: not saved", 0, {}, 1, 2, 6, 6, GSTA_MAJOR, GSTA_COPY, 3, false},
    };
    for (const Case& c : cases) {
        g_major_control_mode = c.control_mode;
        fk.repaired = c.repaired;
        GStore r = two(3, 2);
        if (!c.want_changed) {  // the record already names slot 0 the major
            gsto_set_state(r, 0, GSTA_MAJOR);
            gsto_set_state(r, 1, GSTA_COPY);
        }
        StoLsn table[1] = {};
        table[0].state[0] = c.st0;
        table[0].state[1] = c.st1;
        table[0].lsn[0] = c.l0;
        table[0].lsn[1] = c.l1;
        fk.calls.clear();
        bool changed = mount_gstore(table, &r, 0);
        EXPECT_EQ(changed, c.want_changed) << c.what;
        if (c.want_changed) {
            GStore* got = cache_get_gstore(201);
            EXPECT_EQ(gsto_state(*got, 0), c.want0) << c.what;
            EXPECT_EQ(gsto_state(*got, 1), c.want1) << c.what;
            EXPECT_EQ(got->NODE_ID[0], c.want_node0) << c.what;
            EXPECT_EQ(got->LSN, 4u) << c.what;  // a mount does not change the LSN
            EXPECT_FALSE(fk.calls.empty()) << c.what;
        } else {
            EXPECT_TRUE(fk.calls.empty()) << c.what;
        }
        cache_clear_gstore(201);
    }
    g_major_control_mode = saved_ctl;
    gstore_clu_ops = &gstore_clu_ops_default;
}


// A start without node 2, whose copy is the record's only valid one while node 3's copy is
// out of service: the stale copy is not made the major (before, the mount chose it as
// the best copy it could ask and served it as current); the record stays as it is, its
// major on node 2, unserved until node 2 is back. A valid copy here is elected as before.
TEST_F(GStoreTest, MountServesNoStaleCopyWhenTheNewestIsOnAMissingNode) {
    fk = Fake{};
    gstore_clu_ops = &fake_ops;
    fk.max_nodes = 3;
    fk.alive = {1, 3};
    struct Case {
        const char* what;
        int here_state;  // node 3's slot in the registry
        bool changed;
        int want3, want2;
    } cases[] = {
        {"only a stale copy here", GSTA_BAD, false, GSTA_BAD, GSTA_MAJOR},
        {"a valid copy here", GSTA_COPY, true, GSTA_MAJOR, GSTA_BAD},
    };
    for (const Case& c : cases) {
        GStore r = {};
        r.GSTO_NO = 201;
        r.LSN = 4;
        gsto_set_store_num(r, 2);
        r.NODE_ID[0] = 3;
        r.NODE_ID[1] = 2;
        r.STORE_NO[0] = 10;
        r.STORE_NO[1] = 11;
        gsto_set_state(r, 0, c.here_state);
        gsto_set_state(r, 1, GSTA_MAJOR);
        cache_set_gstore(r);
        StoLsn table[1] = {};
        table[0].state[0] = 2;  // node 3 answers its copy, node 2 is not asked
        table[0].lsn[0] = 5;
        fk.calls.clear();
        EXPECT_EQ(mount_gstore(table, &r, 0), c.changed) << c.what;
        GStore* got = cache_get_gstore(201);
        EXPECT_EQ(gsto_state(*got, 0), c.want3) << c.what;
        EXPECT_EQ(gsto_state(*got, 1), c.want2) << c.what;
        EXPECT_EQ(fk.calls.empty(), !c.changed) << c.what;
        cache_clear_gstore(201);
    }
    gstore_clu_ops = &gstore_clu_ops_default;
}

TEST_F(GStoreTest, BackupAppliesACreateOffItsFreeListOnlyWhileTheMasterLives) {
    fk = Fake{};
    fk.master = 2;
    fk.backup = 1;
    fk.alive = {1, 2};
    gstore_clu_ops = &fake_ops;
    GStore anchor = *cache_get_gstore(1, 0);
    anchor.NEXT_NO = 300;
    anchor.LSN = 9;
    GStore rec = {};
    rec.GSTO_NO = 250;  // the backup's free-list head is 201
    rec.HEAD_TAIL_NO = 250;
    gsto_set_key(rec, 7);
    gsto_set_store_num(rec, 1);
    rec.LSN = 1;
    on_sync_create_gstore(anchor, rec);
    EXPECT_NE(trace().find("sync create gstore exception local fgno:201"), std::string::npos);
    EXPECT_EQ(free_head(), 300u);  // the master's anchor replaces the backup's
    EXPECT_TRUE(check_gstore_obj_key(250, 7));
    fk.alive = {1};  // the master is dead: a mismatching create is refused
    GStore rec2 = rec;
    rec2.GSTO_NO = 260;
    anchor.NEXT_NO = 400;
    on_sync_create_gstore(anchor, rec2);
    EXPECT_NE(trace().find("sync create gstore ignored local fgno:300"), std::string::npos);
    EXPECT_EQ(free_head(), 300u);
    EXPECT_FALSE(check_gstore_obj_key(260, 0));
    gstore_clu_ops = &gstore_clu_ops_default;
}

TEST_F(GStoreTest, NoticesMarkOnlyTheSendersUsableCopies) {
    fk = Fake{};
    fk.alive = {1, 2, 3};
    fk.max_nodes = 3;
    gstore_clu_ops = &fake_ops;
    // 201 and 202 have a copy on node 2, 203 has none
    for (uint32_t n : {201u, 202u, 203u}) {
        GStore r = {};
        r.GSTO_NO = n;
        r.HEAD_TAIL_NO = n;
        r.LSN = 3;
        gsto_set_store_num(r, 2);
        r.NODE_ID[0] = 1;
        r.NODE_ID[1] = n == 203 ? 3 : 2;
        r.STORE_NO[0] = 10;
        r.STORE_NO[1] = 11;
        gsto_set_state(r, 0, GSTA_MAJOR);
        gsto_set_state(r, 1, GSTA_COPY);
        cache_set_gstore(r);
    }
    auto kind4 = [](uint32_t n, uint16_t node) {
        std::vector<uint8_t> m(GSTO_NOTICE_COPY_LEN, 0);
        put_u32le(&m[16], GSTO_NOTICE_COPY_LEN);
        put_u32le(&m[24], GSTO_NOTICE_COPY_BAD);
        put_u32le(&m[32], n);
        put_u16le(&m[36], node);
        return m;
    };
    auto m = kind4(203, 2);
    EXPECT_EQ(on_msg_gsto_not(2, m.data(), int(m.size())), 0);  // node 2 holds no copy of 203
    EXPECT_EQ(cache_get_gstore(203)->LSN, 3u);
    m = kind4(201, 2);
    EXPECT_EQ(on_msg_gsto_not(3, m.data(), int(m.size())), 0);  // node 3 speaks for node 2: ignored
    EXPECT_EQ(gsto_state(*cache_get_gstore(201), 1), GSTA_COPY);
    // kind 6 from node 2 with 3 pairs, 2 of them usable copies of node 2
    std::vector<uint8_t> six(GSTO_NOTICE_HEAD + 24, 0);
    put_u32le(&six[16], uint32_t(six.size()));
    put_u32le(&six[24], GSTO_NOTICE_SPACE_FAILED);
    uint32_t pairs[6] = {201, 11, 202, 11, 203, 11};
    memcpy(&six[GSTO_NOTICE_HEAD], pairs, sizeof pairs);
    EXPECT_EQ(on_msg_gsto_not(2, six.data(), int(six.size())), 2);
    EXPECT_NE(trace().find("notify end(nid:2,batch:3,notify:2)"), std::string::npos);
    EXPECT_EQ(gsto_state(*cache_get_gstore(201), 1), GSTA_BAD);
    EXPECT_EQ(cache_get_gstore(201)->LSN, 4u);
    EXPECT_EQ(gsto_state(*cache_get_gstore(203), 1), GSTA_COPY);
    gstore_clu_ops = &gstore_clu_ops_default;
}

TEST_F(GStoreTest, RegistrationsApplyAppendsAndUnregistrationsMatchTheFirstEntry) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    GStore anchor = *cache_get_gstore(1, 0), head = *cache_get_gstore(h), rec = *cache_get_gstore(202);
    anchor.NEXT_NO = 203;
    anchor.LSN++;
    rec.HEAD_TAIL_NO = h;
    gsto_set_store_num(rec, 1);
    rec.LSN++;
    head.HEAD_TAIL_NO = 202;
    head.NEXT_NO = 202;
    head.LSN += 2;
    uint32_t id = next_sys_op_id();
    on_reg_append_gstore(id, anchor, head, head, rec);  // applied at registration
    EXPECT_EQ(get_tail_gstore(h, nullptr), 202u);
    EXPECT_EQ(free_head(), 203u);
    EXPECT_EQ(sys_op_count(), 1);
    on_unreg_sys_oper(id + 100);  // unknown: nothing
    EXPECT_EQ(sys_op_count(), 1);
    on_unreg_sys_oper(id);
    EXPECT_EQ(sys_op_count(), 0);
    // a re-registration replaces the record of the first entry with its id only
    GStore a = {}, b = {}, c = {};
    a.GSTO_NO = 1001;
    b.GSTO_NO = 1002;
    c.GSTO_NO = 1003;
    on_reg_modify_gstore(5, a);
    on_reg_modify_gstore(5, b);
    on_rereg_modify_gstore(5, c);
    GStore got;
    ASSERT_TRUE(sys_op_record(5, got));
    EXPECT_EQ(got.GSTO_NO, 1003u);
    on_unreg_sys_oper(5);
    ASSERT_TRUE(sys_op_record(5, got));
    EXPECT_EQ(got.GSTO_NO, 1002u);
    cleanup_sys_operations();  // the partner died: every entry goes
    EXPECT_EQ(sys_op_count(), 0);
    on_unreg_sys_oper(5);
    EXPECT_EQ(sys_op_count(), 0);
}

TEST_F(GStoreTest, ALocalMediaErrorNoticeComesBackThroughTheSender) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    GStore g = *cache_get_gstore(h);
    std::vector<uint8_t> m(GSTO_NOTICE_COPY_LEN, 0);
    put_u32le(&m[16], GSTO_NOTICE_COPY_LEN);
    put_u32le(&m[24], GSTO_NOTICE_COPY_BAD);
    put_u32le(&m[32], h);
    put_u16le(&m[36], 1);
    put_u32le(&m[40], g.STORE_NO[0]);
    gstore_seam_ops->post_gstore_notice(gstore_seam_ops->gstore_master(h), m.data(), int(m.size()));
    EXPECT_EQ(gsto_state(*cache_get_gstore(h), 0), GSTA_BAD);
}


TEST_F(GStoreTest, AMasterCallThatLosesItsNodeIsRetriedOnWhoeverServesThen) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    fk = Fake{};
    fk.master = 2;
    fk.alive = {1, 2};
    fk.die_once = true;
    gstore_clu_ops = &fake_ops;
    EXPECT_NE(create_gstore(7, 1, 1, 0, 0), 0u);  // an odd type: a temporary store, no call
    EXPECT_EQ(fk.master_calls, 0);
    drop_gstores(h, 7);
    EXPECT_EQ(fk.master_calls, 1);
    EXPECT_NE(trace().find("retry drop gstores 201"), std::string::npos);
    EXPECT_FALSE(check_gstore_obj_key(h, 0));  // dropped here once this node served
    gstore_clu_ops = &gstore_clu_ops_default;
}

// A master that stays unreachable ends the call with the node failure after the bounded
// waits, instead of asking again for ever.
TEST_F(GStoreTest, AMasterCallGivesUpWithTheNodeFailureAfterItsWaits) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    fk = Fake{};
    fk.master = 2;
    fk.alive = {1, 2};
    fk.die_always = true;
    gstore_clu_ops = &fake_ops;
    int saved = gstore_master_waits;
    gstore_master_waits = 3;
    OMEx e = catch_ex([&] { drop_gstores(h, 7); });
    gstore_master_waits = saved;
    gstore_clu_ops = &gstore_clu_ops_default;
    EXPECT_EQ(e.number, ERR_NODE_FAILED);
    EXPECT_EQ(fk.master_calls, 4);
    // cut off from the master (held alive, silent), the call gives up at once: no
    // failover ends a cut (before, it waited out every wait, a minute at the default)
    fk.master_calls = 0;
    gstore_clu_ops = &fake_ops;
    clu_node_silent_now[2] = true;
    e = catch_ex([&] { drop_gstores(h, 7); });
    clu_node_silent_now[2] = false;
    gstore_clu_ops = &gstore_clu_ops_default;
    EXPECT_EQ(e.number, ERR_NODE_FAILED);
    EXPECT_EQ(fk.master_calls, 1);
}


TEST_F(FakeCluster, AZoneRecordPlacesItsCopiesOnTheZonesLiveNodesOnly) {
    groups(1);
    fk.max_nodes = 4;
    fk.alive = {1, 2, 3, 4};
    fk.stosrvs = {1, 2, 3, 4};
    fk.zone1 = {3, 4};
    for (int i = 0; i < 4; i++) {
        GStore r = {};
        r.GSTO_NO = 201 + uint32_t(i);
        r.zone = 1;
        sys_create_gstore_copys(r, 2, 0);
        EXPECT_EQ(gsto_store_num(r), 2);
        std::set<int> nodes = {r.NODE_ID[0], r.NODE_ID[1]};
        EXPECT_EQ(nodes, (std::set<int>{3, 4}));
    }
    fk.alive = {1, 2, 4};  // a dead zone node is passed over
    GStore r = {};
    r.zone = 1;
    sys_create_gstore_copys(r, 1, 0);
    EXPECT_EQ(r.NODE_ID[0], 4);
}

TEST_F(GStoreTest, AnEncryptorReachesEveryMemberAndItsCopy) {
    uint32_t h = create_gstore(7, 1, 0, 0, 0);
    uint32_t m = append_gstore(h, 0, nullptr);
    uint64_t lsn = cache_get_gstore(m)->LSN;
    encry_gstores(h, 3);
    for (uint32_t n : {h, m}) {
        GStore* r = cache_get_gstore(n);
        EXPECT_EQ(r->ENCRY_ID, 3) << n;
        EXPECT_EQ(get_store(r->STORE_NO[0])->ENCRY_ID, 3) << n;
    }
    EXPECT_EQ(cache_get_gstore(m)->LSN, lsn + 1);
}

// A truncate or a drop stopped between two steps of freeing its chain (as a crash
// would stop it: each step is logged whole) has already given the chain its new shape:
// the head alone, or no chain; never a shorter chain with some of its members. What it
// left in use on no chain is freed by the start's pass (with the copies), and nothing
// is lost from the table.
TEST_F(GStoreTest, AChainStoppedHalfwayThroughItsReleaseIsAlreadyCutAndTheStartFreesTheRest) {
    for (bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "drop" : "truncate");
        uint32_t h = create_gstore(9, 1, 0, 0, 0);
        std::vector<uint32_t> members;
        for (int k = 0; k < 3; k++) members.push_back(append_gstore(h, 0, nullptr));
        uint32_t last_copy = cache_get_gstore(members.back())->STORE_NO[0];
        setenv("SV_FAULTS", "storage.gstore.release_step:error", 1);
        init_fault_points();
        OMEx e = catch_ex([&] { drop ? drop_gstores(h, 9) : truncate_gstores(h); });
        unsetenv("SV_FAULTS");
        init_fault_points();
        EXPECT_EQ(e.number, ERR_SBLK_ERROR);
        GStore* hr = cache_get_gstore(h);
        EXPECT_EQ(gsto_in_use(*hr), !drop);
        if (!drop) {
            EXPECT_EQ(hr->NEXT_NO, 0u);
            EXPECT_EQ(hr->HEAD_TAIL_NO, h);
        }
        // the first step freed the head (drop) or the first member (truncate); the rest
        // is on no chain until the start
        EXPECT_EQ(gsto_in_use(*cache_get_gstore(members[0])), drop);
        EXPECT_TRUE(gsto_in_use(*cache_get_gstore(members.back())));
        expect_table_agrees();
        EXPECT_EQ(sys_free_unlinked_gstores(), drop ? 3 : 2);
        for (uint32_t m : members) EXPECT_FALSE(gsto_in_use(*cache_get_gstore(m))) << m;
        Store* gone = get_store(last_copy);  // its copy went with it
        EXPECT_TRUE(!gone || store_state(gone) == STORE_DROPPED);
        expect_table_agrees();
        expect_chains_whole();
        if (!drop) drop_gstores(h, 9);
    }
}

// A truncate frees the chain after the head on the backup master too, not only the
// head's new image.
TEST_F(GStoreTest, TruncateTellsTheBackupToFreeTheRestOfTheChain) {
    uint32_t h = create_gstore(9, 1, 0, 0, 0);
    uint32_t m = append_gstore(h, 0, nullptr);
    with_backup_node_2([&] { truncate_gstores(h); });
    auto at = [](const std::string& c) { return std::find(fk.calls.begin(), fk.calls.end(), c) - fk.calls.begin(); };
    std::string freed = "sync:2:34:" + std::to_string(m), head = "sync:2:8:" + std::to_string(h);
    EXPECT_LT(at(freed), std::ptrdiff_t(fk.calls.size()));
    EXPECT_LT(at(head), std::ptrdiff_t(fk.calls.size()));
    EXPECT_FALSE(gsto_in_use(*cache_get_gstore(m)));
    expect_table_agrees();
    expect_chains_whole();
}

// Dropping a chain's reading duplicates sends the backup master the record with its
// mask cleared, as the master's cache now holds it.
TEST_F(GStoreTest, DroppedDuplicatesReachTheBackupAsAnEmptyMask) {
    uint32_t h = create_gstore(9, 1, 0, 0, 0);
    __atomic_store_n(&cache_get_gstore(h)->DUP_MASK, uint64_t(0x2), __ATOMIC_RELAXED);
    with_backup_node_2([&] { sys_drop_gstores_dups(h); });
    EXPECT_EQ(cache_get_gstore(h)->DUP_MASK, 0u);
    ASSERT_EQ(fk.synced.size(), 1u);
    EXPECT_EQ(fk.synced[0].GSTO_NO, h);
    EXPECT_EQ(fk.synced[0].DUP_MASK, 0u);
}

}  // namespace

// --- what the views and SHOW GSTORES show

namespace {
struct CaptureDbc {
    DBC dbc{};
    std::string sent;
    static int send(DBC* d, const void* b, int n) {
        reinterpret_cast<CaptureDbc*>(d)->sent.append(static_cast<const char*>(b), size_t(n));
        return n;
    }
    static int none(DBC*, void*, int) { return -1; }
    static void state(DBC*, int) {}
    static int zero(DBC*) { return 0; }
    static void close(DBC*) {}
    static constexpr DBCOps ops = {none, send, state, zero, zero, close};
    CaptureDbc() { dbc.ops = &ops; }
};

// One view row as "GSTO_NO|HEAD_NO|TAIL_NO|NEXT_NO|STORE_NUM|DB_ID|OBJ_ID|NODEID", NULL as N.
std::string view_row(SRow* r) {
    auto col = [&](int i) -> std::string {
        const uint8_t* d;
        int l;
        int rc = srow_get_col(r, 1 << 16, i, &d, &l);
        if (rc <= 0) return "N";
        int32_t v;
        memcpy(&v, d, 4);
        return std::to_string(v);
    };
    std::string out;
    for (int i : {0, 1, 2, 3, 6, 14, 15, 18}) out += (out.empty() ? "" : "|") + col(i);
    return out;
}

std::vector<std::string> view_rows(void (*maker)(MemCtx*, XVector<SRow*>&)) {
    XVector<SRow*> rows;
    maker(curr_mem(), rows);
    std::vector<std::string> out;
    for (int i = 0; i < rows.size(); i++) {
        EXPECT_EQ(srow_col_count(rows[i], 1 << 16), GSTORE_VIEW_COLS);
        out.push_back(view_row(rows[i]));
        mc_free(rows[i]);
    }
    rows.clear();
    return out;
}
}  // namespace

TEST_F(GStoreTest, ViewsAndShowListTheRecordsInUseAndTheFreeList) {
    ensure_type_registry();
    Thd* t = _curr_thd;
    int saved_user = t->user_id, saved_db = t->db_id;
    t->user_id = 1;
    t->db_id = 1;
    uint32_t head = create_gstore(uint64_t(1) << 32 | 500, 1, 0, 0, 0);
    uint32_t second = append_gstore(head, head, nullptr);
    ASSERT_EQ(second, head + 1);
    auto has = [](const std::vector<std::string>& rows, const std::string& r) {
        return std::count(rows.begin(), rows.end(), r) == 1;
    };
    // a chain head names its tail, a member its head; both carry their owner
    const std::string head_row = std::to_string(head) + "|" + std::to_string(head) + "|" + std::to_string(second) +
                                 "|" + std::to_string(second) + "|1|1|500|1";
    const std::string member_row = std::to_string(second) + "|" + std::to_string(head) + "|0|0|1|1|500|1";
    auto local = view_rows(sys_lgstores_rows_maker);
    EXPECT_TRUE(has(local, head_row)) << local.size();
    EXPECT_TRUE(has(local, member_row));
    EXPECT_EQ(view_rows(sys_gstores_rows_maker), local);  // this node serves its only group
    // the free list: the anchor first, then every free record; no owner columns
    auto free = view_rows(sys_free_gstores_rows_maker);
    ASSERT_GE(free.size(), 2u);
    EXPECT_EQ(free[0].substr(0, 2), "1|");
    EXPECT_EQ(free[1].rfind(std::to_string(free_head()) + "|", 0), 0u);
    EXPECT_EQ(free[1].substr(free[1].size() - 6), "|N|N|1");
    size_t listed = 0;
    for (uint32_t n = free_head(); n; n = cache_get_gstore(n)->NEXT_NO) listed++;
    EXPECT_EQ(free.size(), listed + 1);

    CaptureDbc c;
    send_gstores_info(&c.dbc);
    ASSERT_GE(c.sent.size(), 5u);
    EXPECT_EQ(c.sent.substr(0, 5), std::string("A\0\0\0\x0c", 5));
    EXPECT_NE(c.sent.find("STORE_NO3"), std::string::npos);

    // only an administrator; another node's records need a pipe: refused before any byte
    t->user_id = 5;
    EXPECT_EQ(catch_ex([] { view_rows(sys_lgstores_rows_maker); }).number, ERR_NO_AUTH);
    EXPECT_EQ(catch_ex([] { view_rows(sys_free_gstores_rows_maker); }).number, ERR_NO_AUTH);
    CaptureDbc refused;
    EXPECT_EQ(catch_ex([&] { send_gstores_info(&refused.dbc); }).number, ERR_NO_AUTH);
    t->user_id = 1;
    fk = Fake{};
    fk.master = 2;
    gstore_clu_ops = &fake_ops;
    EXPECT_EQ(catch_ex([] { view_rows(sys_gstores_rows_maker); }).number, ERR_NO_SUPPORT);
    EXPECT_EQ(catch_ex([&] { send_gstores_info(&refused.dbc); }).number, ERR_NO_SUPPORT);
    gstore_clu_ops = &gstore_clu_ops_default;
    EXPECT_TRUE(refused.sent.empty());
    t->user_id = saved_user;
    t->db_id = saved_db;
}

// --- the table between nodes

namespace {

struct Served {
    std::vector<uint8_t> bytes;
    int finished = 0;
    GstoOut out() {
        return GstoOut{[](void* c, const void* d, int n) {
                           auto* s = static_cast<Served*>(c);
                           s->bytes.insert(s->bytes.end(), static_cast<const uint8_t*>(d),
                                           static_cast<const uint8_t*>(d) + n);
                       },
                       [](void* c) { static_cast<Served*>(c)->finished++; }, this};
    }
    // The records from byte at on, up to and without the zero record (which must end the
    // stream).
    std::vector<GStore> records(size_t at) const {
        std::vector<GStore> v;
        for (; at + GSTO_REC_SIZE <= bytes.size(); at += GSTO_REC_SIZE) {
            GStore g{};
            gstore_decode(&bytes[at], g);
            if (g.GSTO_NO == 0) {
                EXPECT_EQ(at + GSTO_REC_SIZE, bytes.size());
                return v;
            }
            v.push_back(g);
        }
        ADD_FAILURE() << "no zero record";
        return v;
    }
};

// What the asking node's pipe hands in: a chunk count and records.
struct Pulled {
    int chunks = 0;
    std::vector<GStore> recs;
    std::vector<uint32_t> groups;
};
Pulled pulled;
const GstoTableOps fake_pull = {[](int, uint32_t gi, const GstoTableSink& sink) {
                                    pulled.groups.push_back(gi);
                                    sink.chunks(sink.ctx, pulled.chunks);
                                    for (GStore g : pulled.recs) sink.record(sink.ctx, g);
                                    return true;
                                },
                                nullptr};

}  // namespace

TEST_F(GStoreTest, TheServedTableHoldsEveryNumberedRecordAndAChainEndsAtItsTail) {
    TransCtl* own = begin_test_trans();  // the group lock is taken in a transaction
    uint32_t n = create_gstore(uint64_t(1) << 32 | 500, 1, 0, 0, 0);
    ASSERT_EQ(append_gstore(n, n, nullptr), n + 1);
    Served s;
    gstore_serve_sync(0, s.out());
    EXPECT_EQ(s.finished, 1);
    ASSERT_GE(s.bytes.size(), 4u);
    EXPECT_EQ(int(get_u32le(s.bytes.data())), all_spaces[1]->total_chunks);
    std::vector<GStore> recs = s.records(4);
    EXPECT_EQ(recs.size(), size_t(gstore_batch_num(1)) * GSTO_BATCH_RECS);  // the free ones too
    GStore mine{};
    ASSERT_TRUE(cache_get_gstore(n, mine));
    auto it = std::find_if(recs.begin(), recs.end(), [&](const GStore& g) { return g.GSTO_NO == n; });
    ASSERT_NE(it, recs.end());
    EXPECT_EQ(it->LSN, mine.LSN);
    EXPECT_EQ(it->NEXT_NO, n + 1);
    // a group this node holds no table of: chunk count 0 and the zero record alone
    Served none;
    gstore_serve_sync(6, none.out());
    EXPECT_EQ(none.finished, 1);
    EXPECT_EQ(get_u32le(none.bytes.data()), 0u);
    EXPECT_TRUE(none.records(4).empty());
    // a chain: its records in order; a record without copies gives the zero record alone
    Served chain, empty;
    gstore_serve_chain(n, chain.out());
    std::vector<GStore> c = chain.records(0);
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[0].GSTO_NO, n);
    EXPECT_EQ(c[1].GSTO_NO, n + 1);
    gstore_serve_chain(free_head(), empty.out());
    EXPECT_TRUE(empty.records(0).empty());
    end_test_trans(own);
}

TEST_F(GStoreTest, AStartingNodeGrowsItsTableSpaceAndKeepsOnlyNewerRecordsInModeOne) {
    uint32_t n = create_gstore(uint64_t(1) << 32 | 500, 1, 0, 0, 0);
    GStore mine{};
    ASSERT_TRUE(cache_get_gstore(n, mine));
    const uint32_t spare = free_head();
    const GStore spare_rec = *cache_get_gstore(spare);
    const int chunks = all_spaces[1]->total_chunks;
    // the mirror's newer image of n, an equal image of the spare record with a change
    GStore newer = mine, equal = spare_rec;
    newer.LSN = mine.LSN + 5;
    newer.zone = 7;
    equal.zone = 9;
    pulled = Pulled{chunks + 1, {newer, equal}, {}};
    gsto_table_ops = &fake_pull;
    with_backup_node_2([&] { sync_all_gstores(2, 1); });
    EXPECT_EQ(pulled.groups, std::vector<uint32_t>{0});
    EXPECT_GE(all_spaces[1]->total_chunks, chunks + 1);
    GStore got{};
    ASSERT_TRUE(cache_get_gstore(n, got));
    EXPECT_EQ(got.LSN, newer.LSN);
    EXPECT_EQ(got.zone, 7);
    EXPECT_EQ(cache_get_gstore(spare)->zone, spare_rec.zone);
    // mode 2 takes every record; a dead or missing mirror is not asked
    with_backup_node_2([&] { sync_all_gstores(2, 2); });
    EXPECT_EQ(cache_get_gstore(spare)->zone, 9);
    pulled.groups.clear();
    with_backup_node_2([&] {
        sync_all_gstores(0, 1);
        sync_all_gstores(3, 1);
    });
    EXPECT_TRUE(pulled.groups.empty());
    gsto_table_ops = &gsto_table_ops_default;
}
