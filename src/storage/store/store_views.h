// store_views.h: row makers of the virtual system tables of local stores, called by the
// system-view scan by table id: SYS_STORES (116, the copies of global stores in memory),
// SYS_FREE_STORES (117), SYS_DROPPED_STORES (118) and SYS_DELAY_STORES (119), the lists
// read from the control table under the system space's mutex. Administrators only.
#pragma once
#include "core/containers/xvector.h"

struct MemCtx;
struct SRow;

constexpr int SYS_STORES_ID = 116;
constexpr int SYS_FREE_STORES_ID = 117;
constexpr int SYS_DROPPED_STORES_ID = 118;
constexpr int SYS_DELAY_STORES_ID = 119;
constexpr int STORE_VIEW_COLS = 25;
constexpr int SYS_FREE_STORES_MAX = 100000;  // rows of SYS_FREE_STORES at most

// Columns of all four: NODEID, STORE_NO, PREV_NO, NEXT_NO, GSTO_NO, CHUNK_NO, BLK_SIZE,
// BLK_NUM, SPACE_ID, HOT_BLK_NO, ROOT_BLK_NO, STORE_TYPE, STORE_STA, MIRROR_STA,
// MIRROR_NID1, MIRROR_NID2, MIRROR_STO1, MIRROR_STO2, ROW_NUM, DEL_NUM, LSN (BIGINT),
// DELAY_DROP, MEDIA_ERROR (BOOLEAN), OV_STO_NO, OV_BLK_NO; rows packed in ctx. Raise
// ERR_NO_AUTH for anyone but an administrator, ERR_SBLK_ERROR at level 7 for a control block that cannot be read.
void sys_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_free_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_droped_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_delay_stores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
