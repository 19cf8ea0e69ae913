// session_views.h: the rows of SYS_SESSIONS (one per session of this node, 43 columns)
// and SYS_FORBIDDEN_IPS (one per address of the ban table, 8 columns). Their text cells
// are set by the value setters of types/value.h (var_set_bytes, SetStrVar): up to 8
// bytes inside the cell, else its own buffer of exactly the need, regrown to twice the
// need. Design: net/DESIGN-login.md "Session views".
#pragma once
#include <stdint.h>

#include <string>

#include "core/containers/xvector.h"

struct DBC;
struct MemCtx;
struct OMVar;
struct Record;
struct SRow;

constexpr int SYS_SESSIONS_COLS = 43;
constexpr int SYS_FORBIDDEN_IPS_COLS = 8;

// Fills the 43 cells of one SYS_SESSIONS row; ring 0 dbc_list, 1 act_dbc_list,
// 2 dbc_null_list. The caller holds the session's bucket mutex. The SQL column lists the
// session's prepared statements only with show_sql (the viewer's own session, or any
// session for an administrator), else it is NULL.
void make_sessions_record(DBC* dbc, Record* rec, int ring, bool show_sql = false);
// One bucket mutex at a time, rings in order; rows packed in ctx. The scanning session
// sees its own prepared statements; another session's only when it is an administrator.
void sys_sessions_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// Under forbid_mutex, one row per address and user whose failures are counted.
void sys_forbidden_ips_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);

// Registers the front end's row makers by virtual-table id (SYS_SESSIONS 105 and 150,
// SYS_FORBIDDEN_IPS 138 and 170, SYS_BLACK_WHITE_LIST 139 and 171); init_session_mgr.
void reg_net_vtab_makers();

// One prepared statement as the SQL column lists it (its text with secrets masked).
struct SessionSqlEntry {
    const char* name;  // may be null
    const char* sql;   // may be null
};
// The SQL column's text: "name:text\n" per entry (texts over 4,096 bytes cut and "..."
// added); once over 16,384 bytes, "......" and no further entry.
std::string sessions_sql_text(const SessionSqlEntry* list, int n);
