// table_rows_chg.h: changes of a table's catalog rows for the DDL handlers (SYS_COLUMNS
// rows, single columns of the SYS_TABLES row, the owner of a table) and small catalog
// questions about tables. The in-memory descriptor is the caller's to close or reopen;
// every change belongs to the caller's transaction. Design: catalog/table_ddl/DESIGN-table-ddl.md
// ("Table catalog rows").
#pragma once
#include <stdint.h>

#include "catalog/registry/table_chg_ops.h"  // TableChgOps, table_chg_ops
#include "core/containers/list.h"
#include "storage/table/table.h"

struct AlterTableStmt;


// Inserts a column's SYS_COLUMNS row: DEF_VAL when given, COMMENTS (in the session's
// character set, stored as UTF-8) when not empty, the other unnamed columns NULL. True.
bool reg_attr(int db, int table_id, const char* col_name, int col_no, int domain_id, const char* type_name, int scale,
              bool varying, bool not_null, bool is_serial, int serial_id, char timestamp_kind, const char* collator,
              const char* def_val, const char* comments, signed char on_null);
// Rewrites the row (TABLE_ID, COL_NO) when there is one: a serial column's old sequence
// is dropped first; the columns not named keep their values. True.
bool alt_attr(int db, int table_id, const char* col_name, int col_no, int domain_id, const char* type_name, int scale,
              bool varying, bool not_null, bool is_serial, int serial_id, char timestamp_kind, const char* collator,
              const char* def_val);
// NOT_NULL of the column's row (TABLE_ID, COL_NO); a missing row changes nothing.
void set_field_not_null(int db, int table_id, int col_no, bool not_null);
// DEF_VAL (null: no default) and ON_NULL of the column's row; a missing row changes nothing.
void set_field_def_val(int db, int table_id, int col_no, const char* def_val, signed char on_null);
// TABLE_NAME and OBJ_NAME; missing rows are skipped.
void set_table_name(int db, int table_id, const char* name);
// FIELD_NUM = n; below 1 the number of the table's SYS_COLUMNS rows (dropped included).
void set_table_field_num(int db, int table_id, int n);
// ONLINE / SLOW_MODIFY of the table of that name in the session's schema: ERR_TAB_NO_EXIST when it
// is no table, ERR_NO_AUTH without the ALTER privilege. A missing row changes nothing for
// ONLINE and raises ERR_TAB_NO_EXIST for SLOW_MODIFY.
void set_table_online(int db, const char* name, bool online);
void set_slow_modify(int db, const char* name, bool slow);
// ACL_MASK |= bits when set, else &= ~bits. Checks no privilege: the ALTER TABLE
// handler must.
void set_table_acl(int db, int table_id, bool set, int bits);
// DOMAIN_ID = 0 in the rows (TABLE_ID, COL_NO).
void clr_attr_domain_id(int db, int table_id, int col_no);
// The hash-cache key of ALTER TABLE ... CACHE BY: the named columns (each must exist,
// else ERR_FIELD_NO_EXIST) written in double quotes joined by "," into CACHE_HASH_KEY; no columns
// write NULL, which drops the hash cache at the next load. ERR_TAB_NO_EXIST for a missing row.
void set_table_hash_key(Table* table, List* col_names);
// ALTER TABLE ... CACHE BY: audited as an ALTER of a table (option 6, action 26); the
// table opened by name without a lock (none ERR_TAB_NO_EXIST; a system table
// ERR_SYS_TABLE_NO_ALTER, a session-local temporary table ERR_TEMP_TABLE_NO_ALTER, a
// kind above index-organised ERR_SPECIAL_TABLE_NO_ALTER); the current user needs
// ALTER on it (ERR_NO_AUTH); then set_table_hash_key with the statement's columns.
void set_cache_heap_data(AlterTableStmt* stmt);
// Gives a table ("schema.table" or a name of the session's schema) to user: ERR_USER_NO_EXIST for
// an unknown user, ERR_OBJ_NAME_ERR for a second dot or a text of 400 bytes or more, ERR_SCHEMA_NOT_EXIST for an
// unknown schema part, ERR_USER_OBJECT_EXISTS when the user's schema already has an object of that name,
// ERR_TAB_NO_EXIST when the text names no table; all before anything changes. The user's schema is
// created when missing. SYS_TABLES and SYS_OBJECTS rows get the new owner and schema,
// synonyms of the table point at the new schema, grants move to the new owner, and a
// logged table's statement goes to the modify log. Checks no privilege: the DDL handler
// must (ALTER on the table, and DBA to give a table away). True.
bool chg_table_owner(int db, const char* table, const char* user);
// "schema.TABLE_NAME" in curr_mem() (the table name alone when its schema row is
// missing); null when there is no SYS_TABLES row.
char* get_table_name(int db, int table_id);
// COL_NO of the first row (TABLE_ID, COL_NAME); -100 when none.
int scan_get_field_no(int db, int table_id, const char* col_name);
// REF_TABLE_ID of the table's 'F' constraint rows, in scan order (curr_mem()).
List* get_ref_tab_oids(int db, int table_id);
