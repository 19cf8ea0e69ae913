// databases.h: the database registry (SYS_DATABASES): registering a database, its
// existence and descriptor, and the session's entry into a database. Design:
// catalog/schema_objects/DESIGN-schema-objects.md ("Databases").
#pragma once
#include <stdint.h>

#include "types/seams/catalog_lookups.h"  // DBInfo

struct AlterdbStmt;

// The limits and switches of a new database's row.
struct DBLimits {
    int32_t max_user_num, max_dbc_num, max_size, max_tab_num, max_view_num, max_seq_num, max_trig_num, max_proc_num,
        max_pack_num, max_udt_num, max_job_num;
    bool enable_encry, enable_policy, enable_audit;
};

// Inserts the row (MAX_PACK_ID 1024, MAX_OBJ_ID 0x100000, MAX_USER_ID 1, created and
// modified now, ONLINE true, DROPED false); the comment only when not empty.
void reg_database(int id, const char* name, int owner, const char* charset, const char* time_zone, const char* comment,
                  const DBLimits& limits, int encryptor);
// True when SYS_DATABASES holds a live row of that id.
bool database_exists(int id);

// The descriptor of a database by id (the lookup behind types/seams get_db_info) or by
// name: false when there is no such database (a dropped row counts as none; an offline
// one is found, with its flag). The first load in this process writes the event
// "DB_OPEN" "opened(NAME)."; texts live in cata_mem. CHAR_SET "DEFAULT" is the server's
// "def_charset", "GB2312" is used as "GBK"; TIME_ZONE stays as stored ("DEFAULT": the
// server's zone).
bool load_db_info(int db, DBInfo& info);
bool get_db_info(const char* name, DBInfo& info);
// The session's entry into a database: the database must exist and be online (ERR_OPEN_DB_ERR)
// and the user and password must pass the login check of that database (ERR_LOGIN_CHK_ERR); then the
// thread's and its session's database, user, schema (the user's own) and database
// character set are set.
void login_database(const char* database, const char* user, const char* password);

// --- changing a database (ALTER DATABASE)

// The sessions a database change forces out: every client session of this node in
// database db is closed (an idle one at once, a busy one has its root transaction killed
// and closes when its request ends). The session manager installs its own at start; the
// default refuses with ERR_NO_SUPPORT, so no change claims to have closed what it could not.
struct DbSessionOps {
    void (*close_db_sessions)(int db);
};
extern const DbSessionOps* db_session_ops;
extern const DbSessionOps db_session_ops_default;

// Takes the database of that name offline or brings it online: going offline closes its
// sessions first; ONLINE of its row is set; its sessions are closed again and its cached
// descriptor dropped (the next lookup reads the row). False when no such database.
bool set_db_online_alter(const char* name, bool online);

// The option bits of ALTER DATABASE, one per statement, with the column each writes.
enum AlterDbOption : int {
    ALTER_DB_RENAME = 1,        // DB_NAME
    ALTER_DB_TIME_ZONE = 4,     // TIME_ZONE
    ALTER_DB_COMMENT = 8,       // COMMENTS
    ALTER_DB_MAX_SIZE = 16,     // MAX_SIZE (bytes)
    ALTER_DB_MAX_USER = 32,     // MAX_USER_NUM
    ALTER_DB_MAX_CONNECT = 64,  // MAX_DBC_NUM
    ALTER_DB_MAX_TABLE = 128,   // MAX_TAB_NUM
    ALTER_DB_MAX_TRIGGER = 256,
    ALTER_DB_MAX_VIEW = 512,
    ALTER_DB_MAX_SEQUENCE = 1024,
    ALTER_DB_MAX_PROCEDURE = 2048,
    ALTER_DB_MAX_PACKAGE = 4096,
    ALTER_DB_MAX_TYPE = 8192,
    ALTER_DB_MAX_JOB = 16384,
};
// Writes the one column the option of mask names into the SYS_DATABASES row of database
// db (the other columns keep their values); nothing when there is no such row. A mask
// that is not exactly one of the options raises ERR_NO_SUPPORT before anything is read.
void do_alter_db(int db, int mask, AlterdbStmt* stmt);

// Drops what this node caches of database db (descriptor, users, roles, rights,
// schemas, audit rules): a database whose creation was rolled back leaves nothing behind.
void cache_forget_db(int db);
