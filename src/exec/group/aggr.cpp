// aggr.cpp: plain aggregation. begin consumes the whole input and finishes every state;
// next delivers the one row. The states live in the execution's workspace, never in the
// plan, so one plan serves concurrent executions.
#include "exec/group/aggr.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr_state.h"
#include "nodes/eval_nodes.h"
#include "storage/sort/sort.h"
#include "types/registry.h"

struct Aggr::State {
    ScanState h;
    AggrVar* aggrs;     // n states, made by begin, freed by stop
    int32_t delivered;  // -1 until next has delivered the row, then 0
};

Aggr::Aggr(MemCtx*, Scan* child_, Eval** args_, int n, Aggre** descs_, bool* distinct_, uint16_t step, uint8_t input,
           CmpItem** orders_, int m, List** extra_)
    : Scan(TAG_AGGR, n, sizeof(State), input), child(child_), args(args_), descs(descs_), distinct(distinct_),
      orders(orders_), n_order(m), extra(extra_) {
    node_no = step;
}

Aggr::State* Aggr::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void Aggr::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    if (child) child->init(ws);
}

void Aggr::release_states(char* ws) {
    State* s = st(ws);
    if (!s->aggrs) return;
    AggrVar* a = s->aggrs;
    s->aggrs = nullptr;
    for (int i = 0; i < col_num; i++) aggr_var_release(descs[i], &a[i]);
    mc_free(a);
}

int Aggr::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    s->delivered = -1;
    release_states(ws);  // a begin without stop starts afresh
    s->aggrs = static_cast<AggrVar*>(mc_alloc0(curr_mem(), sizeof(AggrVar) * size_t(col_num ? col_num : 1)));
    for (int i = 0; i < col_num; i++)
        aggr_var_setup(descs[i], &s->aggrs[i], args[i]->type, distinct && distinct[i], orders ? orders[i] : nullptr);
    prepare(ws);
    return 1;
}


void Aggr::prepare(char* ws) {
    State* s = st(ws);
    s->delivered = -1;
    for (int i = 0; i < col_num; i++) aggr_var_start(descs[i], &s->aggrs[i], extra ? extra[i] : nullptr, ws);
    OMVar one{};
    if (!child) {
        // aggregates over constants: each argument evaluated once, a NULL simply skipped
        for (int i = 0; i < col_num; i++) {
            var_clear(&one);
            compute_expr(args[i], &one, ws);
            if (!var_is_null(&one)) descs[i]->step(s->aggrs[i].state, &one);
        }
        var_clear(&one);
    } else {
        if (!child->begin(ws)) {
            child->stop(ws);
            return;  // the results are those of the initialised states
        }
        ScratchCells row(col_num + n_order);
        // A NUMERIC SUM of an integer expression adds the integer itself, in 64-bit runs
        // folded into the state (same bytes, same overflow), so no NUMERIC is made per row.
        struct IntSum {
            TypeID from;  // TYPE_NONE: the aggregate is stepped as usual
            Eval* operand;
            AggrIntRun run;
        };
        IntSum* ints = nullptr;
        struct Free {
            void* p;
            ~Free() {
                if (p) mc_free(p);
            }
        } free_ints{nullptr};
        for (int i = 0; i < col_num; i++) {
            Eval* operand = nullptr;
            const TypeID from = s->aggrs[i].sort ? TYPE_NONE : aggr_int_sum_source(descs[i], args[i], &operand);
            if (from == TYPE_NONE) continue;
            if (!ints) free_ints.p = ints = static_cast<IntSum*>(mc_alloc0(curr_mem(), sizeof(IntSum) * size_t(col_num)));
            ints[i].from = from;
            ints[i].operand = operand;
        }
        try {
            while (child->next(ws)) {
                bool packed = false;
                for (int i = 0; i < col_num; i++) {
                    AggrVar* a = &s->aggrs[i];
                    if (ints && ints[i].from != TYPE_NONE) {
                        var_clear(&one);
                        compute_expr(ints[i].operand, &one, ws);
                        if (var_is_null(&one)) aggr_var_add(descs[i], a, &one);  // its warning, nothing added
                        else aggr_int_run_add(&ints[i].run, a->state, aggr_int_value(&one, ints[i].from));
                        continue;
                    }
                    if (a->sort && (a->sort->kind & SORT_KIND_MASK) == SORT_KIND_SROW) {
                        if (!packed) {
                            row.eval(args, ws);
                            packed = true;
                        }
                        sort_add_srow(a->sort, row.cells, row.n);  // NULL arguments are skipped when read
                        continue;
                    }
                    var_clear(&one);
                    compute_expr(args[i], &one, ws);
                    aggr_var_add(descs[i], a, &one);
                }
            }
        } catch (...) {
            var_clear(&one);
            throw;
        }
        var_clear(&one);
        if (ints)
            for (int i = 0; i < col_num; i++)
                if (ints[i].from != TYPE_NONE) aggr_int_run_fold(&ints[i].run, s->aggrs[i].state);
        child->stop(ws);
    }
    for (int i = 0; i < col_num; i++) aggr_var_finish(descs[i], &s->aggrs[i], i);
}

int Aggr::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (s->delivered >= 0 || !s->aggrs) return 0;
    s->delivered = 0;
    for (int i = 0; i < col_num; i++) {
        OMVar* c = &s->h.row[i];
        var_clear(c);
        if (!s->h.no_row) aggr_var_result(descs[i], &s->aggrs[i], c);
    }
    return 1;
}

// The output row's contents are released but the row stays, so a begin after stop works.
void Aggr::stop(char* ws) {
    scan_clear_row(this, ws);
    release_states(ws);
}

void Aggr::clean(char* ws) {
    if (child) child->clean(ws);
    release_states(ws);
    scan_free_row(this, ws);
}

int aggr_dist_levels(Aggre** descs, const bool* distinct, int n) {
    for (int i = 0; i < n; i++)
        if ((distinct && distinct[i]) || descs[i]->kind == 1 || descs[i]->sorted_input) return 1;
    return 2;
}

int* aggr_numbers(Aggre** descs, int n) {
    auto* nos = static_cast<int*>(mc_alloc(curr_mem(), sizeof(int) * size_t(n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) nos[i] = descs[i]->number;
    return nos;
}

void aggr_refuse_untravelled(CmpItem** orders, List** extra, int n) {
    for (int i = 0; i < n; i++)
        if ((orders && orders[i]) || (extra && extra[i])) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
}

int Aggr::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode, int key_num,
              Eval** dkeys, XList* started, XList* placed) {
    aggr_refuse_untravelled(orders, extra, col_num);
    PE first = pe_first(npe, pes);
    uint16_t step = node_no;
    int* nos = aggr_numbers(descs, col_num);
    if (aggr_dist_levels(descs, distinct, col_num) == 1) {
        // DISTINCT or MEDIAN: their states cannot be merged, so one ejector sees every row.
        int p = child ? child->run(ws, query, npe, pes, step, pe_pack(first), DIST_SINGLE, 0, nullptr, started, nullptr)
                      : 0;
        dist_calls->rfc_cre_aggr_ej(ws, first, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, col_num, args, nullptr, nos, distinct, p, 1);
        eje_append(placed, first, step);
        return 1;
    }
    // Partial states on every element, merged by one final ejector on the first.
    int p = child ? child->run(ws, query, npe, pes, step, 0, DIST_ROUND, 0, nullptr, started, nullptr) : 0;
    dist_calls->rmc_cre_aggr_ej(ws, query, step, step + 1, 1, DIST_SINGLE, npe, pes, first, 0, nullptr, col_num, args,
                                nullptr, nos, distinct, p, 2);
    dist_calls->rfc_cre_aggr_ej(ws, first, query, step + 1, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                pe_unpack(cons_pe), key_num, dkeys, col_num, args, nullptr, nos, distinct, npe, 3);
    eje_append(placed, first, step + 1);
    return 1;
}
