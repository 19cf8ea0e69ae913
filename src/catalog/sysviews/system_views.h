// system_views.h: the 107 built-in views over the system tables (DBA_, SSO_, AUDIT_,
// USER_ and ALL_ families): their fixed table of names and CREATE VIEW texts, the object
// id each is cached under, and the rows of SYS_SYSTEM_VIEWS (virtual table 102). The
// views are compiled at start by open_system_views. Design:
// catalog/DESIGN-system-tables.md ("System views").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct MemCtx;
struct SRow;

// CAUTION: a view's position decides its object id (sys_view_obj_id) and its VIEW_ID in
// SYS_SYSTEM_VIEWS, and the ids decide who may read it; entries never move.
constexpr int SYS_VIEW_NUM = 107;

struct SysViewDef {
    const char* name;    // upper case, e.g. "DBA_TABLES"
    const char* define;  // the whole "CREATE VIEW ... AS SELECT ...;" text
};

// The entries in their fixed order, SYS_VIEW_NUM of them; built on the first call and
// kept for the life of the process (read-only, safe from any thread).
const SysViewDef* sys_view_defs();

// The object id of the view at position pos: DBA_ 500 + pos, SSO_ 516 + pos, AUDIT_
// 523 + pos, every other name 600 + pos (prefixes compared ignoring ASCII case). The
// ranges are those the privilege check gives to built-in users 1, 2 and 3 and to all.
int32_t sys_view_obj_id(int pos, const char* name);

// Compiles every built-in view at start.
void open_system_views();

// SYS_SYSTEM_VIEWS: one row per entry in order, packed in ctx: DB_ID NULL, SCHEMA_ID 1,
// USER_ID 1, VIEW_ID = the position (not the object id), VIEW_NAME, DEFINE, OPTION 0,
// CREATE_TIME = the server clock at the scan, VALID true, IS_SYS, COMMENTS and the
// reserved columns NULL.
constexpr int SYS_SYSTEM_VIEWS_ID = 102;
void sys_views_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
