// let_notice.cpp: the notices' default form, for a process without the cluster's
// transport: the split, append or give-back reaches this node's open index, nobody else;
// and the default lookup of the open indexes, which finds none.
#include "storage/let/let_notice.h"

#include "storage/gstore/gstore.h"
#include "storage/let/let_index.h"

namespace {

int local_split(int kind, int db, int table, int index, int slot, uint32_t gsto, void* header, GStore& lower,
                GStore& upper) {
    Index* idx = btidx_find_open(db, table, index);
    if (!idx) return 0;
    if (const LetKindOps* k = let_kind(kind)) k->split_let(idx, slot, gsto, header, lower, upper);
    return 0;
}

int local_append(int kind, int db, int table, int index, int slot, void* header) {
    Index* idx = btidx_find_open(db, table, index);
    if (!idx) return 0;
    if (const LetKindOps* k = let_kind(kind)) k->append_let(idx, slot, header);
    return 0;
}

void local_remove(int kind, int db, int table, int index, int slot, uint32_t gsto, GStore&) {
    const LetKindOps* k = let_kind(kind);
    if (!k || !k->remove_let) return;
    if (Index* idx = btidx_find_open(db, table, index)) k->remove_let(idx, slot, gsto);
}

Index* no_open_index(int, int, int) { return nullptr; }

// No other node caches anything.
void no_append_gstore(GStore&, GStore&, GStore&) {}
void no_alter_gstore(GStore&) {}
void no_drop_gstore(uint32_t, uint64_t) {}

}  // namespace

const LetNoticeOps let_notice_ops_default = {local_split,    local_append,   no_append_gstore, no_alter_gstore,
                                             no_drop_gstore, no_drop_gstore, local_remove};
const LetNoticeOps* let_notice_ops = &let_notice_ops_default;
Index* (*btidx_find_open)(int, int, int) = no_open_index;
