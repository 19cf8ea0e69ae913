// let_notice.cpp: the notices' default form, for a process without the cluster's
// transport: the split, append or give-back reaches this node's open index, nobody else.
#include "storage/btree/let_notice.h"

#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"

namespace {

int local_split(int kind, int db, int table, int index, int slot, uint32_t gsto, void* header, GStore& lower,
                GStore& upper) {
    Index* idx = btidx_find_open(db, table, index);
    if (!idx) return 0;
    // bitmap, full-text and R-tree lets share the keyless directory layout
    if (kind == LET_BTREE) add_new_split_btlet(idx, slot, gsto, static_cast<Btlet*>(header), lower, upper);
    else add_new_split_bmplet(idx, slot, gsto, static_cast<Bmplet*>(header), lower, upper);
    return 0;
}

int local_append(int kind, int db, int table, int index, int slot, void* header) {
    Index* idx = btidx_find_open(db, table, index);
    if (!idx) return 0;
    if (kind == LET_BTREE) append_new_btlet(idx, slot, static_cast<Btlet*>(header));
    else append_new_bmplet(idx, slot, static_cast<Bmplet*>(header));
    return 0;
}

void local_remove(int kind, int db, int table, int index, int slot, uint32_t gsto, GStore&) {
    if (kind != LET_BTREE) return;
    if (Index* idx = btidx_find_open(db, table, index)) remove_btlet(idx, slot, gsto);
}

// No other node caches anything.
void no_append_gstore(GStore&, GStore&, GStore&) {}
void no_alter_gstore(GStore&) {}
void no_drop_gstore(uint32_t, uint64_t) {}

}  // namespace

const LetNoticeOps let_notice_ops_default = {local_split,    local_append,   no_append_gstore, no_alter_gstore,
                                             no_drop_gstore, no_drop_gstore, local_remove};
const LetNoticeOps* let_notice_ops = &let_notice_ops_default;
