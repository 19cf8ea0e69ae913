// test_index_link_btree.cpp: the index link and the index join over a real B-tree index
// of a heap table (SYS_OBJECTS of a temporary instance, its index on DB_ID and OBJ_ID),
// positioned through the index scan's own keyed start: the keys' rows each once, a NULL
// key finding nothing, and two executions of one plan keeping their own positions.
#include <optional>

#include "catalog/cata_fixture.h"
#include "cell_source.h"
#include "expr_test_util.h"
#include "plan_owner.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "exec/scan/idx_scan_keys.h"
#include "exec/join/index_join.h"
#include "exec/subquery/index_link.h"
#include "exec/subquery/sub_lk.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "core/containers/list.h"
#include "exec/expr/make_eval.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"

namespace {

using celltest::Cell;

struct BtLinkTest : CataTest {
    PlanOwner own;  // the operators the test makes with new
    int saved_hash = 0;
    Table* objs = nullptr;
    Index* by_id = nullptr;

    void start() override {
        CataTest::start();
        saved_hash = g_max_hash_mem;
        g_max_hash_mem = 1;
        init_sga_mgr(64);
        idx_scan_key_ops = &idx_scan_key_ops_default;
        objs = tab(SYSTAB_OBJECTS);
        for (List* c = objs->indexes; c; c = lnext(c)) {
            Index* idx = static_cast<Index*>(lfirst(c));
            if (std::string(idx->name) == "OBJ_ID_IDX") by_id = idx;
        }
        ASSERT_NE(by_id, nullptr);
        // db 7: two objects, db 8: one, db 9: none
        add_obj(7, 0x200001, "A");
        add_obj(7, 0x200002, "B");
        add_obj(8, 0x200003, "C");
    }
    void TearDown() override {
        EXPECT_EQ(curr_sga_num - free_sga_num, 0) << "an SGA block was left";
        test_sga_destroy();
        g_max_hash_mem = saved_hash;
        CataTest::TearDown();
    }
    static Eval** arr(std::vector<Eval*> v) {
        auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
        for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
        return a;
    }
    // A key of one column holding a bound: below (-1) or above (1) every value.
    static Key** bound(int b) {
        auto* k = static_cast<Key*>(mc_alloc0(curr_mem(), size_t(key_size(1))));
        k->col_num = 1;
        k->cols[0].bound = b;
        auto** a = static_cast<Key**>(mc_alloc0(curr_mem(), sizeof(Key*)));
        a[0] = k;
        return a;
    }
    // A one-column INTEGER source of these values in order (nullopt for NULL).
    celltest::CellSource* i4_rows(std::initializer_list<std::optional<int32_t>> vals) {
        std::vector<celltest::CellRow> rows;
        for (const auto& v : vals) rows.push_back({v ? Cell{Cell::INT, *v, ""} : Cell{}});
        return own(new celltest::CellSource(std::vector<TypeID>{TYPE_I4}, std::move(rows)));
    }
    // The index scan over every entry, its outputs DB_ID and OBJ_ID.
    BtIdxScan* scan() {
        Eval** outs = arr({make_field_val(curr_mem(), objs, 0, 0, 0), make_field_val(curr_mem(), objs, 3, 0, 0)});
        return own(
            new BtIdxScan(curr_mem(), by_id, outs, 2, bound(-1), bound(1), 1, nullptr, nullptr, nullptr, false, false));
    }
    static Eval* col(Scan* s, int i) { return make_scan_data(curr_mem(), s, i, TYPE_I4); }
    static std::string text(const OMVar* c) { return var_is_null(c) ? "N" : std::to_string(c->val.i4); }
    // Runs a plan: its rows as the texts of the given columns joined by '/', sorted.
    static std::vector<std::string> rows_of(Scan* root, char* ws, std::vector<int> cols) {
        std::vector<std::string> out;
        root->init(ws);
        if (root->begin(ws)) {
            while (root->next(ws)) {
                std::string r;
                for (int c : cols) r += (r.empty() ? "" : "/") + text(&root->state(ws)->row[c]);
                out.push_back(r);
            }
        }
        root->stop(ws);
        root->clean(ws);
        std::sort(out.begin(), out.end());
        return out;
    }
    static char* ws_of(int64_t len) { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 8)); }
};

// dir 1: outer databases batched, the index under the sub-query positioned on them;
// dir 0: the outer rows are the index's own, positioned on the sub-query's databases for
// EXISTS (each row once, though 7 comes twice) and read whole for NOT EXISTS.
TEST_F(BtLinkTest, IndexLinkOverARealIndex) {
    struct Case {
        int kind;
        std::vector<std::string> want;
    } dir1[] = {
        {SUBLK_EXISTS, {"7", "8"}},
        {SUBLK_NOT_EXISTS, {"9", "N"}},
        {SUBLK_UNIQUE, {"8", "9", "N"}},
    };
    for (const Case& c : dir1) {
        PlanBuild pb;
        auto* outer = i4_rows({7, 8, 9, std::nullopt});
        BtIdxScan* bt = scan();
        auto* inner = own(new SubQry(2, arr({col(bt, 0), col(bt, 1)}), bt));
        Eval** keys = arr({col(outer, 0)});
        IndexLink l(c.kind, ROP_NONE, outer, inner, 0, nullptr, nullptr, nullptr, 1, keys, 1, 1, keys, nullptr);
        EXPECT_EQ(rows_of(&l, ws_of(pb.done()), {0}), c.want) << c.kind;
    }
    // the objects outside databases 7 and 9, read by the index's own range
    std::vector<std::string> others;
    {
        PlanBuild pb;
        BtIdxScan* all = scan();
        for (const std::string& r : rows_of(all, ws_of(pb.done()), {1, 0}))
            if (r.substr(r.size() - 2) != "/7" && r.substr(r.size() - 2) != "/9") others.push_back(r);
    }
    ASSERT_TRUE(std::find(others.begin(), others.end(), std::to_string(0x200003) + "/8") != others.end());
    struct Case0 {
        int kind;
        std::vector<std::string> want;
    } dir0[] = {
        {SUBLK_EXISTS, {std::to_string(0x200001) + "/7", std::to_string(0x200002) + "/7"}},
        {SUBLK_NOT_EXISTS, others},
    };
    for (const Case0& c : dir0) {
        PlanBuild pb;
        BtIdxScan* outer = scan();
        auto* inner = i4_rows({7, 9, 7, std::nullopt});
        IndexLink l(c.kind, ROP_NONE, outer, inner, 0, nullptr, nullptr, nullptr, 1, arr({col(outer, 0)}), 0, 1,
                    arr({col(inner, 0)}), nullptr);
        EXPECT_EQ(rows_of(&l, ws_of(pb.done()), {1, 0}), c.want) << c.kind;
    }
}

// The index join over the real index: every index row of each batched database, a
// repeated database joining again; two executions of one plan, their next calls
// interleaved, each with its own positions.
TEST_F(BtLinkTest, IndexJoinOverARealIndexInTwoExecutions) {
    PlanBuild pb;
    BtIdxScan* idx = scan();
    auto* b = i4_rows({7, 8, 9, 7, std::nullopt});
    Eval* bk = col(b, 0);
    Eval* ik = col(idx, 0);
    auto* j = own(new IndexJoin(curr_mem(), 2, arr({col(idx, 1), bk}), idx, b, 1, arr({bk}), 1, arr({ik}), arr({bk}),
                                exprtest::op("=", ik, bk), nullptr, JOIN_INNER, 3, 1));
    std::string a = std::to_string(0x200001), bb = std::to_string(0x200002), c = std::to_string(0x200003);
    std::vector<std::string> want = {a + "/7", a + "/7", bb + "/7", bb + "/7", c + "/8"};
    std::sort(want.begin(), want.end());
    int64_t len = pb.done();
    char* ws[2] = {ws_of(len), ws_of(len)};
    std::vector<std::string> got[2];
    bool more[2];
    for (int e = 0; e < 2; e++) {
        j->init(ws[e]);
        more[e] = j->begin(ws[e]);
    }
    while (more[0] || more[1]) {
        for (int e = 0; e < 2; e++) {
            if (!more[e]) continue;
            more[e] = j->next(ws[e]);
            if (more[e]) got[e].push_back(text(&j->state(ws[e])->row[0]) + "/" + text(&j->state(ws[e])->row[1]));
        }
    }
    for (int e = 0; e < 2; e++) {
        j->stop(ws[e]);
        j->clean(ws[e]);
        std::sort(got[e].begin(), got[e].end());
        EXPECT_EQ(got[e], want) << e;
    }
}

}  // namespace
