// gstore_views.h: what global stores show: the row makers of SYS_GSTORES (114), SYS_LGSTORES
// (115) and SYS_FREE_GSTORES (134, and its cluster-wide form 177), the answer to SHOW
// GSTORES, and the serving side of "every gstore held" that both SYS_GSTORES and SHOW
// GSTORES read from the group's serving master. Administrators only, as the store views.
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct DBC;
struct GStore;
struct MemCtx;
struct SRow;

constexpr int SYS_GSTORES_ID = 114;
constexpr int SYS_LGSTORES_ID = 115;
constexpr int SYS_FREE_GSTORES_ID = 134;
constexpr int SYS_ALL_FREE_GSTORES_ID = 177;
constexpr int GSTORE_VIEW_COLS = 19;

// Columns of the three views: GSTO_NO, HEAD_NO, TAIL_NO, NEXT_NO, SPLIT_NUM, STORE_STA,
// STORE_NUM, NODE_ID1..3, STORE_NO1..3, LSN (BIGINT), DB_ID, OBJ_ID, ENCRY_ID, ZONE_ID,
// NODEID. Rows packed in ctx; ERR_NO_AUTH for anyone but an administrator.
// SYS_GSTORES: the records in use held by the serving master of the current database's
// group (another node's over pipe service 6; none when no pipe reaches it).
void sys_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_LGSTORES: every record in use in this node's cache, without a lock.
void sys_lgstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// SYS_FREE_GSTORES: for each group whose GSYS table is open here, its anchor and its free
// list under the table's mutex; DB_ID, OBJ_ID, ENCRY_ID and ZONE_ID NULL.
void sys_free_gstores_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// SHOW GSTORES: 'A' with the 12 INTEGER columns GSTO_NO, HEAD_NO, NEXT_NO, SPLIT_NUM,
// STORE_STA, STORE_NUM, NODE_ID1..3, STORE_NO1..3, then one 'R' per record that the
// serving master of the session database's group holds (another node's over pipe
// service 6; no row when no pipe reaches it). ERR_NO_AUTH for anyone but an administrator, and
// an error of the serving node's pipe, both before anything is sent.
void send_gstores_info(DBC* dbc);

// The serving side of "every gstore held": each cached record with a number and at least
// one copy, of every group whose GSYS table is open on this node, read without locks.
// `visit` returns false to stop.
void gstores_held(bool (*visit)(const GStore& g, void* arg), void* arg);
