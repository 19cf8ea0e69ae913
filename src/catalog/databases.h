// databases.h: the database registry (SYS_DATABASES): registering a database, its
// existence and descriptor, and the session's entry into a database. Design:
// catalog/README.md ("Databases").
#pragma once
#include <stdint.h>

#include "types/seams/catalog_lookups.h"  // DBInfo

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
// The session's entry into a database: the database must exist and be online (3/284)
// and the user and password must pass the login check of that database (3/285); then the
// thread's and its session's database, user, schema (the user's own) and database
// character set are set.
void login_database(const char* database, const char* user, const char* password);
