// package.h: packages (object type 18): their SYS_PACKAGES rows, loading a package from
// its specification and body texts into the catalog cache, opening by name and by id,
// finding member routines and declared types, closing, recompiling and dropping.
// Compiling the texts is the procedural compiler's, reached through pack_compile_ops,
// which pl installs at start. Design: catalog/stored_code/DESIGN-stored-code.md ("Packages").
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"

struct List;
struct ObjInfo;
struct PackBody;
struct PackDecl;
struct TType;

// The object lock of a package (cluster-wide); the same family as a routine's.
inline uint64_t pack_obj_lock_id(int db, int id) {
    return (uint64_t(0x20) << 56) | (uint64_t(uint32_t(db)) << 32) | uint32_t(id);
}

// The rows. register_pack inserts a new package's row (BODY NULL, VALID true, ALL_OK
// false; IS_SYS when the current user id is negative) and its SYS_OBJECTS entry.
// replace_pack_spec rewrites SPEC of the row of that id, clears BODY, sets VALID; a null
// comment keeps the stored one, an empty one clears it. set_pack_body writes BODY and
// ALL_OK. Each returns 0 when there is no such row.
int register_pack(int db, const char* name, int schema, int owner, int id, const char* spec, const char* comments);
int replace_pack_spec(int db, int id, const char* spec, const char* comments);
int set_pack_body(int db, int id, const char* body, bool all_ok);
// Writes ALL_OK of the package's row; nothing when there is none.
void set_pack_all_ok(int db, int id, bool ok);
// What the row of that id holds besides its texts; false when there is none.
struct PackRowFacts {
    bool has_body;
    bool is_sys;
    bool valid;
    bool all_ok;
};
bool get_pack_row_facts(int db, int id, PackRowFacts* out);

// The compiled package, its object lock taken in mode (LockT; 0 none) and kept by the
// transaction. By name (schema prefix allowed; schema <= 0 means the session's current
// one; a system package of database 1 is found when the name is free): null when there is
// none; 897 raised when its row is marked invalid, recorded in the thread's error slot
// when its specification no longer compiles (the row's invalidation queued). By id:
// null when there is none or it does not compile.
PLPackage* open_package(int db, int schema, const char* name, int mode);
PLPackage* open_package(int db, int id, int mode);
// Takes the package out of the cache, discards its session instances and frees it.
void close_package(PLPackage* pkg);
// RECOMPILE PACKAGE of a package in the current schema: 295, 168, 897; warning 597 when
// the body has errors.
void recompile_package(int db, const char* name);
// DROP of a package already resolved and checked.
void drop_package(int db, ObjInfo& info);
// DROP PACKAGE: mode 0 refuses while anything depends on it, 1 (CASCADE) while a table or
// an index does; 2 and up skip the privilege check. 295, 1001, 168, 294.
void drop_package(int db, const char* name, int mode);

// The member named name that fits args (NamedParam) best: the first with the highest
// positive score of compute_param_match_core; null when none fits.
Procedure* get_pack_member_proc(PLPackage* pkg, const char* name, List* args);
// "[schema.]package.routine" resolved to its best-fitting member; null without a dot or
// when the package or member is not found.
Procedure* open_pack_proc(int db, int schema, const char* text, List* args, int mode);
// A type declared in a package specification: "type" (inside the package being
// compiled only), "package.type" or "schema.package.type"; 279 for more parts.
TType* get_pack_member_type(PLPackage* current, const char* text);

// What only the procedural compiler can do for packages. pkg's header, name and two
// memories are set; the compiler fills the rest.
struct PackCompileOps {
    // Compiles the specification text into pkg; false on failure (errors queued or
    // recorded on the thread).
    bool (*compile_pack_spec)(PLPackage* pkg, const char* text, PackDecl* node);
    // Compiles the body (text, or node when already parsed); tolerant: a member that fails
    // stays uncompiled and the answer is false; otherwise the first error fails it.
    bool (*compile_pack_body)(PLPackage* pkg, const char* text, PackBody* node, bool tolerant);
    // Trial registration of a specification's declarations (CREATE PACKAGE); false when
    // errors were queued.
    bool (*precompile_pack_spec)(PackDecl* node);
    // Frees what the run time cached for the package's code (plans of its SQL).
    void (*release_plans)(PLPackage* pkg);
};
extern const PackCompileOps* pack_compile_ops;
extern const PackCompileOps pack_compile_ops_default;

// Discards the instances of package id in every session of the node; installed by the
// boot (the sessions live above the catalog). Default: nothing (no session exists).
extern void (*pack_remove_instances)(int id);

// Points the lookups of packages (schema_obj_ops, package_ops, the analysis's package
// types), DROP PACKAGE, the notices' close and the drops of a user's objects at this
// catalog. Called at start.
void install_package_ops();
