// order_by.cpp: the sort operator.
#include "exec/order/order_by.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/join/hash_table.h"
#include "exec/order/sort_ops.h"
#include "nodes/eval_nodes.h"
#include "storage/block/row.h"
#include "storage/sort/sort.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

// Sorts its whole input and returns the rows in key order. The first begin computes the output
// columns of each input row and packs them into a Sort; next then unpacks one sorted row at a time
// into the output row. The state created by init lives in the workspace and carries the sort, the
// saved position, the mark bits and the last returned row from call to call. A later begin only
// restarts the reading until stop empties the sort. For distributed runs the work is split into
// partial sorts and one final merge.
struct OrderBy::State {
    ScanState h;
    Sort* sort;
    SortPos label;
    uint8_t* bitmap;  // one bit per sorted row (marking only)
    SRow* prev;       // copy of the last returned row (distinct and tie tests)
    int32_t prev_len;
    uint8_t sorted;  // the input has been read and sorted
    int64_t n_sorted;
};

OrderBy::OrderBy(Scan* input_, int col_num_, Eval** outputs, CmpItem* keys_, int tie_limit_, bool distinct_,
                 bool sort_flag_, bool marking_, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_ORDER_BY, col_num_, sizeof(State), consumer_input), input(input_), keys(keys_), tie_limit(tie_limit_),
      distinct(distinct_), sort_flag(sort_flag_), marking(marking_) {
    node_no = step;
    targets = outputs;
}

OrderBy::State* OrderBy::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void OrderBy::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    State* s = st(ws);
    s->sort = create_sort(curr_mem(), SORT_KIND_SROW, sort_flag);
    // A negative keep_first means no limit. With marking on, the limit is not passed to the sort.
    if (keep_first >= 0 && !marking) sort_keep_first(s->sort, keep_first);
    // The sort owns its key list as one block: a copy of the plan's chain.
    int n = 0;
    for (CmpItem* k = keys; k; k = k->next) n++;
    if (n) {
        CmpItem* copy = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem) * size_t(n)));
        int i = 0;
        for (CmpItem* k = keys; k; k = k->next, i++) {
            copy[i] = *k;
            // The copied next still points into the plan's chain, so each copy is linked to its
            // neighbour; the last gets null.
            copy[i].next = i + 1 < n ? &copy[i + 1] : nullptr;
        }
        s->sort->keys = copy;
    }
    input->init(ws);
}

int OrderBy::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    // Without this, the first row of a restarted pass would be tested against the last row of the
    // pass before.
    if (s->prev) mc_free(s->prev);
    s->prev = nullptr;
    if (!s->sorted) {
        // sorted stays 0 here, so a later begin tries the input again.
        if (!input->begin(ws)) {
            input->stop(ws);
            return 0;
        }
        OMVar* cells = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(col_num ? col_num : 1)));
        const int first = lazy_first_key();
        try {
            while (input->next(ws)) {
                if (first >= 0) {
                    // a top-N sort turns most rows away on their first key: the other
                    // columns (plain reads) are computed only for the rows it takes
                    var_clear(&cells[first]);
                    compute_expr(targets[first], &cells[first], ws);
                    // Only the first key's cell is fresh at this point; the other cells still hold
                    // the last accepted row.
                    if (sort_turns_away(s->sort, cells, col_num)) continue;
                }
                for (int i = 0; i < col_num; i++) {
                    if (i == first) continue;
                    var_clear(&cells[i]);
                    compute_expr(targets[i], &cells[i], ws);
                }
                sort_add_srow(s->sort, cells, col_num);
            }
        } catch (...) {
            for (int i = 0; i < col_num; i++) var_clear(&cells[i]);
            mc_free(cells);
            throw;
        }
        input->stop(ws);
        for (int i = 0; i < col_num; i++) var_clear(&cells[i]);
        mc_free(cells);
        do_sort(s->sort);
        s->sorted = 1;
        s->n_sorted = s->sort->total;
        if (marking) {
            if (s->bitmap) mc_free(s->bitmap);
            // Positions 0 to n_sorted - 1 need a bit each: 16 rows get 3 bytes, and an empty
            // result still gets one.
            s->bitmap = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(s->n_sorted / 8 + 1)));
        }
    }
    sort_begin(s->sort);
    return 1;
}

// Returns the column of the first sort key when begin may compute it ahead of the others, or -1
// when every column must be computed for each row. The key itself may be any expression, since it
// is computed for every row anyway.
int OrderBy::lazy_first_key() const {
    if (keep_first < 0 || marking || !keys || keys->col < 0 || keys->col >= col_num) return -1;
    // Skipping a column is safe only where computing it has no effect and cannot fail.
    for (int i = 0; i < col_num; i++) {
        if (i == keys->col) continue;
        const int tag = targets[i]->tag;
        if (tag != EVAL_FIELD_VAL && tag != EVAL_SCAN_DATA && tag != EVAL_CONST) return -1;
    }
    return keys->col;
}

void OrderBy::keep_prev(char* ws, const SRow* row) {
    State* s = st(ws);
    int len = vf_srow_len(row);
    // prev_len is the length of the last copy, not the block's size: after rows of 40 and 30
    // bytes, a 35-byte row gets a new block.
    if (!s->prev || s->prev_len < len) {
        if (s->prev) mc_free(s->prev);
        s->prev = static_cast<SRow*>(mc_alloc(curr_mem(), size_t(len)));
    }
    memcpy(s->prev, row, size_t(len));
    s->prev_len = len;
}

bool OrderBy::ties_prev(char* ws, const SRow* row) const {
    const State* s = st(ws);
    return !s->prev || order_rows_tie(row, s->prev, keys);
}

// Compares the key columns only and stops at the first difference; with no keys any two rows tie.
// A column for which srow_get_col does not return 1 is compared as zero bytes long.
bool order_rows_tie(const SRow* row, const SRow* prev, const CmpItem* keys) {
    int la = vf_srow_len(row), lb = vf_srow_len(prev);
    for (const CmpItem* k = keys; k; k = k->next) {
        const uint8_t *a = nullptr, *b = nullptr;
        int al = 0, bl = 0;
        if (srow_get_col(row, la, k->col, &a, &al) != 1) al = 0;
        if (srow_get_col(prev, lb, k->col, &b, &bl) != 1) bl = 0;
        // Gives the comparator a valid address when the length is 0.
        static const uint8_t empty = 0;
        if (k->cmp(al ? a : &empty, al, bl ? b : &empty, bl) != 0) return false;
    }
    return true;
}

int OrderBy::next(char* ws) {
    State* s = st(ws);
    // Counts calls, so duplicates skipped below do not use up the tie limit.
    s->h.n_rows++;
    op_check_kill(this, ws);
    const SRow* row = static_cast<const SRow*>(sort_next_row(s->sort));
    if (distinct) {
        // equal by the columns' comparators, NULL only to NULL (every output column is a
        // key under DISTINCT), not as bytes: the NUMERIC zeros of -1.5 - -1.5 and 3 - 3
        while (row && s->prev && sort_rows_same(row, s->prev, keys))
            row = static_cast<const SRow*>(sort_next_row(s->sort));
    }
    if (!row) return op_end(this, ws);
    // With tie_limit 3 and keys 5, 7, 7, 7, 9, the fourth call still returns 7 because it ties
    // with the row before; the fifth finds 9 and ends.
    if (tie_limit && s->h.n_rows > tie_limit && !ties_prev(ws, row)) return op_end(this, ws);
    if (distinct || tie_limit) keep_prev(ws, row);
    scan_clear_row(this, ws);
    srow2vars(row, s->h.row);
    return 1;
}

int OrderBy::marked(char* ws) {
    State* s = st(ws);
    int64_t i = s->sort->scan_pos;
    if (!s->bitmap || i < 0 || i >= s->n_sorted) return 0;
    // Position 10 is bit 2 of byte 1.
    return (s->bitmap[i >> 3] >> (i & 7)) & 1;
}

// Marks outlast rewind and a repeated begin; stop drops them.
void OrderBy::mark(char* ws) {
    State* s = st(ws);
    int64_t i = s->sort->scan_pos;
    if (!s->bitmap || i < 0 || i >= s->n_sorted) return;
    s->bitmap[i >> 3] |= uint8_t(1u << (i & 7));
}

// Holds one position; a second call replaces the first.
void OrderBy::label(char* ws) { st(ws)->label = sort_get_scan_pos(st(ws)->sort); }

void OrderBy::rewind(char* ws) {
    State* s = st(ws);
    const SRow* row = static_cast<const SRow*>(sort_set_scan_pos(s->sort, s->label));
    if (!row) return;
    scan_clear_row(this, ws);
    srow2vars(row, s->h.row);
    // With rows 1, 2, 3, a label at 2 and a rewind after 3, the stale copy of 3 would make next
    // skip 3 as a duplicate.
    if (distinct) keep_prev(ws, row);
}

void OrderBy::pause(char* ws) {
    Sort* so = st(ws)->sort;
    if (!so) return;
    vf_release_buff(so->files[0]);
    vf_release_buff(so->files[1]);
}

void OrderBy::stop(char* ws) {
    State* s = st(ws);
    if (s->prev) mc_free(s->prev);
    s->prev = nullptr;
    if (s->bitmap) mc_free(s->bitmap);
    s->bitmap = nullptr;
    if (s->sort) cleanup_sort(s->sort);
    // Must be reset along with the emptied sort, or the next begin would skip reading the input.
    s->sorted = 0;
    s->n_sorted = 0;
}

void OrderBy::clean(char* ws) {
    State* s = st(ws);
    input->clean(ws);
    if (s->sort) {
        Sort* so = s->sort;
        // Cleared before the delete, so a repeated clean does not delete the sort twice.
        s->sort = nullptr;
        delete_sort(so);
    }
    scan_free_row(this, ws);
}

// Uses two step numbers, node_no for the partial sorts and node_no + 1 for the final one. With 4
// elements, partial sorts 1 to 4 feed a final sort told to expect 4 inputs. Both levels get
// tie_limit: a row within the overall limit is also within its own element's. Equal rows on
// different elements meet only in the final sort, so distinct is passed to both as well.
int OrderBy::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                 int key_num, Eval** dkeys, XList* started, XList* placed) {
    PE first = pe_first(npe, pes);
    uint16_t step = node_no;
    int p = input->run(ws, query, npe, pes, step, 0, DIST_ROUND, 0, nullptr, started, nullptr);
    // Level 1: a partial sort on every element, each sending to the final one.
    for (int i = 0; i < npe; i++)
        dist_calls->rfc_cre_order_ej(ws, pe_at(pes, i), query, step, step + 1, uint16_t(i + 1), DIST_SINGLE, npe, pes,
                                     first, 0, nullptr, col_num, targets, nullptr, keys, distinct, sort_flag, tie_limit,
                                     p, 1);
    // Level 2: the final sort merges the sorted inputs for the consumer.
    dist_calls->rfc_cre_order_ej(ws, first, query, step + 1, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                 pe_unpack(cons_pe), key_num, dkeys, col_num, targets, nullptr, keys, distinct,
                                 sort_flag, tie_limit, npe, 2);
    // The consumer is fed by the final sort alone, hence step + 1 and a result of 1.
    eje_append(placed, first, step + 1);
    return 1;
}
