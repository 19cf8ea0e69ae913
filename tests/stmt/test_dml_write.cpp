// test_dml_write.cpp: INSERT, UPDATE, DELETE and MERGE run through exec_dml over a keyed
// table of the catalog fixture: the rows read back, the answers written ('I', 'U', 'D'),
// the bulk forms' counts before an error, the change limit, the refusals of system tables
// and bulk parameters, IDENTITY-free serial-less defaults, and empty values kept empty.
#include "dml_write_fixture.h"
#include "stmt/dispatch/sys_vars.h"

namespace {

using exprtest::k_i8;
using exprtest::k_null;
using exprtest::k_text;
using Answers = std::vector<std::pair<char, uint32_t>>;

Eval* param0() {
    auto* p = static_cast<ParamVal*>(mc_alloc0(curr_mem(), sizeof(ParamVal)));
    p->tag = EVAL_PARAM;
    p->type = TYPE_I8;
    p->number = 0;
    return p;
}

TEST_F(DmlWriteTest, InsertValuesAnswersOneRowidPerStoredRowAndNoCount) {
    EXPECT_EQ(run(insert_values({{k_i8(1), k_text("a")}, {k_i8(2), nullptr}})), 0);
    EXPECT_EQ(answers(), (Answers{{'I', 24}, {'I', 24}}));
    EXPECT_EQ(rows(), (Rows{{1, "a"}, {2, "<null>"}}));
    EXPECT_EQ(sess.dbc.row_count, 2u);
    EXPECT_EQ(sess.dbc.found, 1);
    // the text is the base64 of the stored row's ROWID, two little-endian words
    ROWID r = put(3, "c");
    sess.sent.clear();
    auto* p = insert_values({{k_i8(4), k_text("d")}});
    ASSERT_EQ(run(p), 0);
    std::string text = sess.sent.substr(5);
    int len = 0;
    uint8_t* raw = base64_decode(text.c_str(), int(text.size()), &len);
    ASSERT_EQ(len, 16);
    uint64_t addr = 0;
    memcpy(&addr, raw, 8);
    EXPECT_NE(addr, r.addr);  // the new row's, not an earlier one
    EXPECT_NE(addr, ROWID_NONE);
}

TEST_F(DmlWriteTest, InsertSelectCountsRowsAndKeepsEmptyValuesEmpty) {
    {
        PlanBuild pb;
        auto* src = own(new StoredRows({{{}, 5, "five"}, {{}, 6, ""}}));
        InsertNode* p = insert_values({{col(src, 1, TYPE_I8), col(src, 2, TYPE_CHAR)}});
        p->root = src;
        p->work_len = int32_t(pb.done());
        EXPECT_EQ(run(p), 0);
    }
    EXPECT_EQ(answers(), (Answers{{'U', 2}}));
    EXPECT_EQ(rows(), (Rows{{5, "five"}, {6, ""}}));  // '' stays '', not NULL
    // an empty source answers 'U' 0 and leaves found false
    sess.sent.clear();
    PlanBuild pb;
    auto* empty = own(new StoredRows({}));
    InsertNode* p = insert_values({{col(empty, 1, TYPE_I8), col(empty, 2, TYPE_CHAR)}});
    p->root = empty;
    p->work_len = int32_t(pb.done());
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 0}}));
    EXPECT_EQ(sess.dbc.found, 0);
}

TEST_F(DmlWriteTest, BulkInsertAnswersRowsDoneBeforeTheFailingRow) {
    put(2, "taken");
    bulk(5);  // parameter rows 0..4; row 2 clashes with the stored key
    EXPECT_EQ(run(insert_values({{param0(), k_text("p")}})), ERR_DUP_VAL_ON_INDEX);
    EXPECT_EQ(answers(), (Answers{{'U', 2}}));
    // refused forms: several VALUES rows, RETURNING, a source
    sess.sent.clear();
    bulk(3);
    EXPECT_EQ(run(insert_values({{param0(), nullptr}, {k_i8(9), nullptr}})), ERR_NO_SUPPORT);
    EXPECT_TRUE(answers().empty());
    // all rows stored: 'U' with the parameter-row count
    _curr_thd->n_param_rows = 0;
    sess.sent.clear();
    bulk(2);
    auto* p = insert_values({{exprtest::op("+", param0(), k_i8(10)), k_text("b")}});
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 2}}));
    EXPECT_EQ(_curr_thd->n_param_rows, 2);  // put back for the request
}

TEST_F(DmlWriteTest, ChangeLimitFailsTheRowAfterTheLimitIsPassed) {
    g_max_trans_modi = 10;
    std::vector<std::vector<Eval*>> values;
    for (int i = 1; i <= 12; i++) values.push_back({k_i8(i), nullptr});
    EXPECT_EQ(run(insert_values(values)), ERR_TRAN_MODIFY_EXCEED);
    EXPECT_NE(strstr(_curr_thd->err_text, "10"), nullptr);
    EXPECT_EQ(answers().size(), 11u);  // rows 1..11 stored and answered, the 12th refused
    // bit 1 of the statement's flags exempts its rows
    sess.sent.clear();
    values.clear();
    for (int i = 101; i <= 112; i++) values.push_back({k_i8(i), nullptr});
    InsertNode* p = insert_values(values);
    p->dml_flags = 2;
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers().size(), 12u);
}

TEST_F(DmlWriteTest, SystemAndFileTablesAreRefused) {
    Table* sys = tab(SYSTAB_TABLES);
    struct Case {
        DMLNode* plan;
        int err;
    };
    auto* ins = insert_values({});
    ins->table = sys;
    PlanBuild pb;
    auto* src = own(new StoredRows({}));
    DeleteNode* del = delete_over(src, pb.done());
    del->table = sys;
    UpdateNode* upd = update_over(src, pb.done(), nullptr, k_text("x"));
    auto* g = static_cast<UpdateDescri*>(lfirst(upd->groups));
    g->table = sys;
    // one new value per column of the target, as the planner makes them: none set here
    g->new_vals = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(sys->field_num)));
    for (Case c : {Case{ins, ERR_INSERT_SYS_TAB}, Case{del, ERR_DEL_SYS_TAB}, Case{upd, ERR_MODI_SYS_TAB}}) {
        EXPECT_EQ(run(c.plan), c.err);
        EXPECT_NE(strstr(_curr_thd->err_text, sys->hdr.name), nullptr);
    }
    // the maintenance mode lets a single DELETE through, never a bulk one
    g_sys_maint_mode = true;
    EXPECT_EQ(run(del), 0);
    bulk(2);
    EXPECT_EQ(run(del), ERR_DEL_SYS_TAB);
    g_sys_maint_mode = false;
    // a file table is refused even then
    _curr_thd->n_param_rows = 0;
    t->kind = TAB_FILE;
    EXPECT_EQ(run(insert_values({{k_i8(1), nullptr}})), ERR_INSERT_SYS_TAB);
    t->kind = TAB_HEAP;
}

TEST_F(DmlWriteTest, DeleteRemovesTheRowsAndAnswersTheCount) {
    ROWID a = put(1, "a"), b = put(2, "b");
    put(3, "c");
    PlanBuild pb;
    auto* src = own(new StoredRows({{a, 1, "a"}, {b, 2, "b"}}));
    DeleteNode* p = delete_over(src, pb.done());
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'D', 2}}));
    EXPECT_EQ(rows(), (Rows{{3, "c"}}));
    EXPECT_EQ(sess.dbc.row_count, 2u);
    // a row locator yielding NULL: 946
    PlanBuild pb2;
    auto* bad = own(new StoredRows({{{ROWID_NONE, 0}, 3, "c"}}));
    EXPECT_EQ(run(delete_over(bad, pb2.done())), ERR_DELETE_ROW_NOT_LOCATED);
    // an error an operator left in the slot is raised at the next row, before it is deleted
    ROWID d = put(4, "d"), e = put(5, "e");
    PlanBuild pb4;
    auto* leaving = own(new StoredRows({{d, 4, "d"}, {e, 5, "e"}}));
    leaving->leave_error_at = 1;
    EXPECT_EQ(run(delete_over(leaving, pb4.done())), ERR_NO_SUPPORT);
    EXPECT_EQ(rows(), (Rows{{3, "c"}, {5, "e"}}));
    // no count for a client below version 200
    sess.sent.clear();
    sess.dbc.version = 199;
    PlanBuild pb3;
    auto* none = own(new StoredRows({}));
    EXPECT_EQ(run(delete_over(none, pb3.done())), 0);
    EXPECT_TRUE(answers().empty());
}

TEST_F(DmlWriteTest, BulkDeleteCountsParameterRows) {
    ROWID a = put(1, "a");
    PlanBuild pb;
    auto* src = own(new StoredRows({}));
    DeleteNode* p = delete_over(src, pb.done());
    bulk(4);
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'D', 4}}));  // whatever each row deleted
    // the second parameter row's row cannot be located: 'D' 1, then the error
    sess.sent.clear();
    src->rows = {{a, 1, "a"}, {{ROWID_NONE, 0}, 9, "gone"}};
    src->one_per_pass = true;
    src->passes = 0;
    bulk(4);
    EXPECT_EQ(run(p), ERR_DELETE_ROW_NOT_LOCATED);
    EXPECT_EQ(answers(), (Answers{{'D', 1}}));
    EXPECT_EQ(rows(), Rows{});
    _curr_thd->n_param_rows = 0;
    // RETURNING refused in the bulk form
    p->out_count = 1;
    bulk(2);
    EXPECT_EQ(run(p), ERR_NO_SUPPORT);
}

TEST_F(DmlWriteTest, UpdateChangesSetColumnsAndSharesTheOthers) {
    ROWID a = put(1, "a"), b = put(2, "b");
    PlanBuild pb;
    auto* src = own(new StoredRows({{a, 1, "a"}, {b, 2, "b"}}));
    UpdateNode* p = update_over(src, pb.done(), nullptr, k_text("z"));
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 2}}));
    EXPECT_EQ(rows(), (Rows{{1, "z"}, {2, "z"}}));
    // a row that cannot be located: 848; no rows: 'U' 0, found false
    PlanBuild pb2;
    auto* bad = own(new StoredRows({{{ROWID_NONE, 0}, 1, "z"}}));
    EXPECT_EQ(run(update_over(bad, pb2.done(), nullptr, k_text("y"))), ERR_UPDATE_ROW_NOT_LOCATED);
    sess.sent.clear();
    PlanBuild pb3;
    auto* none = own(new StoredRows({}));
    EXPECT_EQ(run(update_over(none, pb3.done(), nullptr, k_text("y"))), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 0}}));
    EXPECT_EQ(sess.dbc.found, 0);
}

TEST_F(DmlWriteTest, UpdateDefaultOnNullModeTwoAndBulkCounts) {
    ROWID a = put(1, "a");
    t->fields[1].def_val = k_text("dflt");
    for (uint8_t mode : {uint8_t(1), uint8_t(2)}) {
        t->fields[1].on_null = mode;
        PlanBuild pb;
        auto* src = own(new StoredRows({{a, 1, mode == 1 ? "a" : "<null>"}}));
        EXPECT_EQ(run(update_over(src, pb.done(), nullptr, k_null(TYPE_CHAR))), 0);
        EXPECT_EQ(rows(), (Rows{{1, mode == 1 ? "<null>" : "dflt"}})) << int(mode);
    }
    t->fields[1].on_null = 0;
    // bulk: 'U' with the parameter-row count, whatever each changed
    sess.sent.clear();
    PlanBuild pb;
    auto* src = own(new StoredRows({}));
    bulk(3);
    EXPECT_EQ(run(update_over(src, pb.done(), nullptr, k_text("q"))), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 3}}));
}

TEST_F(DmlWriteTest, MergeUpdatesMatchedInsertsUnmatchedAndSkipsFalseConditions) {
    ROWID a = put(1, "a");
    PlanBuild pb;
    // source rows: one matching row 1, one unmatched (key 7), one unmatched whose insert
    // condition fails (key 8)
    auto* src = own(new StoredRows({{a, 1, "a"}, {{}, 7, "n"}, {{}, 8, "skip"}}));
    src->matched = {1, 0, 0};
    auto* p = static_cast<MergeIntoNode*>(mc_alloc0(curr_mem(), sizeof(MergeIntoNode)));
    p->tag = T_MergeIntoNode;
    p->table = t;
    p->root = src;
    p->merge_branches = 3;
    p->groups = lappend(nullptr, target(src, nullptr, k_text("upd")));
    p->insert = insert_values({{col(src, 1, TYPE_I8), col(src, 2, TYPE_CHAR)}});
    p->insert_cond = exprtest::op("<>", col(src, 1, TYPE_I8), k_i8(8));
    p->work_len = int32_t(pb.done());
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 2}}));  // one update plus one insert
    EXPECT_EQ(rows(), (Rows{{1, "upd"}, {7, "n"}}));
    // a source row matching two target rows: 1214, nothing changed for it
    sess.sent.clear();
    src->rows = {{a, 1, "a"}};
    src->matched = {2};
    EXPECT_EQ(run(p), ERR_MERGE_MANY_SOURCE_ROWS);
    EXPECT_TRUE(answers().empty());
    // a false matched-branch condition skips the row uncounted
    src->matched = {1};
    p->update_cond = exprtest::false_cond();
    EXPECT_EQ(run(p), 0);
    EXPECT_EQ(answers(), (Answers{{'U', 0}}));
}

TEST_F(DmlWriteTest, BulkParametersRefusedForMergeAndMultiTableInsert) {
    auto* merge = static_cast<MergeIntoNode*>(mc_alloc0(curr_mem(), sizeof(MergeIntoNode)));
    merge->tag = T_MergeIntoNode;
    merge->table = t;
    auto* multi = static_cast<InsertMultiTabNode*>(mc_alloc0(curr_mem(), sizeof(InsertMultiTabNode)));
    multi->tag = T_InsertMultiTabNode;
    bulk(2);
    EXPECT_EQ(run(merge), ERR_TAB_5266);
    EXPECT_EQ(run(multi), ERR_TAB_5266);
    EXPECT_TRUE(answers().empty());
}

TEST_F(DmlWriteTest, MultiTableInsertFirstAndAll) {
    for (uint8_t all : {uint8_t(0), uint8_t(1)}) {
        t = keyed_table(0x320200 + all * 0x10);
        Table* other = keyed_table(0x320204 + all * 0x10);
        PlanBuild pb;
        auto* src = own(new StoredRows({{{}, 1, "x"}, {{}, 2, "y"}}));
        auto* sel = static_cast<SelectNode*>(mc_alloc0(curr_mem(), sizeof(SelectNode)));
        sel->tag = T_SelectNode;
        sel->root = src;
        auto branch = [&](Table* into) {
            InsertNode* b = insert_values({{col(src, 1, TYPE_I8), col(src, 2, TYPE_CHAR)}});
            b->table = into;
            return b;
        };
        auto* m = static_cast<InsertMultiTabNode*>(mc_alloc0(curr_mem(), sizeof(InsertMultiTabNode)));
        m->tag = T_InsertMultiTabNode;
        m->source = sel;
        m->root = src;
        m->multi_mode = all;
        m->when_count = 2;
        m->when_conds = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * 2));
        m->when_inserts = static_cast<List**>(mc_alloc0(curr_mem(), sizeof(List*) * 2));
        // WHEN ID = 1 INTO t; WHEN ID >= 1 INTO other; ELSE none
        m->when_conds[0] = exprtest::op("=", col(src, 1, TYPE_I8), k_i8(1));
        m->when_conds[1] = exprtest::op(">=", col(src, 1, TYPE_I8), k_i8(1));
        m->when_inserts[0] = lappend(nullptr, branch(t));
        m->when_inserts[1] = lappend(nullptr, branch(other));
        sel->work_len = int32_t(pb.done());
        sess.sent.clear();
        EXPECT_EQ(run(m), 0);
        // FIRST: row 1 into t only, row 2 into other; ALL: row 1 into both
        EXPECT_EQ(answers(), (Answers{{'U', all ? 3u : 2u}}));
        Table* saved = t;
        t = other;
        EXPECT_EQ(rows(), all ? (Rows{{1, "x"}, {2, "y"}}) : (Rows{{2, "y"}}));
        t = saved;
        EXPECT_EQ(rows(), (Rows{{1, "x"}}));
    }
}

}  // namespace
