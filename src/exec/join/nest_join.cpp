// nest_join.cpp: the nested-loop join.
#include "exec/join/nest_join.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/join/hash_table.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"

namespace {
constexpr int NJ_MEM_ROWS = 1000;  // inner rows held in memory; the rest go to the spill file
}

struct NestJoin::State {
    ScanState h;              // h.matched: the matched indicator of the row just produced
    int32_t phase;            // 0 outer rows; 1 the unmatched inner rows of a full join
    uint8_t outer_unmatched;  // the current outer row has had no match yet
    uint8_t* bitmap;          // one bit per held inner row (memory and spill file), bit k-1 for row k
    SRow** held;              // rows in memory
    int32_t cap;
    int32_t count;
    int64_t n_inner;  // inner rows held in all
    VFile* spill;     // rows after the first 1,000
    OMVar spill_cell;
    int64_t read_pos;     // held rows read for the current outer row (or in phase 1)
    uint8_t inner_empty;  // not held: the inner input's begin reported no rows
    int32_t outer_matches;  // inner rows matched so far by the current outer row
};

NestJoin::NestJoin(int col_num_, Eval** outputs, Scan* outer_, Scan* inner_, Eval* join_filter, Eval* post, JType type,
                   bool hold_, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_NEST_JOIN, col_num_, sizeof(State), consumer_input), post_filter(post), jtype(type), hold(hold_),
      outer(outer_), inner(inner_) {
    node_no = step;
    targets = outputs;
    filter1 = join_filter;
    if (type == JOIN_RIGHT) {
        jtype = JOIN_LEFT;
        outer = inner_;
        inner = outer_;
    }
}

NestJoin::State* NestJoin::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void NestJoin::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    inner->init(ws);
    outer->init(ws);
}

void NestJoin::hold_inner(char* ws) {
    State* s = st(ws);
    int n = inner->col_num;
    while (inner->next(ws)) {
        OMVar* cells = inner->state(ws)->row;
        if (s->count < NJ_MEM_ROWS) {
            if (s->count == s->cap) {
                int cap = s->cap ? s->cap * 2 : 64;
                if (cap > NJ_MEM_ROWS) cap = NJ_MEM_ROWS;
                s->held = static_cast<SRow**>(mc_realloc(curr_mem(), s->held, sizeof(SRow*) * size_t(cap)));
                s->cap = cap;
            }
            int len = 0;
            s->held[s->count++] = make_srow(cells, n, len);
        } else {
            if (!s->spill) s->spill = create_vfile(true);
            SRow* row = make_srow(cells, n, &s->spill_cell);
            vf_write_srow1(s->spill, row);
        }
        s->n_inner++;
    }
    inner->stop(ws);
    s->read_pos = 0;
    if (s->spill) vf_seek(s->spill, 0, 0);
    s->bitmap = static_cast<uint8_t*>(mc_alloc0(curr_mem(), size_t(s->n_inner / 8 + 1)));
}

int NestJoin::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    s->h.at_end = 0;
    s->h.matched = 0;
    s->outer_matches = 0;
    s->phase = 0;
    if (op_const_not_true(post_filter, ws) || (jtype == JOIN_INNER && op_const_not_true(filter1, ws))) {
        s->h.at_end = 1;
        return 0;
    }
    int has_outer = outer->begin(ws) ? outer->next(ws) : 0;
    if (!has_outer) {
        if (jtype != JOIN_FULL) return 0;
        s->phase = 1;
        s->outer_unmatched = 1;
        inner->begin(ws);
    } else {
        int inner_rows = inner->begin(ws);
        s->inner_empty = !inner_rows;
        s->outer_unmatched = 1;
        if (!inner_rows && jtype == JOIN_INNER) {
            if (hold) inner->stop(ws);
            return 0;
        }
    }
    if (!hold) return 1;
    hold_inner(ws);
    return 1;
}

// The next inner row into the inner input's cells; 0 when exhausted.
int NestJoin::read_inner(char* ws) {
    State* s = st(ws);
    if (!hold) return s->inner_empty ? 0 : inner->next(ws);
    // Held rows are read without a call to the inner input's next: a loop over them that
    // rejects every pair would otherwise never see a cancel.
    op_check_kill(this, ws);
    OMVar* cells = inner->state(ws)->row;
    if (s->read_pos < s->count) {
        srow2vars(s->held[s->read_pos++], cells);
        return 1;
    }
    if (s->read_pos >= NJ_MEM_ROWS && s->spill && vf_read_row1(s->spill, &s->spill_cell)) {
        srow2vars(static_cast<SRow*>(var_data_w(&s->spill_cell)), cells);
        s->read_pos++;
        return 1;
    }
    return 0;
}

void NestJoin::restart_inner(char* ws) {
    State* s = st(ws);
    if (hold) {
        s->read_pos = 0;
        if (s->spill) vf_seek(s->spill, 0, 0);
    } else {
        s->inner_empty = !inner->begin(ws);
    }
}

namespace {
inline bool bit_test_set(uint8_t* bm, int64_t k) {
    uint8_t m = uint8_t(1u << (k & 7));
    bool was = bm[k >> 3] & m;
    bm[k >> 3] |= m;
    return was;
}
}  // namespace

// The matched indicator of a pair just joined (MERGE reads it): how often the pair's
// outer row has matched so far, and at least 2 when a held inner row has matched an
// earlier outer row too, so that a row of either side that meets two rows of the other
// is told apart from a single match.
void NestJoin::count_match(char* ws) {
    State* s = st(ws);
    int n = ++s->outer_matches;
    if (hold && bit_test_set(s->bitmap, s->read_pos - 1) && n < 2) n = 2;
    s->h.matched = n;
}

int NestJoin::next_inner_join(char* ws) {
    State* s = st(ws);
    if (hold && s->n_inner == 0) return op_end(this, ws);
    for (;;) {
        if (!read_inner(ws)) {
            s->h.matched = 0;
            s->outer_matches = 0;
            if (!outer->next(ws)) return op_end(this, ws);
            restart_inner(ws);
            continue;
        }
        if (op_cond_true(filter1, ws)) {
            count_match(ws);
            return op_row(this, ws);
        }
    }
}

int NestJoin::next_left_join(char* ws) {
    State* s = st(ws);
    ScanState* in = inner->state(ws);
    for (;;) {
        s->h.matched = 0;
        in->no_row = 0;
        if (!read_inner(ws)) {
            if (!s->outer_unmatched) {
                if (!outer->next(ws)) return op_end(this, ws);
                s->outer_unmatched = 1;
                s->outer_matches = 0;
                restart_inner(ws);
                continue;
            }
            in->no_row = 1;
            s->outer_unmatched = 0;
            if (op_cond_true(post_filter, ws)) return op_row(this, ws);
            continue;
        }
        if (!op_cond_true(filter1, ws)) continue;
        s->outer_unmatched = 0;
        if (!op_cond_true(post_filter, ws)) continue;
        // Every held row, in memory or in the spill file, has its bit.
        count_match(ws);
        return op_row(this, ws);
    }
}

int NestJoin::next_full_join(char* ws) {
    State* s = st(ws);
    ScanState* in = inner->state(ws);
    while (s->phase == 0) {
        in->no_row = 0;
        if (read_inner(ws)) {
            if (!op_cond_true(filter1, ws)) continue;
            s->outer_unmatched = 0;
            bit_test_set(s->bitmap, s->read_pos - 1);
            if (op_cond_true(post_filter, ws)) return op_row(this, ws);
            continue;
        }
        if (!s->outer_unmatched) {
            if (outer->next(ws)) {
                s->outer_unmatched = 1;
                restart_inner(ws);
                continue;
            }
            restart_inner(ws);
            s->phase = 1;
            break;
        }
        in->no_row = 1;
        s->outer_unmatched = 0;
        if (op_cond_true(post_filter, ws)) return op_row(this, ws);
    }
    in->no_row = 0;
    ScanState* out = outer->state(ws);
    for (;;) {
        if (!read_inner(ws)) return op_end(this, ws);
        if (s->bitmap[(s->read_pos - 1) >> 3] & (1u << ((s->read_pos - 1) & 7))) continue;
        out->no_row = 1;
        if (op_cond_true(post_filter, ws)) return op_row(this, ws);
    }
}

int NestJoin::next(char* ws) {
    State* s = st(ws);
    if (s->h.at_end) return 0;
    s->h.n_rows++;
    op_check_kill(this, ws);
    switch (jtype) {
    case JOIN_INNER: return next_inner_join(ws);
    case JOIN_LEFT: return next_left_join(ws);
    case JOIN_FULL: return hold ? next_full_join(ws) : 0;
    default: return 0;
    }
}

void NestJoin::pause(char* ws) {
    inner->pause(ws);
    outer->pause(ws);
    vf_release_buff(st(ws)->spill);
}

void NestJoin::stop(char* ws) {
    State* s = st(ws);
    outer->stop(ws);
    if (!hold) inner->stop(ws);
    outer->state(ws)->no_row = 0;
    inner->state(ws)->no_row = 0;
    if (s->held) {
        SRow** held = s->held;
        int n = s->count;
        s->held = nullptr;
        for (int i = 0; i < n; i++) mc_free(held[i]);
        mc_free(held);
    }
    s->count = s->cap = 0;
    s->n_inner = 0;
    if (s->bitmap) mc_free(s->bitmap);
    s->bitmap = nullptr;
    if (s->spill) {
        VFile* f = s->spill;
        s->spill = nullptr;
        delete_vfile(f);
    }
    var_clear(&s->spill_cell);
}

void NestJoin::clean(char* ws) {
    inner->clean(ws);
    outer->clean(ws);
    scan_free_row(this, ws);
}

int NestJoin::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                  int key_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    if (jtype == JOIN_FULL && npe > 1) {
        // An inner row unmatched on one element may match an outer row another element
        // holds: a full join has to see every row of both inputs in one place.
        PE first = pe_first(npe, pes);
        int one = pe_pack(first);
        int inner_p = inner->run(ws, query, npe, pes, step, one, DIST_SINGLE, 0, nullptr, started, nullptr);
        int outer_p = outer->run(ws, query, npe, pes, step, one, DIST_SINGLE, 0, nullptr, started, nullptr);
        dist_calls->rfc_cre_nestjoin_ej(ws, first, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                        pe_unpack(cons_pe), key_num, dkeys, col_num, targets, post_filter, filter1,
                                        jtype, inner_p, outer_p);
        eje_append(placed, first, step);
        return 1;
    }
    int inner_p = inner->run(ws, query, npe, pes, step, 0, DIST_EVERY, 0, nullptr, started, nullptr);
    int outer_p = outer->run(ws, query, npe, pes, step, 0, DIST_ROUND, 0, nullptr, started, nullptr);
    dist_calls->rmc_cre_nestjoin_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num, dkeys, col_num, targets, post_filter, filter1, jtype,
                                    inner_p, outer_p);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
