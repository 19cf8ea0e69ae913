// modi_send.h: the change sender: every row change of a captured table and every DDL
// statement of a captured database or schema becomes a data message to the gather nodes
// when it is made; commit and rollback follow as control messages. Nothing is written
// to disk on this side. Design: tools/DESIGN-change-capture.md ("Change capture").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/block/row.h"

struct Record;
struct Table;
struct TransCtl;

// Held shared by a sender for one message, exclusively by the write-lock thread while a
// gather node joins (writers preferred). Made by init_modi_sender.
extern pthread_rwlock_t modi_send_lock;
// How long a change waits for the send lock while sending is paused before its statement
// fails (ms; 30000). Commit and rollback controls wait for the pause to end.
extern int modi_send_lock_wait_ms;

// Log partition of a row change: the RS hash of the row's modify-key values, modulo
// "modify_log_parti_num".
int key_hash(Table* t, ROWID rowid, Record* row);

// Called by the table-level row operations right after a captured row change is stored.
// Errors: whatever reading a large object, memory or the transport raises (the
// statement fails with it).
void modi_send_insert(Table* t, ROWID rowid, Record* row);
void modi_send_update(Table* t, ROWID rowid, Record* old_row, Record* new_row);
void modi_send_delete(Table* t, ROWID rowid, Record* old_row);
// A DDL statement (action 8 to 17) to every usable gather node; sent only when the
// database or the schema is registered, or force. table, when given, is the table the
// statement defines: its columns travel with it.
void modi_send_ddl(int action, int db, int schema, int ignored, int obj_id, const char* sql, Table* table, bool force);
// Where a large object sent by modi_send_blob landed in the partition's logs: the bytes
// sent to, and the data file number and the record's offset answered by, the major and
// the mirror gather node (0 where a node was not reached or keeps no log of it).
struct Lob_Info_Tag {
    int32_t major_len;
    int32_t mirror_len;
    int32_t major_fno;
    int32_t mirror_fno;
    int64_t major_off;
    int64_t mirror_off;
};
// Appends one large object as a record of its own (the action given, for LOB data 4) to
// the logs of partition parti on its gather nodes, over pipe service 60, and records the
// answers in *info. The row senders carry large objects inline, so nothing calls this
// yet. A failure on one node's pipe (level 3 or below) aborts that pipe and the other
// goes on; anything worse passes on (trace "modi_send_blob ex").
struct Blob;
void modi_send_blob(int parti, int action, int db, int obj_id, Lob_Info_Tag* info, const Blob* value);
// The controls of a transaction to the gather nodes of its stubs (transaction manager):
// 1 commit, 3 rollback, 4 to savepoint value, 5 command value.
void send_modify_ctls(TransCtl* trans, int code, int value);
