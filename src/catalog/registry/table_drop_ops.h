// table_drop_ops.h: the drop modes, and what DROP TABLE and the object drops need of other
// catalogs (TableDropOps). The drops (catalog/drops/table_drop.h) sit above those
// catalogs, which install their own operations at start, so the table lives here.
#pragma once

// Drop modes of the drop by name.
constexpr int DROP_PLAIN = 0;     // refused while something depends on the table (ERR_TAB_DEPEND)
constexpr int DROP_CASCADE = 1;   // dependants are invalidated
constexpr int DROP_INTERNAL = 2;  // 2 and above: no privilege or dependant checks

// The privilege a drop needs.
constexpr int OP_DROP = 32;

// Services of other catalogs that a drop reaches. Each default, used until the owning
// catalog installs its own at start, looks whether there is anything to do: nothing when
// the rows show none, else ERR_NO_SUPPORT (so a drop that would leave a dangling synonym, trigger or
// grant is refused whole, rolled back with its transaction); the audit rules' default is
// del_obj_audits (catalog/audit/audit.h). Owners install their table at start; tests
// install fakes.
struct TableDropOps {
    // Drops the synonyms that point at schema.name.
    void (*drop_synonym_of)(int db, int schema, const char* name);
    // Deletes the object's audit rules.
    void (*del_obj_audits)(int db, int obj_id);
    // Deletes every trigger of the table with its dependencies, grants and registry rows.
    void (*delete_trig_defines)(int db, int table_id);
    // Deletes every grant on the object.
    void (*remove_acls)(int db, int obj_id, int obj_type);
};
extern const TableDropOps table_drop_ops_default;
extern const TableDropOps* table_drop_ops;
