// anal_objs.h: what the analysis asks of the schema-object and security catalogs for a
// table or view it reads: the view of a name, the row policies of an object, and the
// audit rules. Reached through anal_objs_ops; until those catalogs exist no view, policy
// or audit rule can have been made, so the defaults answer "none" (anal_objs_interim.cpp)
// and tests point the table at fakes. Design: catalog/README.md ("Gaps").
#pragma once
#include <stdint.h>

struct List;
struct View;

// One row policy of a table or view: the function whose result is the predicate text.
struct RowPolicy {
    char* func_schema;  // null or "" when the policy names none
    char* func_name;
};

struct AnalObjsOps {
    // The view of that (dotted) name in the database, opened with the lock mode and
    // wait option; null when there is none.
    View* (*open_view)(int db, const char* name, int lock_mode, int wait);
    // The row policies (RowPolicy*) of the table or view, in their order; null for none.
    List* (*row_policies)(int db, int obj_id);
    // The predicate text the policy's function gives now (in curr_mem()), null when it
    // gives none.
    char* (*policy_predicate)(const RowPolicy* policy);
    // Whether an audit rule covers the event (19 SELECT, 16 INSERT, 17 UPDATE, 18 DELETE)
    // of the user on the object, and the registration of such an access.
    bool (*find_audit_def)(int db, int user, int obj_id, int event);
    void (*audit_reg)(int db, int user, int obj_kind, int obj_id, int event);
};
extern const AnalObjsOps* anal_objs_ops;
extern const AnalObjsOps anal_objs_ops_default;
