// sequence.h: sequences: the SYS_SEQUENCES rows, the cached Sequence with its block of
// reserved values, CREATE/ALTER/DROP of the catalog, and in-memory sequences of session
// tables. A value leaves the row only by a block reservation at the row's writable copy,
// which is never rolled back, so no value is handed out twice (DESIGN-schema-objects.md "Sequences").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/table/table.h"
#include "types/seams/sequences.h"

struct MemCtx;
struct ObjInfo;

// A cached sequence (catalog memory; an in-memory one lives in its table's memory).
struct Sequence {
    OMDBObj hdr;           // obj_type 8; is_sys for a serial column's sequence
    pthread_mutex_t lock;  // guards current and used (not taken for a temporary one)
    uint64_t row_pos;      // the row's address: global store << 32 | block << 16 | slot
    int64_t current;       // the value this node hands out next
    int64_t max_value;
    int64_t min_value;
    int64_t step;        // never 0
    int32_t cache_size;  // values one reservation takes (1 or more)
    int32_t used;        // values of the block handed out; cache_size: no block held
                         // (a temporary one: non-zero once it ran past the 64-bit range)
    bool cycle;
    bool temporary;  // in memory only: no row, no object entry, not cached
    bool dropped;    // a serial column's sequence whose row was removed: the closing table
                     // takes it out of the cache (else the cached block outlives the table)
};

// The option texts of CREATE and ALTER SEQUENCE as written (null when absent).
struct SeqProp {
    const char* start;
    const char* increment;
    const char* min_value;
    const char* max_value;
    const char* cache;  // NOCACHE passes "1"
    uint8_t cycle;      // 0 not given, 1 CYCLE, 2 NOCYCLE
    uint8_t order;      // 0 not given, 1 ORDER, 2 NOORDER (no effect)
    uint8_t no_max;     // NOMAXVALUE
    uint8_t no_min;     // NOMINVALUE
};

constexpr int SEQ_TYPE = 8;  // object type code of sequences

// --- the forms in which the table catalog, notices and rollbacks reach sequences
// (serial columns, session tables, closing)
// A cached sequence (taken out of the cache first when it is still there) freed; the
// form notices, rollbacks and closing tables use.
void seq_close_obj(OMDBObj* obj);
// CREATE TABLE's serial column: the full form of cmd_create_sequence.
int seq_create_serial(int db, const char* name, int owner, bool cycle, int64_t start, int64_t min_value,
                      int64_t max_value, int64_t step, int cache_size, bool is_sys, const char* comments);
// A session table's in-memory sequence in the table's database.
Sequence* seq_temp_for_table(MemCtx* mem, int db, int64_t start, int64_t step);
// A temporary table instance's in-memory sequence, started at the catalog sequence's
// CURR_VAL with its STEP_VAL.
Sequence* seq_temp_from_row(MemCtx* mem, int db, int seq_id);
// A closing table's serial-column sequence let go: one whose row was removed
// (cata_drop_serial marked it dropped) leaves the cache and is freed when the cached
// object is that sequence; any other stays cached with its reserved block.
void seq_release_serial(Sequence* seq);

// CREATE SEQUENCE in the session's database for the session's user: the option texts
// converted, defaulted and checked (71, 73, 1260, 862, 958, 1262, 1259; a CACHE below 1
// is 73), then the full form. The new id.
int cmd_create_sequence(const char* name, SeqProp* options, const char* comments);
// Creates the row, the object entry and the cached Sequence; the new id. A null name
// makes a serial column's sequence "$SYS_SEQ_<id>" in schema 1 with no checks. Otherwise
// the name is split (279, 280), the privilege checked (168), a missing default schema
// made, and the name refused when any object of the schema has it (307). Holds the
// cluster-wide creation lock 0x12<<56 | db and the new object's lock to the end of the
// transaction. owner 0: the session's user.
int cmd_create_sequence(int db, const char* name, int owner, bool cycle, long long start, long long min_value,
                        long long max_value, long long step, int cache_size, bool is_sys, const char* comments);
// An in-memory sequence in ctx (freed with it): id 0, the session's database, cache
// 2147483647, no cycle; NEXTVAL takes no lock and checks no limit.
Sequence* create_temp_sequence(MemCtx* ctx, long long start, long long step);
// The cached sequence of the name in the schema (0 or less: the session's current; a
// schema prefix in the name wins), loaded when needed, with its object lock taken in mode
// (LOCK_NONE: none). Null when the name is no sequence or a serial column's.
Sequence* open_sequence(int db, int schema_id, const char* name, int mode);
// ALTER SEQUENCE: the options applied to the cached values with the checks of CREATE,
// then the row and the cached copy; notice 26 for the other nodes. The id. 199 for a
// name that is no sequence, 168 without the right. Without START WITH the row's
// CURR_VAL never moves back, so values other nodes reserved are never handed out again.
int cmd_alt_sequence(int db, const char* name, SeqProp* options);
// current and step: 1, then CURR_VAL and STEP_VAL of the row when there is one.
void get_sequence_attr(int db, int id, long long& current, long long& step);
// DROP SEQUENCE (mode 0 plain, 1 CASCADE, 2 internal: no system, privilege or
// dependency checks): 199, 880, 168, 889; then the drop and the change-capture record.
void drop_sequence(int db, const char* name, int mode);
// Removes a sequence without checks: dependants locked and later invalidated, notice 32,
// audit rules, synonyms, grants and own dependencies, the cached copy, the row and the
// object entry.
void drop_sequence(int db, ObjInfo& info);
// Removes the row and the object entry of a serial column's sequence and marks a cached
// copy dropped; the table closes that copy itself.
void cata_drop_serial(int db, int id);
// Takes the sequence of (database, id) out of this node's cache; when that is seq it is
// freed. The object taken out (or null).
OMDBObj* close_sequence(Sequence* seq);

// The block reservation at the node of the row's writable copy: the result (0, 1132 not
// the writable copy, 1204 exhausted, or the number of the error that stopped another
// node's reservation, 1125 for a dead one) and the block's first value. The default runs
// it here for this node and refuses another node (ERR_NO_SUPPORT); the cluster installs the call
// to the holder; tests point it at fakes.
struct SeqCallOps {
    int (*rfc_alloc_seq_cache)(int node, uint32_t sto, int16_t blk, int16_t slot, long long& first);
};
extern const SeqCallOps seq_call_ops_default;
extern const SeqCallOps* seq_call_ops;
