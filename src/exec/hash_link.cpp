// hash_link.cpp: the hash link with the inner rows hashed (in memory or partitioned).
#include "exec/hash_link.h"

#include <string.h>

#include "core/error.h"
#include "core/memctx.h"
#include "exec/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/hash_table.h"
#include "exec/sub_lk.h"
#include "nodes/hash.h"
#include "storage/row.h"
#include "storage/sort/vfile.h"
#include "types/value.h"
#include "types/value_hash_set.h"

// Returns the outer rows, unchanged, for which a sub-query predicate over the inner rows with
// equal keys is TRUE. The first begin runs prepare, which hashes the inner rows, or, when dir is 1
// and memory allows, hashes the outer rows and lets the inner rows mark them. After that next
// either pulls outer rows through fetch_outer and tests each in qualifies, or walks the marked
// rows in next_marked. Rows taken from the table are decoded back into the cells of the input they
// came from, because the key, filter and comparison expressions read them there. The table
// outlives a repeated begin and is dropped by stop.
struct HashLink::State {
    ScanState h;  // h.row: the outer input's cells while rows come, own_row at the end
    HashTab tab;
    OMVar* own_row;
    OMVar* key_vals;
    uint8_t prepared;
    int64_t n_inner;   // inner rows read (the set the predicate ranges over)
    uint8_t by_outer;  // this pass hashes the outer rows (dir 1, work memory sufficed)
    uint8_t started;   // dir 1: the walk of the marked rows has begun
    HashRow* list;     // dir 1: every hashed outer row, bucket by bucket
    HashRow* cursor;
};

HashLink::HashLink(int type, int op, Scan* outer_, Scan* inner_, int cmp_num_, Eval** cmp_exprs_, int* cmp_cols_,
                   SortCmpFn* cmp_funcs_, int key_num_, Eval** key_exprs_, Eval* filter, Eval* match_filter_,
                   uint16_t step, uint8_t consumer_input)
    : Scan(TAG_HASH_LINK, outer_->col_num, sizeof(State), consumer_input), sublk_type(type), rop(op), outer(outer_),
      inner(inner_), cmp_num(cmp_num_), cmp_exprs(cmp_exprs_), cmp_cols(cmp_cols_), cmp_funcs(cmp_funcs_),
      key_num(key_num_), key_exprs(key_exprs_), match_filter(match_filter_), dir(0) {
    node_no = step;
    filter2 = filter;
    // Hashes the outer rows only when the inner side is clearly larger, so the smaller side
    // occupies the table. With outer result_num 1000, an inner 1600 exceeds 1500 and gives 1,
    // while 1500 itself gives 0.
    dir = inner_->result_num > 1.5 * outer_->result_num ? 1 : 0;
}

HashLink::State* HashLink::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void HashLink::init(char* ws) {
    memset(ws + state_off, 0, sizeof(State));
    State* s = st(ws);
    hash_tab_init(&s->tab);
    // At least one cell is allocated, so a count of zero still yields a usable array for clean to
    // free.
    s->own_row = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(col_num ? col_num : 1)));
    s->key_vals = static_cast<OMVar*>(mc_alloc0(curr_mem(), sizeof(OMVar) * size_t(key_num ? key_num : 1)));
    s->h.row = s->own_row;
    outer->init(ws);
    inner->init(ws);
}

namespace {
// The key hash of n cells, hashed by the types of the outer key expressions (so equal
// values of both sides hash alike).
uint32_t cells_hash(OMVar* cells, int n, Eval** typed) {
    // NULL cells add nothing to the hash, so rows that differ only in a NULL may collide; callers
    // must still compare the keys. With n 0 the hash is 0 for every row and all of them share one
    // chain.
    int32_t h = 0;
    for (int i = 0; i < n; i++) {
        if (var_is_null(&cells[i])) continue;
        uint32_t vh = value_hash(typed[i]->type, &cells[i]);
        h = tag_hash(h, &vh, sizeof vh);
    }
    return uint32_t(h);
}
}  // namespace

// The outer key values of the outer row in the outer input's cells, into key_vals; true
// when one is NULL.
namespace {
// Evaluation goes on after a NULL, because callers hash the whole array afterwards. Each cell is
// cleared first, since it still holds the previous row's value.
bool eval_keys(Eval** keys, int n, OMVar* vals, char* ws) {
    bool null_key = false;
    for (int i = 0; i < n; i++) {
        var_clear(&vals[i]);
        compute_expr(keys[i], &vals[i], ws);
        null_key |= var_is_null(&vals[i]);
    }
    return null_key;
}
}  // namespace

// Relies on key_vals already holding the keys of the current outer row. The inner keys are the
// leading key_num cells of in, and a NULL among them equals nothing.
bool HashLink::keys_equal(char* ws, OMVar* in) {
    State* s = st(ws);
    for (int i = 0; i < key_num; i++)
        if (var_is_null(&in[i]) || !value_equal(key_exprs[i]->type, &in[i], &s->key_vals[i])) return false;
    return true;
}

// dir 1: the outer rows into the table; false (the table dropped) when work memory is
// refused, so that this execution hashes the inner rows instead.
bool HashLink::prepare_outer_table(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    if (outer->begin(ws)) {
        while (outer->next(ws)) {
            // The NULL result is ignored on purpose: a row with a NULL key finds no candidate, yet
            // NOT EXISTS, ALL and UNIQUE can still accept it, so it has to be in the table.
            eval_keys(key_exprs, key_num, s->key_vals, ws);
            uint32_t h = cells_hash(s->key_vals, key_num, key_exprs);
            HashRow* r = hash_row_new(t, outer->state(ws)->row, outer->col_num);
            if (!r) {
                // The outer input is closed here because the fallback reads it again from its
                // first row.
                outer->stop(ws);
                hash_tab_stop(t);
                return false;
            }
            r->hash = h;
            hash_list_push(t, r);
        }
    }
    outer->stop(ws);
    build_hash_table(t);
    return true;
}

// dir 1: every inner row marks the hashed outer rows it is a candidate for; then the
// rows are chained bucket by bucket for next.
void HashLink::mark_outer_rows(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    OMVar* out = outer->state(ws)->row;
    s->n_inner = 0;
    if (inner->begin(ws)) {
        while (inner->next(ws)) {
            OMVar* in = inner->state(ws)->row;
            // Counted before the NULL tests, so that next_marked knows the set was not empty even
            // if no inner row could match.
            s->n_inner++;
            if (sublk_type == SUBLK_ALL && keys_are_compared()) {
                bool all_null = true;
                for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&in[cmp_cols[i]]);
                if (all_null) {
                    // next tests at_end before it looks at the marks, so the marking may stop
                    // halfway without a wrong row being returned.
                    s->h.at_end = 1;
                    break;
                }
            }
            bool null_key = false;
            for (int i = 0; i < key_num; i++) null_key |= var_is_null(&in[i]);
            if (null_key) continue;
            uint32_t h = cells_hash(in, key_num, key_exprs);
            for (HashRow* r = hash_chain(t, h); r; r = r->next) {
                // A chain mixes different hashes; comparing them first avoids decoding rows that
                // cannot match.
                if (r->hash != h) continue;
                // The marks share the first byte of the packed row, which is decoded again later,
                // so they are only OR-ed in and the other bits stay as they are.
                uint8_t& m = r->row[0];
                // One candidate settles these two kinds, so a marked row needs no further decoding
                // or filter call.
                if ((sublk_type == SUBLK_EXISTS || sublk_type == SUBLK_NOT_EXISTS) && (m & HASH_MARK)) continue;
                // The keys, match_filter and link_test all read the outer row from these cells, so
                // it must be unpacked before any of them runs.
                srow2vars(r->srow(), out);
                eval_keys(key_exprs, key_num, s->key_vals, ws);
                if (!keys_equal(ws, in) || !op_cond_true(match_filter, ws)) continue;
                switch (sublk_type) {
                case SUBLK_EXISTS:
                case SUBLK_NOT_EXISTS: m |= HASH_MARK; break;
                case SUBLK_EXISTS_ONE:
                    if (m & HASH_MARK) om_raise2(ERR_LVL_ERROR, E_960);
                    m |= HASH_MARK;
                    break;
                case SUBLK_ALL:  // FALSE or UNKNOWN excludes the row
                    // The mark means the opposite here: it records a failed comparison, and
                    // next_marked accepts the rows without it.
                    if (!link_test(ws)) m |= HASH_MARK;
                    break;
                case SUBLK_ANY:  // only TRUE
                    if (link_test(ws)) m |= HASH_MARK;
                    break;
                case SUBLK_COMPARE:
                    if (link_test(ws)) {
                        if (m & HASH_MARK) om_raise2(ERR_LVL_ERROR, E_960);
                        m |= HASH_MARK;
                    }
                    break;
                case SUBLK_ROW:  // bit 2: a candidate was seen; bit 0: it compared TRUE
                    // A second candidate is an error even when the first one did not compare TRUE,
                    // which is why being seen and being TRUE need separate bits.
                    if (m & HASH_MARK2) om_raise2(ERR_LVL_ERROR, E_960);
                    m |= HASH_MARK2;
                    if (link_test(ws)) m |= HASH_MARK;
                    break;
                // The first candidate sets HASH_MARK and the second adds HASH_MARK2; a third
                // changes nothing. Only HASH_MARK2 disqualifies the row.
                case SUBLK_UNIQUE: m |= (m & HASH_MARK) ? HASH_MARK2 : HASH_MARK; break;
                default: break;
                }
            }
        }
    }
    inner->stop(ws);
    HashRow* head = nullptr;
    HashRow** tail = &head;
    // Relinks the rows through their own next fields, so no memory is needed. The successor is
    // saved before next is cleared, and the emptied buckets can no longer be probed.
    for (int64_t b = 0; b < t->n_buckets; b++) {
        for (HashRow* r = t->buckets[b]; r;) {
            HashRow* nx = r->next;
            r->next = nullptr;
            *tail = r;
            tail = &r->next;
            r = nx;
        }
        t->buckets[b] = nullptr;
    }
    s->list = head;
    s->cursor = nullptr;
    s->started = 0;
}

// dir 1: the next hashed outer row whose marks make the predicate TRUE.
int HashLink::next_marked(char* ws) {
    State* s = st(ws);
    OMVar* out = outer->state(ws)->row;
    int k = sublk_type;
    for (;;) {
        // started tells a walk that has not begun from one that ran off the end, as cursor is null
        // in both. A call after the end therefore returns 0 again instead of starting over at
        // list.
        HashRow* r = s->started ? (s->cursor ? s->cursor->next : nullptr) : s->list;
        s->started = 1;
        s->cursor = r;
        if (!r) {
            s->h.row = s->own_row;
            return 0;
        }
        uint8_t m = r->row[0];
        bool ok;
        switch (k) {
        case SUBLK_EXISTS:
        case SUBLK_EXISTS_ONE:
        case SUBLK_ANY:
        case SUBLK_COMPARE:
        case SUBLK_ROW: ok = m & HASH_MARK; break;
        case SUBLK_NOT_EXISTS:
        case SUBLK_ALL: ok = !(m & HASH_MARK); break;
        case SUBLK_UNIQUE: ok = !(m & HASH_MARK2); break;  // zero or one candidate
        default: ok = false;
        }
        // The marks are tested before the row is decoded, so rejected rows cost no unpacking.
        if (!ok) continue;
        srow2vars(r->srow(), out);
        // NULL IN or NOT IN a non-empty set is UNKNOWN, though no row marked it
        if (keys_are_compared() && s->n_inner > 0 && eval_keys(key_exprs, key_num, s->key_vals, ws)) continue;
        if (!op_cond_true(filter2, ws)) continue;
        s->h.row = out;
        return 1;
    }
}

// Runs once until stop clears prepared. If the outer table is refused memory, control falls
// through to hashing the inner rows, and by_outer stays 0 for the later calls.
void HashLink::prepare(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    s->n_inner = 0;
    s->by_outer = 0;
    if (dir == 1 && prepare_outer_table(ws)) {
        s->by_outer = 1;
        mark_outer_rows(ws);
        s->prepared = 1;
        return;
    }
    if (inner->begin(ws)) {
        int n = inner->col_num;
        while (inner->next(ws)) {
            OMVar* cells = inner->state(ws)->row;
            s->n_inner++;
            // NOT IN over a set holding a NULL is never TRUE: no outer row qualifies.
            if (sublk_type == SUBLK_ALL && keys_are_compared()) {
                bool all_null = true;
                for (int i = 0; i < cmp_num && all_null; i++) all_null = var_is_null(&cells[cmp_cols[i]]);
                if (all_null) {
                    s->h.at_end = 1;
                    break;
                }
            }
            hash_build_add(t, cells_hash(cells, key_num, key_exprs), cells, n);
        }
    }
    inner->stop(ws);
    // Whether the rows went to partitions is known only after the last inner row has been added,
    // so the choice is made here.
    if (!t->parti) {
        build_hash_table(t);
    } else {
        hash_parti_pause(t);
        // With partitions the outer input is read to its end now and written out by the same key
        // hash, so rows that can match meet in the same partition. Later calls replay those files
        // and leave the outer input alone. Rows with NULL keys are written too, since qualifies
        // decides about them.
        if (outer->begin(ws)) {
            while (outer->next(ws)) {
                for (int i = 0; i < key_num; i++) {
                    var_clear(&s->key_vals[i]);
                    compute_expr(key_exprs[i], &s->key_vals[i], ws);
                }
                uint32_t h = cells_hash(s->key_vals, key_num, key_exprs);
                hash_parti_write(t, h, outer->state(ws)->row, outer->col_num, true);
            }
        }
        outer->stop(ws);
        hash_parti_pause(t);
    }
    s->prepared = 1;
}

int HashLink::begin(char* ws) {
    State* s = st(ws);
    s->h.n_rows = 0;
    // Tested before prepare, so a filter that can never be TRUE costs no reading of either input.
    if (op_const_not_true(filter2, ws)) {
        s->h.at_end = 1;
        return 0;
    }
    if (!s->prepared) prepare(ws);
    // The marks from prepare remain valid for a repeated begin; only the walk is rewound.
    if (s->by_outer) {
        s->cursor = nullptr;
        s->started = 0;
        return 1;
    }
    // The previous pass left h.row on own_row, so it must point at the outer cells again before
    // rows come.
    s->h.row = outer->state(ws)->row;
    if (s->tab.parti) {
        parti_begin(&s->tab, 0);
        return 1;
    }
    return outer->begin(ws);
}

// Hides from next whether outer rows stream from the input or come back from partition files. The
// stored hash h is not passed on, because qualifies computes it again from the keys.
bool HashLink::fetch_outer(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    if (!t->parti) return outer->next(ws);
    for (;;) {
        uint32_t h;
        if (SRow* row = parti_next_probe(t, &h)) {
            srow2vars(row, outer->state(ws)->row);
            return true;
        }
        vf_release_buff(t->parti[t->cur_parti].probe);
        // With 4 partitions, exhausting number 3 ends the rows; otherwise the next one becomes
        // current before its outer rows are probed.
        if (t->cur_parti + 1 >= t->n_parti) return false;
        parti_begin(t, t->cur_parti + 1);
    }
}

// The comparison of the current outer and inner rows; a NULL on either side is not TRUE.
int HashLink::link_test(char* ws) const {
    OMVar* in = inner->state(ws)->row;
    // The answer when every column pair is equal: TRUE for =, >= and <=, FALSE for the others.
    int result = (rop == ROP_EQ || rop == ROP_GE || rop == ROP_LE) ? 1 : 0;
    for (int i = 0; i < cmp_num; i++) {
        // l may own a buffer, so it is cleared on each path, but only after the comparator has
        // read its data.
        OMVar l{};
        compute_expr(cmp_exprs[i], &l, ws);
        OMVar* r = &in[cmp_cols[i]];
        if (var_is_null(&l) || var_is_null(r)) {
            var_clear(&l);
            return 0;
        }
        int c = cmp_funcs[i](var_data(&l), int(var_len(&l)), var_data(r), int(var_len(r)));
        var_clear(&l);
        if (c == 0) continue;
        // The first unequal pair decides, as in a row comparison: (1, 5) > (1, 3) passes over the
        // equal 1s and is settled by 5 against 3. Later columns are then not looked at, not even
        // for NULL.
        switch (rop) {
        case ROP_GT:
        case ROP_GE: return c > 0;
        case ROP_LT:
        case ROP_LE: return c < 0;
        case ROP_NE: return 1;
        default: return 0;
        }
    }
    return result;
}

// Whether the current outer row makes the predicate TRUE.
bool HashLink::qualifies(char* ws) {
    State* s = st(ws);
    int k = sublk_type;
    // These kinds hold when no inner row is a candidate, so this is both the answer for an
    // unmatched key and the starting value of ok.
    bool empty_set_true = k == SUBLK_NOT_EXISTS || k == SUBLK_ALL || k == SUBLK_UNIQUE;
    bool null_key = false;
    for (int i = 0; i < key_num; i++) {
        var_clear(&s->key_vals[i]);
        compute_expr(key_exprs[i], &s->key_vals[i], ws);
        null_key |= var_is_null(&s->key_vals[i]);
    }
    if (null_key) {
        // A NULL correlation key matches no row: the empty set's answer. When the key is
        // the compared value itself (IN, NOT IN), NULL against a non-empty set is UNKNOWN.
        if (keys_are_compared() && s->n_inner > 0) return false;
        return empty_set_true;
    }
    uint32_t h = cells_hash(s->key_vals, key_num, key_exprs);
    OMVar* in = inner->state(ws)->row;
    int found = 0;
    bool ok = empty_set_true;
    for (HashRow* r = hash_chain(&s->tab, h); r; r = r->next) {
        if (r->hash != h) continue;
        // Unpacks into the inner input's cells, overwriting the previous candidate, because
        // match_filter and link_test read the inner row there.
        srow2vars(r->srow(), in);
        bool eq = true;
        for (int i = 0; i < key_num && eq; i++)
            eq = !var_is_null(&in[i]) && value_equal(key_exprs[i]->type, &in[i], &s->key_vals[i]);
        if (!eq || !op_cond_true(match_filter, ws)) continue;
        switch (k) {
        case SUBLK_EXISTS: return true;
        case SUBLK_NOT_EXISTS: return false;
        case SUBLK_EXISTS_ONE:
            // The walk continues after the first candidate, since only the rest of the chain can
            // show a second one, which is an error.
            if (++found == 2) om_raise2(ERR_LVL_ERROR, E_960);
            ok = true;
            break;
        case SUBLK_ALL:
            // One comparison that is FALSE or UNKNOWN settles ALL; reaching the end of the chain
            // leaves ok TRUE.
            if (!link_test(ws)) return false;
            break;
        case SUBLK_ANY:
            if (link_test(ws)) return true;
            break;
        case SUBLK_COMPARE:
            if (link_test(ws)) {
                if (++found == 2) om_raise2(ERR_LVL_ERROR, E_960);
                ok = true;
            }
            break;
        case SUBLK_ROW:
            if (++found == 2) om_raise2(ERR_LVL_ERROR, E_960);
            // The result is that of the single candidate; with none, ok keeps its initial FALSE.
            ok = link_test(ws);
            break;
        case SUBLK_UNIQUE:
            if (++found == 2) return false;
            break;
        default: return false;
        }
    }
    return ok;
}

int HashLink::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    op_check_kill(this, ws);
    if (s->h.at_end) return 0;
    if (s->by_outer) return next_marked(ws);
    while (fetch_outer(ws)) {
        // filter2 runs only for rows that already satisfy the predicate.
        if (qualifies(ws) && op_cond_true(filter2, ws)) {
            s->h.row = outer->state(ws)->row;
            return 1;
        }
    }
    s->h.row = s->own_row;
    return 0;
}

void HashLink::pause(char* ws) {
    State* s = st(ws);
    if (s->tab.parti) hash_parti_pause(&s->tab);
    else if (!s->by_outer) outer->pause(ws);
}

void HashLink::stop(char* ws) {
    State* s = st(ws);
    // Only a streaming pass still has the outer input open; the other two modes closed it in
    // prepare.
    if (!s->tab.parti && !s->by_outer) outer->stop(ws);
    hash_tab_stop(&s->tab);
    // Makes the next begin read both inputs and build the table anew.
    s->prepared = 0;
    s->by_outer = 0;
    // The hashed rows go with the table, so no pointer to them may remain.
    s->list = s->cursor = nullptr;
    s->h.row = s->own_row;
}

void HashLink::clean(char* ws) {
    State* s = st(ws);
    outer->clean(ws);
    inner->clean(ws);
    for (OMVar** cells : {&s->own_row, &s->key_vals}) {
        OMVar* c = *cells;
        if (!c) continue;
        *cells = nullptr;
        int n = cells == &s->own_row ? col_num : key_num;
        // The values may hold buffers of their own, so they are released before the array. The
        // length depends on which array this is: col_num for own_row, key_num for key_vals.
        for (int i = 0; i < n; i++) var_clear(&c[i]);
        mc_free(c);
    }
    s->h.row = nullptr;
}

int HashLink::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                  int key_num_d, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // The inner rows are spread by their leading key_num columns and the outer rows by key_exprs,
    // so rows with equal keys arrive at the same element. The returned counts tell the ejector how
    // many senders each in-pipe has.
    int inner_p = inner->run(ws, query, npe, pes, step, 0, DIST_HASH_LEAD, key_num, nullptr, started, nullptr);
    int outer_p = outer->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, key_num, key_exprs, started, nullptr);
    // The comparators do not travel: the receiving side derives them from the types.
    auto* types = static_cast<TypeID*>(mc_alloc(curr_mem(), sizeof(TypeID) * size_t(cmp_num > 0 ? cmp_num : 1)));
    for (int i = 0; i < cmp_num; i++) types[i] = cmp_exprs[i]->type;
    dist_calls->rmc_cre_hashlink_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), key_num_d, dkeys, 0, nullptr, filter2, match_filter, sublk_type,
                                    rop, cmp_num, cmp_exprs, cmp_cols, types, key_num, key_exprs, 0, 0, outer_p,
                                    inner_p, dir);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
