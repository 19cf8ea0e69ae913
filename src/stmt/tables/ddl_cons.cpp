// ddl_cons.cpp: constraint preprocessing of new tables: generated names, CHECK texts,
// the key indexes CREATE TABLE builds and the constraint rows it writes.
#include "stmt/tables/ddl_cons.h"

#include <string.h>

#include <string>
#include <vector>

#include "catalog/seams/anal_objs.h"
#include "catalog/table_ddl/cons_rows.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "core/base/thd.h"
#include "types/charset.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/name_gen.h"
#include "core/settings.h"
#include "nodes/analyze_names.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/sql_text.h"
#include "sql/analyze/anal_types.h"
#include "sql/parser/parser.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "types/value.h"

namespace {

// CREATE TABLE names its constraints and their indexes from one counter.
uint32_t cons_name_counter = 0;

// Key names quoted and joined by ',' without blanks.
std::string key_text(List* names) {
    std::string s;
    foreach (c, names) {
        if (!s.empty()) s += ',';
        s += quote_name(static_cast<const char*>(lfirst(c)));
    }
    return s;
}

}  // namespace

// The element list may mix columns with constraint nodes, so the tag is tested before the name is
// read. The first column of that name is returned, or null when there is none; callers turn null
// into their own error.
ColumnDef* stmt_column(List* elements, const char* name) {
    foreach (c, elements) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        if (cd->tag == T_ColumnDef && ddl_name_eq(cd->name, name)) return cd;
    }
    return nullptr;
}

// Each name is copied into curr_mem, so the index elements do not share strings with the
// constraint or clause they came from. The order of the names is kept, as same_keys and the
// index-organised table check depend on it.
List* key_elems(List* names) {
    List* out = nullptr;
    foreach (c, names) {
        IndexElem* e = PN_NEW(IndexElem);
        e->name = mc_strdup(curr_mem(), static_cast<const char*>(lfirst(c)));
        out = lappend(out, e);
    }
    return out;
}

namespace {

// Every key column exists with a comparable type, a primary key's becomes NOT NULL,
// no column is named twice, and the key fits the index row length.
void check_key_columns(int db, CreateTabStmt* stmt, ConstraintDef* def) {
    // The key length is an estimate: a CHAR with a known precision counts that precision,
    // everything else counts 8. A key of CHAR(20) and an integer comes to 28, which is then held
    // against g_index_row_length.
    int64_t len = 0;
    foreach (c, def->columns) {
        const char* name = static_cast<const char*>(lfirst(c));
        ColumnDef* cd = stmt_column(stmt->elements, name);
        if (!cd || !cd->type) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        Domain domain{};
        TypeResult r = parse_typenam(db, cd->type, domain);
        if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cd->type->name ? cd->type->name : name);
        if (!r.type->cmp) om_raise(ERR_LVL_ERROR, ERR_NO_COMP_FUNC, name);
        // The flag is set on the statement's own column definition, so whatever reads the columns
        // after this check sees a primary key column as NOT NULL even if the statement did not say
        // so.
        if (def->contype == 5) cd->not_null = 1;
        len += r.type->type_id == TYPE_CHAR && r.precision > 0 ? r.precision : 8;
    }
    if (len > g_index_row_length) om_raise(ERR_LVL_ERROR, ERR_KEY_TOO_LONG, int(g_index_row_length));
    // Names are compared with ddl_name_eq against those already passed, so KEY (A, B, A) is
    // refused at its third entry.
    std::vector<const char*> seen;
    foreach (c, def->columns) {
        const char* name = static_cast<const char*>(lfirst(c));
        for (const char* s : seen)
            if (ddl_name_eq(s, name)) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, name);
        seen.push_back(name);
    }
}

}  // namespace

// Key order counts: (A, B) and (B, A) are different keys. The lengths are compared first so that
// the paired walk cannot run off the end of b.
bool same_keys(IndexStmt* a, IndexStmt* b) {
    if (length(a->elems) != length(b->elems)) return false;
    for (List *x = a->elems, *y = b->elems; x; x = lnext(x), y = lnext(y))
        if (!equal(lfirst(x), lfirst(y))) return false;
    return true;
}


// "<prefix>_S..." from CREATE TABLE's one counter of constraint and index names, in
// curr_mem().
static char* ddl_gen_cons_name(const char* prefix) {
    // The name is built in a stack buffer, so it has to be copied before it is returned.
    char buf[160];
    return mc_strdup(curr_mem(), gen_obj_name(prefix, &cons_name_counter, buf, sizeof buf));
}

// Turns a CHECK expression back into text and keeps it in cooked_expr, which check_constraints
// tests and register_constraints stores. For a column's own CHECK, def->column must be set before
// the call, or VALUE stays in the text.
char* make_cooked_expr(ConstraintDef* def) {
    std::string text = strof(def->expr);
    if (def->column) {
        // The condition names its column as VALUE; the text names it as itself.
        const std::string value = "\"VALUE\"", col = quote_name(def->column);
        // The search goes on behind the inserted name. A column that is itself called VALUE would
        // otherwise be found again and again and the loop would not end. On column QTY, the text
        // "VALUE" > 0 becomes "QTY" > 0.
        for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + col.size()))
            text.replace(at, value.size(), col);
    }
    def->cooked_expr = mc_strdup(curr_mem(), text.c_str());
    return def->cooked_expr;
}

// Folds the DEFERRABLE and INITIALLY attributes (contype 7 to 10) into the foreign key they
// follow. The parser leaves them as separate list entries, so REFERENCES T DEFERRABLE INITIALLY
// DEFERRED arrives as three nodes and ends as one foreign key with both flags set. The attribute
// nodes stay in the list, and process_table_elements passes over them.
void transformConstraintAttrs(List* column_constraints) {
    Node* prev = nullptr;
    bool saw_defer = false, saw_initially = false;
    foreach (c, column_constraints) {
        auto* n = static_cast<Node*>(lfirst(c));
        auto* def = n && n->tag == T_ConstraintDef ? reinterpret_cast<ConstraintDef*>(n) : nullptr;
        if (!def || def->contype < 7 || def->contype > 10) {
            // Any other node ends the run of attributes: it becomes the one that later attributes
            // refer to, and the seen flags start afresh. An attribute after, say, a CHECK
            // therefore finds no foreign key and raises an error.
            prev = n;
            saw_defer = saw_initially = false;
            continue;
        }
        // Each attribute modifies the foreign key before it, which stays the one before
        // the next attribute.
        auto* fk = prev && prev->tag == T_FkConstraint ? reinterpret_cast<FkConstraint*>(prev) : nullptr;
        switch (def->contype) {
            case 7:
                // The lines below use fk without a further test, so they count on om_raise at this
                // level not returning.
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_DEFER);
                if (saw_defer) om_raise(ERR_LVL_ERROR, ERR_MULT_DEFER);
                fk->deferrable = 1;
                saw_defer = true;
                break;
            case 8:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_NO_DEFER);
                if (saw_defer) om_raise(ERR_LVL_ERROR, ERR_MULT_DEFER);
                fk->deferrable = 0;
                saw_defer = true;
                // Catches INITIALLY DEFERRED followed by NOT DEFERRABLE. The opposite order is
                // caught in case 9, so the contradiction is refused whichever attribute comes
                // first.
                if (saw_initially && fk->initially_deferred) om_raise(ERR_LVL_ERROR, ERR_INI_DEFER);
                break;
            case 9:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_INI_DEFER);
                if (saw_initially) om_raise(ERR_LVL_ERROR, ERR_MULT_INI_DEFER);
                fk->initially_deferred = 1;
                saw_initially = true;
                // INITIALLY DEFERRED alone makes the key deferrable as well. After an explicit
                // DEFERRABLE nothing changes, and after an explicit NOT DEFERRABLE it is an error.
                if (!saw_defer) fk->deferrable = 1;
                else if (!fk->deferrable) om_raise(ERR_LVL_ERROR, ERR_INI_DEFER);
                break;
            default:
                if (!fk) om_raise(ERR_LVL_ERROR, ERR_MIS_INI_DEFER);
                if (saw_initially) om_raise(ERR_LVL_ERROR, ERR_MULT_INI_DEFER);
                // INITIALLY IMMEDIATE goes with either setting of deferrable, so that flag is left
                // as it is.
                fk->initially_deferred = 0;
                saw_initially = true;
                break;
        }
    }
}

// Builds one index statement per distinct key list from the PRIMARY KEY (contype 5) and UNIQUE (6)
// constraints. PRIMARY KEY (A), UNIQUE (B), UNIQUE (A) gives two indexes: the primary one on A,
// then the unique one on B. The constraints themselves are not merged, only their indexes.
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
        // The index gets a generated name of its own, separate from the constraint's name. It is
        // drawn before the search for an equal index, so a name can be used up by an index that is
        // then dropped.
        idx->name = ddl_gen_cons_name(primary ? "PK_IDX" : "UK_IDX");
        idx->parti_scope = -1;
        // This has to pass before the elements are built: it proves that the columns exist and can
        // be compared, and it marks those of a primary key NOT NULL.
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
            // The primary key's index goes to the front whatever its place in the statement.
            // check_constraints looks only at the first entry when a foreign key refers to the new
            // table's primary key.
            list = lcons(idx, list);
        } else if (same) {
            // The index already in the list serves both constraints, and the one just built is
            // left out.
            if (!same->name) same->name = idx->name;
            same->unique = 1;
        } else {
            list = lappend(list, idx);
        }
    }
    return list;
}

// Writes one catalog row per constraint, told apart by a letter: N for NOT NULL, D for DEFAULT, C
// for CHECK, P for a primary key and U for UNIQUE. Other kinds of ConstraintDef write nothing.
void register_constraints(int db, int table_id, List* constraints) {
    foreach (c, constraints) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        // Foreign keys share this list but are another node type, so contype may be read only
        // after this test.
        if (def->tag != T_ConstraintDef) continue;
        switch (def->contype) {
            case 2:
                // The text of a NOT NULL row is its quoted column, or null when the constraint
                // names none. The temporary string from quote_name lives until the call returns,
                // so its c_str() is valid for the whole call.
                reg_constraint(db, table_id, def->name, 'N',
                               def->columns ? quote_name(static_cast<const char*>(lfirst(def->columns))).c_str() : nullptr);
                break;
            case 3:
                reg_constraint(db, table_id, def->name, 'D', def->expr ? strof(def->expr) : nullptr);
                break;
            case 4:
                // The text is usually ready from process_table_elements; a constraint that comes
                // without it has it made here.
                reg_constraint(db, table_id, def->name, 'C',
                               def->cooked_expr ? def->cooked_expr : make_cooked_expr(def));
                break;
            case 5:
            case 6:
                reg_constraint(db, table_id, def->name, def->contype == 5 ? 'P' : 'U', key_text(def->columns).c_str());
                break;
            default:
                break;
        }
    }
}

// ---------------------------------------------------------------- element walk

namespace {

// Upper limit for the estimated row length in process_table_elements: 59999 still passes, 60000
// does not.
constexpr int MAX_ROW_BYTES = 59999;
constexpr int OP_REFERENCES = 5;
constexpr int OBJ_TYPE_COLUMN = 6;

// Compares names position by position, so the same names in another order are not equal.
bool str_lists_equal(List* a, List* b) {
    if (length(a) != length(b)) return false;
    for (List *x = a, *y = b; x; x = lnext(x), y = lnext(y))
        if (!ddl_name_eq(static_cast<const char*>(lfirst(x)), static_cast<const char*>(lfirst(y)))) return false;
    return true;
}

List* one_name(const char* name) { return lappend(nullptr, mc_strdup(curr_mem(), name)); }

// Makes the UNIQUE constraint that a serial column implies. It has no name yet;
// process_table_elements gives it one when it reaches it in the column's list, just as for a
// constraint the user wrote.
ConstraintDef* new_unique_on(const char* column) {
    ConstraintDef* d = PN_NEW(ConstraintDef);
    d->contype = 6;
    d->enabled = 1;
    d->columns = one_name(column);
    return d;
}

// The column's type resolved; the errors point at the type name or the column.
TypeResult resolve_column_type(int db, ColumnDef* cd) {
    // Resolves the type and, for a domain, writes the domain's precision and varying flag into the
    // column definition. It must run before column_row_bytes, which reads those two fields. A
    // column without a type is reported as an unknown type under the column's own name.
    Domain domain{};
    TypeResult r = cd->type ? parse_typenam(db, cd->type, domain) : TypeResult{nullptr, -1};
    const char* tname = cd->type && cd->type->name ? cd->type->name : cd->name;
    if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, tname);
    // composite types stored in rows are the named user-defined ones (objects, VARRAY and
    // TABLE types); a record or an index-by table is no column type
    const TypeID id = r.type->type_id;
    const bool named_udt = r.type->obj_id > 0 && (id == TYPE_OBJECT || id == TYPE_VARRAY || id == TYPE_NESTTAB);
    // Type ids from SYS_DTYPE_SLOTS up to TYPE_UDT_FIRST are refused, except for an object, VARRAY
    // or nested table type that has its own object id.
    if (id >= SYS_DTYPE_SLOTS && id < TYPE_UDT_FIRST && !named_udt) om_raise(ERR_LVL_ERROR, ERR_BAD_TYPE_NAME, tname);
    if (domain.id > 0) {
        // a domain lends its base type's varying flag and precision to the column
        cd->type->type_mod = domain.precision;
        cd->type->varying = domain.varying;
    }
    return r;
}

// Bytes a column is assumed to take in a row: CHAR its declared characters at the
// session's widest, a varying CHAR that width once, fixed types their length, others 32.
int64_t column_row_bytes(ColumnDef* cd, const TypeResult& r) {
    // The client's character set is taken first, then the database's, and one byte per character
    // if neither is known. With a three-byte set a fixed CHAR(10) counts 30 and a varying one
    // counts 3.
    Thd* thd = _curr_thd;
    CharSet* cs = thd ? (thd->client_charset ? thd->client_charset : thd->db_charset) : nullptr;
    int64_t mb = cs && cs->mbmaxlen ? cs->mbmaxlen : 1;
    if (r.type->type_id == TYPE_CHAR) {
        if (cd->type->varying) return mb;
        // A CHAR without a length is one character long. This is written back into the definition,
        // so it changes the column and not just the estimate.
        if (cd->type->type_mod < 0) cd->type->type_mod = 1;
        return int64_t(cd->type->type_mod) * mb;
    }
    return r.type->len > 0 ? r.type->len : 32;
}

void name_if_unnamed(ConstraintDef* d, const char* prefix) {
    if (!d->name) d->name = ddl_gen_cons_name(prefix);
}

}  // namespace

// Copies ENABLE / DISABLE of the statement's constraint-state clause that names the
// constraint (PRIMARY KEY: the first PRIMARY KEY clause; UNIQUE: by name, or by its key
// list when either has no name; others by name) onto it.
static void preprocess_constraint(ConstraintDef* def, List* state_clauses) {
    // The first clause that matches decides and the rest are not looked at. Without a match the
    // constraint keeps the state it came with.
    foreach (c, state_clauses) {
        auto* p = static_cast<ConstraintProp*>(lfirst(c));
        bool match = false;
        if (def->contype == 5) match = p->which == 5;
        else if (def->contype == 6)
            match = (p->name && def->name) ? ddl_name_eq(p->name, def->name)
                                           : p->which == 6 && str_lists_equal(p->columns, def->columns);
        else match = p->name && def->name && ddl_name_eq(p->name, def->name);
        if (match) {
            def->enabled = p->enabled;
            return;
        }
    }
}

// Sorts the mixed element list into columns and constraints, checks the columns and returns the
// constraints that need an index, in the form make_index_list takes. Primary and unique keys are
// in both lists as the same nodes. Afterwards stmt->elements holds columns only and
// stmt->constraints holds table and column constraints together, which check_constraints relies
// on.
List* process_table_elements(int db, CreateTabStmt* stmt) {
    // two columns of one name
    for (List* a = stmt->elements; a; a = lnext(a)) {
        auto* x = static_cast<ColumnDef*>(lfirst(a));
        if (x->tag != T_ColumnDef) continue;
        // Each column is compared only with those after it, so a pair is tested once and no column
        // meets itself.
        for (List* b = lnext(a); b; b = lnext(b)) {
            auto* y = static_cast<ColumnDef*>(lfirst(b));
            if (y->tag == T_ColumnDef && ddl_name_eq(x->name, y->name))
                om_raise(ERR_LVL_ERROR, ERR_SAME_NAME_FIELD, y->name);
        }
    }
    List *columns = nullptr, *constraints = nullptr, *index_cons = nullptr;
    bool have_rowver = false;
    int64_t row_bytes = 0;
    foreach (e, stmt->elements) {
        auto* n = static_cast<Node*>(lfirst(e));
        if (n->tag == T_ConstraintDef) {
            auto* d = reinterpret_cast<ConstraintDef*>(n);
            // State clauses are matched before a name is generated. An unnamed UNIQUE can then
            // still be found by its key list when the clause carries a name; with a generated name
            // in place, the two names would be compared instead.
            preprocess_constraint(d, stmt->constraint_props);
            if (d->contype == 5 || d->contype == 6) {
                name_if_unnamed(d, d->contype == 5 ? "PK" : "UK");
                constraints = lappend(constraints, d);
                index_cons = lappend(index_cons, d);
            } else if (d->contype == 4) {
                name_if_unnamed(d, "CHK");
                make_cooked_expr(d);
                constraints = lappend(constraints, d);
            }
            continue;
        }
        if (n->tag == T_FkConstraint) {
            constraints = lappend(constraints, n);
            continue;
        }
        if (n->tag != T_ColumnDef) om_raise(ERR_LVL_ERROR, ERR_UNKNOW_NODE, int(n->tag));
        auto* cd = reinterpret_cast<ColumnDef*>(n);
        columns = lappend(columns, cd);
        // A negative number marks a column that no table has yet. make_mem_table counts such
        // columns and appends them when a CHECK is tried out.
        cd->col_no = -1;
        // This must come before the loop below, which ignores the attribute nodes. The foreign key
        // is changed in place, so the node added to the constraint list already carries its flags.
        transformConstraintAttrs(cd->constraints);
        // A serial column is always unique. If it is also the primary key, make_index_list sees
        // the same key twice and keeps only the primary index.
        if (cd->is_serial) cd->constraints = lappend(cd->constraints, new_unique_on(cd->name));
        bool saw_null = false, saw_default = false;
        foreach (c, cd->constraints) {
            auto* cn = static_cast<Node*>(lfirst(c));
            if (cn->tag == T_FkConstraint) {
                auto* fk = reinterpret_cast<FkConstraint*>(cn);
                // A foreign key written at a column covers just that column, so its key list is
                // filled in here and it can be treated like a table-level one from now on.
                fk->columns = one_name(cd->name);
                constraints = lappend(constraints, fk);
                continue;
            }
            if (cn->tag != T_ConstraintDef) continue;
            auto* d = reinterpret_cast<ConstraintDef*>(cn);
            preprocess_constraint(d, stmt->constraint_props);
            switch (d->contype) {
            case 1:
                // saw_null means that either NULL or NOT NULL has been read, and not_null tells
                // which. Only the two together are a conflict: NOT NULL NULL raises an error,
                // while NOT NULL NOT NULL passes.
                if (saw_null && cd->not_null) om_raise(ERR_LVL_ERROR, ERR_NULL_CONFLICT, stmt->name, cd->name);
                cd->not_null = 0;
                saw_null = true;
                break;
            case 2:
                if (saw_null && !cd->not_null) om_raise(ERR_LVL_ERROR, ERR_NULL_CONFLICT, stmt->name, cd->name);
                cd->not_null = 1;
                saw_null = true;
                break;
            case 3:
                if (cd->is_serial) om_raise(ERR_LVL_ERROR, ERR_AUTO_INC_DEFAULT, cd->name);
                if (saw_default) om_raise(ERR_LVL_ERROR, ERR_MULT_DEF_VAL);
                saw_default = true;
                // NULL, NOT NULL and DEFAULT are settled on the column definition and do not join
                // the constraint list, unlike CHECK and the keys.
                cd->default_expr = d->expr;
                cd->default_on_null = d->default_on_null;
                break;
            case 4:
                name_if_unnamed(d, "CHK");
                // The column has to be set before make_cooked_expr, which puts this name wherever
                // the condition says VALUE.
                d->column = cd->name;
                make_cooked_expr(d);
                constraints = lappend(constraints, d);
                break;
            case 5:
            case 6:
                name_if_unnamed(d, d->contype == 5 ? "PK" : "UK");
                // A key written at a column usually names no columns and means that one. A list
                // that is already there is kept.
                if (!d->columns) d->columns = one_name(cd->name);
                constraints = lappend(constraints, d);
                index_cons = lappend(index_cons, d);
                break;
            default:
                break;  // DEFERRABLE and INITIALLY were applied to their foreign key
            }
        }
        TypeResult r = resolve_column_type(db, cd);
        TypeID t = r.type->type_id;
        if (cd->is_serial && t != TYPE_I4 && t != TYPE_I8 && t != TYPE_NUM)
            om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_AUTO_INC, cd->name);
        // A table can have one ROWVER column at most; the error names the second.
        if (t == TYPE_ROWVER) {
            if (have_rowver) om_raise(ERR_LVL_ERROR, ERR_FIELD_EXIST1, stmt->name, cd->name);
            have_rowver = true;
        }
        row_bytes += column_row_bytes(cd, r);
    }
    const int64_t n = length(columns);
    // On top of the column bytes come one bit per column rounded up to bytes, a fixed 20, and one
    // byte per column, or two once the sum passes 255. Ten columns of 4 bytes give 40 + 2 + 20 =
    // 62, then 72; a hundred give 400 + 13 + 20 = 433, then 633.
    row_bytes += (n + 7) / 8 + 20;
    row_bytes += row_bytes <= 255 ? n : 2 * n;
    if (row_bytes > MAX_ROW_BYTES) om_raise2(ERR_LVL_ERROR, ERR_RECORD_TOO_LONG);
    // The statement is rewritten only here, after every check has passed, because the loops above
    // still walk the original list.
    stmt->elements = columns;
    stmt->constraints = constraints;
    return index_cons;
}

// ---------------------------------------------------------------- checks between constraints

namespace {

// The two node types keep their names in different structs, so the tag picks the cast. Only these
// two kinds may be passed in; the result is null for an unnamed constraint.
const char* cons_name(Node* n) {
    return n->tag == T_FkConstraint ? reinterpret_cast<FkConstraint*>(n)->name
                                    : reinterpret_cast<ConstraintDef*>(n)->name;
}

// Decides whether two constraints of one statement repeat each other. Foreign keys match by name,
// or by the same referenced table and the same key columns, whatever columns they refer to. CHECKs
// match by name only. PRIMARY KEY (A) and UNIQUE (A) do not count as a repeat, since
// make_index_list lets them share an index.
bool same_definition(Node* a, Node* b) {
    if (a->tag != b->tag) return false;
    const char *na = cons_name(a), *nb = cons_name(b);
    const bool same_name = na && nb && ddl_name_eq(na, nb);
    if (a->tag == T_FkConstraint) {
        auto *x = reinterpret_cast<FkConstraint*>(a), *y = reinterpret_cast<FkConstraint*>(b);
        return same_name || (ddl_name_eq(x->ref_table, y->ref_table) && str_lists_equal(x->columns, y->columns));
    }
    auto *x = reinterpret_cast<ConstraintDef*>(a), *y = reinterpret_cast<ConstraintDef*>(b);
    if (x->contype != y->contype) return false;
    if (x->contype == 4) return same_name;
    if (x->contype == 5 || x->contype == 6) return same_name || str_lists_equal(x->columns, y->columns);
    return false;
}

// Unlike same_keys this ignores order: an index on (A, B) fits a reference to (B, A).
bool index_has_exactly(IndexStmt* idx, List* names) {
    if (length(idx->elems) != length(names)) return false;
    foreach (c, names) {
        bool found = false;
        foreach (e, idx->elems)
            if (ddl_name_eq(static_cast<IndexElem*>(lfirst(e))->name, static_cast<const char*>(lfirst(c)))) found = true;
        if (!found) return false;
    }
    return true;
}

// The referenced table opened in IS for a foreign key: 191 missing, 988 another database.
Table* open_ref_table(int db, FkConstraint* fk) {
    Table* t = open_table(db, fk->ref_table, LOCK_IS, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, fk->ref_table);
    if (t->hdr.db_id != db) om_raise(ERR_LVL_ERROR, ERR_FK_OTHER_DATABASE, fk->ref_table);
    return t;
}

// An index-organised table's own index is held apart from the index list, so it is tried first.
// Null means that the table has no primary key.
Index* primary_index(Table* t) {
    if (t->iot_index && t->iot_index->IS_PRIMARY) return t->iot_index;
    foreach (c, t->indexes) {
        auto* x = static_cast<Index*>(lfirst(c));
        if (x->IS_PRIMARY) return x;
    }
    return nullptr;
}

// A field number outside the table's fields yields an empty name, so nothing is read beyond the
// array.
const char* key_col_name(Table* t, Index* x, int i) {
    int f = x->cols[i].field_no;
    return f >= 0 && f < t->field_num ? t->fields[f].name : "";
}

TType* statement_column_type(List* columns, const char* name) {
    ColumnDef* cd = stmt_column(columns, name);
    return cd && cd->type ? cd->type->ttype : nullptr;
}

// The REFERENCES right on the referenced table, or on each referenced column, of the user
// who sent the statement (ALTER TABLE runs as the table's owner, whose rights are not the
// sender's): ERR_NO_REFERENCES_PRIV.
void check_references_right(int db, Table* t, FkConstraint* fk) {
    // The right on the whole table is enough. Without it, every referenced column needs the right,
    // and a single failure refuses the foreign key.
    int user = ddl_statement_user();
    if (sys_check_auth(db, user, t->hdr.obj_id, t->hdr.schema_id, t->hdr.owner_id, OBJ_TYPE_TABLE, OP_REFERENCES))
        return;
    foreach (c, fk->ref_columns) {
        int f = get_field_no(t, static_cast<const char*>(lfirst(c)));
        // A column's id for the rights check has the field number in the low 10 bits and the
        // table's id above them: field 3 of table 5 is 3 | 5120 = 5123. For an unknown column, 0
        // only stands in for the field number, as the test on f raises the error anyway.
        int col_id = (f < 0 ? 0 : f) | t->hdr.obj_id << 10;
        if (f < 0 ||
            !sys_check_auth(db, user, col_id, t->hdr.schema_id, t->hdr.owner_id, OBJ_TYPE_COLUMN, OP_REFERENCES))
            om_raise(ERR_LVL_ERROR, ERR_NO_REFERENCES_PRIV, fk->ref_table);
    }
}

}  // namespace

// Fills in the referenced columns of a foreign key that names only a table: they become that
// table's primary key columns, in key order. The foreign key must have exactly as many columns.
void transformFkeyGetPrimaryKey(int db, FkConstraint* fk) {
    Table* t = open_ref_table(db, fk);
    Index* pk = primary_index(t);
    if (!pk) om_raise(ERR_LVL_ERROR, ERR_PK_NOT_FOUND, fk->ref_table);
    if (pk->key_num != length(fk->columns)) om_raise2(ERR_LVL_ERROR, ERR_FK_COLUMN_COUNT);
    List* refs = nullptr;
    for (int i = 0; i < pk->key_num; i++) refs = lappend(refs, mc_strdup(curr_mem(), key_col_name(t, pk, i)));
    // The list has to be in place before the rights check, whose walk over the columns goes
    // through fk->ref_columns.
    fk->ref_columns = refs;
    // a key that names no columns references the primary key's: the same right applies
    check_references_right(db, t, fk);
}

// Checks a foreign key that names its referenced columns: the sender needs the right to them, and
// a primary or unique index must have exactly these columns in this order. For a key on (A, B), an
// index on (A) or on (A, B, C) does not do.
void transformFkeyCheckAttrs(int db, FkConstraint* fk) {
    Table* t = open_ref_table(db, fk);
    check_references_right(db, t, fk);
    const int n = length(fk->ref_columns);
    auto fits = [&](Index* x) {
        if (!x || !(x->IS_PRIMARY || x->IS_UNIQUE) || x->key_num != n) return false;
        int i = 0;
        foreach (c, fk->ref_columns)
            if (!ddl_name_eq(key_col_name(t, x, i++), static_cast<const char*>(lfirst(c)))) return false;
        return true;
    };
    if (fits(t->iot_index)) return;
    foreach (c, t->indexes)
        if (fits(static_cast<Index*>(lfirst(c)))) return;
    om_raise(ERR_LVL_ERROR, ERR_UNIQUE_MISMATCH, fk->ref_table);
}

// Checks the constraints against each other, against the columns and against referenced tables. It
// needs the statement as process_table_elements leaves it and the index list from make_index_list.
// It also completes foreign keys that name no referenced columns.
void check_constraints(int db, CreateTabStmt* stmt, const char* table_name, List* index_stmts) {
    for (List* a = stmt->constraints; a; a = lnext(a))
        for (List* b = lnext(a); b; b = lnext(b))
            if (same_definition(static_cast<Node*>(lfirst(a)), static_cast<Node*>(lfirst(b)))) {
                const char* n = cons_name(static_cast<Node*>(lfirst(b)));
                om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, n ? n : "");
            }
    foreach (c, stmt->constraints) {
        auto* n = static_cast<Node*>(lfirst(c));
        if (n->tag != T_FkConstraint) continue;
        auto* fk = reinterpret_cast<FkConstraint*>(n);
        foreach (k, fk->columns)
            if (!stmt_column(stmt->elements, static_cast<const char*>(lfirst(k))))
                om_raise(ERR_LVL_ERROR, ERR_FK_NOT_FOUND, static_cast<const char*>(lfirst(k)));
        // a reference to the table being made names it as written, or in its schema
        DdlName ref = ddl_resolve_name(fk->ref_table);
        // A foreign key may refer to the very table being created. That table cannot be opened
        // yet, so its keys are taken from index_stmts and its column types from the statement.
        const bool self = ddl_name_eq(ref.obj_name, table_name) && ref.schema_id == _curr_thd->schema_id;
        if (!fk->ref_columns) {
            if (self) {
                // Looking at the first entry is enough because make_index_list puts the primary
                // key's index there.
                auto* first = index_stmts ? static_cast<IndexStmt*>(lfirst(index_stmts)) : nullptr;
                if (!first || !first->primary) om_raise(ERR_LVL_ERROR, ERR_PK_NOT_FOUND, fk->ref_table);
                if (length(first->elems) != length(fk->columns)) om_raise2(ERR_LVL_ERROR, ERR_FK_COLUMN_COUNT);
                List* refs = nullptr;
                foreach (e, first->elems) refs = lappend(refs, static_cast<IndexElem*>(lfirst(e))->name);
                fk->ref_columns = refs;
            } else {
                transformFkeyGetPrimaryKey(db, fk);
            }
        } else {
            if (length(fk->ref_columns) != length(fk->columns)) om_raise2(ERR_LVL_ERROR, ERR_FK_COLUMN_COUNT);
            if (self) {
                bool found = false;
                foreach (x, index_stmts) {
                    auto* idx = static_cast<IndexStmt*>(lfirst(x));
                    if (idx->unique && index_has_exactly(idx, fk->ref_columns)) found = true;
                }
                if (!found) om_raise(ERR_LVL_ERROR, ERR_UNIQUE_MISMATCH, fk->ref_table);
            } else {
                transformFkeyCheckAttrs(db, fk);
            }
        }
        // The very same type on both sides; length and precision may differ.
        Table* parent = self ? nullptr : open_table(db, fk->ref_table, LOCK_IS, -1);
        if (!self && !parent) continue;
        // Both lists have the same length by now, whichever branch was taken, so each column is
        // compared with its own partner.
        for (List *x = fk->columns, *y = fk->ref_columns; x && y; x = lnext(x), y = lnext(y)) {
            const char* col = static_cast<const char*>(lfirst(x));
            const char* ref_col = static_cast<const char*>(lfirst(y));
            TType* mine = statement_column_type(stmt->elements, col);
            TType* theirs = nullptr;
            if (self) {
                theirs = statement_column_type(stmt->elements, ref_col);
            } else {
                int f = get_field_no(parent, ref_col);
                theirs = f >= 0 ? parent->fields[f].type : nullptr;
            }
            // Types are compared by descriptor address, not by family: a 4-byte integer column
            // cannot refer to an 8-byte one, even though the values could be compared.
            if (mine != theirs) om_raise(ERR_LVL_ERROR, ERR_FIELD_NOT_COMP, col, fk->ref_table, ref_col);
        }
    }
    foreach (c, stmt->constraints) {
        auto* d = static_cast<ConstraintDef*>(lfirst(c));
        if (d->tag != T_ConstraintDef || d->contype != 4) continue;
        // The text that is tried out here is the same one register_constraints writes to the
        // catalog.
        const char* text = d->cooked_expr ? d->cooked_expr : make_cooked_expr(d);
        if (!check_check_val(nullptr, stmt->elements, text)) om_raise(ERR_LVL_ERROR, ERR_BAD_CHECK_EXPR, text);
    }
}

// Makes sure that an index-organised table has exactly one index and that it can order the rows.
// The key comes from the table's own key list if there is one, otherwise from the primary key.
// index_stmts is passed by reference because an index may be added to it.
void process_iot_idx(CreateTabStmt* stmt, List*& index_stmts) {
    List* keys = stmt->physical ? stmt->physical->iot_keys : nullptr;
    if (keys) {
        bool have = false;
        foreach (c, index_stmts) {
            auto* idx = static_cast<IndexStmt*>(lfirst(c));
            // An index from PRIMARY KEY or UNIQUE serves as the organising index if it has the
            // same columns in the same order; then no second one is made.
            if (length(idx->elems) != length(keys)) continue;
            bool same = true;
            for (List *e = idx->elems, *k = keys; e && k; e = lnext(e), k = lnext(k))
                if (!ddl_name_eq(static_cast<IndexElem*>(lfirst(e))->name, static_cast<const char*>(lfirst(k))))
                    same = false;
            if (same) have = true;
        }
        if (!have) {
            // An index made here does not go through check_key_columns, so the existence of its
            // columns is checked at this point.
            foreach (k, keys)
                if (!stmt_column(stmt->elements, static_cast<const char*>(lfirst(k))))
                    om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, static_cast<const char*>(lfirst(k)));
            IndexStmt* idx = PN_NEW(IndexStmt);
            idx->name = mc_strdup(curr_mem(), stmt->name);
            idx->table = stmt->name;
            idx->index_type = mc_strdup(curr_mem(), "BTREE");
            idx->parti_scope = -1;
            idx->elems = key_elems(keys);
            index_stmts = lappend(index_stmts, idx);
        }
    } else {
        bool have_primary = false;
        foreach (c, index_stmts)
            if (static_cast<IndexStmt*>(lfirst(c))->primary) have_primary = true;
        if (!have_primary) om_raise2(ERR_LVL_ERROR, ERR_IOT_NO_INDEX_COLUMNS);
    }
    // Any further index is refused. Key list (A) with PRIMARY KEY (A) leaves one index and passes;
    // key list (A) with PRIMARY KEY (B) has had a second one added above and fails.
    if (length(index_stmts) != 1) om_raise2(ERR_LVL_ERROR, ERR_IOT_EXTRA_INDEX);
    // The one index organises the table: loaded as its primary index, whichever clause
    // named it.
    static_cast<IndexStmt*>(lfirst(index_stmts))->primary = 1;
    // The rows of such a table are ordered by their first columns: the index's columns
    // must be the table's leading columns, in the index's order; no other layout is supported.
    List* col = stmt->elements;
    // The column list and the key are walked in step. For a table (A, B, C) the keys (A) and (A,
    // B) pass, while (B) and (B, A) fail at their first element.
    foreach (e, static_cast<IndexStmt*>(lfirst(index_stmts))->elems) {
        while (col && static_cast<Node*>(lfirst(col))->tag != T_ColumnDef) col = lnext(col);
        auto* elem = static_cast<IndexElem*>(lfirst(e));
        if (!col || !elem->name || !ddl_name_eq(static_cast<ColumnDef*>(lfirst(col))->name, elem->name))
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        col = lnext(col);
    }
}

// ---------------------------------------------------------------- in-memory tables

Table* make_mem_table(const char* name, int db, int schema, int owner, Table* base, List* column_defs,
                      size_t bytes) {
    // Builds a table descriptor from the fields of base, if given, and the column definitions. A
    // negative col_no adds a field and one below base_n redefines that base field; the array is
    // sized from the negative ones only. With 3 base fields and definitions numbered 1 and -1 the
    // result has 4 fields: number 1 is redefined and number 3 is new.
    int base_n = base ? base->field_num : 0, added = 0;
    foreach (c, column_defs)
        if (static_cast<ColumnDef*>(lfirst(c))->col_no < 0) added++;
    // bytes lets a caller ask for a block larger than Table, never a smaller one. The block comes
    // from cata_mem and not from the table's own context, so releasing a table takes two steps:
    // destroy hdr.mem, then free the block.
    auto* t = static_cast<Table*>(mc_alloc0(cata_mem, bytes < sizeof(Table) ? sizeof(Table) : bytes));
    MemCtx* mem = create_link_mem(cata_mem, true);
    t->hdr.mem = mem;
    t->hdr.db_id = db;
    t->hdr.schema_id = schema;
    t->hdr.owner_id = owner;
    t->hdr.name = mc_strdup(mem, name);
    t->hdr.obj_type = OBJ_TYPE_TABLE;
    t->kind = TAB_HEAP;
    t->acl_mask = 15;
    t->parti_num = 1;
    t->subparti_num = 1;
    t->hotspot_num = 1;
    // With a single partition, the per-partition arrays are just the descriptor's own single
    // fields. These pointers lead into the struct itself, so a byte copy of it would still point
    // at the original.
    t->gsto_nos = &t->gsto_no;
    t->parti_rec_nums = &t->record_num;
    init_link_mem(&t->hash_mem.big, false, mem);
    t->field_num = base_n + added;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(t->field_num > 0 ? t->field_num : 1)));
    // This is a shallow copy: names and other pointers still belong to base, which must outlive
    // the new descriptor.
    for (int i = 0; i < base_n; i++) t->fields[i] = base->fields[i];
    int next = base_n;
    foreach (c, column_defs) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        Domain domain{};
        TypeResult r = parse_typenam(db, cd->type, domain);
        if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cd->type->name ? cd->type->name : cd->name);
        TField& f = cd->col_no >= 0 && cd->col_no < base_n ? t->fields[cd->col_no] : t->fields[next++];
        // A redefined base field keeps the name it was copied with; only an added field takes its
        // name from the definition.
        if (cd->col_no < 0 || cd->col_no >= base_n) f.name = mc_strdup(mem, cd->name);
        f.type = r.type;
        f.type_name = mc_strdup(mem, r.type->name ? r.type->name : "");
        f.prec = r.precision;
        f.varying = cd->type->varying;
        // Serial columns and those with a default on null count as NOT NULL even if the definition
        // does not say so.
        f.not_null = cd->not_null || cd->is_serial || cd->default_on_null;
        f.is_serial = cd->is_serial;
        f.is_lob = r.type->is_lob;
        f.store_len = f.varying ? 0 : get_preset_dlen(r.type, r.precision);
        f.ts_kind = cd->type->auto_update ? char(cd->type->auto_update) : 'n';
    }
    return t;
}

// Tries out a CHECK condition by compiling it against a throwaway table made of the given table's
// fields, if any, and the column definitions. It returns false if the parser gives no result;
// errors the parser raises are passed on to the caller after the cleanup.
bool check_check_val(Table* table, List* column_defs, const char* condition) {
    Thd* thd = _curr_thd;
    Table* t = make_mem_table("~TMP", thd->db_id, thd->schema_id, thd->user_id, table, column_defs);
    MemCtx* mem = create_link_mem(curr_mem(), true);
    bool ok = false;
    try {
        ok = parse_check_val(mem, t, condition) != nullptr;
    } catch (...) {
        // The parsed condition goes first, then the table's context, and the block last, because
        // hdr.mem is read from that block. The normal path below releases in the same order.
        destroy_mem_ctx(mem);
        destroy_mem_ctx(t->hdr.mem);
        mc_free(t);
        throw;
    }
    destroy_mem_ctx(mem);
    destroy_mem_ctx(t->hdr.mem);
    mc_free(t);
    return ok;
}
