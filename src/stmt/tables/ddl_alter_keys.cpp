// ddl_alter_keys.cpp: the keys ALTER TABLE adds: constraint names that clash, and for
// each new PRIMARY KEY or UNIQUE either an existing index that serves it (marked in the
// catalog, its rows checked once the table is reloaded) or the index to build last.
// Design: stmt/tables/DESIGN-tables.md ("ALTER TABLE", added keys).
#include <string.h>

#include "catalog/seams/anal_objs.h"
#include "catalog/tables/index_catalog.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/containers/name_gen.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/analyze/anal_types.h"
#include "sql/parser/parser.h"
#include "stmt/ddl/ddl.h"
#include "stmt/tables/ddl_alter.h"
#include "stmt/tables/ddl_cons.h"
#include "stmt/tables/ddl_index.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/value.h"

namespace {

constexpr int CONTYPE_PRIMARY = 5;

// The names ALTER TABLE gives its key indexes come from a counter of their own, apart
// from CREATE TABLE's.
uint32_t alter_key_name_counter = 0;

char* makeObjectName(const char* prefix) {
    char buf[160];
    return mc_strdup(curr_mem(), gen_obj_name(prefix, &alter_key_name_counter, buf, sizeof buf));
}

const char* cons_name(Node* n) {
    if (n->tag == T_FkConstraint) return reinterpret_cast<FkConstraint*>(n)->name;
    if (n->tag == T_ConstraintDef) return reinterpret_cast<ConstraintDef*>(n)->name;
    return nullptr;
}

bool named_alike(const char* a, const char* b) { return a && b && ddl_name_eq(a, b); }

// ERR_CONSTRAINT_DEFINED_TWICE when a name of the statement is taken by one of the table's constraints (its
// descriptor's list), by a later entry of its own list (later) or by any entry of the
// statement's other list (other).
void refuse_taken(Table* t, const char* name, List* later, List* other) {
    if (!name) return;
    for (List* c = cons_first(t->constraints); c; c = cons_next(c))
        if (named_alike(static_cast<Constraint*>(lfirst(c))->name, name))
            om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, name);
    foreach (c, later)
        if (named_alike(cons_name(static_cast<Node*>(lfirst(c))), name))
            om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, name);
    foreach (c, other)
        if (named_alike(cons_name(static_cast<Node*>(lfirst(c))), name))
            om_raise(ERR_LVL_ERROR, ERR_CONSTRAINT_DEFINED_TWICE, name);
}

IndexStmt* key_stmt(Table* t, ConstraintDef* def) {
    IndexStmt* s = PN_NEW(IndexStmt);
    // a rewrite frees the descriptor before the index is built
    s->table = mc_strdup(curr_mem(), t->hdr.name);
    s->index_type = mc_strdup(curr_mem(), "BTREE");
    s->unique = 1;
    s->primary = def->contype == CONTYPE_PRIMARY;
    s->parti_scope = -1;
    s->wait = -2;
    s->elems = key_elems(def->columns);
    return s;
}

// Every index of the table, its organising one included.
template <typename Fn>
void each_index(Table* t, Fn fn) {
    if (t->kind == TAB_IOT && t->iot_index) fn(t->iot_index);
    foreach (c, t->indexes)
        if (static_cast<Index*>(lfirst(c)) != t->iot_index) fn(static_cast<Index*>(lfirst(c)));
}

// The index whose stored key list is exactly these keys, in order. The stored KEYS text
// is compared rather than column numbers: the validation may already have taken
// dropped columns out of the descriptor's column array.
Index* index_on(Table* t, IndexStmt* s) {
    const char* keys = idx_key2str(s->elems);
    Index* found = nullptr;
    each_index(t, [&](Index* idx) {
        if (!found && idx->keys_text && idx->key_num == length(s->elems) && cata_name_cmp(idx->keys_text, keys) == 0)
            found = idx;
    });
    return found;
}

// The live column of that name in the (possibly edited) descriptor: its number is the
// one the catalog has once the dropped columns are out.
int live_column(Table* t, const char* name) {
    for (int i = 0; i < t->field_num; i++)
        if (!t->fields[i].deleted && t->fields[i].name && cata_name_cmp(t->fields[i].name, name) == 0) return i;
    return -1;
}

// What a key column adds to the summed key length: CHAR its declared length, others 8.
int64_t char_key_len(const TType* type, int32_t prec) { return type && type->type_id == TYPE_CHAR && prec > 0 ? prec : 8; }

bool has_int(const List* l, int v) {
    foreach (c, const_cast<List*>(l))
        if (lfirsti(c) == v) return true;
    return false;
}


}  // namespace

void check_cons_name_conflict(Table* t, List* fkeys, List* constraints) {
    foreach (c, fkeys) refuse_taken(t, cons_name(static_cast<Node*>(lfirst(c))), lnext(c), constraints);
    foreach (c, constraints) refuse_taken(t, cons_name(static_cast<Node*>(lfirst(c))), lnext(c), fkeys);
}

IndexStmt* preproc_ukey_indexs(Table* t, List* keys, List* defs, List*& index_stmts, List*& pk_columns,
                               List*& served) {
    int db = t->hdr.db_id;
    IndexStmt* pk = nullptr;
    bool pk_served = false;
    bool has_primary = false;
    each_index(t, [&](Index* idx) { has_primary = has_primary || idx->IS_PRIMARY; });
    foreach (c, keys) {
        auto* def = static_cast<ConstraintDef*>(lfirst(c));
        IndexStmt* s = key_stmt(t, def);
        if (s->primary) {
            if (has_primary) om_raise(ERR_LVL_ERROR, ERR_PK_EXISTS, t->hdr.name);
            if (pk) om_raise(ERR_LVL_ERROR, ERR_MULT_PRIM_KEY, t->hdr.name);
            pk = s;
            s->name = makeObjectName("PK_IDX");
        }
        // an existing index over exactly these keys serves the key
        if (Index* idx = index_on(t, s)) {
            if (idx->IS_PRIMARY || idx->IS_UNIQUE) om_raise2(ERR_LVL_ERROR, ERR_SAME_KEY_EXISTS);
            if (idx->IS_LOCAL && !idx_leads_with_table_keys(idx, t))
                om_raise2(ERR_LVL_ERROR, ERR_PART_KEY_NOT_INDEX_COLS);
            if (idx->index_id > 0) {
                cata_set_index_type(db, idx->index_id, s->primary != 0, true);
                served = lappend(served, s);
                if (s->primary) pk_served = true;
                continue;
            }
        }
        int64_t len = 0;
        foreach (k, def->columns) {
            auto* name = static_cast<const char*>(lfirst(k));
            if (ColumnDef* cd = stmt_column(defs, name)) {
                Domain dom{};
                TypeResult r = parse_typenam(db, cd->type, dom);
                if (!r.type) om_raise(ERR_LVL_ERROR, ERR_TYPE_NO_EXIST, cd->type->name ? cd->type->name : name);
                len += char_key_len(r.type, r.precision);
                if (s->primary) cd->not_null = 1;
            } else if (int f = live_column(t, name); f >= 0) {
                if (s->primary && !has_int(pk_columns, f)) pk_columns = linserti(pk_columns, f);
                len += char_key_len(t->fields[f].type, t->fields[f].prec);
            } else {
                om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, name);
            }
        }
        if (len > g_index_row_length) om_raise(ERR_LVL_ERROR, ERR_KEY_TOO_LONG, int(g_index_row_length));
        for (List* a = s->elems; a; a = lnext(a))
            for (List* b = lnext(a); b; b = lnext(b))
                if (equal(lfirst(a), lfirst(b)))
                    om_raise(ERR_LVL_ERROR, ERR_COLUMN_NAME_REPEATED, static_cast<IndexElem*>(lfirst(a))->name);
        index_stmts = lappend(index_stmts, s);
    }
    // The primary key's index first; a later statement over the same keys (a UNIQUE on
    // the primary key's columns, a repeated UNIQUE) makes no second index.
    List* result = pk && !pk_served ? lappend(nullptr, pk) : nullptr;
    foreach (c, index_stmts) {
        auto* s = static_cast<IndexStmt*>(lfirst(c));
        if (s == pk) continue;
        bool twin = false;
        foreach (r, result) twin = twin || same_keys(static_cast<IndexStmt*>(lfirst(r)), s);
        if (!twin) result = lappend(result, s);
    }
    index_stmts = result;
    foreach (c, result) {
        auto* s = static_cast<IndexStmt*>(lfirst(c));
        if (s->elems && !s->name) s->name = makeObjectName("UK_IDX");
    }
    return pk_served ? nullptr : pk;
}
