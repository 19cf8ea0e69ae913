// modi_cat.h: the change-capture catalog seen from the subscribers' side (their rows in
// SYS_SUBSCRIBERS and their read positions in SYS_STREAMS) and the built-in routines that
// register modify sources and create and drop subscribers. Design: tools/DESIGN-change-capture.md
// ("Change-capture catalog").
#pragma once
#include <stdint.h>

struct OMVar;
struct Table;

// SUBS_ID of the session user's subscriber of that name in the current database (names
// compare as catalog names do); 0 when there is none. Runs in the caller's transaction.
int get_subscriber_id(const char* name);
// FILE_NO of the subscriber's position in the partition (current database), its FILE_OFF
// in *offset; -1 and offset 0 when it never stored one.
int get_stream_pos(int subs_id, int parti, int64_t* offset);
// Stores the position in a transaction of its own: the caller's open transaction is
// committed first and begun again afterwards (read-only when it was); inside a trigger
// ERR_TRIG_NO_DDL. A failure leaves the catalog unchanged and is raised after the caller's
// transaction is begun again.
void set_stream_pos(int subs_id, int parti, int file_no, int64_t offset);

// The built-ins "BLDIN_CREATE_MODIFY_SOURCE", "BLDIN_DROP_MODIFY_SOURCE" (arguments:
// schema name, table name) and "BLDIN_CREATE_SUBSCRIBER", "BLDIN_DROP_SUBSCRIBER"
// (subscriber name, user name). Catalog rows change in the caller's transaction; the
// capture flags of the cached tables, schemas and database change when it commits.
void bldin_create_modify_source(OMVar* args, OMVar* result);
void bldin_drop_modify_source(OMVar* args, OMVar* result);
void bldin_create_subscriber(OMVar* args, OMVar* result);
void bldin_drop_subscriber(OMVar* args, OMVar* result);

// Points the built-in table's change-capture entries at the routines above (run at start).
void init_modi_catalog();

// Raises 168 unless the session user holds the replication right of the database: a
// subscriber reads every captured change, whatever the user's rights on the tables.
void modi_check_replication_right(int db);

// The change sender's DDL entry, which registration calls to put a table's description
// ("load meta", action 8, forced) into the log. The sender installs it when it starts;
// while it is null nothing is captured on this node, so nothing is sent.
typedef void (*ModiSendDdlFn)(int action, int db, int schema, int ignored, int obj_id, const char* sql, Table* table,
                              bool force);
extern ModiSendDdlFn modi_cat_send_ddl;
