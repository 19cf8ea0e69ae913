// view.h: stored views: the View record kept in the catalog cache, its SYS_VIEWS and
// SYS_VIEW_COLUMNS rows, opening (cache, then load and compile), closing, recompiling and
// dropping, and the questions the DML planner asks about writing through a view. The
// compilation itself is the analyser's (it parses and analyses the definition), reached
// through view_compile_ops, which the analysis installs at start. Design: catalog/README.md.
#pragma once
#include <stdint.h>

#include "catalog/registry/obj_depends.h"  // OBJ_TYPE_VIEW
#include "storage/table/table.h"  // OMDBObj

struct Eval;
struct Expr;
struct List;
struct Node;
struct ObjInfo;
struct Table;
struct TType;
struct ViewStmt;

// One output column of a view, in select-list order.
struct VField {
    char* name;       // the declared alias, else the expression's name; may be null
    char* type_name;  // name of the column's TType
    TType* type;
    int32_t precision;  // precision word of the output expression
    void* base;         // kind 1: the base Table; kind 2: the nested View; else null
    int32_t kind;       // 0 an expression, 1 a base-table column, 2 a nested view's column
    int32_t index;      // kind 1: field number (-1 to -5 pseudo columns); kind 2: position
    bool join_col;      // the column takes part in a join condition of the view
};

// The condition a new or changed row of one base table must satisfy through the view.
struct ViewCheck {
    Table* table;
    Eval* check;  // null: none
};

// A compiled view (object type 9). Everything below the header that is not in cata_mem
// lives in the view's own memory (OMDBObj::mem).
struct View : OMDBObj {
    int32_t col_num;
    VField* cols;
    ViewStmt* define;      // the parsed definition; its column list names every column
    List* checks;          // ViewCheck*
    List* triggers;        // INSTEAD OF triggers (the trigger catalog's)
    List* policies;        // row policies
    int32_t check_option;  // 0 none, 1 WITH READ ONLY, 2 WITH CHECK OPTION
    bool updatable;
    bool join_view;
    bool has_temp_table;
};

// Lock resources: the view's object lock (cluster-wide) and the per-database loader lock.
inline uint64_t view_obj_lock_id(int db, int id) {
    return (uint64_t(0x20) << 56) | (uint64_t(uint32_t(db)) << 32) | uint32_t(id);
}
inline uint64_t obj_loader_lock_id(int db) { return (uint64_t(0x12) << 56) | uint32_t(db); }

// Fills the columns, definition, checks and flags of a view whose header is set; raises
// on any analysis error. The analyser's compilation through view_compile_ops.
void compile_view(View* view, const char* define);
// The view, locked in mode, from the cache or from disk; null when not a view.
View* open_view(int db, const char* name, int mode, int wait_ms);
View* open_view(int db, int id, int mode);
// Takes the view out of the cache and frees it.
void close_view(View* view);
// Frees a view record that is not (or no longer) cached: its name, memory and record.
void free_view(View* v);
// True when the server itself made the view: its SYS_VIEWS row says so (a cached registry
// entry carries the View record's flag, which a replace or a drop must not trust).
bool view_made_by_system(int db, const ObjInfo& info);

int reg_view_def(int db, int owner, int schema, int view_id, const char* name, const char* define, int option,
                 bool valid, const char* comments);
int replace_view_def(int db, int owner, int schema, const char* name, const char* define, int option, bool valid,
                     const char* comments);
void set_view_status(int db, int view_id, bool valid);
// aliases: name nodes; targets: the analysed target Expr list, walked in step.
// Whether an analysed expression is a column of varying length (VARCHAR, VARBINARY),
// followed through views, derived tables and WITH queries to the table column it reads;
// false for anything else. A view's column rows and the described result columns of a
// query keep VARCHAR that way (CREATE TABLE AS copies it).
bool expr_is_varying(const Expr* e);
void reg_view_column_infos(int db, int view_id, List* aliases, List* targets);
void delete_view_column_infos(int db, int view_id);
void rereg_view_column_infos(int db, int view_id, ViewStmt* stmt, List* targets);
void chk_view_filed_aliase(ViewStmt* stmt);
void recompile_view(int db, const char* name);
void drop_view(int db, const char* name, int mode);
void drop_view(int db, ObjInfo& info);

// The DML planner's questions.
Eval* get_view_check_func(View* view, Table* table);
Table* get_view_col_base_table(VField* field);
bool check_view_can_update(VField* field);
Node* get_view_base_attr_ident(VField* field);

// What only the analyser can do for a view.
struct ViewCompileOps {
    // compile_view's body: parse the definition into the view's memory, analyse it,
    // fill the columns, flags and checks; raises on failure.
    void (*compile_view)(View* view, const char* define);
    // RECOMPILE VIEW's analysis of a stored definition, run with the view's owner and
    // schema current: parse, analyse, refuse local temporary tables, rebuild the column
    // rows and register the dependencies. Raises on failure (the caller marks it invalid).
    void (*recompile_body)(int db, int view_id, int owner, const char* define);
};
extern const ViewCompileOps* view_compile_ops;
extern const ViewCompileOps view_compile_ops_default;

// Points the analysis's view lookup (anal_objs_ops->open_view), DROP VIEW
// (named_drop_ops->drop_view; CASCADE is mode 1, else mode 0) and the validity task
// (views and indexes marked invalid) at the view catalog. Called at start.
void install_view_ops();
