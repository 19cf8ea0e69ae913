// schema_objs.h: the stored routines, packages, sequences and user-defined types that
// analysis looks up by name, and the routine record they share with the executor. Reached
// through schema_obj_ops: sequences are found in their catalog from the start, stored
// routines, packages and types once the boot installs their catalogs' lookups; before
// that the defaults find none of these (schema_objs_defaults.cpp), and tests point the
// table at fakes.
#pragma once
#include <stdint.h>

#include "storage/table/table.h"

struct CursorDef;
struct List;
struct MemCtx;
struct Node;
struct Sequence;
struct TType;

// One entry of a compiled routine's position table: the code stretch [start_ip, end_ip]
// (inclusive) of one statement and its source span, each position line << 16 | column
// counted from 0. The table is sorted by start_ip.
struct CodeSrcPos {
    int32_t start_ip;
    int32_t end_ip;
    int32_t start_pos;
    int32_t end_pos;
};

// One entry of a compiled routine's variable table (parameters and locals of the routine
// and of its sub-procedures).
struct VarInfo {
    char* name;          // NUL-terminated, in the routine's memory
    int32_t type_id;     // TypeID or user-defined type id; 0 for hidden temporaries
    int32_t precision;   // precision word
    int32_t start_ip;    // code index where the variable's scope begins
    int32_t end_ip;      // last code index of that scope
    int32_t slot;        // cell offset from the frame base
    int32_t routine_no;  // sub-procedure declaring it (its frames' kind word); 0 the routine
};

// A formal parameter of a routine, in its routine's own memory (made by the analysis's
// parse_fparam, sql/analyze/analyze.h).
struct FormalParam {
    char* name;
    TType* type;          // a deep copy
    Node* default_value;  // a copy of the parse-tree default, or null
    int32_t precision;    // precision word of the type
    int32_t mode;         // 1 IN, 2 OUT, 3 IN OUT
    uint8_t flag1;        // the declaration's two trailing flags (0 as parsed)
    uint8_t flag2;
};

// Languages and rights modes of a compiled routine.
constexpr int32_t PROC_LANG_PLSQL = 0;
constexpr int32_t PROC_LANG_TSQL = 1;
constexpr int32_t PROC_RIGHTS_DEFINER = 1;  // 0 (unset) counts as definer's rights too
constexpr int32_t PROC_RIGHTS_INVOKER = 2;

// A cached stored routine: compiled code ready to run, and what binding a call needs.
// The code is an array of n_code 32-bit words (followed by two zero words), laid out in
// segments from `entry`: the segment's exception-table index, its sub-procedure-table
// index, then the instructions (pl/vm/opcodes.h).
struct Procedure {
    // The catalog-cache header of a stored routine (object type 7; its name, ids and own
    // memory repeat the fields below); zero for anonymous blocks and package members.
    OMDBObj hdr;
    void* code;  // uint32_t words
    void* data;  // the constant data area
    int n_code;
    int n_data;
    MemCtx* mem;  // context holding code and data
    int db_id;
    int schema_id;
    int user_id;
    uint8_t anonymous;  // an anonymous block sent as a request
    List* cursors;      // cursors left open by the run; closed and freed after it
    char* name;         // the routine's name
    uint8_t valid;      // set once its compiled code is complete; clear while this thread
                        // still compiles it (a recursive call meets it so)
    void* package;      // the package it belongs to; null when stand-alone
    char* pkg_name;     // that package's name
    List* const_plans;  // DMLNode plans of its constant-SQL slots, in proc_gmem
                        // (guarded by: dml_list_spin, pl/const_sql.h)
    TType* ret_type;       // null for a procedure (no result)
    int32_t ret_prec;      // precision word of the result
    List* params;          // FormalParam, in declaration order
    int32_t routine_kind;  // members of a type: 1 constructor, 2 static function
    uint8_t is_private;    // a package member not declared in the package's head
    int32_t obj_id;        // the routine's object id (privileges, dependencies); 0 when anonymous
    // what the interpreter reads besides the above
    int32_t obj_type;      // 7, a routine (catalog/registry/obj_depends.h)
    OMDBObj* owner_obj;    // catalog header of the package or object type a member belongs
                           // to (its id and database name the object lock of a call); null
    int32_t language;      // PROC_LANG_*: selects the error model of the interpreter
    List* auth_list;       // AuthChk trees that must pass for the running user, in db_id
    int32_t entry;         // code index of the routine's segment
    int32_t n_pos;         // entries of pos_tab
    int32_t n_var;         // entries of var_tab
    CodeSrcPos* pos_tab;   // sorted by start_ip
    VarInfo* var_tab;
    int32_t rights_mode;   // PROC_RIGHTS_*
};

// A cached package (object type 18): its catalog-object header (name, ids, owner, system
// flag; hdr.mem is the declarations memory), built by the package catalog
// (catalog/stored_code/package.h) and filled by the package compiler.
struct PLPackage {
    OMDBObj hdr;
    int32_t n_vars;     // package variables: the cells of each session's package state
    Procedure* init;    // the "$INIT" routine, run in a session at its first touch; or null
    List* auth_list;    // AuthChk trees a call of a member checks, in the package's database
    MemCtx* decl_mem;   // the name and everything the specification declares
    MemCtx* code_mem;   // code words and constant data, shared by "$INIT" and the members
    List* globals;      // declaration nodes of the package variables (copies in decl_mem)
    List* members;      // Procedure*: the specification's routines in order (id = position),
                        // then the body's private ones
    List* types;        // TType*: the types the specification declares
    List* decls;        // further declarations of the specification (copied nodes)
    void* code;         // uint32_t words, shared by "$INIT" and the members
    void* data;         // constant data
    int32_t n_code;
    int32_t n_data;
    int32_t rights_mode;  // PROC_RIGHTS_*; taken over by members that declare none
    uint8_t body_ok;      // the last body compile compiled every member
    int32_t spec_vars;    // variables and members the specification declares (the body's
    int32_t spec_members; // own follow them)
    List* excepts;        // ExceptionDef copies of the specification, numbered (decl_mem)
    List* body_types;     // TType*: types the body declares, seen by the body only
    List* body_excepts;   // ExceptionDef copies the body declares, seen by the body only
    List* cursors;        // PackCursor*: the specification's cursors, then the body's
    int32_t spec_cursors; // cursors the specification declares
};

// A cursor a package declares. It is also a package variable (its VarDef in globals,
// read-only, of type `type`), so that it has a cell in each session's package state.
struct PackCursor {
    CursorDef* def;  // the declaration as written (a copy in decl_mem): name, formal
                     // parameters (types resolved), query
    TType* type;     // TYPE_CURSOR, elem_type the row type (decl_mem)
    int32_t slot;    // its index among the package's variables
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

// Opening a package by its id, for the interpreter's package globals (their address words
// carry only the package number). Null when there is none.
struct PackageOps {
    PLPackage* (*open_package_by_id)(int db, int id, int lock_mode);
};
extern const PackageOps* package_ops;
extern const PackageOps package_ops_default;
