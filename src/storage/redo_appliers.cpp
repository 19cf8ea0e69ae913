// redo_appliers.cpp: registers the appliers of the redo items this folder owns with the
// recovery's dispatch (txn/redo/redo_apply.h): the space bitmaps, the local stores, block copies,
// the global-store records, with the undo applier of new global-store chains (103), the
// heap and overflow stores (with the heap's undo items 104-107), the index-organised lets
// (with their undo items 110-112), the LOB lets (with the undo of a row's new object, 114),
// the B-tree, R-tree, full-text and bitmap lets and the delayed index deletes of commits.
// The codes and their owners are listed in src/txn/data/redo_items.tsv: a new item of this
// folder takes a free code there and its applier is added here.
#include "storage/bitmap/bmplet.h"
#include "storage/btree/btree.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftlet.h"
#include "storage/rtree/rtlet.h"
#include "storage/gstore/gstore.h"
#include "storage/heap/heap.h"
#include "storage/iot/iot.h"
#include "storage/lob/loblet.h"
#include "storage/storage_init.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "txn/redo/redo_apply.h"
#include "txn/redo_codes.h"

void reg_storage_redo_appliers() {
    static const struct {
        uint16_t code;
        RedoApplier fn;
    } table[] = {
        {XC_INIT_BMP_BLK, redo_init_bmp_blk},
        {XC_ALLOC_CHUNK, redo_alloc_chunk},
        {XC_FREE_CHUNK, redo_free_chunk},
        {XC_APPEND_CHUNK, redo_append_chunk},
        {XC_APPEND_SPACE, redo_append_space},
        {XC_CRE_STORE, redo_cre_store},
        {XC_ZERO_STORE, redo_zero_store},
        {XC_STORE_INFO1, redo_store_info1},
        {XC_STORE_INFO2, redo_store_info2},
        {XC_STORE_INFO3, redo_store_info3},
        {XC_STORE_LSN, redo_store_lsn},
        {XC_COPY_BLK, redo_copy_blk},
        {XC_ENCRY_BLK, redo_encry_blk},
        {XC_CRE_GSTORE, redo_cre_gstore},
        {XC_APPEND_GSTORE, redo_append_gstore},
        {XC_SAVE_GSTORE, redo_save_gstore},
        {XC_SAVE_GSTORE2, redo_save_gstore2},
        {XC_BTLET_INIT, redo_btlet_init},
        {XC_BTLET_ROOT, redo_btlet_root},
        {XC_BTLET_INSERT, redo_btlet_insert},
        {XC_BTLET_SPLIT1, redo_btlet_split1},
        {XC_BTLET_SPLIT2, redo_btlet_split2},
        {XC_BTLET_DEL, redo_btlet_del},
        {XFT_INIT, redo_ft_new_init},
        {XFT_ROOT, redo_ft_root},
        {XFT_INSERT_TUP, redo_ft_insert_row},
        {XFT_SPLIT1, redo_ftlet_split1},
        {XFT_SPLIT2, redo_ftlet_split2},
        {XFT_APPEND_ITEM, redo_ft_append_item},
        {XFT_INSERT_ITEM, redo_ft_insert_item},
        {XFT_DEL_ITEM, redo_ftlet_del_item},
        {XC_RTREE_INIT, redo_rtree_init},
        {XC_RTREE_ROOT, redo_rtree_root},
        {XC_RTREE_SET_BOUND, redo_rtree_set_bound},
        {XC_RTREE_PROW_INSERT, redo_rtree_prow_insert},
        {XC_RTREE_INSERT, redo_rtree_insert},
        {XC_RTREE_SPLIT, redo_rtree_split},
        {XC_RTREE_DEL, redo_rtree_del},
        {XC_BMP_INIT, redo_bmp_init},
        {XC_BMP_ROOT, redo_bmp_root},
        {XC_BMPLET_INSERT, redo_bmplet_insert},
        {XC_BMPLET_SPLIT1, redo_bmplet_split1},
        {XC_BMPLET_SPLIT2, redo_bmplet_split2},
        {XC_BMP_SET_BIT, redo_bmp_set_bit},
        {XC_BMP_CLR_BIT, redo_bmp_clr_bit},
    };
    for (const auto& e : table) redo_register_applier(e.code, e.fn);
    reg_gstore_undo_applier();
    reg_heap_appliers();
    reg_iot_appliers();
    reg_loblet_appliers();
    reg_btidx_delay_appliers();
}
