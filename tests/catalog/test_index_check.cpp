// test_index_check.cpp: a new index's kind, keys and options from its statement; the
// B-tree check across an index's parts (rows counted, a part whose lowest key lies below
// the previous part's highest found), and the largest and smallest keys of an index over
// its parts and partitions (empty parts passed over); splits made on this node reaching
// the cached table's directory, and splits kept for a table being opened applied by the
// merge or dropped by their chain.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/mutex_guard.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "storage/btree/btree.h"
#include "storage/gstore/gstore.h"
#include "txn/trans.h"
#include "table_fixture.h"

namespace {

// Per local store: rows and the lowest and highest INTEGER key (absent: an empty part).
struct FakePart {
    int rows;
    int lo, hi;
    bool empty;
};
std::map<uint32_t, FakePart> g_parts;
int fake_rows(uint16_t, uint32_t sto, uint8_t*, int) { return g_parts[sto].rows; }
void fake_key(uint32_t sto, OMVar* vals, int count, bool hi) {
    for (int i = 0; i < count; i++) var_set_null(&vals[i]);
    const FakePart& p = g_parts[sto];
    if (p.empty) return;
    var_set_fixed(&vals[0], 4);
    vals[0].val.i4 = hi ? p.hi : p.lo;
}
void fake_max(uint16_t, uint32_t sto, OMVar* vals, int count) { fake_key(sto, vals, count, true); }
void fake_min(uint16_t, uint32_t sto, OMVar* vals, int count) { fake_key(sto, vals, count, false); }
const IndexPartCallOps g_fake_calls = {fake_rows, fake_max, fake_min};

struct IndexCheckTest : TableLoadTest {
    static constexpr int ID = 0x104000;
    void TearDown() override {
        index_part_call_ops = &index_part_call_ops_default;
        TableLoadTest::TearDown();
    }
    // A table (ID INTEGER, NAME VARCHAR) with a primary index on ID and the rows 1..n.
    static Table* make(int n) {
        add_table(ID, "CHK", 2, {{"GSTO_NO", int(index_store(ID))}});
        add_two_cols(ID);
        add_index(ID, ID + 1, "CHK_PK", "\"ID\"", true, index_store(ID + 1));
        add_obj(DB, ID, "CHK");
        Table* t = load_table(DB, ID);
        for (int i = n; i >= 1; i--) {  // descending, so every insert lands before the last
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = i;
            var_set_bytes(&r->cols[1], "x", 1);
            insert_table_row(t, r, 0);
        }
        return t;
    }
    // An index of slots x parts whose parts are fresh global stores, described by
    // g_parts through their local stores.
    static Index* fake_index(const std::vector<std::vector<FakePart>>& slots) {
        auto* idx = static_cast<Index*>(mc_alloc0(g_mem, sizeof(Index)));
        idx->mem = g_mem;
        idx->kind = 0;
        idx->key_num = 1;
        idx->key_types = static_cast<uint8_t*>(mc_alloc0(g_mem, 1));
        idx->key_types[0] = uint8_t(TYPE_I4);
        idx->name = "FAKE";
        idx->PARTI_NUM = int(slots.size());
        idx->SUBPARTI_NUM = 1;
        idx->slots = static_cast<IdxPartSlot*>(mc_alloc0(g_mem, sizeof(IdxPartSlot) * slots.size()));
        g_parts.clear();
        for (size_t s = 0; s < slots.size(); s++) {
            IdxPartSlot& slot = idx->slots[s];
            slot.count = int(slots[s].size());
            slot.dir = static_cast<Btlet**>(mc_alloc0(g_mem, sizeof(Btlet*) * (slots[s].size() + 1)));
            for (size_t p = 0; p < slots[s].size(); p++) {
                uint32_t g = index_store(ID + 100);
                GStore rec{};
                EXPECT_TRUE(get_gstore(g, rec));
                uint16_t node;
                uint32_t sto, split;
                get_major_info(g, node, sto, split);
                g_parts[sto] = slots[s][p];
                // A keyless part header: the store number and the header length.
                auto* b = static_cast<uint8_t*>(mc_alloc0(g_mem, 8));
                memcpy(b, &g, 4);
                int16_t len = 8;
                memcpy(b + 4, &len, 2);
                slot.dir[p] = reinterpret_cast<Btlet*>(b);
            }
        }
        index_part_call_ops = &g_fake_calls;
        return idx;
    }
    static Index* first_index(Table* t) { return static_cast<Index*>(lfirst(t->indexes)); }
};

TEST_F(IndexCheckTest, RealIndexCountsItsRowsAndGivesItsBounds) {
    Table* t = make(300);
    Index* idx = first_index(t);
    testing::internal::CaptureStdout();
    IndexCheckResult r = check_index(idx);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rows, 300);
    EXPECT_GE(r.parts, 1);
    EXPECT_EQ(r.order_errors, 0);
    EXPECT_NE(out.find("check index CHK_PK"), std::string::npos) << out;
    EXPECT_EQ(out.find("order error:"), std::string::npos) << out;
    OMVar hi{}, lo{};
    pick_field_max_vals(idx, &hi, 1);
    pick_field_min_vals(idx, &lo, 1);
    ASSERT_FALSE(var_is_null(&hi));
    ASSERT_FALSE(var_is_null(&lo));
    int h, l;
    memcpy(&h, var_data(&hi), 4);
    memcpy(&l, var_data(&lo), 4);
    EXPECT_EQ(h, 300);
    EXPECT_EQ(l, 1);
    // More cells than key columns: only the key's are touched.
    OMVar two[2]{};
    var_set_fixed(&two[1], 4);
    two[1].val.i4 = 77;
    pick_field_max_vals(idx, two, 2);
    EXPECT_EQ(two[1].val.i4, 77);
    free_table(t);
}

TEST_F(IndexCheckTest, EmptyIndexHasNullBoundsAndNoRows) {
    Table* t = make(0);
    Index* idx = first_index(t);
    testing::internal::CaptureStdout();
    IndexCheckResult r = check_index(idx);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r.rows, 0);
    EXPECT_EQ(r.order_errors, 0);
    OMVar hi{};
    var_set_fixed(&hi, 4);
    pick_field_max_vals(idx, &hi, 1);
    EXPECT_TRUE(var_is_null(&hi));
    free_table(t);
}

TEST_F(IndexCheckTest, PartsOutOfOrderAreReportedAndCounted) {
    struct Case {
        const char* what;
        std::vector<std::vector<FakePart>> slots;
        long long rows;
        int errors;
    } cases[] = {
        {"ordered", {{{3, 1, 5, false}, {2, 6, 9, false}}}, 5, 0},
        {"equal bounds are in order", {{{3, 1, 5, false}, {2, 5, 9, false}}}, 5, 0},
        {"second part starts below the first's end", {{{3, 1, 5, false}, {2, 4, 9, false}}}, 5, 1},
        {"an empty part between is passed over",
         {{{3, 1, 5, false}, {0, 0, 0, true}, {2, 2, 9, false}}},
         5,
         1},
        {"slots are checked apart", {{{1, 5, 5, false}}, {{1, 1, 1, false}}}, 2, 0},
    };
    for (const Case& c : cases) {
        Index* idx = fake_index(c.slots);
        testing::internal::CaptureStdout();
        IndexCheckResult r = check_index(idx);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(r.rows, c.rows) << c.what;
        EXPECT_EQ(r.order_errors, c.errors) << c.what << "\n" << out;
        EXPECT_EQ(out.find("order error") != std::string::npos, c.errors > 0) << c.what;
    }
}

TEST_F(IndexCheckTest, BoundsComeFromTheOuterNonEmptyPartsOfEverySlot) {
    // slot 0: parts [3..7] [empty]; slot 1: [empty] [-4..2] [9..12] [empty]
    Index* idx = fake_index({{{1, 3, 7, false}, {0, 0, 0, true}},
                             {{0, 0, 0, true}, {1, -4, 2, false}, {1, 9, 12, false}, {0, 0, 0, true}}});
    OMVar hi{}, lo{};
    pick_field_max_vals(idx, &hi, 1);
    pick_field_min_vals(idx, &lo, 1);
    EXPECT_EQ(hi.val.i4, 12);
    EXPECT_EQ(lo.val.i4, -4);
    // Every part empty: NULL.
    idx = fake_index({{{0, 0, 0, true}}, {{0, 0, 0, true}}});
    pick_field_max_vals(idx, &hi, 1);
    EXPECT_TRUE(var_is_null(&hi));
}

TEST_F(IndexCheckTest, AnotherNodesPartIsRefusedUntilRemoteCallsExist) {
    EXPECT_EQ(raised([] { index_part_call_ops_default.check_rows(uint16_t(my_node_id + 1), 1, nullptr, 1); }),
              ERR_NO_SUPPORT);
    OMVar v{};
    EXPECT_EQ(raised([&] { index_part_call_ops_default.max_vals(uint16_t(my_node_id + 1), 1, &v, 1); }),
              ERR_NO_SUPPORT);
    // This node without such a store: ERR_STORE_SWITCHING at level 7, as the holder answers.
    int level = 0;
    EXPECT_EQ(raised([] { index_part_call_ops_default.check_rows(uint16_t(my_node_id), 0x7FFFFFF0u, nullptr, 1); },
                     &level),
              ERR_STORE_SWITCHING);
    EXPECT_EQ(level, ERR_LVL_SYSEX);
}

// A statement CREATE INDEX ... ON CHK(<elems>) INDEXTYPE IS <type>; an element with
// args true is a function key.
struct Elem {
    const char* name;
    bool desc = false;
    bool func = false;
};
IndexStmt* index_stmt(const char* type, std::vector<Elem> elems, bool unique = false) {
    IndexStmt* s = makeNode(IndexStmt, T_IndexStmt);
    s->index_type = type ? mc_strdup(curr_mem(), type) : nullptr;
    s->unique = unique;
    for (const Elem& e : elems) {
        IndexElem* el = makeNode(IndexElem, T_IndexElem);
        el->name = mc_strdup(curr_mem(), e.name);
        el->desc = e.desc;
        if (e.func) el->args = lappend(nullptr, makeNode(IndexElem, T_IndexElem));
        s->elems = lappend(s->elems, el);
    }
    return s;
}

int g_key_expr_calls = 0;
void fake_key_expr(Table*, Index* idx, int i, IndexElem*) {
    g_key_expr_calls++;
    idx->cols[i].type_id = TYPE_I8;
    idx->key_trees[i] = reinterpret_cast<Node*>(idx);  // any non-null tree
}
const IndexFormOps g_fake_form = {fake_key_expr};

TEST_F(IndexCheckTest, FormIndexFillsKindKeysAndOptions) {
    Table* t = make(0);
    auto fresh = [&] {
        auto* idx = static_cast<Index*>(mc_alloc0(t->hdr.mem, sizeof(Index)));
        idx->mem = t->hdr.mem;
        idx->table = t;
        return idx;
    };
    struct Case {
        const char* type;
        int kind;
    } kinds[] = {{"DEFAULT", 0}, {"btree", 0}, {nullptr, 0},       {"RTREE", 1},
                 {"FULL_TEXT", 2}, {"fulltext", 2}, {"BITMAP", 3}};
    for (const Case& c : kinds) {
        Index* idx = fresh();
        form_index(t, idx, index_stmt(c.type, {{"NAME"}, {"ID", true}}, true));
        EXPECT_EQ(idx->kind, c.kind) << (c.type ? c.type : "(none)");
        ASSERT_EQ(idx->key_num, 2);
        EXPECT_EQ(idx->cols[0].field_no, 1);
        EXPECT_EQ(idx->cols[1].field_no, 0);
        EXPECT_EQ(idx->cols[0].desc, 0);
        EXPECT_EQ(idx->cols[1].desc, 1);
        EXPECT_EQ(idx->key_types[0], uint8_t(TYPE_CHAR));
        EXPECT_EQ(idx->key_types[1], uint8_t(TYPE_I4));
        EXPECT_EQ(idx->IS_UNIQUE, 1);
    }
    // Full-text options.
    IndexStmt* ft = index_stmt("FULL_TEXT", {{"NAME"}});
    ft->vocable_every = 2;
    ft->filter = mc_strdup(curr_mem(), "F1");
    ft->lexer = mc_strdup(curr_mem(), "L1");
    Index* idx = fresh();
    form_index(t, idx, ft);
    EXPECT_EQ(idx->ft_field_no, 1);
    EXPECT_EQ(idx->word_len, 2);
    EXPECT_STREQ(idx->filter, "F1");
    EXPECT_STREQ(idx->lexer, "L1");
    // Errors: an unknown kind, an unknown column, a dropped column.
    EXPECT_EQ(raised([&] { form_index(t, fresh(), index_stmt("HASH", {{"ID"}})); }), ERR_UNKNOW_INDEX);
    EXPECT_EQ(raised([&] { form_index(t, fresh(), index_stmt(nullptr, {{"NOPE"}})); }), ERR_FIELD_NO_EXIST);
    t->fields[1].deleted = 1;
    EXPECT_EQ(raised([&] { form_index(t, fresh(), index_stmt(nullptr, {{"NAME"}})); }), ERR_FIELD_NO_EXIST);
    t->fields[1].deleted = 0;
    // A function key: refused until the analysis compiles it, then through its table.
    EXPECT_EQ(raised([&] { form_index(t, fresh(), index_stmt(nullptr, {{"UPPER", false, true}})); }),
              ERR_NO_SUPPORT);
    index_form_ops = &g_fake_form;
    idx = fresh();
    form_index(t, idx, index_stmt(nullptr, {{"ID"}, {"ABS", true, true}}));
    index_form_ops = &index_form_ops_default;
    EXPECT_EQ(g_key_expr_calls, 1);
    EXPECT_EQ(idx->cols[1].field_no, -1);
    EXPECT_EQ(idx->key_types[1], uint8_t(TYPE_I8));
    EXPECT_EQ(idx->cols[1].desc, 1);
    ASSERT_NE(idx->key_trees, nullptr);
    EXPECT_EQ(idx->key_trees[0], nullptr);
    free_table(t);
}

// A table (ID INTEGER, NAME VARCHAR(2000)) indexed on NAME, whose 1,000-byte keys fill
// a part of the test instance's 1 MB chunks within about a thousand rows.
struct SplitTest : IndexCheckTest {
    static constexpr int SID = 0x104800;
    void start() override {
        IndexCheckTest::start();
        init_table_mgr();
        add_table(SID, "SPL", 2, {{"GSTO_NO", int(index_store(SID))}});
        add_two_cols(SID);
        OMVar kt = i4(SID), kc = i4(1);
        CScan s(DB, tab(SYSTAB_COLUMNS), "TABLE_ID", &kt, true);
        s.add_key("COL_NO", &kc);
        ASSERT_TRUE(s.begin() && s.next());
        Record* r = new_sys_record(tab(SYSTAB_COLUMNS));
        set_field_i4(r, tab(SYSTAB_COLUMNS), "SCALE", 2000);
        s.update(r);
        add_index(SID, SID + 1, "SPL_NAME", "\"NAME\"", false, index_store(SID + 1));
        add_obj(DB, SID, "SPL");
    }
    static void insert_rows(Table* t, int from, int n) {
        std::string name(1000, 'x');
        for (int i = from; i < from + n; i++) {
            snprintf(&name[0], 12, "%010d", i);
            name[10] = 'x';
            Record* r = new_sys_record(t);
            var_set_fixed(&r->cols[0], 4);
            r->cols[0].val.i4 = i;
            var_set_bytes(&r->cols[1], name.data(), uint32_t(name.size()));
            insert_table_row(t, r, 0);
        }
    }
    static IndexCheckResult quiet_check(Index* idx) {
        testing::internal::CaptureStdout();
        IndexCheckResult r = check_index(idx);
        testing::internal::GetCapturedStdout();
        return r;
    }
};

TEST_F(SplitTest, SplitsReachTheCachedDirectoryAndPendingOnesAreMerged) {
    Table* cached = open_table(DB, SID, LOCK_X);
    ASSERT_NE(cached, nullptr);
    // A second descriptor read before the splits, as a load running meanwhile holds.
    Table* loading = load_table(DB, SID);
    ASSERT_NE(loading, nullptr);
    insert_rows(cached, 0, 1500);
    Index* ci = first_index(cached);
    IndexCheckResult r = quiet_check(ci);
    ASSERT_GE(r.parts, 2) << "the rows fill more than one part";
    EXPECT_EQ(r.rows, 1500) << "every part is in the cached directory";
    EXPECT_EQ(r.order_errors, 0);
    Index* li = first_index(loading);
    EXPECT_EQ(quiet_check(li).parts, 1) << "read before the splits";
    // The splits as their notices would have kept them, in order: each part after the
    // first was split off the one before it.
    std::vector<uint32_t> parts = index_slot_parts(ci, 0);
    {
        MutexGuard g(cata_op_mutex(SID));
        for (size_t i = 1; i < parts.size(); i++) {
            GStore lower{}, upper{};
            ASSERT_TRUE(get_gstore(parts[i - 1], lower));
            ASSERT_TRUE(get_gstore(parts[i], upper));
            const Btlet* b = ci->slots[0].dir[i];
            add_cached_idxlet(loading, li->index_id, 0, parts[i - 1], lower, upper, b, std::abs(btlet_len(b)));
        }
        EXPECT_EQ(loading->cached_idxlet_num, uint32_t(parts.size() - 1));
        merge_cached_idxlets(loading);
    }
    EXPECT_EQ(loading->cached_idxlet_num, 0u);
    EXPECT_EQ(loading->cached_idxlets, nullptr);
    r = quiet_check(li);
    EXPECT_EQ(r.parts, int(parts.size()));
    EXPECT_EQ(r.rows, 1500);
    EXPECT_EQ(r.order_errors, 0);
    free_table(loading);
}

TEST_F(SplitTest, PendingSplitsOfAChainAreDropped) {
    Table* t = load_table(DB, SID);
    ASSERT_NE(t, nullptr);
    Index* idx = first_index(t);
    uint32_t head = idx->slots[0].head, other = index_store(SID + 9);
    GStore own{}, foreign{};
    ASSERT_TRUE(get_gstore(head, own));
    ASSERT_TRUE(get_gstore(other, foreign));
    uint8_t hdr[8] = {0};
    {
        MutexGuard g(cata_op_mutex(SID));
        add_cached_idxlet(t, idx->index_id, 0, head, own, own, hdr, 8);
        add_cached_idxlet(t, idx->index_id, 0, other, foreign, foreign, hdr, 8);
        add_cached_idxlet(t, idx->index_id, 0, head, own, own, hdr, 8);
    }
    remove_cached_idxlets(t, head);
    EXPECT_EQ(t->cached_idxlet_num, 1u);
    ASSERT_EQ(length(static_cast<List*>(t->cached_idxlets)), 1);
    EXPECT_EQ(static_cast<CachedIdxlet*>(lfirst(static_cast<List*>(t->cached_idxlets)))->gsto_no, other);
    // A split for an index the table does not have is dropped by the merge.
    {
        MutexGuard g(cata_op_mutex(SID));
        add_cached_idxlet(t, idx->index_id + 77, 0, other, foreign, foreign, hdr, 8);
        merge_cached_idxlets(t);
    }
    EXPECT_EQ(t->cached_idxlet_num, 0u);
    free_table(t);
}


}  // namespace
