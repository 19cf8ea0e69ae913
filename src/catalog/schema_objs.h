// schema_objs.h: the stored routines, packages, sequences and user-defined types that
// analysis looks up by name, and the routine record they share with the executor. Reached
// through schema_obj_ops, which the schema-object catalog installs when it is built; until
// then none of these objects can have been made, so the defaults find none
// (schema_objs_interim.cpp) and tests point the table at fakes.
#pragma once
#include <stdint.h>

#include "storage/table.h"

struct List;
struct MemCtx;
struct Sequence;
struct TType;

// A cached stored routine: compiled code ready to run, and what binding a call needs.
struct Procedure {
    void* code;
    void* data;
    int n_code;
    int n_data;
    MemCtx* mem;  // context holding code and data
    int db_id;
    int schema_id;
    int user_id;
    uint8_t anonymous;  // an anonymous block sent as a request
    List* cursors;      // cursors left open by the run; closed and freed after it
    char* name;         // the routine's name
    uint8_t valid;      // set once its compiled code is loaded
    void* package;      // the package it belongs to; null when stand-alone
    char* pkg_name;     // that package's name
    List* const_plans;  // DMLNode plans of its constant-SQL slots, in proc_gmem
                        // (guarded by: dml_list_spin, pl/const_sql.h)
    TType* ret_type;       // null for a procedure (no result)
    int32_t ret_prec;      // precision word of the result
    List* params;          // FormalParam (sql/analyze.h), in declaration order
    int32_t routine_kind;  // members of a type: 1 constructor, 2 static function
    uint8_t is_private;    // a package member not declared in the package's head
    int32_t obj_id;        // the routine's object id (privileges, dependencies); 0 when anonymous
};

// A cached package: its catalog-object header (name, schema); the members come with the
// schema-object catalog.
struct PLPackage {
    OMDBObj hdr;
};

struct SchemaObjOps {
    // The sequence, routine, package or user-defined type of that name in the schema,
    // opened with the lock mode (held by the command); null when there is none.
    Sequence* (*open_sequence)(int db, int schema, const char* name, int lock_mode);
    Procedure* (*open_procedure)(int db, int schema, const char* name, int lock_mode);
    PLPackage* (*open_package)(int db, int schema, const char* name, int lock_mode);
    TType* (*get_udt)(int db, int schema, const char* name, int lock_mode);
    // The member routine of the package (or type) that fits the name and the analysed
    // arguments (NamedParam), or null.
    Procedure* (*get_pack_member_proc)(PLPackage* pkg, const char* name, List* args);
    Procedure* (*get_member_func)(TType* type, const char* name, int flags, List* args);
};
extern const SchemaObjOps* schema_obj_ops;
extern const SchemaObjOps schema_obj_ops_default;
