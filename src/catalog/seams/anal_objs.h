// anal_objs.h: what the analysis asks of the schema-object and security catalogs for a
// table or view it reads: the view of a name, the row policies of an object, the audit
// rules, and the domains and package types a type name may name. Reached through
// anal_objs_ops; the view, domain, package and row-policy catalogs and the statement layer
// install theirs at start. Before that the defaults answer "none" and refuse a policy
// predicate or a view's table (anal_objs_defaults.cpp); tests point the table at fakes.
// Design: catalog/DESIGN-cache.md ("Seams of the lower floors").
#pragma once
#include <stdint.h>

#include "catalog/seams/domain_info.h"  // Domain: what a domain lookup fills in

struct List;
struct Table;
struct TType;
struct View;

// One row policy of a table or view: the function whose result is the predicate text.
struct RowPolicy {
    char* func_schema;  // null or "" when the policy names none
    char* func_name;
    char* package;      // the function's package; null when it is in none
    int32_t db_id;      // the policy's database and id (0: a policy made by a test)
    int32_t policy_id;
};


struct AnalObjsOps {
    // The view of that (dotted) name in the database, opened with the lock mode and
    // wait option; null when there is none.
    View* (*open_view)(int db, const char* name, int lock_mode, int wait);
    // The row policies (RowPolicy*) of the table or view, in their order, copied into
    // curr_mem(); null for none.
    List* (*row_policies)(int db, int obj_id);
    // The predicate text the policy's function gives now (in curr_mem()), null when it
    // gives none.
    char* (*policy_predicate)(const RowPolicy* policy);
    // Whether an audit rule covers the event (19 SELECT, 16 INSERT, 17 UPDATE, 18 DELETE)
    // of the user on the object, and the registration of such an access.
    bool (*find_audit_def)(int db, int user, int obj_id, int event);
    void (*audit_reg)(int db, int user, int obj_kind, int obj_id, int event);
    // The domain of that name in the database into *out (cleared first; id 0: none), its
    // default and check texts left out.
    void (*get_domain)(int db, const char* name, Domain* out);
    // A type declared in a package specification (name "package.type" when package is
    // null); null when there is none.
    TType* (*get_pack_member_type)(const char* package, const char* name);
    // The table form of a view: its output columns as a Table.
    Table* (*view2table)(View* view);
};
extern const AnalObjsOps* anal_objs_ops;
extern const AnalObjsOps anal_objs_ops_default;
