// ddl_cons.cpp: constraint preprocessing of new tables: generated names, CHECK texts,
// the key indexes CREATE TABLE builds and the constraint rows it writes.
#include "stmt/ddl_cons.h"

#include <string.h>

#include <string>
#include <vector>

#include "catalog/anal_objs.h"
#include "catalog/cons_rows.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/name_gen.h"
#include "core/settings.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/anal_types.h"
#include "sql/parser.h"
#include "stmt/ddl.h"
#include "types/value.h"

namespace {

// CREATE TABLE names its constraints and their indexes from one counter.
uint32_t cons_name_counter = 0;

// std_name_size gives room for the quoted form and std_name writes it as a C string. The resize
// cuts the std::string at the NUL, so no padding bytes end up inside the texts that key_text and
// make_cooked_expr build from it.
std::string quoted(const char* name) {
    std::string q(std_name_size(name), '\0');
    std_name(name, q.data());
    q.resize(strlen(q.c_str()));
    return q;
}

// Key names quoted and joined by ',' without blanks.
std::string key_text(List* names) {
    std::string s;
    foreach (c, names) {
        if (!s.empty()) s += ',';
        s += quoted(static_cast<const char*>(lfirst(c)));
    }
    return s;
}

// The element list can hold nodes other than columns, so the tag is checked before the name is
// read. Returns null when no column matches, and check_key_columns turns that into an error.
ColumnDef* stmt_column(List* elements, const char* name) {
    foreach (c, elements) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        if (cd->tag == T_ColumnDef && ddl_name_eq(cd->name, name)) return cd;
    }
    return nullptr;
}

// The key elements of a new index, one bare column name each.
List* key_elems(List* names) {
    List* out = nullptr;
    foreach (c, names) {
        IndexElem* e = PN_NEW(IndexElem);
        e->name = mc_strdup(curr_mem(), static_cast<const char*>(lfirst(c)));
        out = lappend(out, e);
    }
    return out;
}

// Every key column exists with a comparable type, a primary key's becomes NOT NULL,
// no column is named twice, and the key fits the index row length.
void check_key_columns(int db, CreateTabStmt* stmt, ConstraintDef* def) {
    // Adds up the key length while the columns are checked. A CHAR with a positive precision
    // counts that precision and everything else counts 8, so a key of a CHAR(20) and an integer
    // comes to 20 + 8 = 28.
    int64_t len = 0;
    foreach (c, def->columns) {
        const char* name = static_cast<const char*>(lfirst(c));
        ColumnDef* cd = stmt_column(stmt->elements, name);
        if (!cd || !cd->type) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        Domain domain{};
        TypeResult r = parse_typenam(db, cd->type, domain);
        if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cd->type->name ? cd->type->name : name);
        if (!r.type->cmp) om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, name);
        // Changes the statement's own column definition. CREATE TABLE calls make_index_list before
        // write_columns, so the column's row is written as NOT NULL.
        if (def->contype == 5) cd->not_null = 1;
        len += r.type->type_id == TYPE_CHAR && r.precision > 0 ? r.precision : 8;
    }
    if (len > g_index_row_length) om_raise(ERR_LVL_ERROR, E_917, g_index_row_length);
    // Runs after the loop above, so an unknown column, a bad type or an overlong key is reported
    // before a repeated name. Names are compared with ddl_name_eq, the same test that stmt_column
    // uses to find a column.
    std::vector<const char*> seen;
    foreach (c, def->columns) {
        const char* name = static_cast<const char*>(lfirst(c));
        for (const char* s : seen)
            if (ddl_name_eq(s, name)) om_raise(ERR_LVL_ERROR, E_443, name);
        seen.push_back(name);
    }
}

// Order counts: (a, b) and (b, a) are different keys. The lengths are compared first because the
// loop tests only x for the end and would otherwise run past a shorter b.
bool same_keys(IndexStmt* a, IndexStmt* b) {
    if (length(a->elems) != length(b->elems)) return false;
    for (List *x = a->elems, *y = b->elems; x; x = lnext(x), y = lnext(y))
        if (!equal(lfirst(x), lfirst(y))) return false;
    return true;
}

}  // namespace

char* ddl_gen_cons_name(const char* prefix) {
    char buf[160];
    // The name is built in a buffer on the stack, so it has to be copied before it is returned.
    return mc_strdup(curr_mem(), gen_obj_name(prefix, &cons_name_counter, buf, sizeof buf));
}

char* make_cooked_expr(ConstraintDef* def) {
    std::string text = strof(def->expr);
    if (def->column) {
        // The condition names its column as VALUE; the text names it as itself.
        const std::string value = "\"VALUE\"", col = quoted(def->column);
        // The search resumes behind the inserted name. For a column that is itself called VALUE
        // the replacement equals the search text, and starting again at the same position would
        // never end. With column QTY, "VALUE" > 0 becomes "QTY" > 0 and the search goes on 5
        // characters further.
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + col.size()))
            text.replace(at, value.size(), col);
    }
    def->cooked_expr = mc_strdup(curr_mem(), text.c_str());
    return def->cooked_expr;
}

// One pass that keeps the last node that is not an attribute in prev, and in two flags which kinds
// of attribute have followed it. The foreign key nodes are changed in place; the attribute nodes
// stay in the list.
void transformConstraintAttrs(List* column_constraints) {
    Node* prev = nullptr;
    bool saw_defer = false, saw_initially = false;
    foreach (c, column_constraints) {
        auto* n = static_cast<Node*>(lfirst(c));
        auto* def = n && n->tag == T_ConstraintDef ? reinterpret_cast<ConstraintDef*>(n) : nullptr;
        // Kinds 7 to 10 are the attributes. Any other node becomes the new target and clears both
        // flags, so each foreign key of a column starts with a fresh set of attributes.
        if (!def || def->contype < 7 || def->contype > 10) {
            prev = n;
            saw_defer = saw_initially = false;
            continue;
        }
        // Each attribute modifies the foreign key before it, which stays the one before
        // the next attribute.
        auto* fk = prev && prev->tag == T_FkConstraint ? reinterpret_cast<FkConstraint*>(prev) : nullptr;
        switch (def->contype) {
            case 7:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_DEFER);
                // DEFERRABLE and NOT DEFERRABLE share saw_defer, so one after the other is refused
                // just like the same one twice.
                if (saw_defer) om_raise(ERR_LVL_ERROR, ERR_MULT_DEFER);
                fk->deferrable = 1;
                saw_defer = true;
                break;
            case 8:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_NO_DEFER);
                if (saw_defer) om_raise(ERR_LVL_ERROR, ERR_MULT_DEFER);
                fk->deferrable = 0;
                saw_defer = true;
                // Catches INITIALLY DEFERRED followed by NOT DEFERRABLE. The earlier clause set
                // deferrable without setting saw_defer, so the test for a second clause lets this
                // one through. The opposite order is caught in case 9.
                if (saw_initially && fk->initially_deferred) om_raise(ERR_LVL_ERROR, ERR_INI_DEFER);
                break;
            case 9:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_INI_DEFER);
                if (saw_initially) om_raise(ERR_LVL_ERROR, ERR_MULT_INI_DEFER);
                fk->initially_deferred = 1;
                saw_initially = true;
                // Without an explicit clause the key becomes deferrable. After an explicit one,
                // deferrable holds what was written, and NOT DEFERRABLE contradicts this clause.
                if (!saw_defer) fk->deferrable = 1;
                else if (!fk->deferrable) om_raise(ERR_LVL_ERROR, ERR_INI_DEFER);
                break;
            default:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_INI_DEFER);
                if (saw_initially) om_raise(ERR_LVL_ERROR, ERR_MULT_INI_DEFER);
                fk->initially_deferred = 0;
                saw_initially = true;
                break;
        }
    }
}

// Builds one index definition per key constraint, checks its columns and merges it with an earlier
// one on the same keys. For UNIQUE (b), PRIMARY KEY (a), UNIQUE (a) the list grows from b to a, b,
// and the last constraint adds nothing.
List* make_index_list(int db, CreateTabStmt* stmt, List* index_constraints) {
    List* list = nullptr;
    bool have_primary = false;
    const bool nologging = stmt->store_props && (stmt->store_props->cache_flags & 0x20);
    foreach (c, index_constraints) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        if (def->tag != T_ConstraintDef || (def->contype != 5 && def->contype != 6)) continue;
        const bool primary = def->contype == 5;
        if (primary && have_primary) om_raise(ERR_LVL_ERROR, ERR_MULT_PRIM_KEY, stmt->name);
        IndexStmt* idx = PN_NEW(IndexStmt);
        idx->unique = 1;
        idx->primary = primary;
        idx->nologging = nologging;
        idx->index_type = mc_strdup(curr_mem(), "BTREE");
        idx->table = stmt->name;
        // A name is drawn before the search for an equal index, so a constraint that is merged
        // away still uses one up.
        idx->name = ddl_gen_cons_name(primary ? "PK_IDX" : "UK_IDX");
        idx->parti_scope = -1;
        // Checked before the search for an equal index, so a UNIQUE that adds no index of its own
        // still has its columns validated.
        check_key_columns(db, stmt, def);
        idx->elems = key_elems(def->columns);

        IndexStmt* same = nullptr;
        foreach (e, list)
            if (same_keys(static_cast<IndexStmt*>(lfirst(e)), idx)) {
                same = static_cast<IndexStmt*>(lfirst(e));
                break;
            }
        if (primary) {
            have_primary = true;
            // The primary key takes the place of a UNIQUE index on the same keys.
            if (same) list = lremove(same, list);
            // The primary key goes to the front, ahead of indexes already in the list. CREATE
            // TABLE relies on this when it takes the first entry as the key of an index-organized
            // table.
            list = lcons(idx, list);
        } else if (same) {
            // The earlier index, possibly the primary key's, then serves this constraint too.
            if (!same->name) same->name = idx->name;
            same->unique = 1;
        } else {
            list = lappend(list, idx);
        }
    }
    return list;
}

void register_constraints(int db, int table_id, List* constraints) {
    foreach (c, constraints) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        if (def->tag != T_ConstraintDef) continue;
        switch (def->contype) {
            case 2:
                // The string made by quoted() is a temporary that lives until the full call
                // expression ends, so its c_str() is valid inside reg_constraint but must not be
                // kept in a variable beforehand.
                reg_constraint(db, table_id, def->name, 'N',
                               def->columns ? quoted(static_cast<const char*>(lfirst(def->columns))).c_str() : nullptr);
                break;
            case 3:
                reg_constraint(db, table_id, def->name, 'D', def->expr ? strof(def->expr) : nullptr);
                break;
            case 4:
                // Uses the text kept in the definition when there is one, and otherwise cooks it
                // now, which also stores it there.
                reg_constraint(db, table_id, def->name, 'C',
                               def->cooked_expr ? def->cooked_expr : make_cooked_expr(def));
                break;
            case 5:
            case 6:
                // For the key columns A and B the row's text is "A","B", in the order of the
                // constraint.
                reg_constraint(db, table_id, def->name, def->contype == 5 ? 'P' : 'U', key_text(def->columns).c_str());
                break;
            // Attribute nodes (7 to 10) carry the ConstraintDef tag as well and would end here.
            // Foreign keys have their own tag, are skipped above and are written by
            // reg_fkconstraint in CREATE TABLE.
            default:
                break;
        }
    }
}
