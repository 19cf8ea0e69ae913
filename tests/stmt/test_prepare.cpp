// test_prepare.cpp: PREPARE, DEALLOCATE and the execution of prepared statements through
// the dispatcher, over an analyser and planner that count their calls and a recording
// executor: the form chosen per statement kind and setting, the 'A' and '$' answers, one
// plan serving every execution, the errors by name, count and parameters, use counts that
// keep a plan alive for a cursor, and the supplemented SQL text.
#include <string.h>

#include <map>

#include "core/err_names.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/settings.h"
#include "net/wire_format.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "pl/const_sql.h"
#include "sql/plan/plan.h"
#include "stmt/cursor/prepared.h"
#include "stmt_fixture.h"
#include "types/param.h"
#include "types/value.h"

namespace {

struct PrepareTest;
PrepareTest* P = nullptr;

struct PrepareTest : StmtFixture {
    // What the analysers answer: the statement's parameters (TypeID, 1 = untyped) and
    // the plan-per-execution mark.
    std::vector<int> param_types;
    bool mark = false;
    int plans = 0;        // planner calls
    int text_plans = 0;   // texts planned anew
    std::string last_text;
    int text_fails = 0;  // the text planner gives nothing: 1 quietly, 2 with an error left
    MemCtx* plan_ctx = nullptr;  // the context the planner was given, and the current one
    MemCtx* plan_cur = nullptr;
    std::vector<DMLNode*> ran;  // nodes handed to the executors, in order
    std::vector<int> ran_tags;  // and their tags (a node planned anew is gone afterwards)
    std::vector<Node*> handled;  // statements reaching the CREATE TABLE handler
    bool saved_reuse = true, saved_supple = false;
    int saved_max = 100;
    const DmlPlanOps* saved_plan_ops = nullptr;
    const char* saved_sql = nullptr;
    MemCtx* heap = nullptr;

    void SetUp() override {
        StmtFixture::SetUp();
        P = this;
        saved_reuse = g_prepare_reuse;
        saved_supple = g_supple_prepare_sql;
        saved_max = g_max_prepare_num;
        saved_plan_ops = dml_plan_ops;
        saved_sql = thd->cur_sql;
        heap = create_bin_mem(g_mem, 2048, false);
        s.dbc.heap = heap;
        s.dbc.session_id = 77;
        dml_road_ops = &road;
        dml_exec_ops = &exec;
        dml_plan_ops = &plan_ops;
        init_prepare_handlers();
        set_stmt_handler(T_CreateTabStmt, [](Node* n) { P->handled.push_back(n); });
    }
    void TearDown() override {
        close_all_prepares(&s.dbc);
        set_stmt_handler(T_CreateTabStmt, nullptr);
        destroy_mem_ctx(heap);
        s.dbc.heap = nullptr;
        g_prepare_reuse = saved_reuse;
        g_supple_prepare_sql = saved_supple;
        g_max_prepare_num = saved_max;
        dml_plan_ops = saved_plan_ops;
        thd->cur_sql = saved_sql;
        thd->params = nullptr;
        thd->n_params = thd->n_param_rows = 0;
        clear_sql_secrets();
        StmtFixture::TearDown();
        P = nullptr;
    }

    static Query* query(Node* n, int mode) {
        EXPECT_EQ(mode, 1) << "PREPARE analyses in prepare mode";
        auto* q = static_cast<Query*>(mc_alloc0(curr_mem(), sizeof(Query)));
        for (size_t i = 0; i < P->param_types.size(); i++) {
            auto* p = static_cast<ExprParam*>(mc_alloc0(curr_mem(), sizeof(ExprParam)));
            p->tag = T_ExprParam;
            p->type = get_sys_type(TypeID(P->param_types[i]));
            p->precision = P->param_types[i] == TYPE_CHAR ? 20 : -1;
            p->number = int32_t(i);
            if (i == 1) p->param_name = const_cast<char*>("NM");
            q->params = lappend(q->params, p);
        }
        q->param_count = int32_t(P->param_types.size());
        q->no_plan_reuse = P->mark;
        q->kind = n->tag == T_SelectStmt ? 1 : n->tag == T_UpdateStmt ? 2 : n->tag == T_InsertStmt ? 3 : 4;
        return q;
    }
    static Query* a_dml(Node* n, int mode) { return query(n, mode); }
    static Query* a_select(Query*, Node* n, int mode, void*) { return query(n, mode); }
    // A planned node of the kind, with one output column for a SELECT.
    static DMLNode* node_for(MemCtx* ctx, int kind) {
        static const int tags[] = {0, T_SelectNode, T_UpdateNode, T_InsertNode, T_DeleteNode};
        static const size_t sizes[] = {0, sizeof(SelectNode), sizeof(UpdateNode), sizeof(InsertNode),
                                       sizeof(DeleteNode)};
        auto* n = static_cast<DMLNode*>(mc_alloc0(ctx, sizes[kind]));
        n->tag = tags[kind];
        n->plan_mem = create_link_mem(ctx, false);
        if (kind == 1) {
            n->out_cols = static_cast<Target*>(mc_alloc0(n->plan_mem, 2 * sizeof(Target)));
            n->out_cols[0].name = mc_strdup(n->plan_mem, "T.A");
            n->out_cols[0].type_id = TYPE_I4;
            n->out_cols[0].prec = -1;
            n->out_count = 1;
        }
        return n;
    }
    static DMLNode* f_plan(MemCtx* ctx, Query* q) {
        P->plans++;
        P->plan_ctx = ctx;
        P->plan_cur = curr_mem();
        return node_for(ctx, q->kind);
    }
    static DMLNode* f_parse_and_plan(MemCtx* ctx, char* text, bool flag) {
        EXPECT_TRUE(flag);
        P->text_plans++;
        P->last_text = text;
        if (P->text_fails == 2) set_error(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
        if (P->text_fails) return nullptr;
        return node_for(ctx, strstr(text, "SELECT") ? 1 : 2);
    }
    static void x_one(DMLNode* n) {
        P->ran.push_back(n);
        P->ran_tags.push_back(n->tag);
    }
    static void x_select(DMLNode* n, bool send) {
        EXPECT_TRUE(send);
        x_one(n);
    }
    static constexpr DmlRoadOps road = {a_dml, a_dml, a_dml, a_dml, a_dml, a_select, a_select, f_plan};
    static constexpr DmlExecOps exec = {x_one, x_one, x_one, x_one, x_select, x_one, x_one, x_one, x_one};
    static constexpr DmlPlanOps plan_ops = {f_parse_and_plan};

    // Runs a request text as the request handler would: its text current and its
    // secrets known; the number of the error raised, 0 when none.
    int request(const char* sql, std::vector<SqlSpan> secrets = {}) {
        char* text = mc_strdup(curr_mem(), sql);
        thd->cur_sql = text;
        set_sql_secrets(text, secrets.data(), int(secrets.size()));
        s.sent.clear();
        calls.clear();
        clear_error_slot();
        // parsed from the current text itself, as the request handler does
        return run(parse(text));
    }
    std::vector<WireMsg> answers() const {
        std::vector<WireMsg> out;
        const auto* p = reinterpret_cast<const uint8_t*>(s.sent.data());
        size_t n = s.sent.size();
        while (n) {
            WireMsg m;
            size_t used = 0;
            if (wire_decode_msg(p, n, 0, &m, &used) != WireStatus::Ok) {
                ADD_FAILURE() << "undecodable answer";
                break;
            }
            out.push_back(m);
            p += used;
            n -= used;
        }
        return out;
    }
    std::string codes() const {
        std::string c;
        for (const WireMsg& m : answers()) c += m.code;
        return c;
    }
    int tag_of(const char* name) {
        Node* e = find_prepared(&s.dbc, name);
        return e ? e->tag : 0;
    }
};

// The form kept per statement kind, parameters and settings, and what PREPARE answered.
TEST_F(PrepareTest, FormByKindParametersAndSettings) {
    struct Case {
        const char* sql;
        std::vector<int> params;
        bool mark, reuse;
        int form;           // tag of the kept entry
        int plans;          // planner calls at PREPARE
        const char* codes;  // answers
    };
    const int I4 = TYPE_I4, NUL = TYPE_NULL, CH = TYPE_CHAR;
    const Case cases[] = {
        {"prepare s as select a from t where a = ? and b = ?", {I4, CH}, false, true, T_SelectNode, 1, "A$"},
        {"prepare s as select ? from t", {NUL}, false, true, T_PreparedText, 0, "A$"},
        {"prepare s as select a from t where a < ?", {I4}, true, true, T_PreparedText, 0, "A$"},
        {"prepare s as select a from t", {}, false, false, T_PreparedText, 0, "A"},
        {"prepare s as select a into x from t", {}, false, true, T_PreparedTree, 0, ""},
        {"prepare s as update t set a = ? where b = 1", {I4}, false, true, T_UpdateNode, 1, "$"},
        {"prepare s as update t set a = ? where b = 1", {NUL}, false, true, T_PreparedText, 1, "$"},
        {"prepare s as update t set a = 1", {}, false, false, T_PreparedText, 0, ""},
        {"prepare s as insert into t values (?)", {NUL}, false, true, T_InsertNode, 1, "$"},
        {"prepare s as insert into t values (?)", {I4}, true, true, T_PreparedText, 1, "$"},
        {"prepare s as insert into t select ? from u", {NUL}, false, true, T_PreparedText, 1, "$"},
        {"prepare s as delete from t where a = ?", {I4}, false, true, T_DeleteNode, 1, "$"},
        {"prepare s as delete from t where a = ?", {NUL}, false, true, T_PreparedText, 0, "$"},
        {"prepare s as create table t2(a integer)", {}, false, true, T_PreparedTree, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        param_types = c.params;
        mark = c.mark;
        g_prepare_reuse = c.reuse;
        plans = 0;
        ASSERT_EQ(request(c.sql), 0) << thd->err_text;
        EXPECT_EQ(tag_of("S"), c.form);
        EXPECT_EQ(plans, c.plans);
        EXPECT_EQ(codes(), c.codes);
        // a read-only command for PREPARE, begun by the dispatcher
        EXPECT_TRUE(called("begin_command(1)"));
        ASSERT_EQ(request("deallocate s"), 0);
        EXPECT_FALSE(has_prepares(&s.dbc));
    }
}

// 'A' of the planned SELECT's columns, then '$': per parameter its name (one 0 byte for an
// unnamed one), number, inferred type and precision; an untyped one is type 1.
TEST_F(PrepareTest, DescribesColumnsAndParameters) {
    param_types = {TYPE_I4, TYPE_CHAR};
    ASSERT_EQ(request("prepare s as select a from t where a = ? and b = :nm"), 0);
    std::vector<WireMsg> m = answers();
    ASSERT_EQ(m.size(), 2u);
    ASSERT_EQ(m[0].columns.size(), 1u);
    EXPECT_EQ(m[0].columns[0].name, "T.A");
    ASSERT_EQ(m[1].columns.size(), 2u);
    EXPECT_EQ(m[1].columns[0].name, std::string(1, '\0'));
    EXPECT_EQ(m[1].columns[0].flags, 0u);
    EXPECT_EQ(m[1].columns[0].type_id, uint32_t(TYPE_I4));
    EXPECT_EQ(m[1].columns[0].prec, 0xFFFFFFFFu);
    EXPECT_EQ(m[1].columns[1].name, "NM");
    EXPECT_EQ(m[1].columns[1].flags, 1u);
    EXPECT_EQ(m[1].columns[1].type_id, uint32_t(TYPE_CHAR));
    EXPECT_EQ(m[1].columns[1].prec, 20u);
    // the raw bytes of the unnamed entry: length 1 and a 0 byte
    EXPECT_EQ(s.sent.substr(s.sent.find('$') + 5, 5), std::string("\0\0\0\1\0", 5));

    param_types = {TYPE_NULL};
    ASSERT_EQ(request("prepare u as select ? from t"), 0);
    m = answers();
    ASSERT_EQ(m.size(), 2u);
    EXPECT_EQ(m[0].columns.size(), 0u);
    ASSERT_EQ(m[1].columns.size(), 1u);
    EXPECT_EQ(m[1].columns[0].type_id, uint32_t(TYPE_NULL));
    // the text form keeps the statement with its numbered marker
    auto* t = reinterpret_cast<PreparedText*>(find_prepared(&s.dbc, "U"));
    ASSERT_NE(t, nullptr);
    EXPECT_NE(strstr(t->text, ":1"), nullptr) << t->text;
    EXPECT_EQ(t->read_only, 1);
}

// One plan serves every execution of a planned entry; a text entry is planned anew each
// time, in a command that reads only when the statement does.
TEST_F(PrepareTest, PlannedOnceOrAtEachExecution) {
    param_types = {TYPE_I4};
    ASSERT_EQ(request("prepare s as select a from t where a = ?"), 0);
    ASSERT_EQ(plans, 1);
    DMLNode* kept = reinterpret_cast<DMLNode*>(find_prepared(&s.dbc, "s"));
    // everything the planner made, in its context or by default, is the plan's memory,
    // which goes with the plan
    EXPECT_EQ(kept->plan_mem, plan_ctx);
    EXPECT_EQ(plan_cur, plan_ctx);
    EXPECT_NE(kept, nullptr);
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(request("? s"), 0) << thd->err_text;
        EXPECT_EQ(calls, (std::vector<std::string>{"begin_command(1)", "end_command"}));
    }
    EXPECT_EQ(plans, 1);
    EXPECT_EQ(text_plans, 0);
    EXPECT_EQ(ran, (std::vector<DMLNode*>{kept, kept}));

    g_prepare_reuse = false;
    ASSERT_EQ(request("prepare up as update t set a = ? where b = 1"), 0);
    ran_tags.clear();
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(request("? up"), 0) << thd->err_text;
        EXPECT_EQ(calls, (std::vector<std::string>{"begin_command(0)", "end_command"}));
    }
    EXPECT_EQ(text_plans, 3);
    EXPECT_NE(last_text.find(":1"), std::string::npos) << last_text;
    EXPECT_EQ(ran_tags, (std::vector<int>{T_UpdateNode, T_UpdateNode, T_UpdateNode}));
    EXPECT_EQ(plans, 1);  // only the first entry was ever planned at PREPARE
}

TEST_F(PrepareTest, ErrorsByNameCountAndParameters) {
    ASSERT_EQ(request("prepare \"ab\" as select a from t"), 0);
    EXPECT_EQ(request("prepare \"AB\" as select a from t"), ERR_PREPARED_EXISTS);  // catalog names ignore case
    EXPECT_EQ(request("deallocate nope"), ERR_PREDEF_VAR_NOT_FOUND);
    EXPECT_EQ(request("? nope"), ERR_STMT_NOT_PREPARED);
    EXPECT_NE(strstr(thd->err_text, "NOPE"), nullptr) << thd->err_text;
    // a pending error of the lookup is raised in place of 547
    set_error(ERR_LVL_ERROR, ERR_VALUE_OUT_OF_RANGE);
    try {
        dml_prepare_call(reinterpret_cast<ExePrepareStmt*>(parse("? nope")));
        ADD_FAILURE() << "no error";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_VALUE_OUT_OF_RANGE);
    }

    // a text entry that gives no plan: its error, or 547 without one
    param_types = {TYPE_NULL};
    ASSERT_EQ(request("prepare u as select ? from t"), 0);
    text_fails = 2;
    EXPECT_EQ(request("? u"), ERR_VALUE_OUT_OF_RANGE);
    text_fails = 1;
    EXPECT_EQ(request("? u"), ERR_STMT_NOT_PREPARED);
    text_fails = 0;
    ASSERT_EQ(request("deallocate u"), 0);

    // the count is checked before anything is analysed, and names the count
    g_max_prepare_num = 100;
    for (int i = 1; i < 100; i++) ASSERT_EQ(request(("prepare p" + std::to_string(i) + " as select a from t").c_str()), 0);
    plans = 0;
    EXPECT_EQ(request("prepare p100 as select a from t"), ERR_TOO_MANY_PREPARED);
    EXPECT_NE(strstr(thd->err_text, "100"), nullptr) << thd->err_text;
    EXPECT_EQ(plans, 0);
    ASSERT_EQ(request("deallocate p5"), 0);
    EXPECT_EQ(request("prepare p100 as select a from t"), 0);
}

// A definition statement is kept as a tree and run again through the dispatcher, each
// time on a fresh copy; with bound parameters it is refused before anything runs.
TEST_F(PrepareTest, TreeFormRunsACopyAndRefusesParameters) {
    ASSERT_EQ(request("prepare c as create table t2(a integer)"), 0);
    EXPECT_EQ(s.sent, "");
    OMParam prm{};
    thd->params = &prm;
    thd->n_params = thd->n_param_rows = 1;
    EXPECT_EQ(request("? c"), ERR_DDL_WITH_PARAMS);
    EXPECT_TRUE(handled.empty());
    thd->params = nullptr;
    thd->n_params = thd->n_param_rows = 0;
    ASSERT_EQ(request("? c"), 0) << thd->err_text;
    ASSERT_EQ(request("? c"), 0);
    ASSERT_EQ(handled.size(), 2u);
    auto* kept = reinterpret_cast<PreparedTree*>(find_prepared(&s.dbc, "c"));
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(handled[0], kept->stmt);
    EXPECT_NE(handled[0], handled[1]);
    EXPECT_EQ(handled[0]->tag, T_CreateTabStmt);
    // a writing command around it
    EXPECT_EQ(calls, (std::vector<std::string>{"begin_command(0)", "end_command"}));
}

// A cursor over a planned entry holds one use of it: DEALLOCATE leaves the plan to the
// cursor, and the cursor's release frees it.
TEST_F(PrepareTest, UseCountsKeepAPlanForItsCursors) {
    param_types = {TYPE_I4};
    ASSERT_EQ(request("prepare s as select a from t where a = ?"), 0);
    DMLNode* plan = reinterpret_cast<DMLNode*>(find_prepared(&s.dbc, "s"));
    ASSERT_NE(plan, nullptr);
    EXPECT_EQ(plan->ref_count, 1);
    EXPECT_STREQ(plan->prep_name, "S");
    EXPECT_EQ(plan->read_only, 1);
    __atomic_add_fetch(&plan->ref_count, 1, __ATOMIC_ACQ_REL);  // as a cursor declared over it
    ASSERT_EQ(request("deallocate s"), 0);
    EXPECT_EQ(find_prepared(&s.dbc, "s"), nullptr);
    EXPECT_EQ(plan->ref_count, 1);
    EXPECT_EQ(plan->out_count, 1);  // still whole for the cursor
    release_dml_plan(plan);         // the cursor closes

    // what a cursor declared over a prepared statement gets: the planned SELECT shared
    ASSERT_EQ(request("prepare s as select a from t where a = ?"), 0);
    plan = reinterpret_cast<DMLNode*>(find_prepared(&s.dbc, "s"));
    bool read_only = false;
    EXPECT_EQ(prepared_select(&s.dbc, "s", &read_only), static_cast<SelectNode*>(plan));
    EXPECT_TRUE(read_only);
    EXPECT_EQ(plan->ref_count, 2);
    ASSERT_EQ(request("deallocate s"), 0);
    EXPECT_EQ(plan->ref_count, 1);
    release_dml_plan(plan);
    // a text entry planned for the cursor alone; FOR UPDATE when the entry writes
    param_types = {TYPE_NULL};
    ASSERT_EQ(request("prepare x as select ? from t for update"), 0);
    SelectNode* own = prepared_select(&s.dbc, "x", &read_only);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(read_only);
    EXPECT_EQ(own->for_update, 1);
    EXPECT_EQ(own->ref_count, 1);
    EXPECT_EQ(text_plans, 1);
    release_dml_plan(own);
    // anything but a SELECT, or no entry: 523
    ASSERT_EQ(request("prepare b as create table t2(a integer)"), 0);
    for (const char* name : {"b", "none"}) {
        try {
            prepared_select(&s.dbc, name, &read_only);
            ADD_FAILURE() << name;
        } catch (OMEx& e) {
            EXPECT_EQ(e.number, ERR_PREPARED_NOT_FOUND) << name;
        }
    }
    ASSERT_EQ(request("prepare a as select a from t where a = ?"), 0);
    EXPECT_TRUE(has_prepares(&s.dbc));
    close_all_prepares(&s.dbc);
    EXPECT_FALSE(has_prepares(&s.dbc));
    EXPECT_EQ(request("? a"), ERR_STMT_NOT_PREPARED);
}

// With "supple_prepare_sql" the session's text becomes the EXECUTE text, ':' and the
// prepared text, whose secrets were masked when it was kept.
TEST_F(PrepareTest, SupplementedTextShowsThePreparedStatement) {
    // the password the parser marks in the PREPARE text is masked in what is kept
    ASSERT_EQ(request("prepare c as create user u1 identified by 'Secret0Word'"), 0);
    set_stmt_handler(T_CreateUserStmt, [](Node*) {});
    ASSERT_EQ(request("? c"), 0) << thd->err_text;
    EXPECT_STREQ(thd->cur_sql, "? c");  // off: the request's own text stays
    g_supple_prepare_sql = true;
    ASSERT_EQ(request("? c"), 0);
    set_stmt_handler(T_CreateUserStmt, nullptr);
    EXPECT_STREQ(thd->cur_sql, "? c:prepare c as create user u1 identified by ***");
    EXPECT_TRUE(sql_secrets_known(thd->cur_sql));
    int n = int(strlen(thd->cur_sql));
    EXPECT_EQ(thd->cur_sql[n + 1], 0);  // two 0 bytes end it
}

}  // namespace
