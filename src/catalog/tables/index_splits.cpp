// index_splits.cpp: index-part splits that reach a table while it is being opened, kept
// on its pending list and applied once its indexes are open; and the lookup through
// which a split made on this node reaches the cached table's directory. The pending
// list changes only under the table's opening stripe mutex (cata_op_mutex).
#include <stdio.h>
#include <string.h>

#include "catalog/cache/cata_cache.h"
#include "catalog/tables/index_catalog.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/containers/list.h"
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btree.h"
#include "storage/gstore/gstore.h"
#include "storage/table/table.h"

namespace {

List*& pending(Table* t) { return reinterpret_cast<List*&>(t->cached_idxlets); }

void trace(const char* what, Table* t, const CachedIdxlet* c) {
    reg_sys_trace("IDX_SPLIT", "%s num=%u table=%s,idx_id=%d,parti_no=%d,gsto_no=%u,gsto_no1=%u,gsto_no2=%u", what,
                  t->cached_idxlet_num, t->hdr.name ? t->hdr.name : "", c->index_id, c->parti_no, c->gsto_no,
                  c->lower.GSTO_NO, c->upper.GSTO_NO);
}

void free_idxlet(CachedIdxlet* c) {
    if (c->header) mc_free(c->header);
    mc_free(c);
}

// The split part's chain head: its own number when it heads the chain, else the head it
// names.
uint32_t chain_head(const GStore& g) { return gsto_is_head(g) ? g.GSTO_NO : g.HEAD_TAIL_NO; }

// A split made on this node reaches the published descriptor of its table. A table
// being loaded has no cached descriptor yet and is answered none: its load reads the
// chain, and a split's notice meets its pending list.
Index* find_open_index(int db, int table_id, int index_id) {
    OMDBObj* o = cache_get_obj(db, table_id);
    if (!o || o->obj_type != OBJ_TYPE_TABLE) return nullptr;
    return get_index(reinterpret_cast<Table*>(o), index_id);
}

}  // namespace

void install_split_lookup() { btidx_find_open = find_open_index; }

void add_cached_idxlet(Table* t, int index_id, int parti_no, uint32_t gsto_no, const GStore& lower,
                       const GStore& upper, const void* header, int header_len) {
    auto* c = static_cast<CachedIdxlet*>(mc_alloc0(t->hdr.mem, sizeof(CachedIdxlet)));
    c->db_id = t->hdr.db_id;
    c->table_id = t->hdr.obj_id;
    c->index_id = index_id;
    c->parti_no = parti_no;
    c->gsto_no = gsto_no;
    c->lower = lower;
    c->upper = upper;
    if (header && header_len > 0) {
        c->header = mc_alloc(t->hdr.mem, size_t(header_len));
        memcpy(c->header, header, size_t(header_len));
        c->header_len = header_len;
    }
    pending(t) = lappend(pending(t), c);
    t->cached_idxlet_num++;
    trace("cache split btlet", t, c);
}

void merge_cached_idxlets(Table* t) {
    List* list = pending(t);
    foreach (cell, list) {
        auto* c = static_cast<CachedIdxlet*>(lfirst(cell));
        Index* idx = get_index(t, c->index_id);
        trace("merge split", t, c);
        // The directory took the split when the index was read after it; a part number
        // outside the index or a kind without a directory here has nothing to apply to.
        if (idx && idx->slots && c->header && c->parti_no >= 0 && c->parti_no < index_slot_count(idx)) {
            if (idx->kind == 0) {
                add_new_split_btlet(idx, c->parti_no, c->gsto_no, static_cast<Btlet*>(c->header), c->lower, c->upper);
            } else if (idx->kind == INDEX_BITMAP || idx->kind == INDEX_FULLTEXT) {
                // a full-text let array holds headers of the bitmap layout
                add_new_split_bmplet(idx, c->parti_no, c->gsto_no, static_cast<Bmplet*>(c->header), c->lower,
                                     c->upper);
            }
            // R-tree lets are not split at the index level (a full let refuses the insert),
            // so no split of theirs is cached
        }
        free_idxlet(c);
    }
    freeList(list);
    pending(t) = nullptr;
    t->cached_idxlet_num = 0;
}

void remove_cached_idxlets(Table* t, uint32_t head) {
    MutexGuard g(cata_op_mutex(t->hdr.obj_id));
    List* kept = nullptr;
    foreach (cell, pending(t)) {
        auto* c = static_cast<CachedIdxlet*>(lfirst(cell));
        if (chain_head(c->lower) == head) {
            t->cached_idxlet_num--;
            trace("remove split", t, c);
            free_idxlet(c);
        } else {
            kept = lappend(kept, c);
        }
    }
    freeList(pending(t));
    pending(t) = kept;
}
