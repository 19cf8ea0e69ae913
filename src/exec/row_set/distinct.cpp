// distinct.cpp: the DISTINCT operator over the shared row set.
#include "exec/row_set/distinct.h"

#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/expr/scratch_cells.h"
#include "exec/row_set/row_set.h"
#include "nodes/eval_nodes.h"

// Per-run state, kept in the workspace at state_off so that the plan node itself stays unchanged
// while running. The first begin drains the child into the row set, next hands out the stored rows
// one partition at a time, and stop empties the set so that a later begin reads the input again.
struct Distinct::State {
    ScanState h;
    RowSet set;
    uint8_t prepared;  // the input has been read; a begin without stop continues delivery
};

// Both the bucket count and the type array are at least 1 long, even for a zero estimate or no
// columns.
Distinct::Distinct(MemCtx* ctx, Scan* child_, Eval** exprs, int n, uint32_t n_buckets_, uint16_t step, uint8_t input)
    : Scan(TAG_DISTINCT, n, sizeof(State), input), child(child_), n_buckets(n_buckets_ ? n_buckets_ : 1) {
    node_no = step;
    targets = exprs;
    types = static_cast<TypeID*>(mc_alloc0(ctx, sizeof(TypeID) * size_t(n ? n : 1)));
    for (int i = 0; i < n; i++) types[i] = exprs[i]->type;
}

Distinct::State* Distinct::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void Distinct::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    row_set_init(&st(ws)->set, col_num, types, false);
    child->init(ws);
}

// Reads the whole input before the first row can be delivered. When the child has nothing to
// begin, it returns 0 with prepared still unset, so another begin tries the child again.
int Distinct::prepare(char* ws) {
    State* s = st(ws);
    RowSet* rs = &s->set;
    row_set_open(rs, n_buckets);
    if (!child->begin(ws)) {
        child->stop(ws);
        return 0;
    }
    {
        ScratchCells row(col_num);
        while (child->next(ws)) {
            row.eval(targets, ws);
            // The hash is taken over the evaluated cells, not the child's row, since equality is
            // decided on the output columns.
            row_set_add(rs, row_set_hash(rs, row.cells), row.cells);
        }
    }
    child->stop(ws);
    // After a spill only partition 0 is loaded here; next brings in the others as each runs out.
    if (row_set_spilled(rs)) {
        hash_parti_pause(&rs->t);
        row_set_load(rs, 0, rs->t.parti[0].n_build);
    }
    row_set_collect(rs, 0);
    s->prepared = 1;
    return 1;
}

int Distinct::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    if (s->prepared) return 1;
    return prepare(ws);
}

// Loops rather than returning after a load, because a newly loaded partition may yield no row.
// Without a spill, the first exhausted collection ends the scan.
int Distinct::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    RowSet* rs = &s->set;
    for (;;) {
        if (HashRow* r = row_set_next(rs)) {
            srow2vars(r->srow(), s->h.row);
            return 1;
        }
        // With 4 partitions, cur_parti 2 still leads to loading partition 3, while cur_parti 3
        // gives 4 >= 4 and ends.
        if (!row_set_spilled(rs) || rs->t.cur_parti + 1 >= rs->t.n_parti) return op_end(this, ws);
        int p = rs->t.cur_parti + 1;
        row_set_load(rs, p, rs->t.parti[p].n_build);
        row_set_collect(rs, 0);
    }
}

void Distinct::pause(char* ws) { hash_parti_pause(&st(ws)->set.t); }

void Distinct::stop(char* ws) {
    State* s = st(ws);
    scan_clear_row(this, ws);  // cells may view stored rows about to be freed
    row_set_stop(&s->set);
    s->prepared = 0;
}

void Distinct::clean(char* ws) {
    State* s = st(ws);
    child->clean(ws);
    row_set_stop(&s->set);
    s->prepared = 0;
    scan_free_row(this, ws);
}

// The division rounds down: 1000 buckets over 3 ejectors give 333 each, and 2 over 4 give 0,
// raised to 1. A p of 0 or less keeps the whole count.
uint32_t distinct_ej_buckets(uint32_t n_buckets, int p) {
    uint32_t b = p > 0 ? n_buckets / uint32_t(p) : n_buckets;
    return b ? b : 1;
}

// The child is started first because its result r is an argument of the ejector creation. Its rows
// are routed by hash over all output columns, while this operator's own output follows the
// caller's mode and dkeys.
int Distinct::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                  int key_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // Equal rows hash to one element, so every ejector's rows are distinct from the others'.
    int r = child->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, col_num, targets, started, nullptr);
    dist_calls->rmc_cre_distinct_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, col_num, targets, filter2, r,
                                    int(distinct_ej_buckets(n_buckets, npe)));
    eje_append_all(placed, npe, pes, step);
    return npe;
}
