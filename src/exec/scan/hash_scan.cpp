// hash_scan.cpp: the hash-key scan over a table's row hash cache: the key values hashed
// once per execution as the cache hashes its rows, one bucket chain walked, the rows of
// that hash returned. The cache is shared and only read here.
#include <string.h>

#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/op_util.h"
#include "exec/scan/table_scans.h"
#include "core/containers/hash.h"
#include "exec/scan/scan_keys.h"

struct HashScan::State : TabState {
    HashRow* chain;     // the next cache entry to look at
    uint32_t key_hash;  // the key's hash in this execution
};

HashScan::HashScan(MemCtx*, Table* t, Eval** outputs, int output_count, IKey* key, Eval* filter, uint16_t step,
                   uint8_t in_slot)
    : TabScan(TAG_HASH_SCAN, output_count, int(sizeof(State)), in_slot), hash_key(key) {
    table = t && t->temp_type == 0 && !t->transient ? t : nullptr;
    db_id = t->hdr.db_id;
    tab_id = t->hdr.obj_id;
    targets = outputs;
    filter2 = filter;
    node_no = step;
    flag1 = 1;  // in place
}

HashScan::State* HashScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

void HashScan::init(char* ws) {
    State* s = st(ws);
    scan_init_state(this, ws, int(sizeof(State)));
    s->cur_row = s->h.row;
    Table* t = tab_open_for(this, s);
    // The cache hashes each row's key columns with tag_hash chained from 0 over their
    // stored bytes (none for NULL); the key values are hashed the same way.
    uint32_t h = 0;
    for (int i = 0; i < t->hash_key_num; i++) {
        OMVar v{};
        struct Free {
            OMVar* v;
            ~Free() { var_clear(v); }
        } free_v{&v};
        if (hash_key && i < hash_key->count && !ikey_part_marker(hash_key->parts[i]))
            compute_expr(hash_key->parts[i], &v, ws);
        const bool null = var_is_null(&v);
        h = uint32_t(tag_hash(int32_t(h), null ? nullptr : var_data(&v), null ? 0 : int(var_len(&v))));
    }
    s->key_hash = h;
}

int HashScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->h.n_rows = 0;
    s->ended = 0;
    s->chain = nullptr;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    HashRow** buckets = s->tab->hash_buckets;
    s->chain = buckets ? buckets[s->key_hash & ((1u << TAB_HASH_BITS) - 1)] : nullptr;
    return s->chain != nullptr;
}

int HashScan::next(char* ws) {
    State* s = st(ws);
    s->fetch_count++;
    s->h.n_rows++;  // the row counter ROWNUM over this scan reads
    if (s->ended) return 0;
    op_check_kill(this, ws);
    Thd* t = _curr_thd;
    while (HashRow* r = s->chain) {
        s->chain = r->next;
        if (r->hash != s->key_hash) continue;
        // The cached row is the current packed row while the outputs and the post filter
        // are evaluated.
        SRow* prev = t->cur_srow;
        t->cur_srow = reinterpret_cast<SRow*>(r->row);
        bool pass;
        try {
            eval_targets(ws);
            pass = !post_filter || op_cond_true(post_filter, ws);
        } catch (...) {
            t->cur_srow = prev;
            throw;
        }
        t->cur_srow = prev;
        if (pass) return 1;
    }
    s->ended = 1;
    return op_end(this, ws);
}

// Nothing is latched or held between rows.
void HashScan::pause(char*) {}
void HashScan::stop(char*) {}

void HashScan::clean(char* ws) {
    State* s = st(ws);
    scan_free_row(this, ws);
    s->cur_row = nullptr;
    release_table(s);
}
