// procedure.h: stored procedures and functions (object type 7): their SYS_PROCEDURES rows,
// opening a routine (cache, else load and compile its stored text under the owner's
// naming context), closing, recompiling, dropping, WITH-clause functions and the overload
// score. Compiling a text is the procedural compiler's, reached through proc_compile_ops,
// which pl installs at start. Design: catalog/stored_code/DESIGN-stored-code.md ("Stored routines").
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"

struct CreProcedureStmt;
struct List;
struct ObjInfo;
struct ProcDef;
struct Query;

constexpr int32_t OBJ_TYPE_ROUTINE = 7;

// Lock resources of a routine: its object lock (cluster-wide).
inline uint64_t proc_obj_lock_id(int db, int id) {
    return (uint64_t(0x20) << 56) | (uint64_t(uint32_t(db)) << 32) | uint32_t(id);
}

// The rows. register_proc inserts the SYS_PROCEDURES row and the SYS_OBJECTS entry;
// replace_proc rewrites the row of that id (IS_SYS and the registry entry stay; a null
// comment keeps the stored one, an empty one clears it). Both return 1; replace_proc 0
// when there is no such row.
int register_proc(int db, const char* name, const char* language, int schema, int owner, int id,
                  const char* ret_type, const char* define, const char* comments, bool valid);
int replace_proc(int db, const char* name, const char* language, int schema, int owner, int id,
                 const char* ret_type, const char* define, const char* comments, bool valid);

// The compiled routine, its object lock taken in mode (LockT; 0 none) and kept with the
// transaction. By id: null without an error when there is none or its row is marked
// invalid or it does not compile. By name (schema prefix allowed; schema <= 0 means the
// session's current one): null, with 902 (lock not granted) or 896 (marked invalid, or
// its text no longer compiles, which queues the row's invalidation) recorded in the
// thread's error slot, or without an error when no routine has that name.
Procedure* open_procedure(int db, int id, int mode);
Procedure* open_procedure(int db, int schema, const char* name, int mode);
// Takes the routine out of the cache and frees it with its memory; null is ignored.
void close_procedure(Procedure* proc);
// RECOMPILE of a routine of the current schema: 509, 168; a compile failure marks the
// row invalid and leaves the error in the thread's error slot without raising.
void recompile_procedure(int db, const char* name);
// DROP of a routine already resolved and checked.
void drop_procedure(int db, ObjInfo& info);
// DROP PROCEDURE/FUNCTION name: mode 0 refuses while anything depends on it, 1
// (CASCADE) while a table or an index does; 2 and up skip the privilege check. 509,
// 1001, 168, 218.
void drop_procedure(int db, const char* name, int mode);
// A function of a WITH clause, compiled into the statement's memory (it lives as long as
// the statement or plan that declares it) and put in the query's WITH-function slot;
// false leaves the error in the thread's error slot.
bool create_with_function(Query* query, CreProcedureStmt* stmt);

// How well the actual arguments (NamedParam) fit the formal parameters (FormalParam):
// 100 for an empty call of a routine without parameters, else 1 plus a score per
// argument; -1 when the routine cannot take them.
int compute_param_match_core(List* params, List* args);

// What only the procedural compiler can do for the catalog.
struct ProcCompileOps {
    // Parses the stored CREATE PROCEDURE/FUNCTION text and compiles it into proc (whose
    // header, name and memory are set): parameters, return type, code and tables, all
    // in proc's own memory. Raises on failure (597 when the compiler queued errors).
    void (*load_proc_def)(Procedure* proc, const char* text);
    // The same for a definition already parsed (a WITH-clause function; text may be null).
    void (*compile_def)(Procedure* proc, ProcDef* def, const char* text);
    // Frees the plans the virtual machine cached for the routine's SQL texts.
    void (*release_plans)(Procedure* proc);
};
extern const ProcCompileOps* proc_compile_ops;

// Whether the session runs in system maintenance mode (SET MAINTENANCE_MODE), which alone
// lets a system routine be dropped; installed by the statement layer (default: off).
extern bool (*proc_maintenance_mode)();

// Points the lookups of routines (schema_obj_ops), DROP PROCEDURE/FUNCTION, the drops of
// a user's or schema's objects, the notices' close and the validity task at this
// catalog. Called at start.
void install_procedure_ops();
