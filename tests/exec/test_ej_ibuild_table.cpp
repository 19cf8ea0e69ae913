// Index build ejectors over real stores: a source reading a heap table and the merger
// writing into the index's own part give the same index as inserting row by row.
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "core/byte_order.h"
#include "exec/index_build/bld_idx_seam.h"
#include "exec/ejector/dist_calls.h"
#include "exec/index_build/idx_pick_seam.h"
#include "exec/index_build/ej_ibuild.h"
#include "exec/init/exec_init.h"
#include "exec/index_build/index_build.h"
#include "exec/index_build/index_build_int.h"
#include "idx_scan_fixture.h"
#include "storage/let/idxlet_clu.h"

namespace {

// The part stream as the receiving node applies it, on this node: every leaf row after
// the keyless first one inserted into the local store.
struct LocalStream {
    Store* s;
    Index* idx;
    int rows = 0;
    bool ended = false, aborted = false;
};
Index* g_target = nullptr;
std::vector<LocalStream*> g_open;

LetStream* ls_open(int, int, uint32_t sto, int key_count, bool) {
    Store* s = get_store(sto);
    EXPECT_NE(s, nullptr);
    mc_free(get_btlet_info(uint16_t(my_node_id), sto, key_count));  // formats the empty let
    auto* l = new LocalStream{s, g_target};
    g_open.push_back(l);
    return reinterpret_cast<LetStream*>(l);
}
void ls_put(LetStream* st, const void* d, int len) {
    auto* l = reinterpret_cast<LocalStream*>(st);
    if (len <= BT_MIN_LROW) return;  // the let's own minimum row is already there
    auto* row = static_cast<BtLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(row, d, size_t(len));
    EXPECT_EQ(btlet_insert(l->s, row, l->idx->key_types, uint8_t(l->idx->key_num)), 0);
    mc_free(row);
    l->rows++;
}
void ls_end(LetStream* st) { reinterpret_cast<LocalStream*>(st)->ended = true; }
void ls_abort(LetStream* st) { reinterpret_cast<LocalStream*>(st)->aborted = true; }

struct IbuildTableTest : IdxScanTest {
    IdxletCluOps ops{};
    const IdxletCluOps* saved = nullptr;
    int saved_wind = 0;
    void start() override {
        IdxScanTest::start();
        init_exec_seams();
        init_eject_system();
        init_sga_mgr(64);  // the source sorts in work memory
        saved = idxlet_clu_ops;
        ops = *idxlet_clu_ops;
        ops.stream_open = ls_open;
        ops.stream_put = ls_put;
        ops.stream_end = ls_end;
        ops.stream_abort = ls_abort;
        idxlet_clu_ops = &ops;
        saved_wind = eje_wind_num;
        eje_wind_num = 250;  // the source sends everything before the merger reads
    }
    void TearDown() override {
        for (LocalStream* l : g_open) delete l;
        g_open.clear();
        idxlet_clu_ops = saved;
        eje_wind_num = saved_wind;
        test_sga_destroy();
        IdxScanTest::TearDown();
    }
    // Every entry of the index's first let in key order, as (row position).
    static std::vector<long long> entries(Index* idx) {
        GStore g{};
        EXPECT_TRUE(reget_gstore(idx->slots[0].head, g));
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(g.GSTO_NO, node, sto, split);
        auto* lo = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
        auto* hi = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
        lo->col_num = hi->col_num = 1;
        lo->cols[0].bound = -1;
        hi->cols[0].bound = 1;
        XVector1K<long long> out;
        btlet_get_rowposs(get_store(sto), lo, hi, 1, nullptr, out);
        std::vector<long long> v;
        for (int i = 0; i < out.size(); i++) v.push_back(out[i]);
        out.clear();
        return v;
    }
};

TEST_F(IbuildTableTest, TableSourceBuildsTheSameIndexAsRowByRow) {
    const int ID = 0x3a0100;
    uint32_t g = gstore(ID);
    add_table(ID, "T", 2, {{"GSTO_NO", int(g)}}, {});
    cols(ID);
    add_index(ID, ID + 1, "ID_IX", "\"ID\"", false, index_store(ID + 1));
    add_index(ID, ID + 2, "ID2_IX", "\"ID\"", false, index_store(ID + 2));
    Table* t = load(ID);
    Index* by_row = index_of(t, 0);
    Index* by_ej = index_of(t, 1);
    ASSERT_NE(by_ej, nullptr);
    // keys out of order, repeated, and across byte boundaries
    std::map<long long, int> key_of;
    for (int id : {7, 300, 1, 256, 7, 42, -5, 1000, 2}) {
        ROWID rid = put(g, id, v_of(id));
        key_of[(long long)rid.addr] = id;
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + 2 * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = 2;
        var_set_fixed(&r->cols[0], 4);
        r->cols[0].val.i4 = id;
        insert_btidx(by_row, r, int64_t(rid.addr), false);
    }
    g_target = by_ej;
    uint32_t local = heap_major_store(g)->STORE_NO;
    Eval** keys = arr({make_field_val(curr_mem(), t, 0, 0, 0), make_field_val(curr_mem(), t, -3, 0, 0)});
    TypeID types[1] = {TYPE_I4};
    uint64_t q = ej_new_query_id();
    auto* m = ej_new<BtBldEj>(q, EJ_BT_BLD_STEP, 0, by_ej, 0, 1);
    reg_ejector(m);
    m->running = 1;
    int pipe = m->add_source(uint16_t(my_node_id));
    auto* src = ej_new<BtISrcEj>(q, 0, PE{int16_t(my_node_id), 0}, pipe, 1, keys, types, 2,
                                 new uint32_t[2]{local, 0x7ffffff0u});  // the second store is not here
    reg_ejector(src);
    src->running = 1;
    src->execute(nullptr);
    unreg_ejector(src);
    src->clear(nullptr);
    delete[] src->stores;
    ej_destroy(src);
    m->build_index();
    unreg_ejector(m);
    m->clear(nullptr);
    ej_destroy(m);
    ASSERT_EQ(g_open.size(), 1u);
    EXPECT_TRUE(g_open[0]->ended);
    EXPECT_EQ(g_open[0]->rows, 9);
    std::vector<long long> want = entries(by_row), got = entries(by_ej);
    EXPECT_EQ(want.size(), 9u);
    // the same entries in the same key order (equal keys may hold their rows either way)
    auto keys_in = [&](const std::vector<long long>& v) {
        std::vector<int> k;
        for (long long p : v) k.push_back(key_of.count(p) ? key_of[p] : INT32_MIN);
        return k;
    };
    EXPECT_EQ(keys_in(got), keys_in(want));
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

// The sources of a whole build, made on this thread (whatever node their tablets lie on)
// and run to their end before the merger reads: the window holds every row.
struct MadeSrc {
    uint16_t node;
    std::vector<uint32_t> stores;
};
std::vector<MadeSrc> g_made;
int g_fail_source = -1;  // the source (from 0) that fails, -1 none
void run_isrc_here(uint16_t node, uint64_t q, int lpu, PE merger, int aim_pipe, int key_count, Eval** keys,
                   TypeID* types, int n, const uint32_t* stores) {
    g_made.push_back(MadeSrc{node, std::vector<uint32_t>(stores, stores + n)});
    if (int(g_made.size()) - 1 == g_fail_source) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    auto* st = new uint32_t[size_t(n)];
    memcpy(st, stores, sizeof(uint32_t) * size_t(n));
    auto* src = ej_new<BtISrcEj>(q, lpu, merger, aim_pipe, key_count, keys, types, n, st);
    reg_ejector(src);
    src->running = 1;
    src->execute(nullptr);
    unreg_ejector(src);
    src->clear(nullptr);
    delete[] st;
    ej_destroy(src);
}

struct BulkBuildTest : IbuildTableTest {
    IbuildOps ib{};
    void start() override {
        IbuildTableTest::start();
        ib = ibuild_ops_default;
        ib.create_isrc = run_isrc_here;
        ibuild_ops = &ib;
        g_made.clear();
        g_fail_source = -1;
    }
    void TearDown() override {
        ibuild_ops = &ibuild_ops_default;
        IbuildTableTest::TearDown();
    }
    // Every row the index answers over the whole key range, in its order.
    V answered(Table* t) { return all(scan(t, {{-1000, 100000}})); }
};

const std::vector<int> IDS = {7, 300, 1, 256, 7, 42, -5, 1000, 2, 64, 3, 3};

// A table of 8,192 rows or more is merged from sorted sources into the index's parts on
// a one-node cluster too, and the index answers what the row-by-row one answers; a
// smaller one (by its figure and its stores' counts) is still read row by row.
TEST_F(BulkBuildTest, BulkBuiltIndexAnswersAsRowByRow) {
    const int A = 0x3a0200, B = 0x3a0300, C = 0x3a0400;
    uint32_t ga = gstore(A), gb = gstore(B), gc = gstore(C);
    Table* ta = indexed(A, ga);
    Table* tb = indexed(B, gb);
    Table* tc = indexed(C, gc);
    for (int id : IDS) {
        add(ta, ga, id);
        put(gb, id, v_of(id));
        put(gc, id, v_of(id));
    }
    const V want = answered(ta);
    ASSERT_EQ(want.size(), IDS.size());
    const struct {
        Table* t;
        int64_t rows;
        size_t sources;
    } cases[] = {{tb, 0xFFFFF, 1}, {tc, 8191, 0}};
    for (const auto& c : cases) {
        g_made.clear();
        Index* idx = index_of(c.t);
        g_target = idx;
        c.t->record_num = c.rows;
        build_btree_index(idx, c.t, false, 0, 2);
        EXPECT_EQ(g_made.size(), c.sources) << c.rows;
        EXPECT_EQ(answered(c.t), want) << c.rows;
    }
}

// One partition of a local index is built from that partition's tablets alone; the
// partitions one after another give the index the row-by-row build gives.
TEST_F(BulkBuildTest, LocalPartitionsBuiltOneAfterAnother) {
    const int A = 0x3a0500, B = 0x3a0600;
    std::vector<uint32_t> sa, sb;
    Table* ta = parted_indexed(A, 3, false, sa);
    Table* tb = parted_indexed(B, 3, false, sb);
    for (int id : {1, 25, 12, 3, 28, 17, 9, 21}) {
        add_parted(ta, id);
        put(heads[tb][size_t(id / 10)], id, v_of(id));
    }
    Index* idx = index_of(tb);
    g_target = idx;
    tb->record_num = 0x100000;  // above what a one-node cluster reads row by row
    build_btidx_lparti(uint16_t(my_node_id), 0, idx, 1, 2);
    ASSERT_EQ(g_made.size(), 1u);
    EXPECT_EQ(g_made[0].stores.size(), 1u);
    V part1 = answered(tb);
    EXPECT_EQ(part1, (V{"v12", "v17"}));
    build_btidx_lparti(uint16_t(my_node_id), 0, idx, 0, 2);
    build_btidx_lparti(uint16_t(my_node_id), 0, idx, 2, 2);
    EXPECT_EQ(answered(tb), answered(ta));
}

// Tablets on two nodes: each node's run is read by at most `scans` sources, the last one
// taking the rest; a source that cannot be made fails the build and leaves no finished
// part.
TEST_F(BulkBuildTest, SourcesPerNodeAndAFailingSource) {
    const int A = 0x3a0700;
    std::vector<uint32_t> st;
    Table* t = parted_indexed(A, 3, false, st);
    for (int id : {1, 25, 12}) put(heads[t][size_t(id / 10)], id, v_of(id));
    // an unpartitioned view of the table's tablets: node 1 holds partitions 0 and 2, node 2
    // partition 1
    move_major(heads[t][1], 2);
    Index* idx = index_of(t);
    g_target = idx;
    t->record_num = 0x100000;
    idx->PARTI_TYPE = 0;  // read as one partition over every tablet
    struct {
        int scans;
        std::vector<std::pair<uint16_t, size_t>> made;  // node, tablets
    } cases[] = {{1, {{1, 2}, {2, 1}}}, {2, {{1, 1}, {1, 1}, {2, 1}}}, {5, {{1, 1}, {1, 1}, {2, 1}}}};
    for (auto& c : cases) {
        g_made.clear();
        for (LocalStream* l : g_open) delete l;
        g_open.clear();
        build_btidx_lparti(uint16_t(my_node_id), 0, idx, 0, c.scans);
        std::vector<std::pair<uint16_t, size_t>> got;
        for (auto& m : g_made) got.emplace_back(m.node, m.stores.size());
        EXPECT_EQ(got, c.made) << c.scans;
        ASSERT_FALSE(g_open.empty());
        EXPECT_TRUE(g_open.back()->ended);
    }
    g_made.clear();
    for (LocalStream* l : g_open) delete l;
    g_open.clear();
    g_fail_source = 1;
    try {
        build_btidx_lparti(uint16_t(my_node_id), 0, idx, 0, 2);
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_NODE_FAILED);
        clear_error_record();
    }
    for (LocalStream* l : g_open) EXPECT_FALSE(l->ended);
    idx->PARTI_TYPE = 1;
}

// A global partitioned index: per batch of at most `parallel` partitions every node's run
// of tablets is prepared by at most `scans` streams (the partition-key columns the keys
// lack read as extra columns), then slot j builds partition base + j from one handle of
// every stream; a failing slot ends the build after its batch, leaving the index not
// valid.
struct Prepared {
    uint16_t node;
    int base, m, count;
    std::vector<int32_t> extra;
};
std::vector<Prepared> g_prepared;
struct Built {
    int slot, part;
    uint16_t node;
    std::vector<std::pair<int, int>> srcs;  // (node, unit)
    std::vector<uint64_t> handles;
};
std::vector<Built> g_built;
int g_fail_part = -1;
// A fake stream answers handle (stream number << 16 | partition).
struct FakePrep {
    int stream, base, m, at = 0;
};
PickPipe* fake_prepare(uint16_t node, int, int l, const int32_t* extra, Eval**, Index*, int base, int m,
                       XVector<Tablet>&, int, int count) {
    g_prepared.push_back(Prepared{node, base, m, count, std::vector<int32_t>(extra, extra + l)});
    return reinterpret_cast<PickPipe*>(new FakePrep{int(g_prepared.size()) - 1, base, m});
}
int g_fail_stream = -1;  // the stream whose holder fails before it answers
std::vector<std::pair<uint16_t, std::vector<uint64_t>>> g_released;
void fake_release(uint16_t node, const uint64_t* h, int n) { g_released.emplace_back(node, std::vector<uint64_t>(h, h + n)); }
void fake_read(PickPipe* p, void* out, int n) {
    auto* f = reinterpret_cast<FakePrep*>(p);
    if (f->stream == g_fail_stream) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    ASSERT_EQ(n, 8);
    put_u64le(static_cast<uint8_t*>(out), uint64_t(f->stream) << 16 | uint64_t(f->base + f->at++));
}
void fake_end(PickPipe* p) { delete reinterpret_cast<FakePrep*>(p); }
void fake_send(const BldIdxReq& r) {
    Built b{r.slot, r.part, r.node, {}, {}};
    for (int i = 0; i < r.sources; i++) {
        b.srcs.emplace_back(r.src_pes[i].node, r.src_pes[i].unit);
        b.handles.push_back(r.handles[i]);
    }
    g_built.push_back(b);
    const bool fail = r.part == g_fail_part;
    bld_idx_answer(r.ctl, r.slot, r.node, fail ? ERR_LVL_ERROR : 0, fail ? ERR_RPC_PARAM_BAD : 0);
}

struct GlobalBuildTest : BulkBuildTest {
    IdxPickOps pick{};
    BldIdxOps bld{};
    PE pes[2] = {{1, 0}, {2, 0}};
    PE* saved_tab = PE_TAB;
    int saved_num = PE_NUM;
    CluNode saved2 = clu_nodes[2];
    void start() override {
        BulkBuildTest::start();
        pick = *idx_pick_ops;
        pick.prepare_idx_data = fake_prepare;
        pick.read = fake_read;
        pick.finish = fake_end;
        pick.abort = fake_end;
        pick.release_prepared = fake_release;
        idx_pick_ops = &pick;
        bld = *bld_idx_ops;
        bld.send_req = fake_send;
        bld.open_table = [](const XVector<unsigned short>&, int, int, int) {};
        bld.set_valid = [](const XVector<unsigned short>&, int, int, int, bool) {};
        bld_idx_ops = &bld;
        clu_nodes[2].node_id = 2;
        clu_nodes[2].state = NODE_STATE_ALIVE;
        PE_TAB = pes;
        PE_NUM = 2;
        g_prepared.clear();
        g_built.clear();
        g_fail_part = -1;
        g_fail_stream = -1;
        g_released.clear();
    }
    void TearDown() override {
        idx_pick_ops = &idx_pick_ops_default;
        bld_idx_ops = &bld_idx_ops_default;
        PE_TAB = saved_tab;
        PE_NUM = saved_num;
        clu_nodes[2] = saved2;
        BulkBuildTest::TearDown();
    }
};

TEST_F(GlobalBuildTest, BatchesPrepareOnEveryNodeThenBuildEachPartitionFromEveryStream) {
    const struct {
        const char* keys;
        std::vector<int32_t> extra;
    } cases[] = {{"\"ID\"", {}}, {"\"V\"", {0}}};
    int id = 0x3a0900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        g_prepared.clear();
        g_built.clear();
        std::vector<uint32_t> st;
        Table* t = parted_indexed(id, 3, false, st, c.keys);
        id += 0x100;
        move_major(heads[t][1], 2);  // node 1 holds partitions 0 and 2, node 2 partition 1
        Index* idx = index_of(t);
        idx->IS_LOCAL = 0;
        idx->append_lets = 1;
        build_gparti_btidx(idx, 2, 2);
        // two batches (partitions 0-1, then 2), each with two streams on node 1 and one on 2
        ASSERT_EQ(g_prepared.size(), 6u);
        for (size_t i = 0; i < 6; i++) {
            EXPECT_EQ(g_prepared[i].node, i % 3 == 2 ? 2 : 1);
            EXPECT_EQ(g_prepared[i].base, i < 3 ? 0 : 2);
            EXPECT_EQ(g_prepared[i].m, i < 3 ? 2 : 1);
            EXPECT_EQ(g_prepared[i].count, 1);
            EXPECT_EQ(g_prepared[i].extra, c.extra);
        }
        ASSERT_EQ(g_built.size(), 3u);
        for (int part = 0; part < 3; part++) {
            const Built& b = g_built[size_t(part)];
            const int batch = part / 2;
            EXPECT_EQ(b.part, part);
            EXPECT_EQ(b.slot, part % 2);
            EXPECT_EQ(b.node, uint16_t(pes[part % 2].node));
            EXPECT_EQ(b.srcs, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {2, 0}}));
            std::vector<uint64_t> want;
            for (int s = 0; s < 3; s++) want.push_back(uint64_t(batch * 3 + s) << 16 | uint64_t(part));
            EXPECT_EQ(b.handles, want);
        }
        EXPECT_EQ(idx->valid, 1);
    }
    // partition 0 fails: its batch ends, the next is never prepared
    g_prepared.clear();
    g_built.clear();
    g_fail_part = 0;
    std::vector<uint32_t> st;
    Table* t = parted_indexed(id, 3, false, st);
    Index* idx = index_of(t);
    idx->IS_LOCAL = 0;
    idx->append_lets = 1;
    idx->valid = 0;
    try {
        build_gparti_btidx(idx, 2, 2);
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_RPC_PARAM_BAD);
        clear_error_record();
    }
    EXPECT_EQ(g_built.size(), 2u);
    for (const Prepared& p : g_prepared) EXPECT_EQ(p.base, 0);
    EXPECT_EQ(idx->valid, 0);
}

// More processing elements than a build's control has slots, and a degree above them too:
// the partitions go in batches of at most the slots, slot j of every batch on element j.
TEST_F(GlobalBuildTest, BatchesNeverExceedTheSlotsOfABuild) {
    const int npe = BLD_IDX_MAX_SLOTS + 44, total = BLD_IDX_MAX_SLOTS + 50;
    std::vector<PE> many(static_cast<size_t>(npe));
    for (int v = 0; v < npe; v++) many[size_t(v)] = PE{int16_t(1 + v % 2), int16_t(v / 2)};
    PE_TAB = many.data();
    PE_NUM = npe;
    std::vector<uint32_t> st;
    Table* t = parted_indexed(0x3c0900, 3, false, st);
    Index* idx = index_of(t);
    idx->IS_LOCAL = 0;
    idx->append_lets = 1;
    idx->PARTI_NUM = total;  // a global index partitions on its own
    build_gparti_btidx(idx, npe + 10, 1);
    // one stream on node 1 per batch: a batch of the slots, then the rest
    ASSERT_EQ(g_prepared.size(), 2u);
    EXPECT_EQ(g_prepared[0].base, 0);
    EXPECT_EQ(g_prepared[0].m, BLD_IDX_MAX_SLOTS);
    EXPECT_EQ(g_prepared[1].base, BLD_IDX_MAX_SLOTS);
    EXPECT_EQ(g_prepared[1].m, total - BLD_IDX_MAX_SLOTS);
    ASSERT_EQ(g_built.size(), size_t(total));
    for (int part = 0; part < total; part++) {
        const Built& b = g_built[size_t(part)];
        EXPECT_EQ(b.part, part);
        EXPECT_EQ(b.slot, part % BLD_IDX_MAX_SLOTS);
        EXPECT_EQ(b.node, uint16_t(many[size_t(b.slot)].node));
    }
    EXPECT_EQ(idx->valid, 1);
}

// A failed batch gives back every prepared file to its holder, one release per node:
// after a failing partition all the batch's handles (the holder passes over those
// sources took); after a stream that fails, the handles read before it and those the
// later streams still answer (the failing holder gave up its own).
TEST_F(GlobalBuildTest, AFailedBatchGivesBackItsPreparedFiles) {
    using Released = std::vector<std::pair<uint16_t, std::vector<uint64_t>>>;
    auto h = [](int stream, int part) { return uint64_t(stream) << 16 | uint64_t(part); };
    const struct {
        const char* what;
        int fail_part, fail_stream;
        Released want;
    } cases[] = {
        {"a partition's build fails", 0, -1, {{1, {h(0, 0), h(0, 1), h(1, 0), h(1, 1)}}, {2, {h(2, 0), h(2, 1)}}}},
        {"the second stream fails", -1, 1, {{1, {h(0, 0), h(0, 1)}}, {2, {h(2, 0), h(2, 1)}}}},
    };
    int id = 0x3b0900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_prepared.clear();
        g_built.clear();
        g_released.clear();
        g_fail_part = c.fail_part;
        g_fail_stream = c.fail_stream;
        std::vector<uint32_t> st;
        Table* t = parted_indexed(id, 3, false, st);
        id += 0x100;
        move_major(heads[t][1], 2);  // node 1 holds partitions 0 and 2, node 2 partition 1
        Index* idx = index_of(t);
        idx->IS_LOCAL = 0;
        idx->append_lets = 1;
        idx->valid = 0;
        try {
            build_gparti_btidx(idx, 2, 2);
            ADD_FAILURE() << "no error";
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, c.fail_part >= 0 ? ERR_RPC_PARAM_BAD : ERR_NODE_FAILED);
            clear_error_record();
        }
        EXPECT_EQ(g_released, c.want);
        EXPECT_EQ(idx->valid, 0);
    }
}

}  // namespace
