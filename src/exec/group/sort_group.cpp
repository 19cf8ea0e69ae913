// sort_group.cpp: sort grouping. The group's first row is a private copy (the sort's read
// buffer changes with every read); the row that ends a group is kept as the pending row and
// begins the next one.
#include "exec/group/sort_group.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/scratch_cells.h"
#include "exec/group/aggr.h"
#include "exec/group/aggr_state.h"
#include "exec/order/sort_ops.h"
#include "nodes/eval_nodes.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "types/registry.h"

// Groups rows by sorting them on their keys and closing a group when the keys change. The first
// begin has prepare evaluate the child's rows into the sort; next then copies a group's first row,
// feeds its rows to the aggregates and fills the output row. init must come first, since it makes
// the sort; stop empties the operator for another begin, and clean deletes the sort. What changes
// during a run lives in this workspace state, reached through st.
struct SortGroup::State {
    ScanState h;
    Sort* sort;           // the group sort (kind 2), made by init
    AggrVar* aggrs;       // a states, made by begin
    const SRow* pending;  // the sorted row that begins the next group (in the sort's buffer)
    SRow* first;          // a copy of the current group's first row
    uint8_t prepared;     // the input has been read and sorted
};

// The arrays are kept by pointer, so they must outlive the operator. A row is k + e + a + m cells
// wide because the ORDER BY values of ordered aggregates pass through the sort too; next leaves
// those last m output cells cleared.
SortGroup::SortGroup(MemCtx*, Scan* child_, int k, int e, int a, Eval** exprs_, CmpItem* key_items_, Aggre** descs_,
                     bool* distinct_, double est_groups, uint16_t step, uint8_t input, CmpItem** orders_, List** extra_,
                     int m)
    : Scan(TAG_SORT_GROUP, k + e + a + m, sizeof(State), input), child(child_), n_keys(k), n_carry(e), n_aggrs(a),
      n_order(m), exprs(exprs_), key_items(key_items_), descs(descs_), distinct(distinct_), orders(orders_),
      extra(extra_) {
    node_no = step;
    result_num = est_groups;
}

SortGroup::State* SortGroup::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void SortGroup::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    st(ws)->sort = aggr_row_sort(key_items);
    if (child) child->init(ws);
}

// Returns the number of rows sorted. If evaluation or the sort raises, the child is stopped before
// the error goes on.
int64_t SortGroup::prepare(char* ws) {
    State* s = st(ws);
    int64_t n = 0;
    if (child && child->begin(ws)) {
        ScratchCells row(col_num);
        try {
            while (child->next(ws)) {
                row.eval(exprs, ws);
                sort_add_srow(s->sort, row.cells, col_num);
                n++;
            }
        } catch (...) {
            child->stop(ws);
            throw;
        }
    }
    if (child) child->stop(ws);
    if (n) do_sort(s->sort);
    // Set for an empty input too, so that a second begin does not read the child again but stops
    // at the sort's total of 0.
    s->prepared = 1;
    return n;
}

// Drops what one pass over the groups owns and leaves the sort alone. The pending row is only
// forgotten, not freed, because it lies in the sort's buffer.
void SortGroup::release(char* ws) {
    State* s = st(ws);
    if (s->first) mc_free(s->first);
    s->first = nullptr;
    s->pending = nullptr;
    if (AggrVar* av = s->aggrs) {
        s->aggrs = nullptr;
        for (int i = 0; i < n_aggrs; i++) aggr_var_release(descs[i], &av[i]);
        mc_free(av);
    }
}

int SortGroup::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    release(ws);
    // At least one element is allocated even without aggregates, because next takes a null aggrs
    // to mean that no pass is open.
    s->aggrs = static_cast<AggrVar*>(mc_alloc0(curr_mem(), sizeof(AggrVar) * size_t(n_aggrs ? n_aggrs : 1)));
    const int base = n_keys + n_carry;
    for (int i = 0; i < n_aggrs; i++)
        aggr_var_setup(descs[i], &s->aggrs[i], exprs[base + i]->type, distinct && distinct[i],
                       orders ? orders[i] : nullptr);
    // a second begin without stop delivers the sorted groups again
    if (!s->prepared && prepare(ws) == 0) return 0;
    if (s->sort->total == 0) return 0;
    sort_begin(s->sort);
    return 1;
}

// Gives one row's arguments to the aggregates, argument i being in column base + i. A NULL
// argument only raises a notice. An aggregate with its own sort collects the whole row or just the
// value, to be worked through at aggr_var_finish; the others step at once.
void sort_group_feed(Aggre** descs, AggrVar* aggrs, int n, int base, const SRow* row) {
    for (int i = 0; i < n; i++) {
        AggrVar* av = &aggrs[i];
        const uint8_t* data = nullptr;
        int len = 0;
        if (!sort_row_col(row, base + i, &data, &len)) {
            set_error(ERR_LVL_NOTICE, ERR_AGG_NULLS_IGNORED);
            continue;
        }
        if (av->sort && (av->sort->kind & SORT_KIND_MASK) == SORT_KIND_SROW) {
            sort_add_srow(av->sort, row);
            continue;
        }
        OMVar c{};
        var_view(&c, data, len);
        if (av->sort) sort_add_data(av->sort, uint16_t(len), data);
        else descs[i]->step(av->state, &c);
    }
}

bool SortGroup::same_keys(const SRow* a, const SRow* b) const { return sort_group_same_keys(a, b, key_items); }

void SortGroup::do_aggrs(char* ws, const SRow* row) {
    sort_group_feed(descs, st(ws)->aggrs, n_aggrs, n_keys + n_carry, row);
}

// Each turn of the loop builds one group, and groups that fail having are passed over. With sorted
// keys A, A, B, the first call feeds both A rows and keeps B as pending; the second starts from B
// and meets the end of the sort; the third finds no row and ends.
int SortGroup::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    const int base = n_keys + n_carry;
    for (;;) {
        // The last delivered row's cells may view this copy, so they hold only until the next
        // call.
        if (s->first) mc_free(s->first);
        s->first = nullptr;
        const SRow* row = s->pending ? s->pending : static_cast<const SRow*>(sort_next_row(s->sort));
        s->pending = nullptr;
        if (!row || !s->aggrs) return op_end(this, ws);
        int len = vf_srow_len(row);
        s->first = static_cast<SRow*>(mc_alloc(curr_mem(), size_t(len)));
        memcpy(s->first, row, size_t(len));
        for (int i = 0; i < n_aggrs; i++) aggr_var_start(descs[i], &s->aggrs[i], extra ? extra[i] : nullptr, ws);
        do_aggrs(ws, s->first);
        while (const SRow* r = static_cast<const SRow*>(sort_next_row(s->sort))) {
            if (!same_keys(s->first, r)) {
                // Kept without a copy: no further row is read from the sort until the next turn
                // has copied this one.
                s->pending = r;
                break;
            }
            do_aggrs(ws, r);
        }
        // Finishing comes before the results are read, as collected values reach the aggregate
        // only here.
        for (int i = 0; i < n_aggrs; i++) aggr_var_finish(descs[i], &s->aggrs[i], base + i);
        OMVar* out = s->h.row;
        for (int i = 0; i < col_num; i++) var_clear(&out[i]);
        if (!s->h.no_row) {
            for (int i = 0; i < base; i++) {
                const uint8_t* data = nullptr;
                int cl = 0;
                if (sort_row_col(s->first, i, &data, &cl)) var_view(&out[i], data, cl);
            }
            for (int i = 0; i < n_aggrs; i++) aggr_var_result(descs[i], &s->aggrs[i], &out[base + i]);
        }
        if (op_cond_true(having, ws)) return 1;
    }
}

void SortGroup::pause(char* ws) {
    Sort* so = st(ws)->sort;
    if (so && (so->kind & SORT_SPILLED)) vf_release_buff(so->files[0]);
}

void SortGroup::stop(char* ws) {
    State* s = st(ws);
    scan_clear_row(this, ws);  // cells may view the first-row copy
    release(ws);
    // Makes the next begin read and sort the child's rows again.
    s->prepared = 0;
    if (s->sort) cleanup_sort(s->sort);
}

// Unlike stop, this also deletes the sort, so init has to run before another begin.
void SortGroup::clean(char* ws) {
    State* s = st(ws);
    if (child) child->clean(ws);
    scan_clear_row(this, ws);
    release(ws);
    s->prepared = 0;
    if (Sort* so = s->sort) {
        s->sort = nullptr;
        delete_sort(so);
    }
    scan_free_row(this, ws);
}

int SortGroup::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** dkeys, XList* started, XList* placed) {
    // Refused before the child is started. The targets sent below leave out the m ORDER BY
    // expressions, so an ordered aggregate could not be computed by the ejector.
    aggr_refuse_untravelled(orders, extra, n_aggrs);
    uint16_t step = node_no;
    // The aggregates travel as numbers, which the ejector turns back into descriptors.
    int* nos = aggr_numbers(descs, n_aggrs);
    // Equal keys hash to one element, whose grouper then sees every row of its groups.
    int r = child->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, n_keys, exprs, started, nullptr);
    dist_calls->rmc_cre_sort_grp_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, n_keys + n_carry + n_aggrs, exprs, having,
                                    n_keys, n_carry, n_aggrs, key_items, nos, distinct, r);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
