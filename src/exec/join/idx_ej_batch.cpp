// idx_ej_batch.cpp: the batches of the index join and index link ejectors.
#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/ejector.h"
#include "exec/expr/eval.h"
#include "exec/join/idx_ej.h"
#include "exec/scan/idx_scan_keys.h"
#include "core/containers/hash.h"
#include "storage/btree/btree.h"
#include "types/value.h"

// sga_ready is left as it is, so a later ej_batch_read reuses the work memory control without a
// new init.
void ej_batch_free(EjBatch* b) {
    if (b->sga_ready) free_sga_mems(&b->sga);
    if (b->buckets) mc_free(b->buckets);
    b->buckets = nullptr;
    b->n_buckets = 0;
    b->list = nullptr;
    b->n_rows = 0;
}

// Keys are appended in arrival order, while the list runs newest first. The caller frees the keys,
// also when this raises partway, as IdxJoinEj::prepare does.
uint32_t ej_batch_read(DataEj* e, EjBatch* b, int pipe, uint32_t max, int slot, Eval** key_exprs, int key_num,
                       char* ws, XVector<Key*>& keys) {
    ej_batch_free(b);
    if (!b->sga_ready) {
        init_sga_ctl(&b->sga);
        b->sga_ready = true;
    }
    if (pipe > e->in_num) return 0;
    Thd* t = _curr_thd;
    while (max == 0 || b->n_rows < max) {
        uint32_t h = 0;
        SRow* row = e->get_srow(pipe, h);
        if (!row) break;
        int len = e->row_len;
        auto* r = static_cast<HashRow*>(alloc_sga_mem(&b->sga, int64_t(len) + 12));
        if (!r) om_raise2(ERR_LVL_ERROR, ERR_SGA_ALLOC);  // a batch must fit work memory
        r->hash = h;
        memcpy(r->row, row, size_t(len));
        (slot == 1 ? t->row_slot1 : t->row_slot2) = r->srow();
        // The key expressions read the arriving row through its slot, so the slot is pointed at
        // the stored copy first.
        keys.append(make_search_key(key_exprs, key_num, ws));
        r->next = b->list;
        b->list = r;
        b->n_rows++;
    }
    return b->n_rows;
}

void ej_batch_build(EjBatch* b, uint32_t n) {
    // At least one bucket, so the modulo has a nonzero divisor; deg must be nonzero too, which the
    // IdxJoinEj constructor ensures.
    b->n_buckets = n ? n : 1;
    b->buckets = static_cast<HashRow**>(mc_alloc0(curr_mem(), sizeof(HashRow*) * b->n_buckets));
    for (HashRow* r = b->list; r;) {
        HashRow* nx = r->next;
        // Must match ej_batch_chain. With degree 4 and 20 buckets, hash 103 gives 25 % 20 = bucket
        // 5.
        HashRow** at = &b->buckets[(r->hash / b->deg) % b->n_buckets];
        r->next = *at;
        *at = r;
        r = nx;
    }
    b->list = nullptr;
}

// Hashes the raw value bytes without regard to type, unlike hash_cells, so the two are not
// interchangeable.
uint32_t ej_cells_hash(const OMVar* cells, int n) {
    int32_t h = 0;
    for (int i = 0; i < n; i++) h = tag_hash(h, var_data(&cells[i]), var_is_null(&cells[i]) ? 0 : int(var_len(&cells[i])));
    return uint32_t(h);
}

uint32_t ej_exprs_hash(Eval** exprs, int n, char* ws) {
    int32_t h = 0;
    OMVar v{};
    try {
        for (int i = 0; i < n; i++) {
            var_clear(&v);
            compute_expr(exprs[i], &v, ws);
            h = tag_hash(h, var_data(&v), var_is_null(&v) ? 0 : int(var_len(&v)));
        }
    } catch (...) {
        var_clear(&v);
        throw;
    }
    var_clear(&v);
    return uint32_t(h);
}

// t is declared first in the struct, so it is set before s1 and s2 are read through it.
EjSlotGuard::EjSlotGuard() : t(_curr_thd), s1(t->row_slot1), s2(t->row_slot2) {}
// Also runs while an error unwinds, so the slots do not keep pointing at batch rows.
EjSlotGuard::~EjSlotGuard() {
    t->row_slot1 = s1;
    t->row_slot2 = s2;
}
