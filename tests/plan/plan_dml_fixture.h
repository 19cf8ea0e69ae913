// plan_dml_fixture.h: DmlPlanTest: the planner fixture with a stand-in for the operator
// tree: a query is planned as a row source whose columns are its select list (each entry
// reads its column, as the real root's outputs do); it records whether distribution was
// allowed. Helpers analyse UPDATE and the other DML statements and evaluate compiled values.
#pragma once
#include <string>

#include "plan/plan_fixture.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml/plan_dml.h"
#include "sql/dml_plan.h"

namespace {

struct FakeTree {
    static inline int calls = 0;
    static inline bool may_parallel = false;
    static inline Query* last = nullptr;
    static inline RowSource* root = nullptr;
};

Scan* fake_path_and_plan(MemCtx* ctx, Query* q, bool may_parallel) {
    FakeTree::calls++;
    FakeTree::may_parallel = may_parallel;
    FakeTree::last = q;
    std::vector<TypeID> types;
    foreach (c, q->targets) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        types.push_back(e && e->type ? e->type->type_id : TYPE_NULL);
    }
    void* at = mc_alloc0(ctx, sizeof(RowSource));
    RowSource* src = new (at) RowSource(types, {});
    int i = 0;
    foreach (c, q->targets) {
        Expr* e = static_cast<Expr*>(lfirst(c));
        e->cached_eval = make_scan_data(ctx, src, i, types[size_t(i)]);
        i++;
    }
    FakeTree::root = src;
    return src;
}
Scan* fake_path_and_plan_step(MemCtx* ctx, Query* q, uint16_t&, uint8_t) { return fake_path_and_plan(ctx, q, false); }
Scan* no_plan_path(MemCtx*, Query*, Path*, uint16_t&, uint8_t) {
    ADD_FAILURE() << "plan_path reached";
    return nullptr;
}
const PlanTreeOps fake_tree_ops = {no_plan_path, fake_path_and_plan, fake_path_and_plan_step};

struct DmlPlanTest : PlanTest {
    void start() override {
        PlanTest::start();
        plan_tree_ops = &fake_tree_ops;
        FakeTree::calls = 0;
        FakeTree::may_parallel = false;
        FakeTree::root = nullptr;
        g_log_supplement = false;
    }
    void TearDown() override {
        g_log_supplement = false;
        PlanTest::TearDown();
    }
    static Query* update(const char* sql) { return parse_update(parse1(sql), 0, nullptr); }

    // Plans sql by its kind; the error number raised, or 0 (the node in *out).
    static int plan_err(const char* sql, DMLNode** out = nullptr) {
        try {
            Node* n = parse1(sql);
            Query* q = n->tag == T_UpdateStmt ? parse_update(n, 0, nullptr) : analyse(sql);
            DMLNode* d = nullptr;
            switch (q->kind) {
            case 2: d = plan_update(curr_mem(), q); break;
            case 3: d = plan_insert(curr_mem(), q); break;
            case 4: d = plan_delete(curr_mem(), q); break;
            case 7: d = plan_merge_into(curr_mem(), q); break;
            case 8: d = plan_insert_multi_tab(curr_mem(), q); break;
            default: ADD_FAILURE() << "kind " << q->kind;
            }
            if (out) *out = d;
            return 0;
        } catch (const OMEx& ex) {
            return ex.number;
        }
    }
    // The value of a compiled expression that reads no row, as text ("N" for NULL).
    static std::string value(Eval* e) {
        OMVar v{};
        compute_expr(e, &v, nullptr);
        std::string s;
        if (var_is_null(&v)) s = "N";
        else if (e->type == TYPE_CHAR) s.assign(static_cast<const char*>(var_data(&v)), var_len(&v));
        else if (var_len(&v) == 4) s = std::to_string(v.val.i4);
        else s = std::to_string(v.val.i8);
        var_clear(&v);
        return s;
    }
    // Whether e reads column k of the stand-in root.
    static bool reads_root(Eval* e, int k) {
        if (!e || e->tag != T_EvalScanData) return false;
        auto* d = static_cast<EvalScanData*>(e);
        return d->scan == FakeTree::root && d->col_no == k;
    }
    // The position of the query's column (rel's field; -1 ROWID) in its select list, -1 when absent.
    static int select_pos(Query* q, Relation* rel, int field) {
        int i = 0;
        foreach (c, q->targets) {
            auto* a = static_cast<ExprAttr*>(lfirst(c));
            if (a->tag == T_ExprColumn && a->rel == rel && a->field_no == field) return i;
            i++;
        }
        return -1;
    }
};

}  // namespace
