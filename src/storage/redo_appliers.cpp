// redo_appliers.cpp: registers the appliers of the redo items this folder owns with the
// recovery's dispatch (txn/redo_apply.h): the space bitmaps (0-4), the local stores
// (11-16, 83), block copies (18), the global-store records (6, 7, 8, 10), with the undo
// applier of new global-store chains (103), the heap and overflow stores (19-33, 78, with
// the heap's undo items 104-107), the index-organised lets (46-54, with their undo items
// 110-112), the LOB lets (34-36, 38, with the undo of a row's new
// object, 114), the B-tree lets (40-45), the
// full-text lets (62-69), the bitmap lets (70-76) and the delayed index deletes
// of commits (96, 97). A new item code of this
// folder is added here.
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
#include "txn/redo_apply.h"

void reg_storage_redo_appliers() {
    static const struct {
        uint16_t code;
        RedoApplier fn;
    } table[] = {
        {0, redo_init_bmp_blk},  {1, redo_alloc_chunk},   {2, redo_free_chunk},    {3, redo_append_chunk},
        {4, redo_append_space},  {11, redo_cre_store},    {12, redo_zero_store},   {13, redo_store_info1},
        {14, redo_store_info2},  {15, redo_store_info3},  {16, redo_store_lsn},    {18, redo_copy_blk},
        {83, redo_encry_blk},    {6, redo_cre_gstore},    {7, redo_append_gstore}, {8, redo_save_gstore},
        {10, redo_save_gstore2}, {40, redo_btlet_init},   {41, redo_btlet_root},   {42, redo_btlet_insert},
        {43, redo_btlet_split1}, {44, redo_btlet_split2}, {45, redo_btlet_del},
        {62, redo_ft_new_init},  {63, redo_ft_root},      {64, redo_ft_insert_row}, {65, redo_ftlet_split1},
        {66, redo_ftlet_split2}, {67, redo_ft_append_item}, {68, redo_ft_insert_item}, {69, redo_ftlet_del_item},
        {55, redo_rtree_init},   {56, redo_rtree_root},   {57, redo_rtree_set_bound}, {58, redo_rtree_prow_insert},
        {59, redo_rtree_insert}, {60, redo_rtree_split},  {61, redo_rtree_del},
        {70, redo_bmp_init},     {71, redo_bmp_root},     {72, redo_bmplet_insert}, {73, redo_bmplet_split1},
        {74, redo_bmplet_split2}, {75, redo_bmp_set_bit}, {76, redo_bmp_clr_bit},
    };
    for (const auto& e : table) redo_register_applier(e.code, e.fn);
    reg_gstore_undo_applier();
    reg_heap_appliers();
    reg_iot_appliers();
    reg_loblet_appliers();
    reg_btidx_delay_appliers();
}
