// test_remote_lets.cpp: index lets and sequence blocks whose holder is another node, over
// real indexes on real global stores (this node 1), a scripted node 2 and a dead node 3:
// R-tree rows go to the holder of their let and come off it again; a full-text bulk build
// fills a let whose major copy is elsewhere through its stream (node 2's stream taken by
// this node's receiver); recovery finishes a queued B-tree delete at the let's holder;
// NEXTVAL reserves its block at the holder of the sequence's row; SYS_GSTORES of a group
// served elsewhere reads that node's records over its pipe. A dead holder ends each in a
// clear error (an unreachable serving node in an empty view), never in a hang.
#include "catalog/systables/ids.h"
#include "catalog/schema_objects/sequence.h"
#include "cluster/stores/gstore_pipes.h"
#include "cluster/services/sys_calls.h"
#include "types/seams/sequences.h"
#include "idxpart_fixture.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/bmpidx_fixture.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_pipe.h"
#include "storage/gstore/gstore_views.h"
#include "storage/rtree/rtidx.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo/redo_test_hooks.h"

namespace {

// Headers of node 2's full-text lets are read here too when the build opens the array again.
void batch_here(Index* idx, IdxPartSlot* slot, const std::vector<BtletBatchItem>& items, BtletReplyFn done) {
    uint8_t reply[8192];
    for (const BtletBatchItem& it : items) {
        ASSERT_EQ(it.id, RBC_GET_FTLET);
        int len = on_rbc_get_ftlet(it.node, it.req, reply, int(sizeof reply));
        done(idx, slot, it.node, reply, len);
    }
}

struct RemoteLets : IdxPartWire<BmpIdxTest> {
    IdxletCluOps redirect{};
    decltype(btidx_batch_call) saved_batch = nullptr;
    void SetUp() override {
        IdxPartWire<BmpIdxTest>::SetUp();
        real_ops = idxlet_clu_ops;
        redirect = *idxlet_clu_ops;
        redirect.stream_open = open_via_1;
        idxlet_clu_ops = &redirect;
        stream_nodes.clear();
        saved_batch = btidx_batch_call;
        clu_nodes[2].state = NODE_STATE_ALIVE;
        // this node is the group's master, without a backup
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        master_grp_num = 1;
        masters[0] = MasterPair{1, 0};
        mirror_nid = 0;
    }
    void TearDown() override {
        btidx_batch_call = saved_batch;
        seq_call_ops = &seq_call_ops_default;
        db_id_call_ops = &db_id_call_ops_default;
        gsto_table_ops = &gsto_table_ops_default;
        gstore_clu_ops = &gstore_clu_ops_default;
        IdxPartWire<BmpIdxTest>::TearDown();
    }
    GStore record(uint32_t g) {
        GStore r{};
        EXPECT_TRUE(get_gstore(g, r));
        return r;
    }
    // The major copy of g moves to node (its local store number stays).
    void hold_at(uint32_t g, int node) {
        GStore r = record(g);
        r.NODE_ID[gsto_major_slot(r)] = uint16_t(node);
        r.LSN++;
        sys_save_gstore(r, true);
    }
    void as_rtree() {
        idx.kind = INDEX_RTREE;
        idx.key_num = 1;
        cols[0] = IdxCol{0, TYPE_POINT, nullptr, 0};
        idx.name = "RT_T";
    }
    Record* point(double x, double y) {
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar)));
        r->kind = 1003;
        r->n_cols = 1;
        double v[2] = {x, y};
        var_set_bytes(&r->cols[0], v, sizeof v);
        return r;
    }
};

// ---- R-tree rows

TEST_F(RemoteLets, RtreeRowsGoToTheHolderOfTheirLetAndADeadHolderEndsInItsError) {
    as_rtree();
    uint32_t head = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
    ASSERT_TRUE(open_index_parti(&idx, 0, head));
    const uint32_t sto = record(head).STORE_NO[0];
    hold_at(head, 2);
    RtLRow row = {{3, 4, 3, 4}, 0x1234};
    Bytes want = Bytes().u4(sto).data(&row, 40);
    // the insert asks the holder, whose answer is the insert's
    EXPECT_EQ(exchange([&] { insert_rtidx(&idx, point(3, 4), 0x1234); }, RFC_RTLET_INSERT, want.b, Bytes().u4(0).b), 0);
    EXPECT_EQ(exchange([&] { insert_rtidx(&idx, point(3, 4), 0x1234); }, RFC_RTLET_INSERT, want.b,
                       Bytes().u4(uint32_t(ERR_ROW_NOT_FOUND)).b),
              ERR_ROW_NOT_FOUND);
    // a removal (a temporary table's runs at once) asks it too; one the holder does not
    // find is left alone
    idx.temporary = 1;
    EXPECT_EQ(exchange([&] { delete_rtidx(&idx, point(3, 4), 0x1234); }, RFC_RTLET_DELETE, want.b, Bytes().u4(0).b),
              0);
    EXPECT_EQ(exchange([&] { delete_rtidx(&idx, point(3, 4), 0x1234); }, RFC_RTLET_DELETE, want.b,
                       Bytes().u4(uint32_t(ERR_ROW_NOT_FOUND)).b),
              0);
    // the holder's own error reaches the caller
    EXPECT_EQ(exchange([&] { delete_rtidx(&idx, point(3, 4), 0x1234); }, RFC_RTLET_DELETE, want.b, {}, ERR_LVL_SYSEX,
                       ERR_STORE_SWITCHING),
              ERR_STORE_SWITCHING);
    idx.temporary = 0;
    // a let whose only major copy is on a dead node: both end in ERR_STORE_SWITCHING once the record
    // has been read again a bounded number of times; nothing is sent
    hold_at(head, 3);
    EXPECT_EQ(on_thread([&] { insert_rtidx(&idx, point(3, 4), 0x1234); }), ERR_STORE_SWITCHING);
    idx.temporary = 1;
    EXPECT_EQ(on_thread([&] { delete_rtidx(&idx, point(3, 4), 0x1234); }), ERR_STORE_SWITCHING);
    idx.temporary = 0;
    EXPECT_TRUE(next2(42, 200).empty());
}

// ---- full-text bulk build

TEST_F(RemoteLets, AFullTextBuildFillsALetHeldElsewhereThroughItsStream) {
    as_fulltext();
    btidx_batch_call = batch_here;
    uint32_t head = new_chain();
    // what the let holds, read in its store (the search of a let on another node is not
    // this test's)
    Store* held = get_store(record(head).STORE_NO[0]);
    ASSERT_NE(held, nullptr);
    auto look = [&](const std::string& w) {
        XVector1K<long long> out;
        ftlet_get_rowposs(held, reinterpret_cast<const uint8_t*>(w.data()), int(w.size()), out);
        auto v = to_vec(out);
        std::sort(v.begin(), v.end());
        return v;
    };
    // a word held by 30 rows fills two tuples; the rest one row each
    std::vector<std::pair<std::string, long long>> rows;
    for (int i = 0; i < 30; i++) rows.emplace_back("common w" + std::to_string(1000 + i), 100 + i);
    hold_at(head, 2);
    ASSERT_EQ(on_thread([&] {
                  FtBulkBuild b(&idx);
                  for (auto& [text, pos] : rows) b.add(rec(1, text), pos);
                  b.write(0);
              }),
              0);
    EXPECT_EQ(stream_nodes, std::vector<int>{2}) << "the let's holder is asked, not this node";
    ASSERT_EQ(slots[0].count, 1);
    const uint8_t* first = slots[0].dir[0]->bytes;
    EXPECT_EQ(int16_t(first[6] | first[7] << 8), 0) << "the first let begins with the empty word";
    std::vector<long long> all;
    for (auto& r : rows) all.push_back(r.second);
    EXPECT_EQ(look("COMMON"), all);
    EXPECT_EQ(look("W1007"), std::vector<long long>{107});
    EXPECT_TRUE(look("NOTHERE").empty());

    // a dead holder ends the build with ERR_NODE_FAILED, nothing half built is announced
    uint32_t head2 = new_chain();
    hold_at(head2, 3);
    stream_nodes.clear();
    EXPECT_EQ(on_thread([&] {
                  FtBulkBuild b(&idx);
                  for (auto& [text, pos] : rows) b.add(rec(1, text), pos);
                  b.write(0);
              }),
              ERR_NODE_FAILED);
    EXPECT_EQ(stream_nodes, std::vector<int>{3});
}

// ---- a queued B-tree delete finished by recovery

TEST_F(RemoteLets, RecoveryFinishesAQueuedBtreeDeleteAtTheLetsHolder) {
    uint32_t let = create_gstore(uint64_t(1) << 32 | 77, 1, 0, 0, 0);
    const uint32_t sto = record(let).STORE_NO[0];
    RedoApplier old96 = redo_replace_applier(XC_IDX_DELAY, nullptr);
    RedoApplier old97 = redo_replace_applier(XC_IDX_DELAY_DONE, nullptr);
    reg_btidx_delay_appliers();
    // one queued delete of transaction 7: one INTEGER key column, the index row of row id
    // 9 << 32 | 2 with key 7, in the let
    const uint8_t row[16] = {2, 0, 0, 0, 9, 0, 0, 0, 0x10, 0, 0x0c, 0, 7, 0, 0, 0};
    std::vector<uint8_t> item(XIDX_DELAY_HEAD, 0);
    put_u16le(item.data(), XC_IDX_DELAY);
    put_u64le(item.data() + 16, 7);
    put_u16le(item.data() + 24, 1);
    item.insert(item.end(), {1, 1, 16, 0, uint8_t(TYPE_I4)});
    uint8_t l[4];
    put_u32le(l, let);
    item.insert(item.end(), l, l + 4);
    item.insert(item.end(), row, row + 16);
    put_u16le(item.data() + 26, uint16_t(item.size()));
    auto replay = [&] {
        recovery_commit_work->forget();
        ASSERT_TRUE(redo_applier_of(XC_IDX_DELAY)(item.data()));
        recovery_commit_work->finish([](uint64_t t) { return t == 7; });
    };
    // the holder is asked to delete the row from its store: key count and types with it
    hold_at(let, 2);
    Bytes want = Bytes().u4(0).u4(sto).data(row, 16).u1(1);
    uint8_t types[1] = {uint8_t(TYPE_I4)};
    want.data(types, 1);
    EXPECT_EQ(exchange(replay, RFC_BTLET_DELETE, want.b, Bytes().u4(0).b), 0);
    EXPECT_TRUE(next2(42, 200).empty()) << "found at the first let: nothing more is asked";
    // a dead holder: the entry fails (traced), recovery goes on, nothing is sent
    hold_at(let, 3);
    EXPECT_EQ(on_thread(replay), 0);
    EXPECT_TRUE(next2(42, 200).empty());
    idx_delay_log_ops = &idx_delay_log_none;
    recovery_commit_work = nullptr;
    redo_replace_applier(XC_IDX_DELAY, old96);
    redo_replace_applier(XC_IDX_DELAY_DONE, old97);
}

// ---- sequence blocks

TEST_F(RemoteLets, NextvalReservesItsBlockAtTheHolderOfTheRow) {
    install_sys_calls();
    uint32_t g = create_gstore(uint64_t(1) << 32 | 78, 1, 0, 0, 0);
    const uint32_t sto = record(g).STORE_NO[0];
    hold_at(g, 2);
    Sequence seq{};
    pthread_mutex_init(&seq.lock, nullptr);
    seq.hdr.name = const_cast<char*>("S1");
    seq.row_pos = uint64_t(g) << 32 | 3 << 16 | 4;
    seq.step = 1;
    seq.min_value = 1;
    seq.max_value = INT64_MAX;
    seq.cache_size = 5;
    seq.used = 5;  // no block held
    Bytes want = Bytes().u4(sto).u2(3).u2(4);
    // the holder answers the block's first value; the block's next values need no call
    std::vector<int64_t> got;
    EXPECT_EQ(exchange([&] { got.push_back(seq_ops->get_next_seq_val(&seq)); }, RFC_ALLOC_SEQ_CACHE, want.b,
                       Bytes().u4(0).u8(1000).b),
              0);
    EXPECT_EQ(on_thread([&] {
                  for (int i = 0; i < 4; i++) got.push_back(seq_ops->get_next_seq_val(&seq));
              }),
              0);
    EXPECT_EQ(got, (std::vector<int64_t>{1000, 1001, 1002, 1003, 1004}));
    EXPECT_TRUE(next2(42, 200).empty());
    // what the holder answers instead of a block: never a value
    struct Case {
        const char* what;
        Bytes reply;
        int level, number;  // an error answer
        int raised;
    };
    std::vector<Case> cases = {
        {"exhausted", Bytes().u4(uint32_t(ERR_SEQ_NEXTVAL_RANGE)).u8(0), 0, 0, ERR_SEQ_NEXTVAL_RANGE},
        {"the holder lacks the store", Bytes(), ERR_LVL_SYSEX, ERR_STORE_SWITCHING, ERR_STORE_SWITCHING},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        int64_t v = -1;
        EXPECT_EQ(exchange([&] { v = seq_ops->get_next_seq_val(&seq); }, RFC_ALLOC_SEQ_CACHE, want.b, c.reply.b, c.level,
                           c.number),
                  c.raised);
        EXPECT_EQ(v, -1);
        EXPECT_EQ(seq.used, seq.cache_size) << "no block is held after a failed reservation";
    }
    // a row whose only major copy is on a dead node: ERR_STORE_SWITCHING after the bounded re-reads,
    // nothing sent
    hold_at(g, 3);
    EXPECT_EQ(on_thread([&] { seq_ops->get_next_seq_val(&seq); }), ERR_STORE_SWITCHING);
    EXPECT_TRUE(next2(42, 200).empty());
    pthread_mutex_destroy(&seq.lock);
}

// ---- the store views of a group served elsewhere

const GstoTableOps* real_gsto = nullptr;
std::vector<int> held_nodes;
bool held_via_1(int node, bool (*visit)(const GStore& g, void* arg), void* arg) {
    held_nodes.push_back(node);
    return real_gsto->held(node == 2 ? 1 : node, visit, arg);
}
int view_master = 0;

TEST_F(RemoteLets, TheGstoresViewOfAGroupServedElsewhereComesOverItsPipe) {
    install_gstore_pipes();
    new_chain();
    new_chain();
    auto keep = [](const GStore& g, void* a) {
        static_cast<std::vector<uint32_t>*>(a)->push_back(g.GSTO_NO);
        return true;
    };
    std::vector<uint32_t> here;
    gstores_held(keep, &here);
    ASSERT_GE(here.size(), 2u);
    // the asking side alone: every record up to the zero record, in the serving order
    std::vector<uint32_t> got;
    bool reached = false;
    ASSERT_EQ(on_thread([&] { reached = gsto_table_ops->held(1, keep, &got); }), 0);
    EXPECT_TRUE(reached);
    EXPECT_EQ(got, here);
    // a visitor that stops early still has the pipe read to its end
    int seen = 0;
    ASSERT_EQ(on_thread([&] {
                  gsto_table_ops->held(
                      1, [](const GStore&, void* a) { return ++*static_cast<int*>(a) < 1; }, &seen);
              }),
              0);
    EXPECT_EQ(seen, 1);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));

    // SYS_GSTORES asks the group's serving node: node 2's records (taken from this node's
    // server), or none from a dead node, at once
    real_gsto = gsto_table_ops;
    GstoTableOps redirect = *gsto_table_ops;
    redirect.held = held_via_1;
    gsto_table_ops = &redirect;
    GStoreCluOps gops = *gstore_clu_ops;
    gops.group_master = [](int) { return view_master; };
    gstore_clu_ops = &gops;
    struct Case {
        int master;
        size_t rows;
    };
    for (Case c : {Case{2, here.size()}, Case{3, 0}}) {
        SCOPED_TRACE(c.master);
        view_master = c.master;
        held_nodes.clear();
        size_t rows = 99;
        ASSERT_EQ(on_thread([&] {
                      _curr_thd->user_id = 1;
                      XVector<SRow*> out;
                      sys_gstores_rows_maker(curr_mem(), out);
                      rows = size_t(out.size());
                  }),
                  0);
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(held_nodes, std::vector<int>{c.master});
    }
}

}  // namespace
