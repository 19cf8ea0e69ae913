// index_join.cpp: the index join, batch by batch.
#include "exec/join/index_join.h"

#include <string.h>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/join/hash_table.h"
#include "exec/scan/idx_scan_keys.h"
#include "storage/btree/btree.h"
#include "types/value.h"

// Joins a batched input to a B-tree index scan, one batch at a time. After init and begin, prepare
// packs the next batched rows into a hash table and starts the index scan on their search keys.
// The next methods then pull index rows, walk the bucket chain each one hashes to, and unpack
// every candidate into the batched input's own cells, where the filters read it. The position in
// the chain and the current batch live in the State at state_off, so each call to next resumes
// where the last one returned.
struct IndexJoin::State {
    ScanState h;
    HashTab tab;           // the batch: its rows in SGA work memory, its buckets
    int32_t phase;         // 0 index rows joined; 1 unmatched batched rows (right join)
    int64_t cursor;        // bucket of the unmatched-row scan
    uint32_t probe_hash;   // hash of the current index row
    uint8_t batched_done;  // the batched input has ended
    HashRow* cand;         // next candidate of the current index row (phase 1: current entry)
    HashRow* cur;          // batched row of the current output row
};

IndexJoin::IndexJoin(MemCtx*, int col_num_, Eval** outputs, Scan* index_, Scan* batched_, int idx_key_num_,
                     Eval** idx_keys_, int hash_key_num_, Eval** index_hash_keys_, Eval** batched_hash_keys_,
                     Eval* join_cond, Eval* post, JType type, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_INDEX_JOIN, col_num_, sizeof(State), consumer_input), post_filter(post), jtype(type), index(index_),
      batched(batched_), idx_key_num(idx_key_num_), hash_key_num(hash_key_num_), idx_keys(idx_keys_),
      index_hash_keys(index_hash_keys_), batched_hash_keys(batched_hash_keys_) {
    node_no = step;
    targets = outputs;
    filter1 = join_cond;
}

IndexJoin::State* IndexJoin::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void IndexJoin::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    hash_tab_init(&st(ws)->tab);
    batched->init(ws);
    index->init(ws);
}

// Returns false once no batched row is left. An input of 25,000 rows gives batches of 10,000,
// 10,000 and 5,000; the short one sets batched_done, so the fourth call reads nothing. An input of
// exactly 10,000 learns of its end only in the second call, which loads no row.
bool IndexJoin::prepare(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    s->phase = 0;
    // These point into the table's rows, which are about to be released.
    s->cand = s->cur = nullptr;
    s->probe_hash = 0;
    hash_tab_stop(t);  // the previous batch: rows, marks and buckets
    if (s->batched_done) return false;
    XVector<Key*> keys;
    try {
        int n = 0;
        while (n < IDXJOIN_BATCH) {
            if (!batched->next(ws)) {
                s->batched_done = 1;
                break;
            }
            OMVar* cells = batched->state(ws)->row;
            HashRow* r =
                hash_row_sga(t, hash_key(batched_hash_keys, hash_key_num, ws, t->scratch), cells, batched->col_num);
            // The index join does not spill: a batch must fit work memory.
            if (!r) om_raise2(ERR_LVL_ERROR, ERR_SGA_ALLOC);
            hash_list_push(t, r);
            // The key is computed from the cells, so this has to happen before the next batched
            // row replaces them. Rows with equal keys each add their own.
            keys.append(make_search_key(idx_keys, idx_key_num, ws));
            n++;
        }
        if (!n) {
            keys.clear();
            return false;
        }
        // The rows were only listed so far; the chains that next_index_row looks up exist from
        // here on.
        build_hash_table(t);
        idx_scan_key_ops->begin_keys(index, ws, keys);
    } catch (...) {
        free_search_keys(keys);
        throw;
    }
    free_search_keys(keys);
    return true;
}

int IndexJoin::begin(char* ws) {
    State* s = st(ws);
    // Anything else under the index side cannot be positioned on keys.
    if (index->tag != TAG_BT_IDX_SCAN) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    s->phase = 0;
    s->h.n_rows = 0;
    s->h.at_end = 0;
    s->batched_done = 0;
    // A join condition that can't be true ends only an inner join: a right join still owes its
    // batched rows with a NULL index side.
    if (op_const_not_true(post_filter, ws) || (jtype == JOIN_INNER && op_const_not_true(filter1, ws)) ||
        !batched->begin(ws)) {
        s->h.at_end = 1;
        return 0;
    }
    if (!prepare(ws)) {
        s->h.at_end = 1;
        return 0;
    }
    return 1;
}

// The next index row of the batch: its hash and the head of its bucket's chain.
bool IndexJoin::next_index_row(char* ws) {
    State* s = st(ws);
    s->cand = nullptr;
    if (!index->next(ws)) {
        s->probe_hash = 0;
        return false;
    }
    s->probe_hash = hash_key(index_hash_keys, hash_key_num, ws, s->tab.scratch);
    // The chain may be empty. The result is still true, and the caller's loop simply moves on to
    // the next index row.
    s->cand = hash_chain(&s->tab, s->probe_hash);
    return true;
}

int IndexJoin::next_inner(char* ws) {
    State* s = st(ws);
    OMVar* cells = batched->state(ws)->row;
    for (;;) {
        for (HashRow* r = s->cand; r; r = r->next) {
            // A chain mixes hashes that share a bucket. Equal hashes don't prove equal keys
            // either, so the decision is left to filter1.
            if (r->hash != s->probe_hash) continue;
            s->cur = r;
            srow2vars(r->srow(), cells);
            if (op_cond_true(filter1, ws)) {
                // The same index row may match more batched rows; the next call goes on from here.
                s->cand = r->next;
                return 1;
            }
        }
        s->cand = nullptr;
        if (next_index_row(ws)) continue;
        // prepare leaves no candidate, so the loop falls through to the first index row of the new
        // batch.
        if (!prepare(ws)) return 0;
    }
}

int IndexJoin::next_right(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    OMVar* cells = batched->state(ws)->row;
    for (;;) {
        if (s->phase == 0) {
            HashRow* r = s->cand;
            for (; r; r = r->next) {
                if (r->hash != s->probe_hash) continue;
                s->cur = r;
                srow2vars(r->srow(), cells);
                if (!op_cond_true(filter1, ws)) continue;
                // Marked before the post filter is tested: a row that matched but is then filtered
                // out must not come back NULL-extended in phase 1.
                r->row[0] |= HASH_MARK;
                if (op_cond_true(post_filter, ws)) break;
            }
            if (r) {
                s->cand = r->next;
                return 1;
            }
            if (next_index_row(ws)) continue;
            s->phase = 1;
            // The scan increments before it reads, so it starts at bucket 0.
            s->cursor = -1;
            s->cand = nullptr;
        }
        // The batch's unmatched rows, the index side NULL.
        index->state(ws)->no_row = 1;
        for (;;) {
            // Here cand is the entry last visited, not the next one. With A and B in bucket 0 and
            // C in bucket 2, the calls visit A, B, then C.
            HashRow* r = s->cand ? s->cand->next : nullptr;
            while (!r && ++s->cursor < t->n_buckets) r = t->buckets[s->cursor];
            if (!r) break;
            s->cand = r;
            if (r->row[0] & HASH_MARK) continue;
            s->cur = r;
            srow2vars(r->srow(), cells);
            if (op_cond_true(post_filter, ws)) return 1;
        }
        s->cur = nullptr;
        // Cleared before the next batch, whose index rows are real again.
        index->state(ws)->no_row = 0;
        if (!prepare(ws)) return 0;
    }
}

int IndexJoin::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    if (s->h.at_end) return 0;
    op_check_kill(this, ws);
    if (jtype != JOIN_INNER && jtype != JOIN_RIGHT) return op_end(this, ws);
    if (jtype == JOIN_INNER ? next_inner(ws) : next_right(ws)) return op_row(this, ws);
    s->h.at_end = 1;
    return op_end(this, ws);
}

void IndexJoin::pause(char* ws) {
    batched->pause(ws);
    index->pause(ws);
}

void IndexJoin::stop(char* ws) {
    State* s = st(ws);
    batched->stop(ws);
    index->stop(ws);
    // A stop in the middle of phase 1 finds the index side still flagged as NULL.
    index->state(ws)->no_row = 0;
    hash_tab_stop(&s->tab);
    s->cand = s->cur = nullptr;
    s->h.no_row = 0;
}

void IndexJoin::clean(char* ws) {
    batched->clean(ws);
    index->clean(ws);
    scan_free_row(this, ws);
}

int IndexJoin::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                   int key_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // Batched rows hash on their keys; the index side runs where they arrive.
    int p =
        batched->run(ws, query, npe, pes, step, 0, DIST_HASH_KEYS, hash_key_num, batched_hash_keys, started, nullptr);
    dist_calls->rmc_cre_idxjoin_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                   pe_unpack(cons_pe), key_num, dkeys, col_num, targets, post_filter, index,
                                   idx_key_num, idx_keys, hash_key_num, batched_hash_keys, index_hash_keys, filter1,
                                   jtype, p);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
