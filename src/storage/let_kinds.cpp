// let_kinds.cpp: the tables through which the let code and the index directories ask what
// lives above them, filled here statically so that no start order exists: each let kind's
// header, directory entries and appends; the header of an index-organised table's let; the
// seals of moved lets (the B-tree lets keep them for every kind).
#include "storage/bitmap/bmpidx.h"
#include "storage/btree/btidx.h"
#include "storage/btree/btree.h"
#include "storage/let/let_notice.h"
#include "storage/fulltext/ftlet.h"
#include "storage/iot/iot.h"
#include "storage/let/let.h"
#include "storage/let/let_kinds.h"
#include "storage/rtree/rtidx.h"

namespace {

void* bt_info(uint16_t node, uint32_t sto, int n) { return get_btlet_info(node, sto, n); }
void* bmp_info(uint16_t node, uint32_t sto, int n) { return get_bmplet_info(node, sto, n); }
void* ft_info(uint16_t node, uint32_t sto, int) { return get_ftlet_info(node, sto); }
void* rt_info(uint16_t node, uint32_t sto, int) { return get_rtlet_info(node, sto); }

void bt_split(Index* idx, int slot, uint32_t old_gsto, void* header, GStore& lower, GStore& upper) {
    add_new_split_btlet(idx, slot, old_gsto, static_cast<Btlet*>(header), lower, upper);
}
// bitmap, full-text and R-tree lets share the keyless directory layout
void bmp_split(Index* idx, int slot, uint32_t old_gsto, void* header, GStore& lower, GStore& upper) {
    add_new_split_bmplet(idx, slot, old_gsto, static_cast<Bmplet*>(header), lower, upper);
}
void bt_append(Index* idx, int slot, void* header) { append_new_btlet(idx, slot, static_cast<Btlet*>(header)); }
void bmp_append(Index* idx, int slot, void* header) { append_new_bmplet(idx, slot, static_cast<Bmplet*>(header)); }
void bt_remove(Index* idx, int slot, uint32_t gsto) { remove_btlet(idx, slot, gsto); }

void bt_sys_append(int db, int table, int index, int slot, uint32_t gsto, void* header) {
    sys_append_btlet(db, table, index, slot, gsto, static_cast<Btlet*>(header));
}
void bmp_sys_append(int db, int table, int index, int slot, uint32_t gsto, void* header) {
    sys_append_bmplet(db, table, index, slot, gsto, static_cast<Bmplet*>(header));
}
// A full-text part is announced to every node as its append, the master's included.
void ft_sys_append(int db, int table, int index, int slot, uint32_t, void* header) {
    let_notice_ops->append_let(LET_FULLTEXT, db, table, index, slot, header);
}

void* iot_info(uint32_t sto, int n) { return get_iotlet_info(sto, n); }

const LetKindOps let_kinds_default[LET_KIND_COUNT] = {
    /* LET_BTREE */ {bt_info, bt_split, bt_append, bt_remove, bt_sys_append, nullptr},
    /* LET_BITMAP */ {bmp_info, bmp_split, bmp_append, nullptr, bmp_sys_append, nullptr},
    /* LET_FULLTEXT */ {ft_info, bmp_split, bmp_append, nullptr, ft_sys_append, ft_word_cmp},
    // an R-tree's parts are not appended through the master: no sys_append
    /* LET_RTREE */ {rt_info, bmp_split, bmp_append, nullptr, nullptr, nullptr},
};
const LetIotOps let_iot_default = {iot_info};

}  // namespace

const LetKindOps* let_kind_ops = let_kinds_default;
const LetIotOps* let_iot_ops = &let_iot_default;

namespace bt {

const LetSealOps let_seal_ops_default = {btlet_moved};
const LetSealOps* let_seal_ops = &let_seal_ops_default;

}  // namespace bt
