// seq_next.cpp: NEXTVAL: values served from this node's reserved block under the
// sequence's mutex, a new block reserved at the node of the row's writable copy when the
// block is used up, and the in-memory sequences of session tables. A block is never given
// back, so a value is handed out at most once whatever fails or rolls back (DESIGN-schema-objects.md
// "Sequences").
#include <string.h>
#include <unistd.h>

#include "catalog/schema_objects/sequence.h"
#include "catalog/schema_objects/sequence_int.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/base/thd.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/store/store.h"
#include "storage/table/table_row.h"

static int64_t seq_next_value(Sequence* seq);

namespace {

// The holder's side runs here when this node holds the writable copy; another node is
// reached through the reservation call the cluster installs.
int local_alloc_seq_cache(int node, uint32_t sto, int16_t blk, int16_t slot, long long& first) {
    if (node != my_node_id) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return alloc_seq_cache(get_store(sto), blk, slot, first);
}

// A new block from the row: its first value. A copy that is no longer the writable one
// sends the call to the new holder; a store that never settles ends as ERR_NOT_MAJOR_COPY rather
// than holding the sequence's mutex for ever.
int64_t reserve_block(Sequence* seq) {
    const uint32_t gsto = uint32_t(seq->row_pos >> 32);
    const int16_t blk = int16_t(uint16_t(seq->row_pos >> 16));
    const int16_t slot = int16_t(uint16_t(seq->row_pos));
    for (int attempt = 0;; attempt++) {
        uint16_t node = 0;
        uint32_t sto = 0, split = 0;
        get_major_info(gsto, node, sto, split);
        long long first = 0;
        const int r = seq_call_ops->rfc_alloc_seq_cache(node, sto, blk, slot, first);
        if (r == ERR_SEQ_NEXTVAL_RANGE)
            om_raise(ERR_LVL_ERROR, ERR_SEQ_NEXTVAL_RANGE, seq->hdr.name ? seq->hdr.name : "");
        if (r == 0) return first;
        // a holder that failed or died answers its error's number: the block was not
        // reserved, so no value of it may be handed out
        if (r != ERR_NOT_MAJOR_COPY) om_raise2(ERR_LVL_ERROR, r);
        if (attempt + 1 >= ROW_MAJOR_RETRIES) om_raise2(ERR_LVL_ERROR, ERR_NOT_MAJOR_COPY);
        reget_gstore(gsto);
        sleep_us(useconds_t(ROW_MAJOR_WAIT_MS) * 1000);
    }
}

// An in-memory sequence: no lock (its table belongs to one session), no block.
int64_t next_temp_value(Sequence* seq) {
    if (seq->used) om_raise(ERR_LVL_ERROR, ERR_SEQ_NEXTVAL_RANGE, seq->hdr.name ? seq->hdr.name : "");
    const int64_t result = seq->current;
    int64_t n;
    if (__builtin_add_overflow(seq->current, seq->step, &n)) {
        // past the 64-bit range: the next call fails instead of wrapping
        seq->used = 1;
        return result;
    }
    if (seq->cycle) {
        if (seq->step > 0 && n >= seq->max_value) n = seq->min_value;
        else if (seq->step < 0 && n <= seq->min_value) n = seq->max_value;
    }
    seq->current = n;
    return result;
}

}  // namespace

const SeqCallOps seq_call_ops_default = {local_alloc_seq_cache};
const SeqCallOps* seq_call_ops = &seq_call_ops_default;
const SeqOps seq_ops_default = {seq_open_by_id, seq_next_value, seq_ids, seq_name};
const SeqOps* seq_ops = &seq_ops_default;

static int64_t seq_next_value(Sequence* seq) {
    if (seq->temporary) return next_temp_value(seq);
    MutexGuard g(&seq->lock);
    if (seq->used < seq->cache_size) {
        seq->used++;
    } else {
        // A failed reservation leaves the node without a block: the next call asks again.
        seq->current = reserve_block(seq);
        seq->used = 1;
    }
    const int64_t result = seq->current;
    int64_t n;
    const bool over = __builtin_add_overflow(seq->current, seq->step, &n);
    if (over || n > seq->max_value || n < seq->min_value) {
        // The block ends here: a cycling sequence wraps at the row, another one is told
        // 1204 there.
        seq->used = seq->cache_size;
    } else {
        seq->current = n;
    }
    return result;
}

Sequence* create_temp_sequence(MemCtx* ctx, long long start, long long step) {
    auto* seq = static_cast<Sequence*>(mc_alloc0(ctx, sizeof(Sequence)));
    seq->hdr.obj_type = SEQ_TYPE;
    seq->hdr.db_id = _curr_thd ? _curr_thd->db_id : 0;
    seq->current = start;
    seq->step = step ? step : 1;
    seq->min_value = INT64_MIN;
    seq->max_value = INT64_MAX;
    seq->cache_size = INT32_MAX;
    seq->temporary = true;
    return seq;
}

Sequence* seq_temp_for_table(MemCtx* mem, int db, int64_t start, int64_t step) {
    Sequence* seq = create_temp_sequence(mem, start, step);
    seq->hdr.db_id = db;
    return seq;
}

Sequence* seq_temp_from_row(MemCtx* mem, int db, int seq_id) {
    long long current = 1, step = 1;
    get_sequence_attr(db, seq_id, current, step);
    return seq_temp_for_table(mem, db, current, step);
}
