// The bulk build of a bitmap index: one picked stream per node, sorted there by the keys
// and then the position, merged here in that order; positions of one key within a group of
// 64 fold into one entry of the partition's let, rows whose first key is NULL are left
// out, the let array is read again afterwards, and a failing stream fails the build with
// every stream and the open let given up.
#include "core/byte_order.h"
#include "core/err_names.h"
#include "exec/index_build/idx_pick_seam.h"
#include "exec/index_build/index_build.h"
#include "idx_scan_fixture.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/let/idxlet_clu.h"

namespace {

// ---- picked streams scripted per node: rows (key or NULL, position)
struct Pick {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    bool fail = false;
};
struct Asked {
    uint16_t node;
    int k;
    std::vector<int> types;
};
std::vector<Asked> g_asked;
std::vector<std::string> g_ends;
std::map<uint16_t, std::vector<std::pair<std::optional<int>, int64_t>>> g_rows;
uint16_t g_failing = 0;

PickPipe* pick(uint16_t node, int k, Eval** exprs, TypeID* types, XVector<Tablet>&, int, int, Eval* filter) {
    EXPECT_EQ(filter, nullptr);
    for (int i = 0; i <= k; i++) EXPECT_NE(exprs[i], nullptr);
    Asked a{node, k, {}};
    for (int i = 0; i < k; i++) a.types.push_back(types[i]);
    g_asked.push_back(a);
    auto* p = new Pick{};
    p->fail = node == g_failing;
    for (auto& [key, pos] : g_rows[node]) {
        // the key, the position as a sort column, (for a global index) the partition key
        // (the key column itself here), the position
        OMVar c[4] = {};
        const int n = k + 1;
        if (key) var_set_fixed(&c[0], 4), c[0].val.i4 = *key;
        var_set_i8(&c[1], pos);
        if (k == 3 && key) var_set_fixed(&c[2], 4), c[2].val.i4 = *key;
        var_set_i8(&c[n - 1], pos);
        int len = 0;
        SRow* r = make_srow(c, n, len);
        p->bytes.push_back(uint8_t(len));
        p->bytes.push_back(uint8_t(len >> 8));
        p->bytes.insert(p->bytes.end(), reinterpret_cast<uint8_t*>(r), reinterpret_cast<uint8_t*>(r) + len);
        mc_free(r);
    }
    p->bytes.push_back(0);
    p->bytes.push_back(0);
    return reinterpret_cast<PickPipe*>(p);
}
void pick_read(PickPipe* pp, void* out, int n) {
    auto* p = reinterpret_cast<Pick*>(pp);
    if (p->fail && p->at > p->bytes.size() / 2) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);  // after its first row
    ASSERT_LE(p->at + size_t(n), p->bytes.size());
    memcpy(out, p->bytes.data() + p->at, size_t(n));
    p->at += size_t(n);
}
void pick_finish(PickPipe* p) {
    g_ends.push_back("finish");
    delete reinterpret_cast<Pick*>(p);
}
void pick_abort(PickPipe* p) {
    g_ends.push_back("abort");
    delete reinterpret_cast<Pick*>(p);
}
const IdxPickOps pick_ops = {pick, nullptr, pick_read, pick_finish, pick_abort, nullptr, nullptr};

// ---- the let stream applied on this node: entries after the sentinel put into the store
Index* g_idx = nullptr;
std::vector<std::vector<uint8_t>> g_entries;
int g_lets = 0, g_let_ends = 0, g_let_aborts = 0;
uint32_t g_let_stos[8];  // the store of each stream opened, the stream's handle pointing here
LetStream* ls_open(int kind, int node, uint32_t sto, int n, bool) {
    EXPECT_EQ(kind, LET_STREAM_BMP);
    mc_free(get_bmplet_info(uint16_t(node), sto, n));
    g_let_stos[g_lets] = sto;
    return reinterpret_cast<LetStream*>(&g_let_stos[g_lets++]);
}
void ls_put(LetStream* st, const void* d, int len) {
    const uint32_t sto = *reinterpret_cast<uint32_t*>(st);
    auto* b = static_cast<const uint8_t*>(d);
    g_entries.emplace_back(b, b + len);
    if (get_u64le(b) == ~uint64_t(0)) return;
    auto* e = static_cast<BmpLRow*>(mc_alloc(curr_mem(), size_t(len)));
    memcpy(e, d, size_t(len));
    EXPECT_EQ(bmplet_put_entry(get_store(sto), e, g_idx->key_types, uint8_t(g_idx->key_num)), 0);
    mc_free(e);
}
void ls_end(LetStream*) { g_let_ends++; }
void ls_abort(LetStream*) { g_let_aborts++; }

struct BmpBulkBuildTest : IdxScanTest {
    IdxletCluOps ops{};
    const IdxletCluOps* saved_lets = nullptr;
    const IdxPickOps* saved_pick = nullptr;
    void start() override {
        IdxScanTest::start();
        saved_lets = idxlet_clu_ops;
        ops = *idxlet_clu_ops;
        ops.stream_open = ls_open;
        ops.stream_put = ls_put;
        ops.stream_end = ls_end;
        ops.stream_abort = ls_abort;
        idxlet_clu_ops = &ops;
        saved_pick = idx_pick_ops;
        idx_pick_ops = &pick_ops;
        g_asked.clear(), g_ends.clear(), g_rows.clear(), g_entries.clear();
        g_failing = 0, g_lets = 0, g_let_ends = 0, g_let_aborts = 0;
    }
    void TearDown() override {
        idxlet_clu_ops = saved_lets;
        idx_pick_ops = saved_pick;
        IdxScanTest::TearDown();
    }
    // A table over two tablets, the second held by node 2, with an index on ID made a
    // bitmap index over a fresh, empty partition.
    Index* bitmap_over_two_nodes(int id) {
        std::vector<uint32_t> st;
        Table* t = parted_indexed(id, 2, false, st);
        move_major(heads[t][1], 2);
        Index* idx = index_of(t);
        idx->kind = INDEX_BITMAP;
        idx->PARTI_TYPE = 0;  // one partition over both tablets
        idx->IS_LOCAL = 0;
        idx->rebuild = 0;
        idx->slots[0].head = index_store(id + 50);
        EXPECT_TRUE(open_bmpidx_parti(idx, 0, idx->slots[0].head));
        t->record_num = 0x100000;  // above what a one-node cluster reads row by row
        g_idx = idx;
        return idx;
    }
    static std::vector<long long> positions(Index* idx, int key, int slot = 0) {
        Key* k = key1(key);
        XVector1K<long long> out;
        bmpidx_get_rowposs(idx, slot, k, k, out);
        std::vector<long long> v;
        for (int i = 0; i < out.size(); i++) v.push_back(out[i]);
        out.clear();
        return v;
    }
};

TEST_F(BmpBulkBuildTest, StreamsMergedAndFoldedIntoTheLet) {
    Index* idx = bitmap_over_two_nodes(0x3b0100);
    g_rows[1] = {{5, 1}, {5, 70}, {9, 3}};
    g_rows[2] = {{5, 2}, {9, 200}, {std::nullopt, 4}};
    build_index(idx, idx->table, false, 0, 0);
    // one stream per node, sorted by the key and then the position
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].node, 1);
    EXPECT_EQ(g_asked[1].node, 2);
    EXPECT_EQ(g_asked[0].types, (std::vector<int>{TYPE_I4, TYPE_I8}));
    EXPECT_EQ(g_ends, (std::vector<std::string>{"finish", "finish"}));
    // the sentinel, then (5: 1, 2), (5: 70), (9: 3), (9: 200); the NULL key left out
    ASSERT_EQ(g_entries.size(), 5u);
    EXPECT_EQ(get_u64le(g_entries[0].data()), ~uint64_t(0));
    const std::vector<std::pair<int64_t, uint64_t>> want = {{0, 0x06}, {64, 0x40}, {0, 0x08}, {192, 0x0100}};
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(int64_t(get_u64le(g_entries[i + 1].data())), want[i].first) << i;
        EXPECT_EQ(get_u64le(g_entries[i + 1].data() + 8), want[i].second) << i;
    }
    EXPECT_EQ(g_lets, 1);
    EXPECT_EQ(g_let_ends, 1);
    EXPECT_EQ(positions(idx, 5), (std::vector<long long>{1, 2, 70}));
    EXPECT_EQ(positions(idx, 9), (std::vector<long long>{3, 200}));
}

TEST_F(BmpBulkBuildTest, AFailingStreamFailsTheBuild) {
    Index* idx = bitmap_over_two_nodes(0x3b0200);
    g_rows[1] = {{5, 1}, {6, 2}};
    g_rows[2] = {{5, 3}, {7, 4}};
    g_failing = 2;
    try {
        build_index(idx, idx->table, false, 0, 0);
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_NODE_FAILED);
        clear_error_record();
    }
    EXPECT_EQ(g_ends, (std::vector<std::string>{"abort", "abort"}));
    EXPECT_EQ(g_let_ends, 0);
    EXPECT_EQ(g_let_aborts, 1);
}

// A global partitioned index: each merged row goes to the let of its own partition, found
// from its partition key values as an insert finds it; a row no partition takes fails the
// build with ERR_ROW_NO_PARTITION.
IdxPartiOps g_route{};
int route_by_id(Index*, Record* rec) {
    const int id = rec->cols[0].val.i4;
    return id == 99 ? -1 : id < 10 ? 0 : 1;
}

TEST_F(BmpBulkBuildTest, GlobalIndexRoutesEachRowToItsPartition) {
    Index* idx = bitmap_over_two_nodes(0x3b0300);
    const IdxPartiOps* saved = idx_parti_ops;
    g_route = *idx_parti_ops;
    g_route.parti_no = route_by_id;
    idx_parti_ops = &g_route;
    idx->PARTI_TYPE = 1;
    idx->IS_LOCAL = 0;
    idx->PARTI_NUM = 2;
    idx->SUBPARTI_TYPE = 0;
    idx->slots[1].head = index_store(0x3b0300 + 51);
    ASSERT_TRUE(open_bmpidx_parti(idx, 1, idx->slots[1].head));
    g_rows[1] = {{5, 1}, {15, 2}, {15, 3}};
    g_rows[2] = {{5, 4}, {15, 70}};
    build_index(idx, idx->table, false, 0, 0);
    ASSERT_EQ(g_asked.size(), 2u);
    EXPECT_EQ(g_asked[0].types, (std::vector<int>{TYPE_I4, TYPE_I8, TYPE_I4}));
    EXPECT_EQ(g_lets, 2);
    EXPECT_EQ(positions(idx, 5, 0), (std::vector<long long>{1, 4}));
    EXPECT_EQ(positions(idx, 15, 1), (std::vector<long long>{2, 3, 70}));
    EXPECT_TRUE(positions(idx, 15, 0).empty());
    // a row that no partition takes
    g_rows[1] = {{99, 5}};
    g_rows[2] = {};
    try {
        build_index(idx, idx->table, false, 0, 0);
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_ROW_NO_PARTITION);
        clear_error_record();
    }
    idx_parti_ops = saved;
}

}  // namespace
