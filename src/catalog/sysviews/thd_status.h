// thd_status.h: what the server's threads are doing: the rows of SYS_THD_STATUS (106)
// and SYS_THD_SESSION (135) and the direct answers to SHOW THD_STATUS and SHOW
// SESSION_CMDSTR. All walk thd_list under thd_que_lock; another session's SQL is shown
// only to an administrator and only with its secrets masked (catalog/DESIGN-system-tables.md "Thread-status views").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct DBC;
struct MemCtx;
struct SRow;

constexpr int SYS_THD_STATUS_ID = 106;
constexpr int SYS_THD_SESSION_ID = 135;
constexpr int THD_STATUS_FLUSH_ROWS = 200;  // rows between flushes (and the '.' test)
constexpr int ADMIN_USER_ID = 1;            // the built-in administrator, SYSDBA

// Row makers of the two virtual tables: one packed row per qualifying thread, in ctx.
void sys_thd_status_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
void sys_thd_session_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// The answers to SHOW THD_STATUS and SHOW SESSION_CMDSTR: 'A', the columns, then one 'R'
// row per thread; a '.' from the client at a 200-row pause stops the listing. The caller
// ends the answer.
void send_thds_state(DBC* dbc);
void send_conn_sql_cmd(DBC* dbc);
