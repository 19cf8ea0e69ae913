// ids.h: the id manager: time-and-node identifiers (GUIDs). The node part is made once
// at start; the counter starts at a random value, so two starts of one node in the same
// millisecond still give different ids. Design: catalog/DESIGN-system-tables.md ("Identifiers").
#pragma once
#include <stdint.h>

#include "txn/redo_codes.h"
#include "types/seams/id_alloc.h"

// The built-in users' ids (the security catalog's, catalog/security/security.h).
constexpr int SYS_USER_SYSDBA = 1;  // the built-in users' ids
constexpr int SYS_USER_SYSSSO = 2;
constexpr int SYS_USER_SYSAUDITOR = 3;
constexpr int SYS_USER_GUEST = 4;
constexpr int SYS_USER_INTERNAL = -1;  // the server's own work; passes every check

// The id manager's mutex and the GUID node part: the TCP listen port (low byte first),
// then the network card's MAC address in reverse byte order, or 6 bytes of an MD5
// digest of the time and random numbers when no card has one.
void init_id_mgr();
// bytes 0-7: little-endian (low 32 bits of the millisecond clock) << 32 | counter;
// bytes 8-15: the node part. Initialises the manager on first use.
void alloc_guid(uint8_t out[16]);
// The id manager's table for the floor-2 seam (alloc_guid); the boot installs it in
// id_alloc_ops.
extern const IdAllocOps id_alloc_ops_catalog;

// --- catalog ids (id_alloc.cpp). Each reads its counter of the database's SYS_DATABASES
// row and writes it back raised by one, in the caller's transaction, under the
// allocators' mutex; a database without a row raises ERR_OPEN_DB_ERR.
// Object ids from 0x100000 (MAX_OBJ_ID).
int32_t alloc_oid(int db);
// User, role and schema ids (MAX_USER_ID).
int32_t alloc_uid(int db);
// Package ids from 8192 up to 0x3FFFF, the largest a package-global address word holds
// (MAX_PACK_ID); beyond it ERR_PACKAGE_ID_LIMIT.
int32_t alloc_pack_id(int db);
// Ids of the session's own temporary objects (indexes of session-local temporary
// tables): a process-wide counter in [FIRST_TEMP_OBJ_ID, 0x7FFFFFFF], wrapping, never
// written to the catalog; the range lies above any id alloc_oid hands out in practice.
int32_t alloc_temp_oid();
constexpr int32_t FIRST_TEMP_OBJ_ID = 0x40000000;
constexpr int32_t FIRST_USER_OBJ_ID = 0x100000;
constexpr int32_t FIRST_PACK_ID = 8192;
constexpr int32_t LAST_PACK_ID = 0x3FFFF;
// A new database id. The catalog master (the acting master of the first master group;
// this node in singleton mode) takes it from the control file's counter, saves it and
// hands the raised counter to its mirror (db_id_call_ops->sync_mirror); any other node
// asks the catalog master (db_id_call_ops->alloc_at).
int alloc_db_id();
// The database-id calls between nodes. The default has no other node: it asks no one and
// tells no one; any other node is refused (ERR_NO_SUPPORT). The cluster installs its calls at start.
struct DbIdCallOps {
    int (*alloc_at)(int node);        // a new id from that node's alloc_db_id
    void (*sync_mirror)(int next_id);  // the counter to this master's mirror
};
extern const DbIdCallOps db_id_call_ops_default;
extern const DbIdCallOps* db_id_call_ops;
// Raises the control file's database id counter to at least next (the counter a catalog
// master sent) and saves the control file when it moved; a lower value changes nothing.
void raise_db_id(int next);
// The control file's database id counter as it is now: a peer may raise it meanwhile.
int next_db_id();
// Record ids of index-organised rows: this node's id in bits 32 to 47, a counter in bits
// 0 to 31. The counter is reserved in steps of REC_ID_STEP: each step raises the control
// file's mark and writes redo item 82 first, so ids never repeat after a crash.
uint64_t alloc_rec_id();
// The id alloc_rec_id would give next, without taking it.
uint64_t peek_rec_id();
constexpr uint32_t REC_ID_STEP = 4096;
constexpr int XREC_ID_SIZE = 24;  // u16 82, check word at 4, u64 mark at 16
// Replay of item 82: raises the mark (and the counter) to at least the logged mark.
int redo_rec_id(const void* item);
// Registers the catalog's redo appliers (item 82) and its undo applier (item 113, the
// catalog cache's); the boot calls it with the others.
void reg_catalog_redo_appliers();
