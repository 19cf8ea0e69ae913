// trigger.h: triggers on tables (object type 11): their SYS_TRIGGERS rows, the trigger
// lists of cached tables (loaded with the table, compiled at the first firing), creating,
// dropping and enabling, and the dispatcher that fires the matching triggers of a row or
// statement change. Compiling a definition is the procedural compiler's, reached through
// trig_compile_ops, which pl installs at start. Design: catalog/stored_code/DESIGN-stored-code.md ("Triggers").
#pragma once
#include <stdint.h>

#include "catalog/registry/registry.h"

struct List;
struct OMDBObj;
struct Record;
struct Table;
struct Trigger;
struct UpdateDescri;
struct View;

// Values of TRIG_TYPE; a database-level (AFTER LOGON) trigger has 0.
constexpr int TRIG_LEVEL_ROW = 1, TRIG_LEVEL_STMT = 2, TRIG_LEVEL_DATABASE = 0;
// The TRIG_EVENT bit of a database-level trigger.
constexpr int TRIG_LOGON = 8;

// What only the procedural compiler can do for the trigger catalog.
struct TrigCompileOps {
    // Compiles trig->define (a CREATE TRIGGER text) and trig->cond_text against table into
    // trig's own memory: the body (trig->proc), the WHEN condition (trig->when) and the
    // UPDATE OF column numbers. Raises on failure (597 when the compiler queued errors,
    // 483 for a condition that does not compile, 220 for an unknown UPDATE OF column).
    void (*compile)(Trigger* trig, Table* table);
    // Whether the UPDATE target's SET list assigns the column.
    bool (*assigns_column)(UpdateDescri* upd, int column);
};
extern const TrigCompileOps* trig_compile_ops;

// The triggers of a table in SYS_TRIGGERS scan order, in catalog memory; bodies are
// compiled at their first firing.
List* load_table_triggers(Table* table);
// The INSTEAD OF triggers of a view, as load_table_triggers; compiled at their first
// firing against the view's table form.
List* load_view_triggers(View* view);
// Frees every trigger of the list and the list.
void free_trigger_list(List* list);
// Runs the AFTER LOGON triggers of the database, loaded afresh, in list order, enabled or
// not. 0 when the nesting limit or the re-entry rule stopped the walk, else 1. A body
// that raises stops the walk and its error passes on; a trigger whose body does not
// compile raises 899.
int run_logon_trigger(int db);
// Frees every trigger of the table's (view's) list and the list.
void close_table_triggers(Table* table);
void close_view_triggers(View* view);
// A table form of the view's columns (names, types, precisions; no sorted name table),
// in curr_mem(): what a view trigger's rows and a view's %ROWTYPE are made of.
Table* view2table(View* view);
// Detaches and frees trigger trig_id of a cached table or view; nothing for another id
// or kind.
void close_trigger(OMDBObj* obj, int trig_id);
// Reads trigger trig_id's row and appends the trigger to the cached table's or view's list.
void open_trigger(OMDBObj* obj, int trig_id);

// The attached trigger of that name (schema prefix allowed; schema <= 0 means the
// current one), its table or view opened when not cached and its body compiled when it
// has not been yet; null when there is none.
Trigger* open_trigger(int db, int schema, const char* name);
// Creates a trigger of a table: compiled first (a failure raises its error, nothing is
// stored), the creator's rights on what the body uses checked (927, 926), then the row,
// its dependencies and the trigger appended to the table's list.
void cata_cre_tab_trig(int db, Table* table, int schema, int owner, int id, const char* name, int timing,
                       int events, int level, const char* cond, const char* define, const char* comments);
// Creates an INSTEAD OF trigger of a view, as cata_cre_tab_trig against the view's
// table form (no WHEN condition).
void cata_cre_view_trig(int db, View* view, int schema, int owner, int id, const char* name, int timing,
                        int events, int level, const char* define, const char* comments);
// The trigger named (schema prefix allowed; schema <= 0 means the current one): its
// schema, owner, id, name (a copy in curr_mem()), type 11 and system flag; type 0 when
// there is none.
ObjInfo get_trig_obj_info(int db, int schema, const char* name);
// The table or view a trigger is on; 0 when there is no such trigger.
int trig_object_id(int db, int trig_id);
// Removes every trigger row of the object with its entries, dependencies and grants;
// the cached table's list is the caller's to close.
void delete_trig_defines(int db, int obj_id);
// DROP TRIGGER name: 204, 874, 1001, 168.
void drop_trigger(int db, const char* name);
// Removes the trigger's row, entry, dependencies, grants and attached copy without
// locks or checks (CREATE OR REPLACE, which holds the lock).
void drop_trigger_by_id(int db, int trig_id);
// ALTER TRIGGER name RECOMPILE: the attached trigger rebuilt from its row and compiled
// at once (its dependencies registered again, VALID true); 204, 874, 168; a definition
// that does not compile leaves it not valid, the objects using it invalid, and raises 899.
void recompile_trigger(int db, const char* name);
// ALTER TRIGGER name ENABLE / DISABLE: 204, 874, 168.
void enable_trigger(int db, const char* name, bool enable);

// Fires the matching triggers of the table for one change (level 1 row, 2 statement;
// event TRIG_INSERT/UPDATE/DELETE; timing 1, 3 or 4 as the row roads pass it). A
// trigger that is not valid raises 899 when it would fire. The result tells whether an
// INSTEAD OF trigger took the change (never for a table).
bool fire_table_triggers(Table* table, int level, int event, int timing, Record* new_rec, Record* old_rec,
                         bool assigned, UpdateDescri* upd);

// Fires the matching INSTEAD OF triggers of the view for one change (level 1 row with
// NEW and OLD of the view's columns, 2 statement). True when one of them ran: the change
// is then theirs.
bool fire_view_triggers(View* view, int level, int event, Record* new_rec, Record* old_rec, UpdateDescri* upd);
// Whether the view has an enabled INSTEAD OF trigger for the event (any level): the
// statement then goes to its triggers instead of the base tables.
bool view_has_instead(View* view, int event);

// The innermost trigger whose body runs on this thread, and its table; null when none.
// Statements of a running body are analysed on first use and read its rows so.
Trigger* running_trigger(Table** table);

// Points the row roads' dispatcher, the table drops, DROP/ALTER TRIGGER and the trigger
// notices at this catalog. Called at start.
void install_trigger_ops();
