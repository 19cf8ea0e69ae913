// ddl_notify.h: the change notices' actions, closing cached objects by kind (close_obj),
// and the receivers a notice from another node reaches (DdlNotifyOps), which their owners
// install. The table's defaults and the receiving itself are catalog/ddl_receive.h's.
// Design: catalog/DESIGN-cache.md ("Change notices").
#pragma once
#include <stdint.h>

struct OMDBObj;
struct Table;

// Notice actions (the argument and value each takes: catalog/README.md).
enum DdlAction : int {
    DDL_ALTER_DB = 6,
    DDL_DROP_DB = 7,
    DDL_ALTER_SCHEMA = 8,
    DDL_DROP_SCHEMA = 9,
    DDL_CREATE_INDEX = 11,
    DDL_REINDEX = 12,
    DDL_REG_MODIFY_DB = 14,
    DDL_UNREG_MODIFY_DB = 15,
    DDL_REG_MODIFY_SCHEMA = 16,
    DDL_UNREG_MODIFY_SCHEMA = 17,
    DDL_REG_MODIFY_TAB = 18,
    DDL_UNREG_MODIFY_TAB = 19,
    DDL_DROP_JOB = 22,
    DDL_OPEN_TRIGGER = 23,
    DDL_REOPEN_TRIGGER = 24,
    DDL_CLOSE_TRIGGER = 25,
    DDL_ALTER_OBJ = 26,
    DDL_RENAME_TAB = 28,
    DDL_RENAME_COL = 29,
    DDL_DROP_OBJ = 32,
    DDL_SET_ENCRY = 33,
    DDL_TRUNCATE = 35,
    DDL_STATS = 36,
    DDL_STAT_CFG = 37,
    DDL_SET_LABEL = 47,
    DDL_DEL_LABEL = 48,
    DDL_AUTH = 49,
    DDL_AUDIT_ADD = 50,
    DDL_AUDIT_DEL = 51,
    DDL_AUDIT_CHG = 52,
    DDL_IDX_SLOW_MODIFY = 59,
    DDL_OPEN_VPD = 60,
    DDL_CLOSE_VPD = 61,
    DDL_RENAME_INDEX = 63,
    // Interval partitions appended to a table by a row past its last bound (argument: the
    // table's partition count after the addition); sent to every other live node while
    // the adder still holds the table's automatic-partition lock exclusively.
    DDL_APPEND_PARTIS = 64,
};

// Bits of Table::reg_modify.
constexpr uint8_t REG_MODIFY_TAB = 1, REG_MODIFY_SCHEMA = 2, REG_MODIFY_DB = 4;

// Receivers owned by other subsystems. The defaults of the receivers that act on a
// cached table are the real routines (closing and reopening tables, indexes, stores and
// statistics); those of triggers and row policies refuse with ERR_NO_SUPPORT until their catalogs
// install theirs at start, rather than leave a cached copy stale. The label notices are the
// label catalog's own (on_policy_notify). The others do nothing until their owners install
// theirs at start: without the owner, nothing they concern is cached on this node
// (sessions, schemas, routines, packages, types, grants).
struct DdlNotifyOps {
    // closing cached objects by kind (close_obj)
    void (*close_table)(Table* t, int keep);
    void (*close_procedure)(OMDBObj* o);
    void (*close_sequence)(OMDBObj* o);
    void (*close_view)(OMDBObj* o);
    void (*close_package)(OMDBObj* o);
    void (*close_udt)(OMDBObj* o);
    // 26: opens a closed table again by name (default: the next use loads it)
    void (*reopen_table)(int db, int schema, const char* name);
    // 7: the database's sessions, audits and rights on this node
    void (*close_all_dbcs)(int db);
    void (*cache_remove_db_audit)(int db);
    void (*cache_remove_all_auths)(int db);
    // 8: loads a schema into the cache again; moves a schema's objects to a new owner
    void (*load_schema)(int db, int schema);
    void (*on_chg_schema_objs_owner)(int db, int schema, int new_owner);
    // 11, 12, 59: indexes of a cached table
    void (*open_table_index)(Table* t, int index_id, const char* ukey_name);
    void (*reopen_table_index)(Table* t, int index_id, bool keep_not_ready);
    void (*reopen_table_indexes)(Table* t);
    void (*set_index_slow_modify)(Table* t, int index_id, bool on);
    // 35, 36, 37: stores and statistics of a cached table
    void (*reopen_table_stores)(Table* t);
    void (*reget_table_stats)(Table* t);
    void (*reget_table_stat_cfg)(Table* t);
    void (*reget_table_col_cfg)(Table* t);
    // 23, 24, 25: triggers of a cached table or view
    void (*open_trigger)(OMDBObj* o, int trig_id);
    void (*close_trigger)(OMDBObj* o, int trig_id);
    // Closes and opens again trigger trig_id if cached; its table or view id, 0 when
    // the trigger is not cached here (ddl_notify_reopen_trig).
    int (*reopen_trigger)(int db, int trig_id);
    // 60, 61: row policies of a cached table or view
    void (*open_vpd_policy)(OMDBObj* o, int policy_id);
    void (*close_vpd_policy)(OMDBObj* o, int policy_id);
    // 33 with a user: the cached user's and its sessions' encryptor
    void (*cache_set_user_encry)(int db, int user, int encryptor);
    // 47, 48; 49; 50 to 52
    void (*on_policy_notify)(int action, int db, int user, int policy, int64_t label);
    void (*on_auth_notify)(const void* bytes, int len);
    void (*on_audit_notify)(int action, int db, int user, int obj, int64_t value);
    // Closing a table: frees its triggers and the list (the trigger catalog's records).
    void (*close_table_triggers)(Table* t);
};
extern const DdlNotifyOps* ddl_notify_ops;
extern const DdlNotifyOps ddl_notify_ops_default;

// Closes a cached object (already out of the cache) by its type: table 5, procedure 7,
// sequence 8, view 9, package 18, user-defined type 19; other types are ignored.
void close_obj(OMDBObj* obj, int keep);
