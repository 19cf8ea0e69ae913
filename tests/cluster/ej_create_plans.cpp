// ej_create_plans.cpp: the scans the ejector-creation tests send as plans, kept apart from
// the transport fixtures (whose node record shares its name with the parse tree's).
#include <new>

#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "exec/scan/table_scans.h"
#include "exec/subquery/sub_lk.h"
#include "nodes/eval_nodes.h"
#include "types/registry.h"

Eval* wire_test_col(int col_no);

namespace {
Eval** cols(int n) {
    auto* a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) a[i] = wire_test_col(i + 1);
    return a;
}
}  // namespace

// A B-tree index scan of table tab (index 7) with n output columns and no key ranges.
Scan* ej_test_bt_scan(int tab, int n) {
    return new (mc_alloc0(curr_mem(), sizeof(BtIdxScan)))
        BtIdxScan(curr_mem(), 1, tab, 7, cols(n), n, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0,
                  nullptr, nullptr, nullptr, false, false, uint16_t(9), uint8_t(1));
}

// A sequential scan of table tab: a plan of another kind than an index scan.
Scan* ej_test_seq_scan(int tab, int n) {
    return new (mc_alloc0(curr_mem(), sizeof(SeqScan)))
        SeqScan(curr_mem(), 1, tab, cols(n), n, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, false,
                uint16_t(3), uint8_t(1));
}

int ej_test_scan_tag(const Scan* s) { return s ? s->tag : 0; }
int ej_test_scan_cols(const Scan* s) { return s ? s->col_num : -1; }

// Column col of scan s's current row: a reference to a plan node of the request.
Eval* ej_test_scan_col(Scan* s, int col) {
    auto* e = static_cast<EvalScanData*>(mc_alloc0(curr_mem(), sizeof(EvalScanData)));
    e->tag = EVAL_SCAN_DATA;
    e->type = TYPE_I4;
    e->scan = s;
    e->col_no = col;
    return e;
}

// The scan a column of ej_test_scan_col reads, or null for another expression.
Scan* ej_test_scan_of(const Eval* e) {
    return e && e->tag == EVAL_SCAN_DATA ? static_cast<const EvalScanData*>(e)->scan : nullptr;
}

// "= ANY" over a sequential scan: an expression whose rebuilt plan reserves workspace.
Eval* ej_test_exists() {
    Scan* plan = ej_test_seq_scan(8, 1);
    auto* lefts = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
    auto* rights = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*)));
    auto* cmps = static_cast<SortCmpFn*>(mc_alloc0(curr_mem(), sizeof(SortCmpFn)));
    lefts[0] = wire_test_col(1);
    rights[0] = ej_test_scan_col(plan, 0);
    cmps[0] = get_sys_type(TYPE_I4)->cmp;
    return make_sublink(curr_mem(), SUBLK_ANY, ROP_EQ, lefts, rights, cmps, 1, 1, plan, true, 0, LKMODE_PLAIN);
}
