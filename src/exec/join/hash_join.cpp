// hash_join.cpp: the hash join, in memory and in partition mode.
#include "exec/join/hash_join.h"

#include <string.h>

#include "core/byte_order.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/expr/eval.h"
#include "exec/expr/row_col.h"
#include "exec/join/hash_table.h"
#include "nodes/eval_nodes.h"
#include "storage/block/row.h"
#include "storage/sort/vfile.h"
#include "types/registry.h"
#include "types/rows/value_hash_set.h"
#include "types/value.h"

struct HashJoin::State {
    ScanState h;  // h.matched: the matched count of the row just produced
    HashTab tab;
    int32_t phase;        // 0 probe rows; 1 unmatched build rows (full and right joins)
    int64_t cursor;       // bucket of the unmatched-row scan
    uint32_t probe_hash;  // key hash of the current probe row
    uint8_t has_probe;    // a probe row is being joined
    uint8_t probe_hit;    // the current probe row has matched a build row
    uint8_t prepared;     // the table or the partitions are built
    HashRow* cand;        // next candidate of the current probe row (phase 1: current entry)
    HashRow* cur_build;   // build row of the current output row; null when null-extended
    int64_t build_rows;   // rows held in memory when the build input ended or the spill began
    int32_t key_col;      // byte_key_col of the plan (-1: candidates are tested by the condition)
    OMVar probe_key;      // the current probe row's key while key_col is used (a view of its cell)
};

HashJoin::HashJoin(int col_num_, Eval** outputs, Scan* probe_, Scan* build_, int key_num_, Eval** pkeys, Eval** bkeys,
                   Eval* join_cond, Eval* post, JType type, uint16_t step, uint8_t consumer_input)
    : Scan(TAG_HASH_JOIN, col_num_, sizeof(State), consumer_input), post_filter(post), jtype(type), probe(probe_),
      build(build_), probe_keys(pkeys), build_keys(bkeys), key_num(key_num_) {
    node_no = step;
    targets = outputs;
    filter1 = join_cond;
}

HashJoin::State* HashJoin::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

namespace {

// Whether x reads column col of scan's output row.
bool reads_output(const Eval* x, const Scan* scan, int* col) {
    if (!x || x->tag != EVAL_SCAN_DATA) return false;
    auto* d = static_cast<const EvalScanData*>(x);
    if (d->scan != scan || d->col_no < 0 || d->col_no >= scan->col_num) return false;
    *col = d->col_no;
    return true;
}

}  // namespace

// The usual condition of an equi-join is the key equality itself: one key, compared by the
// "=" of one type whose equality is byte equality, between the probe key and the build key
// read from the build's output. A candidate of the probe row's hash then matches exactly
// when its stored key column holds the probe key's bytes (a NULL on either side matches
// nothing, as the condition's UNKNOWN), so it is tested on its bytes and neither decoded
// nor evaluated first. The build column of the key, or -1 when the condition is anything
// else.
int HashJoin::byte_key_col() const {
    if (key_num != 1 || !filter1 || filter1->tag != EVAL_OPER) return -1;
    auto* o = static_cast<const EvalOper*>(filter1);
    const Operator* op = o->oper_id > 0 ? get_operator(o->oper_id) : nullptr;
    if (!op || o->third || !o->first || !o->second || strcmp(op->name, "=") != 0 || o->fn != op->function ||
        !op->left || !op->right)
        return -1;
    const TypeID t = op->left->type_id;
    if (op->right->type_id != t || !value_eq_is_bytes(t) || probe_keys[0]->type != t || build_keys[0]->type != t)
        return -1;
    int pk = -1, bk = -1, a = -1, b = -1;
    if (!reads_output(probe_keys[0], probe, &pk) || !reads_output(build_keys[0], build, &bk)) return -1;
    const bool straight = reads_output(o->first, probe, &a) && reads_output(o->second, build, &b);
    const bool swapped = !straight && reads_output(o->first, build, &b) && reads_output(o->second, probe, &a);
    return (straight || swapped) && a == pk && b == bk ? bk : -1;
}

void HashJoin::init(char* ws) {
    scan_init_state(this, ws, sizeof(State));
    hash_tab_init(&st(ws)->tab);
    st(ws)->tab.cur_parti = -1;
    build->init(ws);
    probe->init(ws);
}

void HashJoin::prepare(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    s->key_col = byte_key_col();
    if (!build->begin(ws)) {
        build->stop(ws);
        build_hash_table(t);  // 10 empty buckets
        s->prepared = 1;
        return;
    }
    int n = build->col_num;
    while (build->next(ws)) {
        OMVar* cells = build->state(ws)->row;
        hash_build_add(t, hash_key(build_keys, key_num, ws, t->scratch), cells, n);
    }
    build->stop(ws);
    s->build_rows = t->n_held;
    if (!t->parti) {
        build_hash_table(t);
    } else {
        hash_parti_pause(t);
        if (probe->begin(ws)) {
            while (probe->next(ws)) {
                uint32_t h = hash_key(probe_keys, key_num, ws, t->scratch);
                hash_parti_write(t, h, probe->state(ws)->row, probe->col_num, true);
            }
        }
        probe->stop(ws);
        hash_parti_pause(t);
    }
    s->prepared = 1;
}

void HashJoin::next_partition(char* ws, int p) {
    State* s = st(ws);
    parti_begin(&s->tab, p);
    s->phase = 0;
    s->cand = s->cur_build = nullptr;
    s->has_probe = s->probe_hit = 0;
    s->probe_hash = 0;
    probe->state(ws)->no_row = 0;
    build->state(ws)->no_row = 0;
}

int HashJoin::begin(char* ws) {
    State* s = st(ws);
    s->phase = 0;
    s->h.n_rows = 0;
    s->h.at_end = 0;  // a later pass may find rows an earlier one did not
    s->h.matched = 0;
    s->cand = s->cur_build = nullptr;
    s->has_probe = s->probe_hit = 0;
    if (op_const_not_true(post_filter, ws) || (jtype == JOIN_INNER && op_const_not_true(filter1, ws))) {
        s->h.at_end = 1;
        return 0;
    }
    if (!s->prepared) prepare(ws);
    if (s->build_rows == 0 && !s->tab.parti && (jtype == JOIN_INNER || jtype == JOIN_RIGHT)) {
        s->h.at_end = 1;
        return 0;
    }
    if (s->tab.parti) {
        next_partition(ws, 0);
        return 1;
    }
    probe->begin(ws);
    return 1;
}

// The next probe row into the probe input's cells with its hash; false at the end of the
// probe input (in memory) or of the current partition.
bool HashJoin::fetch_probe(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    if (!t->parti) {
        if (!probe->next(ws)) return false;
        if (s->key_col >= 0) {
            // the key is kept for the candidates' byte test; hashed as hash_key hashes it
            var_clear(&s->probe_key);
            compute_expr(probe_keys[0], &s->probe_key, ws);
            s->probe_hash = hash_cells(&s->probe_key, 1, probe_keys);
            return true;
        }
        s->probe_hash = hash_key(probe_keys, key_num, ws, t->scratch);
        return true;
    }
    uint32_t h = 0;
    SRow* row = parti_next_probe(t, &h);
    if (!row) {
        vf_release_buff(t->parti[t->cur_parti].probe);
        return false;
    }
    srow2vars(row, probe->state(ws)->row);
    s->probe_hash = h;
    return true;
}

// Decodes a candidate into the build input's cells: whether it matches the probe row.
bool HashJoin::try_row(char* ws, HashRow* r) {
    State* s = st(ws);
    if (r->hash != s->probe_hash) return false;
    if (s->key_col >= 0 && !s->tab.parti) {
        const uint8_t* d;
        uint32_t len;
        const OMVar* k = &s->probe_key;
        if (var_is_null(k) || !row_col(r->srow(), s->key_col, &d, &len) || len != var_len(k)) return false;
        if (len == 4 ? get_u32le(d) != get_u32le(static_cast<const uint8_t*>(var_data(k)))
                     : memcmp(d, var_data(k), len) != 0)
            return false;
        s->cur_build = r;
        srow2vars(r->srow(), build->state(ws)->row);
        return true;
    }
    s->cur_build = r;
    srow2vars(r->srow(), build->state(ws)->row);
    return op_cond_true(filter1, ws);
}

// Unmatched build rows of the current table, with the probe side NULL.
int HashJoin::unmatched_build(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    probe->state(ws)->no_row = 1;
    build->state(ws)->no_row = 0;
    for (;;) {
        HashRow* r = s->cand ? s->cand->next : nullptr;
        while (!r) {
            if (++s->cursor >= t->n_buckets) {
                s->cand = s->cur_build = nullptr;
                return 0;
            }
            r = t->buckets[s->cursor];
        }
        s->cand = r;
        if (r->row[0] & HASH_MARK) continue;
        s->cur_build = r;
        srow2vars(r->srow(), build->state(ws)->row);
        if (op_cond_true(post_filter, ws)) return 1;
    }
}

// The next row of the current table (in memory, or the current partition); 0 at its end.
int HashJoin::produce(char* ws) {
    State* s = st(ws);
    HashTab* t = &s->tab;
    bool outer_probe = jtype == JOIN_LEFT || jtype == JOIN_FULL;
    bool mark_build = jtype == JOIN_FULL || jtype == JOIN_RIGHT;
    if (s->phase == 1) return unmatched_build(ws);
    if (jtype == JOIN_INNER && (s->build_rows == 0 && !t->parti)) return 0;
    for (;;) {
        build->state(ws)->no_row = 0;
        if (s->has_probe) {
            // Walk the rest of the probe row's chain.
            while (HashRow* r = s->cand) {
                s->cand = r->next;
                // a chain of equal hashes rejected by the conditions can be long
                if (_curr_thd->kill_flag) op_check_kill(this, ws);
                if (!try_row(ws, r)) continue;
                s->probe_hit = 1;
                // MERGE reads the count: the probe row's matches so far, and at least 2
                // when the build row has matched an earlier probe row too
                s->h.matched++;
                if ((r->row[0] & HASH_MARK) && s->h.matched < 2) s->h.matched = 2;
                r->row[0] |= HASH_MARK;
                if (jtype == JOIN_INNER || op_cond_true(post_filter, ws)) return 1;
            }
            s->has_probe = 0;
            if (outer_probe && !s->probe_hit) {
                s->h.matched = 0;
                s->cur_build = nullptr;
                s->probe_hash = 0;
                build->state(ws)->no_row = 1;
                if (op_cond_true(post_filter, ws)) return 1;
                build->state(ws)->no_row = 0;
            }
        }
        s->h.matched = 0;
        if (!fetch_probe(ws)) {
            s->cand = nullptr;
            s->probe_hash = 0;
            if (!mark_build) return 0;
            s->phase = 1;
            s->cursor = -1;
            return unmatched_build(ws);
        }
        s->has_probe = 1;
        s->probe_hit = 0;
        s->cand = hash_chain(t, s->probe_hash);
    }
}

int HashJoin::next(char* ws) {
    State* s = st(ws);
    s->h.n_rows++;
    if (s->h.at_end) return 0;
    op_check_kill(this, ws);
    if (jtype < JOIN_INNER || jtype > JOIN_RIGHT) return op_end(this, ws);
    for (;;) {
        if (produce(ws)) return op_row(this, ws);
        HashTab* t = &s->tab;
        if (!t->parti || t->cur_parti + 1 >= t->n_parti) return op_end(this, ws);
        next_partition(ws, t->cur_parti + 1);
    }
}

void HashJoin::pause(char* ws) {
    State* s = st(ws);
    if (s->tab.parti) hash_parti_pause(&s->tab);
    else probe->pause(ws);
}

void HashJoin::stop(char* ws) {
    State* s = st(ws);
    var_clear(&s->probe_key);
    probe->stop(ws);
    hash_tab_stop(&s->tab);
    s->tab.cur_parti = -1;
    s->prepared = 0;
    s->build_rows = 0;
    s->cand = s->cur_build = nullptr;
    s->has_probe = s->probe_hit = 0;
    s->h.no_row = 0;
    probe->state(ws)->no_row = 0;
    build->state(ws)->no_row = 0;
}

void HashJoin::clean(char* ws) {
    var_clear(&st(ws)->probe_key);
    build->clean(ws);
    probe->clean(ws);
    scan_free_row(this, ws);
}

int HashJoin::run(char* ws, uint64_t query, int npe, const int16_t* pes, int cons_step, int cons_pe, int mode,
                  int dkey_num, Eval** dkeys, XList* started, XList* placed) {
    uint16_t step = node_no;
    // A small build input of an inner join goes whole to every join ejector; otherwise
    // both sides hash on their keys so that equal keys meet on one element.
    bool broadcast = jtype == JOIN_INNER && build->result_num < 4.0 * npe;
    int build_mode = broadcast ? DIST_EVERY_HASH : DIST_HASH_KEYS;
    int probe_mode = broadcast ? DIST_ROUND_HASH : DIST_HASH_KEYS;
    int build_p = build->run(ws, query, npe, pes, step, 0, build_mode, key_num, build_keys, started, nullptr);
    int probe_p = probe->run(ws, query, npe, pes, step, 0, probe_mode, key_num, probe_keys, started, nullptr);
    dist_calls->rmc_cre_hashjoin_ej(ws, query, step, uint16_t(cons_step), para, uint8_t(mode), npe, pes,
                                    pe_unpack(cons_pe), dkey_num, dkeys, col_num, targets, post_filter, filter1,
                                    key_num, build_keys, probe_keys, jtype, build_p, probe_p);
    eje_append_all(placed, npe, pes, step);
    return npe;
}
