// plan_fixture.h: PlanTest: the analysis fixture's tables with queries analysed clause by
// clause, an in-memory FROM operator standing for the operator tree of a query's FROM part
// (its columns read through cached evaluations, as the operator-tree planner sets them),
// the plan's workspace reservation, and running a planned tree into rows of text.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analyze/anal_fixture.h"
#include "core/err_names.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "exec/cell_source.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "sql/analyze/analyze_later.h"
#include "exec/expr/make_eval.h"
#include "sql/plan/plan.h"
#include "sql/plan/plan_expr.h"
#include "storage/scan/scan.h"
#include "types/scalar/decimal.h"

namespace {

// A cell: NULL, an integer or a text.
using Cell = celltest::Cell;
inline Cell I(int64_t v) { return Cell{Cell::INT, v, ""}; }
inline Cell S(const char* t) { return Cell{Cell::TEXT, 0, t}; }
inline const Cell NUL{};
using Row = celltest::CellRow;

// The rows of a FROM part, each column in the type of the query column it stands for.
using RowSource = celltest::CellSource;

struct PlanTest : AnalTest {
    std::unique_ptr<PlanBuild> pb;
    uint16_t step = 0;
    void start() override {
        AnalTest::start();
        init_sga_mgr(64);  // the sorts' and hash tables' work memory
        pb = std::make_unique<PlanBuild>();
        _curr_thd->plan_step = 0;
    }
    void TearDown() override {
        pb.reset();
        plan_tree_ops = &plan_tree_ops_default;
        test_sga_destroy();
        AnalTest::TearDown();
    }

    // A SELECT analysed by the SELECT analysis (run at once, no WITH list).
    static Query* select(const char* sql) { return parse_select(nullptr, parse1(sql), 0, nullptr); }
    // An expression of a SELECT list analysed in the given query (current clause: select list).
    static Expr* sel_in(Query* q, const char* text) {
        auto* st = reinterpret_cast<SelectStmt*>(parse1((std::string("SELECT ") + text + " FROM T").c_str()));
        q->clause = 2;
        return parse_expr(q, static_cast<TargetItem*>(lfirst(st->targets))->expr);
    }
    // A condition analysed in the given query (current clause: WHERE).
    static Expr* where_in(Query* q, const char* text) {
        auto* st = reinterpret_cast<SelectStmt*>(parse1((std::string("SELECT A FROM T WHERE ") + text).c_str()));
        q->clause = 3;
        return parse_expr(q, st->where);
    }
    // The query's column of that name (one relation assumed), analysed when no clause
    // named it yet.
    static ExprAttr* column(Query* q, const char* name) {
        foreach (c, q->columns) {
            ExprAttr* a = static_cast<ExprAttr*>(lfirst(c));
            if (a->field_name && strcasecmp(a->field_name, name) == 0) return a;
        }
        Expr* e = sel_in(q, name);
        EXPECT_EQ(e->tag, T_ExprColumn) << name;
        return static_cast<ExprAttr*>(e);
    }
    // The FROM part: a source of the named columns whose outputs those columns read, as
    // the operator-tree planner leaves them; recorded in from_op and export_cols.
    static RowSource* from_part(Query* q, std::vector<const char*> cols, std::vector<Row> rows = {}) {
        std::vector<TypeID> types;
        std::vector<ExprAttr*> exprs;
        for (const char* n : cols) {
            ExprAttr* a = column(q, n);
            exprs.push_back(a);
            types.push_back(a->type->type_id);
        }
        void* at = mc_alloc0(curr_mem(), sizeof(RowSource));
        RowSource* src = new (at) RowSource(types, std::move(rows));
        src->result_num = double(src->rows.size());
        q->export_cols = nullptr;
        for (size_t i = 0; i < exprs.size(); i++) {
            exprs[i]->cached_eval = make_scan_data(curr_mem(), src, int(i), types[i]);
            q->export_cols = lappend(q->export_cols, exprs[i]);
        }
        q->from_op = src;
        return src;
    }
    Scan* clauses(Query* q, Scan* from) { return plan_query_clauses(curr_mem(), q, from, step, 1); }

    // Runs root once and gives each row as its targets' values joined by ','.
    static std::vector<std::string> run(Scan* root, Query* q) {
        try {
            return run_rows(root, q);
        } catch (const OMEx& ex) {
            ADD_FAILURE() << "raised " << ex.level << "/" << ex.number << " " << _curr_thd->err_text;
            return {};
        }
    }
    static std::vector<std::string> run_rows(Scan* root, Query* q) {
        int n = 0;
        Target* t = plan_targets(curr_mem(), q->targets, &n);
        EXPECT_EQ(n, length(q->targets));
        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(_curr_thd->ws_len) + 64));
        std::vector<std::string> out;
        root->init(ws);
        if (root->begin(ws))
            while (root->next(ws)) {
                std::string line;
                for (int i = 0; i < n; i++) {
                    OMVar v{};
                    compute_expr(t[i].eval, &v, ws);
                    if (i) line += ',';
                    if (var_is_null(&v)) line += "N";
                    else if (t[i].type_id == TYPE_CHAR) line.append(static_cast<const char*>(var_data(&v)), var_len(&v));
                    else if (t[i].type_id == TYPE_NUM) {
                        char buf[NUMERIC_STR_SIZE];
                        Decimal d{};
                        memcpy(&d, var_data(&v), var_len(&v) < sizeof d ? var_len(&v) : sizeof d);
                        numeric2str(&d, int(var_len(&v)), buf);
                        line += buf;
                    }
                    else if (var_len(&v) == 4) line += std::to_string(v.val.i4);
                    else if (var_len(&v) == 8) line += std::to_string(v.val.i8);
                    else line += "?" + std::to_string(t[i].type_id);
                    var_clear(&v);
                }
                out.push_back(line);
            }
        root->stop(ws);
        root->clean(ws);
        return out;
    }
};

}  // namespace
