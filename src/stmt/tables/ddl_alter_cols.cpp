// ddl_alter_cols.cpp: ALTER TABLE's column changes (ADD, MODIFY / ALTER and DROP COLUMN
// in one statement): every check runs on the open descriptor before the first catalog
// change; then the catalog follows the edited descriptor, and the rows are rewritten
// into new stores only when their stored form must change (DESIGN-tables.md "ALTER TABLE").
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "catalog/systables/cscan.h"
#include "catalog/seams/anal_objs.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/table_ddl/cons_rows.h"
#include "catalog/registry/depends.h"
#include "catalog/schema_objects/domain.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/systables/sys_tables.h"
#include "catalog/table_ddl/table_create.h"
#include "catalog/tables/table_load.h"
#include "catalog/tables/table_open.h"
#include "catalog/table_ddl/table_rebuild.h"
#include "catalog/table_ddl/table_rows_chg.h"
#include "catalog/stored_code/udt.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/redact.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/analyze_names.h"
#include "core/containers/list.h"
#include "nodes/walkers.h"
#include "nodes/eval_nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/dml_plan.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/tables/ddl_cons.h"
#include "stmt/tables/ddl_index.h"
#include "stmt/tables/ddl_table.h"
#include "stmt/dml/dml_write.h"
#include "storage/btree/btidx.h"
#include "storage/gstore/gstore.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int MAX_COLUMNS = 1023;
constexpr int64_t REBUILD_UNIT_ROWS = 1048576;
constexpr int64_t ALL_NULL_READ_LIMIT = 999999;
constexpr int ADMIN_USER = 1;
constexpr int LOB_STORE_KIND = 2;
constexpr int MODI_DDL_ALTER = 9;
constexpr int OT_TABLE = 5;
constexpr int CONTYPE_CHECK = 4, CONTYPE_PRIMARY = 5, CONTYPE_UNIQUE = 6;
constexpr int ALT_SET_DEFAULT = 0, ALT_DROP_DEFAULT = 1, ALT_SET_NOT_NULL = 2, ALT_DROP_NOT_NULL = 3;

int64_t recorded_rows(Table* t) { return t->record_num; }

uint64_t store_key(int db, int id) { return uint64_t(uint32_t(db)) << 32 | uint32_t(id); }

bool int_in(const List* l, int v) {
    foreach (c, const_cast<List*>(l))
        if (lfirsti(c) == v) return true;
    return false;
}

// Whether some stored row of the table has NULL in the column (null true) or a value in
// it (null false).
bool some_row_is(const char* table, const char* column, bool null) {
    return ddl_query_finds_row("SELECT 1 FROM " + quote_name(table) + " WHERE " + quote_name(column) +
                               (null ? " IS NULL" : " IS NOT NULL"));
}

int live_columns(const Table* t) {
    int n = 0;
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted) n++;
    return n;
}

// Type ids whose stored form depends on the id alone (NUMERIC also on its precision).
bool fixed_form(int id) {
    return (id >= TYPE_BOOL && id <= TYPE_S) || id == TYPE_GUID || id == TYPE_POINT || id == TYPE_BOX;
}

const char* type_full_name(ColumnDef* cd) {
    TType* t = cd->type->ttype;
    // a user-defined type is kept under its schema's name too, so that the table loads
    // whatever the schema of the session that opens it
    if (const char* full = t && t->obj_id > 0 ? get_type_full_name(t) : nullptr) return full;
    return t && t->name ? t->name : cd->type->name;
}

int32_t def_prec(ColumnDef* cd, int32_t resolved) { return cd->type->type_mod >= 0 ? cd->type->type_mod : resolved; }

// The constraint list without the entries keep() refuses, published at once (readers
// walk it without a lock).
template <typename Keep>
void filter_constraints(Table* t, Keep keep) {
    List* kept = nullptr;
    bool changed = false;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
        auto* k = static_cast<Constraint*>(lfirst(c));
        if (keep(k)) kept = mc_lappend(t->hdr.mem, kept, k);
        else changed = true;
    }
    if (changed) __atomic_store_n(&t->constraints, kept, __ATOMIC_RELEASE);
}

bool cols_have(const int32_t* cols, int n, int col) {
    for (int i = 0; cols && i < n; i++)
        if (cols[i] == col) return true;
    return false;
}

// The first entry of the cached table other_id that matches, taken out of its list.
template <typename Match>
void drop_first_in_cached(int db, int other_id, Match match) {
    OMDBObj* o = cache_get_obj(db, other_id);
    if (!o || o->obj_type != OBJ_TYPE_TABLE) return;
    auto* other = reinterpret_cast<Table*>(o);
    bool done = false;
    filter_constraints(other, [&](Constraint* k) {
        if (done || !match(k)) return true;
        done = true;
        return false;
    });
}

// --- the rewrite decision
bool needs_rewrite(Table* t, List* dropped, List* defs) {
    if (dropped) return true;
    foreach (c, defs) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        if (cd->col_no < 0) {
            if (cd->default_expr) return true;
            continue;
        }
        const TField& f = t->fields[cd->col_no];
        TType* nt = cd->type->ttype;
        int nid = nt ? int(nt->type_id) : 0;
        int oid = int(f.type->type_id);
        if (nid != oid) return true;
        int32_t np = def_prec(cd, f.prec);
        if (fixed_form(oid)) {
            if (oid == TYPE_NUM && np != f.prec) return true;
            continue;
        }
        if (np != f.prec && !(oid == TYPE_CHAR && cd->type->varying)) return true;
    }
    return false;
}

// The user of the connection: a rewrite limit is the administrator's to waive, not the
// table owner's the statement runs as.
int connection_user() {
    Thd* thd = _curr_thd;
    return thd->session ? thd->session->curr_user_id : thd->user_id;
}

// The stored default of a changed column (SYS_COLUMNS.SERIAL_ID of an identity column).
int serial_id_of(int db, int table_id, int col) {
    OMVar k = cata_i4_key(table_id), c = cata_i4_key(col);
    CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
    s.add_key("COL_NO", &c);
    if (!s.begin() || !s.next()) return 0;
    return get_field_i4(&s, "SERIAL_ID");
}

// Large-object stores of a column (SYS_LOBS rows (TABLE_ID, COL_NO)), rows deleted.
void take_lob_rows(int db, int table_id, int col, std::vector<uint32_t>& out) {
    OMVar k = cata_i4_key(table_id), c = cata_i4_key(col);
    CScan s(db, sys_tables[SYSTAB_LOBS], "TABLE_ID", &k, true);
    s.add_key("COL_NO", &c);
    if (!s.begin()) return;
    while (s.next()) {
        const uint8_t* b = get_field_bin(&s, "LOB_GSTOS");
        int n = b ? get_field_len(&s, "LOB_GSTOS") / 4 : 0;
        for (int i = 0; i < n; i++)
            if (uint32_t g = get_u32le(b + 4 * i)) out.push_back(g);
        s.remove();
    }
}

// --- constraints of the statement (checks and foreign keys)
bool same_name(const char* a, const char* b) { return a && b && ddl_name_eq(a, b); }

// The column's type for a foreign-key pair: a definition of the statement first.
TType* column_type(Table* t, List* defs, const char* name) {
    foreach (c, defs) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        if (same_name(cd->name, name)) return cd->type->ttype;
    }
    int f = get_field_no(t, name);
    return f >= 0 && f < t->field_num ? t->fields[f].type : nullptr;
}

bool has_column(Table* t, List* defs, const char* name) {
    foreach (c, defs)
        if (same_name(static_cast<ColumnDef*>(lfirst(c))->name, name)) return true;
    int f = get_field_no(t, name);
    return f >= 0 && f < t->field_num;
}

// The indexes' column numbers are those of the table as loaded: the validation may have
// taken dropped columns out of the descriptor's array since, so they are read through
// the old image (`cols`), which keeps that layout.

// The key column names of the table's first primary index, or null.
List* primary_key_names(Table* t, Table* cols) {
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->IS_PRIMARY) continue;
        List* names = nullptr;
        for (int i = 0; i < idx->key_num; i++) {
            int f = idx->cols[i].field_no;
            names = lappend(names, f >= 0 && f < cols->field_num ? cols->fields[f].name : const_cast<char*>(""));
        }
        return names;
    }
    return nullptr;
}

// Whether an existing unique or primary key of the table holds every referenced column.
bool unique_covers(Table* t, Table* cols, List* ref_columns) {
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        if (!idx->IS_PRIMARY && !idx->IS_UNIQUE) continue;
        bool all = true;
        foreach (r, ref_columns) {
            int f = get_field_no(cols, static_cast<const char*>(lfirst(r)));
            bool in = false;
            for (int i = 0; i < idx->key_num && !in; i++) in = idx->cols[i].field_no == f;
            all = all && in;
        }
        if (all && ref_columns) return true;
    }
    return false;
}

// The key column names of an index statement.
List* elem_names(IndexStmt* s) {
    List* names = nullptr;
    foreach (c, s->elems) names = lappend(names, static_cast<IndexElem*>(lfirst(c))->name);
    return names;
}

bool names_match(List* a, List* b) {
    if (length(a) != length(b)) return false;
    for (List *x = a, *y = b; x; x = lnext(x), y = lnext(y))
        if (!same_name(static_cast<const char*>(lfirst(x)), static_cast<const char*>(lfirst(y)))) return false;
    return true;
}

// The keys the statement gives the table: the indexes it builds and the existing ones
// it marks (their descriptors are marked only when the table is reloaded).
struct NewKeys {
    IndexStmt* primary;  // the primary key's index to build, or null
    List* built;         // IndexStmt, the indexes to build
    List* served;        // IndexStmt, existing indexes marked primary or unique
};

// The key names a foreign key to this table refers to when it names no columns: the new
// primary key's, built or served, else the table's own.
List* own_primary_key(Table* t, Table* cols, const NewKeys& keys) {
    if (keys.primary) return elem_names(keys.primary);
    foreach (c, keys.served)
        if (static_cast<IndexStmt*>(lfirst(c))->primary) return elem_names(static_cast<IndexStmt*>(lfirst(c)));
    return primary_key_names(t, cols);
}

bool new_key_on(const NewKeys& keys, List* ref_columns) {
    for (List* l : {keys.built, keys.served})
        foreach (c, l)
            if (names_match(elem_names(static_cast<IndexStmt*>(lfirst(c))), ref_columns)) return true;
    return false;
}

// image: the table as loaded, whose column numbers the indexes use.
void check_fkeys(int db, Table* t, Table* image, List* fkeys, List* defs, const NewKeys& keys) {
    const char* tname = t->hdr.name;
    foreach (c, fkeys) {
        auto* fk = static_cast<FkConstraint*>(lfirst(c));
        bool self = same_name(fk->ref_table, tname);
        foreach (k, fk->columns)
            if (!has_column(t, defs, static_cast<const char*>(lfirst(k))))
                om_raise(ERR_LVL_ERROR, ERR_FK_NOT_FOUND, static_cast<const char*>(lfirst(k)));
        if (fk->columns && fk->ref_columns && length(fk->columns) != length(fk->ref_columns))
            om_raise2(ERR_LVL_ERROR, ERR_FK_COLUMN_COUNT);
        if (fk->columns && !fk->ref_columns) {
            if (!self) {
                transformFkeyGetPrimaryKey(db, fk);
            } else {
                List* pk = own_primary_key(t, image, keys);
                if (!pk) om_raise(ERR_LVL_ERROR, ERR_PK_NOT_FOUND, tname);
                if (length(pk) != length(fk->columns)) om_raise2(ERR_LVL_ERROR, ERR_FK_COLUMN_COUNT);
                fk->ref_columns = pk;
            }
        } else if (!self) {
            transformFkeyCheckAttrs(db, fk);
        } else if (!new_key_on(keys, fk->ref_columns) && !unique_covers(t, image, fk->ref_columns)) {
            om_raise(ERR_LVL_ERROR, ERR_UNIQUE_MISMATCH, tname);
        }
        // the types pair by pair
        Table* parent = self ? t : open_table(db, fk->ref_table, LOCK_S, -1);
        if (!parent) om_raise(ERR_LVL_ERROR, ERR_REF_TABLE_NOT_FOUND, fk->ref_table);
        List* r = fk->ref_columns;
        foreach (k, fk->columns) {
            if (!r) break;
            auto* own = static_cast<const char*>(lfirst(k));
            auto* ref = static_cast<const char*>(lfirst(r));
            TType* a = column_type(t, defs, own);
            TType* b = self ? column_type(t, defs, ref) : column_type(parent, nullptr, ref);
            if (!a || a != b) om_raise(ERR_LVL_ERROR, ERR_FIELD_NOT_COMP, own, fk->ref_table, ref);
            r = lnext(r);
        }
    }
}

// A UNIQUE over the primary key's columns in the same order is the primary key's twin:
// it goes from the list, so that only the primary key is registered and one index
// serves both.
List* without_pk_twins(List* list, List* keys) {
    ConstraintDef* pk = nullptr;
    foreach (c, keys)
        if (static_cast<ConstraintDef*>(lfirst(c))->contype == CONTYPE_PRIMARY)
            pk = static_cast<ConstraintDef*>(lfirst(c));
    if (!pk) return list;
    List* kept = nullptr;
    foreach (c, list) {
        auto* n = static_cast<Node*>(lfirst(c));
        auto* d = n->tag == T_ConstraintDef ? reinterpret_cast<ConstraintDef*>(n) : nullptr;
        if (!d || d->contype != CONTYPE_UNIQUE || !names_match(d->columns, pk->columns)) kept = lappend(kept, n);
    }
    return kept;
}

// A UNIQUE over the same columns, in the same order, as an earlier UNIQUE of the
// statement repeats it: one index serves both, so only the first is registered and the
// table's constraint rows match its indexes.
List* without_unique_repeats(List* list) {
    List* kept = nullptr;
    List* seen = nullptr;
    foreach (c, list) {
        auto* n = static_cast<Node*>(lfirst(c));
        auto* d = n->tag == T_ConstraintDef ? reinterpret_cast<ConstraintDef*>(n) : nullptr;
        if (d && d->contype == CONTYPE_UNIQUE) {
            bool repeat = false;
            foreach (e, seen)
                repeat = repeat || names_match(static_cast<ConstraintDef*>(lfirst(e))->columns, d->columns);
            if (repeat) continue;
            seen = lappend(seen, d);
        }
        kept = lappend(kept, n);
    }
    return kept;
}

// The rows of a reloaded table fit the keys the statement gave it: an existing index
// marked primary or unique holds no duplicate (ERR_DUP_VAL_ON_INDEX) and, for a primary key, no NULL
// (ERR_NULL_VAL); the columns of a new primary key hold no NULL, checked before its index is
// built (the build itself refuses duplicates). Rows copied by a rewrite bypass the
// NOT NULL check, so the check is made after it.
void check_new_key_rows(Table* t, const NewKeys& keys) {
    foreach (c, keys.served) {
        auto* s = static_cast<IndexStmt*>(lfirst(c));
        Index* idx = find_puk_index(t, idx_key2str(s->elems));
        if (!idx) om_raise2(ERR_LVL_ERROR, ERR_CONS_13095);
        check_key_rows(t, idx, s->primary != 0);
    }
    if (!keys.primary) return;
    foreach (c, keys.primary->elems) {
        const char* col = static_cast<IndexElem*>(lfirst(c))->name;
        if (some_row_is(t->hdr.name, col, true)) om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, col);
    }
}

// The rows of a reloaded table fit the CHECK constraints the statement added: a row whose
// condition is FALSE refuses the statement (3/ERR_CHECK_VIOLATED) as an insert of it would
// have been refused; UNKNOWN (a NULL operand) passes, as it does for an insert. Rows copied
// by a rewrite bypass the checks, so this reads the table as it now stands.
void check_new_check_rows(Table* t, List* checks) {
    std::string from;
    foreach (c, checks) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        if (def->contype != CONTYPE_CHECK) continue;
        const char* text = def->cooked_expr ? def->cooked_expr : make_cooked_expr(def);
        if (!text || !*text) continue;
        if (from.empty()) {
            char* schema = cache_get_schema_name(t->hdr.db_id, t->hdr.schema_id);
            from = schema ? quote_name(schema, t->hdr.name) : quote_name(t->hdr.name);
        }
        if (ddl_query_finds_row("SELECT 1 FROM " + from + " WHERE NOT (" + text + ")"))
            om_raise2(ERR_LVL_ERROR, ERR_CHECK_VIOLATED);
    }
}

}  // namespace

const AlterOps alter_ops_default = {recorded_rows};
const AlterOps* alter_ops = &alter_ops_default;

// ---------------------------------------------------------------- removal, phase 1

namespace {

// A key expression reads column col of the row.
bool expr_reads_column(Eval* expr, int col) {
    if (!expr) return false;
    auto reads = [](Eval* e, void* c, void*) -> int8_t {
        const bool hit = e->tag == T_EvalFieldVal && static_cast<EvalFieldVal*>(e)->col_no == *static_cast<int*>(c);
        return hit ? 1 : -1;
    };
    return traver_check_eval(expr, reads, &col, nullptr) == 1;
}

// col is the column's place in the descriptor's array, loaded its number in the index
// entries (they differ after a DROP COLUMN of the same statement).
void remove_invalid_index_at(Table* t, int col, int loaded, TType* new_type) {
    TType* old_type = t->fields[col].type;
    bool unchanged = new_type == old_type;
    if (t->kind == TAB_IOT) {
        Index* idx = t->iot_index;
        if (!unchanged && idx)
            for (int i = 0; i < idx->key_num; i++)
                if (idx->cols[i].field_no == loaded) om_raise2(ERR_LVL_ERROR, ERR_IOT_INDEX_COLUMN_TYPE);
        return;
    }
    if (unchanged && !t->fields[col].is_serial) return;
    List* kept = nullptr;
    foreach (c, t->indexes) {
        auto* idx = static_cast<Index*>(lfirst(c));
        bool uses = false;
        for (int i = 0; i < idx->key_num && !uses; i++)
            uses = idx->cols[i].field_no == loaded || expr_reads_column(idx->cols[i].expr, loaded);
        if (!uses) kept = mc_lappend(t->hdr.mem, kept, idx);
    }
    t->indexes = kept;
}

}  // namespace

// Removal, phase 1 (the descriptors only): the indexes whose keys include the column
// (all for a changed type; with the type unchanged only over an identity column; ERR_IOT_INDEX_COLUMN_TYPE
// for a key column of an index-organised table), and the foreign keys, references and
// checks that read the column, also in the cached descriptor at the other end.
static void remove_invalid_index(Table* t, int column, TType* new_type) {
    remove_invalid_index_at(t, column, column, new_type);
}

static void remove_invalid_cons(Table* t, int column) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    std::vector<int> parents, children;
    filter_constraints(t, [&](Constraint* k) {
        switch (k->kind) {
        case CONS_FKEY: {
            auto* fk = static_cast<CheckFKey*>(k);
            if (!cols_have(fk->child_cols, fk->key_num, column)) return true;
            parents.push_back(fk->parent_id);
            return false;
        }
        case CONS_FKREF: {
            auto* ref = static_cast<FkeyCons*>(k);
            if (!cols_have(ref->parent_cols, ref->key_num, column)) return true;
            children.push_back(ref->child_id);
            return false;
        }
        case CONS_CHECK: {
            auto* ck = static_cast<CheckVal*>(k);
            return !cols_have(ck->refs, ck->ref_num, column);
        }
        default: return true;
        }
    });
    // the mirror entry at the other end, in its cached descriptor
    for (int p : parents)
        if (p != id)
            drop_first_in_cached(db, p, [&](Constraint* k) {
                return k->kind == CONS_FKREF && static_cast<FkeyCons*>(k)->child_id == id;
            });
    for (int ch : children)
        if (ch != id)
            drop_first_in_cached(db, ch, [&](Constraint* k) {
                return k->kind == CONS_FKEY && static_cast<CheckFKey*>(k)->parent_id == id;
            });
}

// ---------------------------------------------------------------- removal, phase 2

// Phase 2 (the catalog follows the descriptor): rows and stores of indexes no longer in
// the descriptor; the constraint rows; the rows of dropped columns with the rest
// renumbered (SYS_LOBS in ascending order of the old numbers). The stores of dropped
// large-object columns are returned (int list) for the caller to queue.
static void drop_invalid_indexs(Table* t) {
    int db = t->hdr.db_id;
    uint64_t key = store_key(db, t->hdr.obj_id);
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(db, sys_tables[SYSTAB_INDEXES], "TABLE_ID", &k, true);
    if (!s.begin()) return;
    while (s.next()) {
        int index_id = get_field_i4(&s, "INDEX_ID");
        if (get_index(t, index_id)) continue;
        int parti_type = get_field_i4(&s, "PARTI_TYPE");
        int subparti_type = get_field_i4(&s, "SUBPARTI_TYPE");
        if (uint32_t g = uint32_t(get_field_i4(&s, "GSTO_NO"))) delay_drop_gstores(g, key);
        s.remove();
        OMVar ik = cata_i4_key(index_id);
        if (parti_type != 0) {
            CScan p(db, sys_tables[SYSTAB_IDX_PARTIS], "INDEX_ID", &ik, true);
            if (p.begin())
                while (p.next()) {
                    const uint8_t* b = get_field_bin(&p, "GSTO_NOS");
                    int n = b ? get_field_len(&p, "GSTO_NOS") / 4 : 0;
                    for (int i = 0; i < n; i++)
                        if (uint32_t g = get_u32le(b + 4 * i)) delay_drop_gstores(g, key);
                    p.remove();
                }
        }
        if (subparti_type != 0) {
            CScan p(db, sys_tables[SYSTAB_IDX_SUBPARTIS], "INDEX_ID", &ik, true);
            if (p.begin())
                while (p.next()) p.remove();
        }
        remove_depend(db, index_id);
    }
}

static void drop_invalid_cons_rows(Table* t) {
    int db = t->hdr.db_id;
    auto named = [&](const char* name) {
        for (List* c = cons_first(t->constraints); c; c = cons_next(c)) {
            auto* k = static_cast<Constraint*>(lfirst(c));
            if (k->name && name && ddl_name_eq(k->name, name)) return true;
        }
        return false;
    };
    auto key_index = [&](const char* define) {
        foreach (c, t->indexes) {
            auto* idx = static_cast<Index*>(lfirst(c));
            if ((idx->IS_PRIMARY || idx->IS_UNIQUE) && idx->keys_text && define && strcmp(idx->keys_text, define) == 0)
                return true;
        }
        return false;
    };
    {
        OMVar k = cata_i4_key(t->hdr.obj_id);
        CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "TABLE_ID", &k, true);
        if (s.begin())
            while (s.next()) {
                char type = get_field_char(&s, "CONS_TYPE");
                bool keep = type == 'U' || type == 'P' ? key_index(get_field_str(&s, "DEFINE"))
                                                       : named(get_field_str(&s, "CONS_NAME"));
                if (!keep) s.remove();
            }
    }
    OMVar k = cata_i4_key(t->hdr.obj_id);
    CScan s(db, sys_tables[SYSTAB_CONSTRAINTS], "REF_TABLE_ID", &k, true);
    if (s.begin())
        while (s.next())
            if (!named(get_field_str(&s, "CONS_NAME"))) s.remove();
}

static List* drop_invalid_columns(Table* t, List* dropped) {
    int db = t->hdr.db_id, id = t->hdr.obj_id;
    List* stores = nullptr;
    std::vector<uint32_t> lob;
    foreach (c, dropped) {
        int col = lfirsti(c);
        OMVar k = cata_i4_key(id), ck = cata_i4_key(col);
        CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, true);
        s.add_key("COL_NO", &ck);
        if (s.begin())
            while (s.next()) s.remove();
        take_lob_rows(db, id, col, lob);
    }
    for (uint32_t g : lob) stores = lappendi(stores, int32_t(g));
    // The rest renumbered in ascending order of the old numbers: a row moves down onto a
    // number already freed, never onto one still in use, so none moves twice.
    struct Move {
        int old_no, new_no;
        bool lob;
    };
    std::vector<Move> moves;
    {
        OMVar k = cata_i4_key(id);
        CScan s(db, sys_tables[SYSTAB_COLUMNS], "TABLE_ID", &k, false);
        if (s.begin())
            while (s.next()) {
                int old_no = get_field_i4(&s, "COL_NO");
                int f = get_field_no(t, get_field_str(&s, "COL_NAME"));
                if (f >= 0 && f < t->field_num && f != old_no) moves.push_back({old_no, f, t->fields[f].is_lob != 0});
            }
    }
    std::sort(moves.begin(), moves.end(), [](const Move& a, const Move& b) { return a.old_no < b.old_no; });
    for (const Move& m : moves) {
        OMVar k = cata_i4_key(id), ck = cata_i4_key(m.old_no);
        for (int systab : {int(SYSTAB_COLUMNS), int(SYSTAB_LOBS)}) {
            if (systab == SYSTAB_LOBS && !m.lob) continue;
            Table* sys = sys_tables[systab];
            CScan s(db, sys, "TABLE_ID", &k, true);
            s.add_key("COL_NO", &ck);
            if (!s.begin()) continue;
            while (s.next()) {
                Record* r = new_sys_record(sys);
                set_field_i4(r, sys, "COL_NO", m.new_no);
                s.update(r);
            }
        }
    }
    return stores;
}

// ---------------------------------------------------------------- validation

bool col_is_all_null(Table* t, int column) {
    if (alter_ops->record_num(t) > ALL_NULL_READ_LIMIT) return false;
    // other kinds keep no rows this query can read: the column counts as holding values
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) return false;
    return !some_row_is(t->hdr.name, t->fields[column].name, false);
}

// Validation (on the open descriptor, which a failure reloads):
// the dropped column numbers in ascending order, the columns taken out of the
// descriptor with their indexes and constraints; ERR_FIELD_NO_EXIST,
// ERR_DROP_PART_KEY_COLUMN, ERR_DROP_SEC_LABEL_COLUMN, ERR_DROP_IOT_INDEX_COLUMN, ERR_COLUMN_NAME_REPEATED.
static List* preproc_drop_columns(Table* t, List* names) {
    List* result = nullptr;
    foreach (c, names) {
        auto* name = static_cast<const char*>(lfirst(c));
        if (t->field_num == 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        int col = -1;
        for (int i = 0; i < t->field_num && col < 0; i++)
            if (t->fields[i].name && cata_name_cmp(t->fields[i].name, name) == 0) col = i;
        if (col < 0) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
        if ((t->parti_type != 0 && cols_have(t->parti_keys, t->parti_key_num, col)) ||
            (t->subparti_type != 0 && cols_have(t->subparti_keys, t->subparti_key_num, col)))
            om_raise(ERR_LVL_ERROR, ERR_DROP_PART_KEY_COLUMN, name);
        if (t->fields[col].ols_pid != 0) om_raise(ERR_LVL_ERROR, ERR_DROP_SEC_LABEL_COLUMN, name);
        if (t->kind == TAB_IOT && t->iot_index)
            for (int i = 0; i < t->iot_index->key_num; i++)
                if (t->iot_index->cols[i].field_no == col) om_raise(ERR_LVL_ERROR, ERR_DROP_IOT_INDEX_COLUMN, name);
        if (int_in(result, col)) om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, name);
        remove_invalid_cons(t, col);
        remove_invalid_index(t, col, nullptr);
        result = linserti(result, col);
    }
    // the columns out of the array, the rest moving down in their old order
    int removed = 0;
    foreach (c, result) {
        int at = lfirsti(c) - removed;
        memmove(&t->fields[at], &t->fields[at + 1], sizeof(TField) * size_t(t->field_num - at - 1));
        t->field_num--;
        removed++;
    }
    return result;
}

namespace {

// The stored rows, and the index and constraint entries of the descriptor, keep the
// column numbers of the table as loaded until it is reloaded, while DROP COLUMN in the
// same statement has already moved the column array down. The checks of a changed column
// that read stored values or key columns go through the loaded number, and read the rows
// through the image, whose column array still matches them.
struct LoadedLayout {
    Table* image;   // the table as loaded; null when nothing was dropped
    List* dropped;  // the dropped column numbers, ascending
    int loaded_no(int col) const {
        foreach (c, dropped)
            if (lfirsti(c) <= col) col++;
        return col;
    }
};

bool loaded_col_is_all_null(Table* t, int col, const LoadedLayout& old) {
    if (!old.image || !old.dropped) return col_is_all_null(t, col);
    if (alter_ops->record_num(t) > ALL_NULL_READ_LIMIT) return false;
    DBC* dbc = _curr_thd->session;
    if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    ListedImage listed(dbc, old.image);
    return col_is_all_null(old.image, old.loaded_no(col));
}

// Whether some stored row has no value in the column. Every row is read whatever the row
// count: NOT NULL is put on a column only when the rows already keep it. Beside a dropped
// column the rows are read through the image, as for the all-NULL test.
bool loaded_col_has_null(Table* t, int col, const LoadedLayout& old) {
    Table* rows = t;
    int no = col;
    std::optional<ListedImage> listed;
    if (old.image && old.dropped) {
        DBC* dbc = _curr_thd->session;
        if (!dbc) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        listed.emplace(dbc, old.image);
        rows = old.image;
        no = old.loaded_no(col);
    }
    return some_row_is(rows->hdr.name, rows->fields[no].name, true);
}

List* alter_columns(Table* t, List*& items, List*& defs, bool force, const LoadedLayout& old) {
    int db = t->hdr.db_id;
    List* alters = nullptr;
    foreach (c, items) {
        auto* n = static_cast<Node*>(lfirst(c));
        if (n->tag == T_ColumnDef) {
            auto* cd = reinterpret_cast<ColumnDef*>(n);
            int col = get_field_no(t, cd->name);
            if (col < 0 || col >= t->field_num) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, cd->name);
            cd->col_no = col;
            TField& f = t->fields[col];
            Domain dom{};
            TypeResult r = parse_typenam(db, cd->type, dom);
            if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cd->type->name ? cd->type->name : "");
            cd->type->ttype = r.type;
            int32_t np = def_prec(cd, r.precision);
            bool same_identity = (cd->is_serial != 0) == (f.is_serial != 0);
            // both identity: new start or step values make it a change
            bool identity_values = cd->is_serial && f.is_serial && cd->serial;
            if (r.type == f.type && !dom.id && np == f.prec && same_identity && !identity_values &&
                (cd->type->varying != 0) == (f.varying != 0)) {
                om_raise(ERR_LVL_NOTICE, ERR_COLUMN_DEF_UNCHANGED, cd->name);
                continue;
            }
            if (cd->is_serial && r.type->type_id != TYPE_I4 && r.type->type_id != TYPE_I8 &&
                r.type->type_id != TYPE_NUM)
                om_raise(ERR_LVL_ERROR, ERR_COLUMN_NOT_AUTO_INC, cd->name);
            TypeID from = f.type->type_id, to = r.type->type_id;
            if (force) {
                if (!can_convert(from, f.prec, to, np)) om_raise(ERR_LVL_ERROR, ERR_CONVERT_NONEMPTY_COLUMN, cd->name);
            } else {
                int how = can_convert_alt(from, f.prec, to, np);
                if (how == 0 && !loaded_col_is_all_null(t, col, old))
                    om_raise(ERR_LVL_ERROR, ERR_CONVERT_NONEMPTY_COLUMN, cd->name);
                if (how == 2 && !loaded_col_is_all_null(t, col, old))
                    om_raise(ERR_LVL_ERROR, ERR_NARROW_NONEMPTY_COLUMN, cd->name);
            }
            defs = lappend(defs, cd);
            if (r.type != f.type) remove_invalid_cons(t, old.loaded_no(col));
            if (cd->is_serial && f.is_serial && r.type == f.type) cd->keep_serial = 1;
            else remove_invalid_index_at(t, col, old.loaded_no(col), r.type);
            continue;
        }
        auto* a = reinterpret_cast<AlterColumnItem*>(n);
        int col = get_field_no(t, a->column);
        if (col < 0 || col >= t->field_num) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, a->column);
        a->col_no = col;
        TField& f = t->fields[col];
        if (a->action == ALT_SET_DEFAULT) {
            if (f.is_serial) om_raise(ERR_LVL_ERROR, ERR_AUTO_INC_DEFAULT, a->column);
            if (a->default_expr) {
                Typenam tn{};
                tn.tag = T_Typenam;
                tn.name = f.type_name;
                tn.ttype = f.type;
                tn.type_mod = f.prec;
                tn.varying = f.varying;
                // analysed as an expression of a query without tables: one that reads a
                // table through a sub-query is no column option
                Query* q = make_query(1, nullptr);
                q->read_only = 1;
                q->clause = 2;
                (void)parse_expr(q, a->default_expr);
                if (q->sublinks || q->pulled_sublinks) om_raise2(ERR_LVL_ERROR, ERR_TAB_5265);
                Expr* e = check_default_expr(db, &tn, a->default_expr);
                a->default_text = default_to_str(a->default_expr, e);
                f.def_val = parse_default_val(t->hdr.mem, a->default_text, f.type, f.prec);
            } else {
                f.def_val = nullptr;
            }
        } else if (a->action == ALT_SET_NOT_NULL) {
            // refused as an insert of the NULL would be, naming the column
            if (!f.not_null && loaded_col_has_null(t, col, old)) om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, f.name);
        } else if (a->action == ALT_DROP_NOT_NULL) {
            foreach (x, t->indexes) {
                auto* idx = static_cast<Index*>(lfirst(x));
                if (!idx->IS_PRIMARY && !idx->IS_UNIQUE) continue;
                for (int i = 0; i < idx->key_num; i++)
                    if (idx->cols[i].field_no == old.loaded_no(col)) om_raise2(ERR_LVL_ERROR, ERR_DROP_KEY_NOT_NULL);
            }
        }
        alters = lappend(alters, a);
    }
    items = alters;
    return alters;
}

}  // namespace

// ---------------------------------------------------------------- catalog rows of columns

// The catalog rows of added and changed column definitions (ColumnDef, col_no -1 for an
// added one), then FIELD_NUM.
static void register_columns(Table* t, int table_id, List* defs) {
    int db = t->hdr.db_id;
    int copies = t->copy_num > 0 ? t->copy_num : 1;
    int next = t->field_num;
    int partis = t->parti_num > 0 ? t->parti_num : 1;
    int subs = t->subparti_num > 1 ? t->subparti_num : 1;
    uint64_t key = store_key(db, table_id);
    foreach (c, defs) {
        auto* cd = static_cast<ColumnDef*>(lfirst(c));
        char ts = cd->type->is_timestamp && cd->type->auto_update ? char(cd->type->auto_update) : 'n';
        char* def_text = nullptr;
        if (cd->default_expr)
            def_text = default_to_str(cd->default_expr, check_default_expr(db, cd->type, cd->default_expr));
        if (cd->default_on_null) cd->not_null = 1;
        int seq = 0;
        if (cd->is_serial)
            seq = cd->keep_serial ? serial_id_of(db, table_id, cd->col_no)
                                  : make_serial_sequence(db, t->hdr.owner_id, table_id, cd);
        int32_t prec = cd->type->type_mod;
        int no = cd->col_no;
        if (no < 0) {
            no = next++;
            reg_attr(db, table_id, cd->name, no, 0, type_full_name(cd), prec, cd->type->varying != 0, cd->not_null != 0,
                     cd->is_serial != 0, seq, ts, nullptr, def_text, cd->comment, (signed char)cd->default_on_null);
            reg_udt_depend(db, cd->type->ttype, OT_TABLE, t->hdr.owner_id, table_id);
        } else {
            alt_attr(db, table_id, cd->name, no, 0, type_full_name(cd), prec, cd->type->varying != 0, cd->not_null != 0,
                     cd->is_serial != 0, seq, ts, nullptr, def_text);
            if (t->fields[no].is_lob) {
                // the old values stay readable by the copy; their stores go after the commit
                std::vector<uint32_t> old;
                take_lob_rows(db, table_id, no, old);
                for (uint32_t g : old) delay_drop_gstores(g, key);
            }
        }
        if (cd->type->ttype && cd->type->ttype->is_lob) {
            for (int p = 0; p < partis; p++) {
                std::vector<uint32_t> stores(static_cast<size_t>(subs));
                for (int j = 0; j < subs; j++) {
                    stores[size_t(j)] = create_gstore(key, copies, LOB_STORE_KIND, t->encry_id, 0);
                    undo_reg_new_gstos(stores[size_t(j)], key, true);
                }
                reg_lob_info(db, table_id, p, no, stores.data(), subs);
            }
        }
    }
    set_table_field_num(db, table_id, next);
}

// ---------------------------------------------------------------- the statement

int ddl_modify_fields(AlterTableStmt* s) {
    Thd* thd = _curr_thd;
    int db = thd->db_id;
    const char* name = s->table ? s->table : "";
    // 1. the table
    Table* t = open_rebuildable_table(db, name);
    // 2. what the statement keeps of it, and the old image
    int owner = t->hdr.owner_id, schema = t->hdr.schema_id, id = t->hdr.obj_id;
    uint8_t capture = t->reg_modify;
    int primary = t->kind == TAB_IOT && t->iot_index ? t->iot_index->index_id : 0;
    Table* image = dup_temp_table(t);
    // 3. added columns, and the table constraints of ADD
    List* added = nullptr;
    foreach (c, s->add_columns) {
        auto* n = static_cast<Node*>(lfirst(c));
        if (n->tag == T_ColumnDef) {
            auto* cd = reinterpret_cast<ColumnDef*>(n);
            cd->col_no = -1;
            for (int i = 0; i < t->field_num; i++)
                if (!t->fields[i].deleted && t->fields[i].name && cata_name_cmp(t->fields[i].name, cd->name) == 0)
                    om_raise(ERR_LVL_ERROR, ERR_FIELD_EXIST1, t->hdr.name, cd->name);
        }
        added = lappend(added, n);
    }
    // 4. dropped columns
    List* dropped = preproc_drop_columns(t, s->drop_columns);
    if (s->drop_columns && live_columns(t) == 0) om_raise(ERR_LVL_ERROR, ERR_LAST_COL, t->hdr.name);
    // 5. changed columns
    List* items = s->alter_columns;
    List* changed = nullptr;
    LoadedLayout loaded{image, dropped};
    List* alters = alter_columns(t, items, changed, s->force != 0, loaded);
    int changed_num = length(changed);
    // 6. the definitions: changed ones, then the added elements, through the table-element
    // rules of CREATE TABLE (which number every definition afresh)
    List* elements = lconc(changed, added);
    List* defs = nullptr;
    List* cons = nullptr;
    List* keys = nullptr;
    if (elements) {
        std::vector<std::pair<ColumnDef*, int32_t>> numbers;
        std::vector<ColumnDef*> kept_identity;
        foreach (c, elements)
            if (static_cast<Node*>(lfirst(c))->tag == T_ColumnDef) {
                auto* cd = static_cast<ColumnDef*>(lfirst(c));
                numbers.push_back({cd, cd->col_no});
                // a column that keeps its identity keeps its key index too
                if (cd->keep_serial) {
                    kept_identity.push_back(cd);
                    cd->is_serial = 0;
                }
            }
        CreateTabStmt cs{};
        cs.tag = T_CreateTabStmt;
        cs.name = t->hdr.name;
        cs.elements = elements;
        cs.on_commit = -1;
        keys = process_table_elements(db, &cs);
        for (auto& p : numbers) p.first->col_no = p.second;
        // a changed column that comes out NOT NULL (DEFAULT ON NULL implies it) must hold
        // a value in every row already, as for SET NOT NULL
        for (auto& [cd, col] : numbers)
            if (col >= 0 && (cd->not_null || cd->default_on_null) && !t->fields[col].not_null &&
                loaded_col_has_null(t, col, loaded))
                om_raise(ERR_LVL_ERROR, ERR_NULL_VAL, t->fields[col].name);
        for (ColumnDef* cd : kept_identity) cd->is_serial = 1;
        defs = cs.elements;
        cons = cs.constraints;
    }
    // 7. the column count
    int total = live_columns(t) + length(defs) - changed_num;
    if (total > MAX_COLUMNS) om_raise2(ERR_LVL_ERROR, ERR_TOO_MANY_COLUMNS);
    if (total < 1) om_raise(ERR_LVL_ERROR, ERR_LAST_COL, t->hdr.name);
    // 8. constraint names
    List* fkeys = nullptr;
    List* checks = nullptr;
    foreach (c, cons) {
        auto* n = static_cast<Node*>(lfirst(c));
        if (n->tag == T_FkConstraint) fkeys = lappend(fkeys, n);
        else if (n->tag == T_ConstraintDef) checks = lappend(checks, n);
    }
    check_cons_name_conflict(t, fkeys, checks);
    // 13, taken before the keys are decided: a UNIQUE twin of the new primary key would
    // otherwise mark the index that serves the primary key as merely unique, and a
    // repeated UNIQUE would mark or build one index for two constraint rows
    checks = without_unique_repeats(without_pk_twins(checks, keys));
    keys = without_unique_repeats(without_pk_twins(keys, keys));
    // 9. the indexes of new keys: existing ones marked, the others built last
    NewKeys nk{};
    List* pk_columns = nullptr;
    nk.primary = preproc_ukey_indexs(t, keys, defs, nk.built, pk_columns, nk.served);
    // 10, 11. foreign keys; 12. checks
    check_fkeys(db, t, image, fkeys, defs, nk);
    foreach (c, checks) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        if (def->contype != CONTYPE_CHECK) continue;
        char* text = def->cooked_expr ? def->cooked_expr : make_cooked_expr(def);
        if (!check_check_val(t, defs, text)) om_raise(ERR_LVL_ERROR, ERR_BAD_CHECK_EXPR, text);
    }
    // 14. the rewrite decision and its limit
    bool rewrite = needs_rewrite(t, dropped, defs);
    if (rewrite && g_tab_rebuild_limit >= 1 &&
        alter_ops->record_num(t) > int64_t(g_tab_rebuild_limit) * REBUILD_UNIT_ROWS && connection_user() != ADMIN_USER)
        om_raise2(ERR_LVL_ERROR, ERR_LARGE_TABLE_CONFIRM);
    // 15. the catalog follows the descriptor
    drop_invalid_indexs(t);
    drop_invalid_cons_rows(t);
    List* lob_stores = drop_invalid_columns(t, dropped);
    // 16, 17. column rows
    if (defs) register_columns(t, id, defs);
    if (dropped || defs) set_table_field_num(db, id, -1);
    // a dropped, renumbered or retyped column keeps no stale hold on a domain
    if (dropped || defs) rebuild_column_domains(db, id, t->hdr.owner_id);
    // 18. column alterations
    foreach (c, alters) {
        auto* a = static_cast<AlterColumnItem*>(lfirst(c));
        switch (a->action) {
        case ALT_DROP_DEFAULT: set_field_def_val(db, id, a->col_no, nullptr, 0); break;
        case ALT_SET_NOT_NULL: set_field_not_null(db, id, a->col_no, true); break;
        case ALT_DROP_NOT_NULL: set_field_not_null(db, id, a->col_no, false); break;
        default: set_field_def_val(db, id, a->col_no, a->default_text, (signed char)a->default_on_null); break;
        }
    }
    // 19. constraints; 21. foreign keys
    register_constraints(db, id, checks);
    // 20. the existing columns of a new primary key's new index
    foreach (c, pk_columns) set_field_not_null(db, id, lfirsti(c), true);
    foreach (c, fkeys) reg_fkconstraint(db, owner, schema, id, static_cast<FkConstraint*>(lfirst(c)));
    Table* now = nullptr;
    if (!rewrite) {
        // 22. reload over the same stores
        close_table(t, 0);
        rebuild_tab_depends(db, owner, id);
        now = open_table(db, id, LOCK_NONE);
    } else {
        // 23. new stores, every row copied from the old image; the descriptor stays
        // allocated until then, since the image shares its bounds and large-object columns
        close_table(t, 1);
        try {
            rebuild_tab_depends(db, owner, id);
            recreate_table_stores(db, id, primary, image->encry_id);
            now = open_rebuilt_table(db, id);
            if (!now) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
            transfer_table_rows(image, now);
        } catch (OMEx&) {
            // out of the cache already: the next open loads what the rollback left
            free_table(t);
            throw;
        }
        drop_table_stores(image);
        free_table(t);
        foreach (c, lob_stores) delay_drop_gstores(uint32_t(lfirsti(c)), store_key(db, id));
        if (now->indexes) reopen_table_indexes(now);
    }
    if (!now) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    // the new checks over the rows as they now stand
    check_new_check_rows(now, checks);
    // 24. the keys over the rows as they now stand, then the new key indexes
    if (nk.served || nk.built) {
        check_new_key_rows(now, nk);
        foreach (c, nk.built) {
            auto* is = static_cast<IndexStmt*>(lfirst(c));
            is->parallel = 1;
            (void)create_index(is, true);
        }
        close_table(now, 0);
        now = open_table(db, id, LOCK_NONE);
        if (!now) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name);
    }
    // 25. change capture carries the new column list
    if (capture) table_chg_ops->modi_send_ddl(MODI_DDL_ALTER, db, schema, OT_TABLE, id, stmt_capture_text(curr_mem()));
    return rewrite ? 1 : 0;
}
