// merge_join.cpp: the merge join.
#include "exec/join/merge_join.h"

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/expr/eval.h"
#include "types/value.h"

namespace {
enum Step : int32_t {
    NEED_OUTER = 0,  // take the next outer row
    IN_GROUP,        // walking the inner group of the current outer row
    GROUP_DONE,      // the current outer row has seen all its candidates
};
}  // namespace

struct MergeJoin::State {
    ScanState h;
    OMVar* saved;   // the current group's outer key values (own copies)
    OMVar* okeys;   // the current outer row's key values
    OMVar* ikeys;   // the current inner row's key values
    int32_t phase;  // full join: 0 merging, 1 unmatched inner rows
    int32_t step;
    uint8_t pending;      // the inner row in the cells is a candidate still to test
    uint8_t inner_valid;  // the inner cells hold a row (not exhausted)
    uint8_t inner_began;  // the inner input has been read from
    uint8_t group_valid;  // saved holds a group whose first row the inner label points at
    uint8_t outer_hit;    // the current outer row has matched (or been null-extended)
    uint8_t finished;
};

MergeJoin::MergeJoin(int col_num_, Eval** outputs, Scan* outer_, Scan* inner_, int key_num_, Eval** okeys, Eval** ikeys,
                     SortCmpFn* cmps_, Eval* join_filter, Eval* post, JType type)
    : Scan(TAG_MERGE_JOIN, col_num_, sizeof(State), 0), post_filter(post), jtype(type), outer(outer_), inner(inner_),
      key_num(key_num_), outer_keys(okeys), inner_keys(ikeys), cmps(cmps_) {
    targets = outputs;
    filter1 = join_filter;
}

MergeJoin::State* MergeJoin::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void MergeJoin::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    inner->init(ws);
    outer->init(ws);
}

namespace {
void eval_keys(Eval** keys, OMVar* cells, int n, char* ws) {
    for (int i = 0; i < n; i++) {
        var_clear(&cells[i]);
        compute_expr(keys[i], &cells[i], ws);
    }
}
void free_cells(OMVar*& cells, int n) {
    if (!cells) return;
    OMVar* c = cells;
    cells = nullptr;
    for (int i = 0; i < n; i++) var_clear(&c[i]);
    mc_free(c);
}
}  // namespace

// Negative: the inner row is behind; positive: the outer row is behind; 0: equal keys.
// A NULL never matches: a NULL inner key puts the inner row behind, else a NULL outer key
// the outer row.
int MergeJoin::compare(char* ws) const {
    const State* s = st(ws);
    for (int i = 0; i < key_num; i++) {
        const OMVar* iv = &s->ikeys[i];
        const OMVar* ov = &s->okeys[i];
        if (var_is_null(iv)) return -1;
        if (var_is_null(ov)) return 1;
        int c = cmps[i](var_data(iv), int(var_len(iv)), var_data(ov), int(var_len(ov)));
        if (c) return c;
    }
    return 0;
}

bool MergeJoin::same_group(char* ws) const {
    const State* s = st(ws);
    if (!s->group_valid) return false;
    for (int i = 0; i < key_num; i++) {
        const OMVar* a = &s->saved[i];
        const OMVar* b = &s->okeys[i];
        if (var_is_null(a) != var_is_null(b)) return false;
        if (var_is_null(a)) return false;  // a NULL key forms no group
        if (cmps[i](var_data(a), int(var_len(a)), var_data(b), int(var_len(b))) != 0) return false;
    }
    return true;
}

void MergeJoin::save_okeys(char* ws) {
    State* s = st(ws);
    for (int i = 0; i < key_num; i++) {
        var_clear(&s->saved[i]);
        if (!var_is_null(&s->okeys[i])) var_set_bytes(&s->saved[i], var_data(&s->okeys[i]), var_len(&s->okeys[i]));
    }
    s->group_valid = 1;
}

bool MergeJoin::fetch_outer(char* ws) {
    if (!outer->next(ws)) return false;
    eval_keys(outer_keys, st(ws)->okeys, key_num, ws);
    return true;
}

bool MergeJoin::fetch_inner(char* ws) {
    State* s = st(ws);
    s->inner_began = 1;
    s->inner_valid = inner->next(ws) ? 1 : 0;
    if (s->inner_valid) eval_keys(inner_keys, s->ikeys, key_num, ws);
    return s->inner_valid;
}

int MergeJoin::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    s->h.at_end = 0;
    if (op_const_not_true(post_filter, ws) || (jtype == JOIN_INNER && op_const_not_true(filter1, ws))) {
        s->h.at_end = 1;
        return 0;
    }
    size_t sz = sizeof(OMVar) * size_t(key_num);
    s->saved = static_cast<OMVar*>(mc_alloc0(curr_mem(), sz));
    s->okeys = static_cast<OMVar*>(mc_alloc0(curr_mem(), sz));
    s->ikeys = static_cast<OMVar*>(mc_alloc0(curr_mem(), sz));
    outer->begin(ws);
    inner->begin(ws);
    s->phase = 0;
    s->step = NEED_OUTER;
    s->pending = s->inner_valid = s->inner_began = s->group_valid = s->outer_hit = s->finished = 0;
    return 1;
}

// The next row of the merge (phase 0); 0 when the outer rows are exhausted.
int MergeJoin::produce(char* ws) {
    State* s = st(ws);
    ScanState* in = inner->state(ws);
    bool outer_join = jtype == JOIN_LEFT || jtype == JOIN_FULL;
    for (;;) {
        in->no_row = 0;
        switch (s->step) {
        case NEED_OUTER:
            if (!fetch_outer(ws)) return 0;
            s->outer_hit = 0;
            if (same_group(ws)) {
                inner->rewind(ws);  // the group's first row is current again
                eval_keys(inner_keys, s->ikeys, key_num, ws);
                s->inner_valid = 1;
                s->pending = 1;
                s->step = IN_GROUP;
                break;
            }
            s->group_valid = 0;
            if (!s->inner_began) fetch_inner(ws);
            while (s->inner_valid && compare(ws) < 0) fetch_inner(ws);
            if (s->inner_valid && compare(ws) == 0) {
                save_okeys(ws);
                inner->label(ws);
                s->pending = 1;
                s->step = IN_GROUP;
            } else {
                // no inner join can follow once the inner rows are exhausted
                if (!s->inner_valid && jtype == JOIN_INNER) return 0;
                s->step = GROUP_DONE;
            }
            break;
        case IN_GROUP:
            if (!s->pending) {
                if (!fetch_inner(ws) || compare(ws) != 0) {
                    s->step = GROUP_DONE;
                    break;
                }
            }
            s->pending = 0;
            if (!op_cond_true(filter1, ws)) break;
            s->outer_hit = 1;
            if (jtype == JOIN_FULL) inner->mark(ws);
            if (jtype == JOIN_INNER || op_cond_true(post_filter, ws)) return 1;
            break;
        case GROUP_DONE:
        default:
            s->step = NEED_OUTER;
            // An outer row without a match (no equal keys, or every candidate failing the
            // join filter) comes out null-extended, as in the other joins.
            if (outer_join && !s->outer_hit) {
                s->outer_hit = 1;
                in->no_row = 1;
                if (op_cond_true(post_filter, ws)) return 1;
                in->no_row = 0;
            }
            break;
        }
    }
}

int MergeJoin::next(char* ws) {
    State* s = st(ws);
    if (s->h.at_end) return 0;
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (jtype != JOIN_INNER && jtype != JOIN_LEFT && jtype != JOIN_FULL) return op_end(this, ws);
    if (s->phase == 0) {
        if (!s->finished && produce(ws)) return op_row(this, ws);
        s->finished = 1;
        inner->state(ws)->no_row = 0;
        if (jtype != JOIN_FULL) return op_end(this, ws);
        s->phase = 1;
        inner->begin(ws);  // the sort reads its sorted rows again from the first
    }
    outer->state(ws)->no_row = 1;
    while (inner->next(ws)) {
        if (inner->marked(ws)) continue;
        if (op_cond_true(post_filter, ws)) return op_row(this, ws);
    }
    return op_end(this, ws);
}

void MergeJoin::pause(char* ws) {
    inner->pause(ws);
    outer->pause(ws);
}

void MergeJoin::stop(char* ws) {
    State* s = st(ws);
    outer->stop(ws);
    inner->stop(ws);
    outer->state(ws)->no_row = 0;
    inner->state(ws)->no_row = 0;
    free_cells(s->saved, key_num);
    free_cells(s->okeys, key_num);
    free_cells(s->ikeys, key_num);
}

void MergeJoin::clean(char* ws) {
    inner->clean(ws);
    outer->clean(ws);
    scan_free_row(this, ws);
}
