// plan_tree_fixture.h: TreeTest: the plan fixture with two small heap tables holding rows
// (NULLs and duplicates included), SELECTs analysed, pathed by the path driver and built
// into operator trees by plan_query over plan_path, run into rows of text.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "plan/plan_fixture.h"
#include "exec/join/hash_join.h"
#include "exec/subquery/hash_link.h"
#include "exec/join/nest_join.h"
#include "exec/order/order_by.h"
#include "exec/row_set/set_oper.h"
#include "exec/subquery/sub_qry.h"
#include "exec/scan/table_scans.h"
#include "sql/paths/path.h"
#include "sql/rewrite/query_rewrite.h"
#include "sql/plan/plan_int.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/block/row.h"
#include "storage/table/table_row.h"

namespace {

struct TreeTest : PlanTest {
    static constexpr int R_ID = 0x200900, S_ID = 0x200A00;
    uint32_t r_sto = 0, s_sto = 0;

    void start() override {
        PlanTest::start();
        // R(ID, V): 1 a, 2 b, 3 NULL, 3 c; S(ID, W): 1 10, 3 30, 4 40, NULL 50
        r_sto = create_gstore(uint64_t(DB) << 32 | uint32_t(R_ID), 1, 0, 0, 0);
        s_sto = create_gstore(uint64_t(DB) << 32 | uint32_t(S_ID), 1, 0, 0, 0);
        make_table(R_ID, "R", {{0, "ID", "INTEGER"}, {1, "V", "VARCHAR"}}, {{"GSTO_NO", int(r_sto)}});
        make_table(S_ID, "S", {{0, "ID", "INTEGER"}, {1, "W", "INTEGER"}}, {{"GSTO_NO", int(s_sto)}});
        put(r_sto, {I(1), S("a")});
        put(r_sto, {I(2), S("b")});
        put(r_sto, {I(3), NUL});
        put(r_sto, {I(3), S("c")});
        put(s_sto, {I(1), I(10)});
        put(s_sto, {I(3), I(30)});
        put(s_sto, {I(4), I(40)});
        put(s_sto, {NUL, I(50)});
    }

    // A row put into global store g in the current transaction.
    static void put(uint32_t g, const Row& cells) {
        const int n = int(cells.size());
        auto* r = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + size_t(n) * sizeof(OMVar)));
        r->kind = RECORD_KIND;
        r->n_cols = int16_t(n);
        for (int i = 0; i < n; i++) {
            const Cell& c = cells[size_t(i)];
            if (c.kind == Cell::NUL) continue;
            if (c.kind == Cell::TEXT) {
                var_set_bytes(&r->cols[i], c.s.data(), uint32_t(c.s.size()));
            } else {
                var_set_fixed(&r->cols[i], 4);
                r->cols[i].val.i4 = int32_t(c.i);
            }
        }
        ROWID rid{};
        ASSERT_EQ(insert_heap_row(heap_major_store(g), make_heap_row(curr_mem(), r, false), 0, rid, 0), 0);
    }

    // The analysed SELECT, pulled up, and its path (the driver's choice).
    static Query* pathed(const char* sql, Path** path) {
        Node* n = parse1(sql);
        if (reinterpret_cast<SelectStmt*>(n)->setop != 0) {
            Query* q = parse_setop(nullptr, n, 0, nullptr);
            *path = path_setop(curr_mem(), q->setop);
            return q;
        }
        Query* q = parse_select(nullptr, n, 0, nullptr);
        // as the planner entry does before the path
        pullup_subqry(q, 1);
        pullup_sublinks(q);
        *path = path_one_qry(curr_mem(), q);
        return q;
    }
    // The whole query planned over its path (no planner entry: no wrap, no WITH list).
    Scan* build(Query* q, Path* path) { return plan_query(curr_mem(), q, path, step, 1, false); }
    Scan* build(const char* sql, Query** qout = nullptr) {
        Path* p = nullptr;
        Query* q = pathed(sql, &p);
        if (qout) *qout = q;
        return build(q, p);
    }
    // The rows of a SELECT planned and run, in the order they came, or "raised N".
    std::vector<std::string> rows_of(const char* sql) {
        try {
            Query* q = nullptr;
            Scan* root = build(sql, &q);
            if (!root) return {"no plan"};
            return run_rows(root, q);
        } catch (const OMEx& ex) {
            return {"raised " + std::to_string(ex.number) + " " + thd->err_text};
        } catch (...) {
            return {"raised something else"};
        }
    }

    // Each SELECT planned and run gives exactly its rows (compared sorted).
    struct RowsCase {
        const char* sql;
        std::vector<std::string> rows;  // sorted
    };
    void expect_rows(const std::vector<RowsCase>& cases) {
        for (const RowsCase& c : cases) {
            std::vector<std::string> got = rows_of(c.sql);
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, c.rows) << c.sql;
        }
    }

    // The first operator of the tree (depth first, inputs in order) with that tag.
    static Scan* find(Scan* s, int tag);
};

inline Scan* TreeTest::find(Scan* s, int tag) {
    if (!s) return nullptr;
    if (s->tag == tag) return s;
    Scan* in[2] = {};
    switch (s->tag) {
    case TAG_NEST_JOIN: in[0] = static_cast<NestJoin*>(s)->outer, in[1] = static_cast<NestJoin*>(s)->inner; break;
    case TAG_HASH_JOIN: in[0] = static_cast<HashJoin*>(s)->probe, in[1] = static_cast<HashJoin*>(s)->build; break;
    case TAG_SET_OPER: in[0] = static_cast<SetOper*>(s)->first, in[1] = static_cast<SetOper*>(s)->second; break;
    case TAG_HASH_LINK: in[0] = static_cast<HashLink*>(s)->outer, in[1] = static_cast<HashLink*>(s)->inner; break;
    case TAG_SUB_QRY: in[0] = static_cast<SubQry*>(s)->input; break;
    case TAG_ORDER_BY: in[0] = static_cast<OrderBy*>(s)->input; break;
    default: break;
    }
    Scan* f = find(in[0], tag);
    return f ? f : find(in[1], tag);
}

}  // namespace
