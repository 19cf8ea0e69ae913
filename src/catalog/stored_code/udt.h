// udt.h: user-defined types (object type 19): object, VARRAY and nested TABLE types, their
// SYS_TYPES rows, their descriptors in the catalog cache, the compiling of an object
// type's member routines, and the lookups of attributes, member routines and
// constructors. Design: catalog/stored_code/DESIGN-stored-code.md ("User-defined types").
#pragma once
#include <stdint.h>

#include "storage/table/table.h"
#include "types/value.h"

struct List;
struct MemCtx;
struct ObjInfo;
struct Procedure;
struct ProcDef;
struct Typenam;
struct UdtBody;
struct UdtDecl;

// Kinds of a user-defined type (its descriptor's type_id).
constexpr int32_t UDT_KIND_OBJECT = 1001;
constexpr int32_t UDT_KIND_VARRAY = 1004;
constexpr int32_t UDT_KIND_TABLE = 1005;
// Member routine kinds (bits, so that lookups can take several).
constexpr int32_t UDT_ROUTINE_CONSTRUCTOR = 1;
constexpr int32_t UDT_ROUTINE_STATIC = 2;
constexpr int32_t UDT_ROUTINE_MEMBER = 4;
constexpr int UDT_MAX_ATTRS = 32767;
constexpr int UDT_TAB_LIMIT = 1000;  // the size limit of every nested TABLE type

// A cached user-defined type. `type` is the descriptor everybody else sees (get_udt); for
// an object type its members are the attributes, the parent's first. Built once, then
// read-only but for the routine records, which only a body compile changes.
struct TObject {
    OMDBObj hdr;             // cache header: obj_type 19, hdr.mem the type's own memory
    TType type;              // tag 11/14/13; type_id the kind; obj_id the type id
    int32_t rights_mode;     // PROC_RIGHTS_*; member routines without their own clause take it
    int32_t super_id;        // parent object type, 0 when none
    TObject* parent;         // its cached descriptor, or null
    int32_t n_routines;      // this type's own member routines
    Procedure** routines;    // in declaration order, in hdr.mem
    List* depends;           // AuthChk trees the body's compile collected (in hdr.mem)
    uint8_t body_compiled;   // every declared routine has its code
};

// The type's object lock (0x20 << 56 | db << 32 | id), as for every cached catalog object.
inline uint64_t udt_obj_lock_id(int db, int id) {
    return (uint64_t(0x20) << 56) | (uint64_t(uint32_t(db)) << 32) | uint32_t(id);
}

// The cached type a descriptor stands for (a copy made by clone_type included), or null
// when it is no user-defined type of the current database.
TObject* udt_of(TType* t);

// ---------------------------------------------------------------- building
// Builds an object type and caches it. Without a declaration node the CREATE TYPE text
// is parsed; null when there is neither. Errors (344-357, 485, 1265) leave nothing cached.
TObject* make_udt_obj(int db, int schema, int owner, int type_id, const char* name, const char* spec, UdtDecl* decl);
// Collection types (not cached here): 358 unknown element, 345 large-object element,
// 1265 a varray size of 0 or less.
TObject* make_udt_varray(int db, int schema, int owner, int type_id, const char* name, const char* element_type,
                         int max_size, int element_precision);
TObject* make_udt_tab(int db, int schema, int owner, int type_id, const char* name, const char* element_type,
                      int element_precision);
// Compiles the member routines of an object type from the body text or node: 359, 360,
// 597 (the compiler's errors stay queued on the thread).
void compile_objt_body(int db, TObject* type, const char* body, UdtBody* node);
// Writes BODY and CREATE_TIME of the type's row; nothing when there is no row.
void reg_obj_body(int db, int type_id, const char* body);
// Records that the dependent depends on type when it is a user-defined type.
void reg_udt_depend(int db, TType* type, int dependent_kind, int dependent_owner, int dependent_id);

// ---------------------------------------------------------------- rows
struct UdtRow {
    int32_t kind;          // UDT_KIND_*
    int32_t super_id;      // objects: parent id (0 none)
    const char* member_dt; // collections: element type's full name
    int32_t member_scale;  // collections: element precision word
    int32_t member_num;    // varrays: maximum size
    const char* spec;      // objects: the CREATE TYPE text
    const char* comments;  // null: none (replacement: unchanged); "": removed
};
// A new type: its SYS_TYPES row and its registry entry.
void insert_udt_row(int db, int schema, int owner, int id, const char* name, const UdtRow& row);
// CREATE OR REPLACE TYPE: the row of (schema, name) takes the new kind's columns; BODY
// is cleared. False when there is no row.
bool replace_udt_row(int db, int schema, int owner, const char* name, const UdtRow& row);

// ---------------------------------------------------------------- opening, lookups
// The type of that name (schema 0: the name's own or the session's), under its object
// lock in mode; null when absent or when it cannot be loaded, never an error.
TType* get_udt(int db, int schema, const char* name, int mode);
// The type of that number in the thread's current database; null when none.
TType* get_udt_by_id(int type_id);
struct UdtAttrInfo {
    int32_t index;  // position in the attribute array; -1 when none
    TType* type;
    int32_t precision;
};
UdtAttrInfo get_member_var_info(TObject* type, const char* name);
// The member routine of one of the kinds (bit mask) named so that best fits the
// analysed arguments (NamedParam), searching the type, then its parents.
Procedure* get_member_func(TObject* type, const char* name, int kinds, List* args);

// ---------------------------------------------------------------- closing, dropping
void close_udt(TObject* type);
// ALTER TYPE name RECOMPILE: 363, 168; a body that no longer compiles: 898 (recorded in
// the thread's error slot), VALID false and the dependants invalidated.
void recompile_objt(int db, const char* name);
// DROP TYPE: 363, 1001, 168 (modes 0 and 1), 362 while something depends on the type.
void drop_udt(int db, const char* name, int mode);
void drop_udt(int db, ObjInfo& info);

// ---------------------------------------------------------------- the compiler seam
// What building a type needs of the parser and the procedural compiler, installed by pl
// at start (install_udt_compile_ops); the default refuses with ERR_NO_SUPPORT.
struct UdtCompileOps {
    // The first statement of a stored text, when it is a type declaration or body.
    UdtDecl* (*parse_spec)(const char* text);
    UdtBody* (*parse_body)(const char* text);
    // The type a declaration names in db (*prec its precision word); null when none.
    TType* (*resolve_type)(int db, Typenam* tn, int32_t* prec);
    // Parameters and return type of a member routine from its heading (raises 623, 70).
    void (*routine_spec)(Procedure* m, ProcDef* def);
    // Compiles a member routine's definition into m (597 with the errors queued).
    void (*routine_body)(Procedure* m, ProcDef* def, const char* text);
    // Gives back the cached SQL plans of a routine being freed.
    void (*release_plans)(Procedure* m);
};
extern const UdtCompileOps* udt_compile_ops;

// Puts the type catalog behind the lower layers' seams (udt_lookup_ops, schema_obj_ops,
// notices, named drops, drop_obj). The boot calls it once.
void install_udt_ops();
