// analyze_attr.cpp: column resolution: the order in which a column name is tried
// (RETURNING rows, trigger rows, select-list names, the FROM relations by rank, pseudo
// columns), the ambiguity rule, the reuse of a query's column Exprs, outer references,
// and the column forms of identifier chains. A lookup that finds nothing records 220 in
// the thread's error slot and answers null, so that enclosing queries can be tried.
#include <limits.h>
#include <string.h>

#include "catalog/registry/registry.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "nodes/walkers.h"
#include "sql/analyze/anal_seams.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/anal_util.h"
#include "sql/analyze/func_table.h"
#include "sql/analyze/analyze_later.h"
#include "storage/table/table.h"

static int8_t pick_above_qry(Expr* expr, void* query, void* unused);

int resolve_schema(const char* name) {
    int id = get_schema_id(cur_db(), name);
    if (id < 1) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, name);
    return id;
}

void traver_expr_pick(Expr* e, Query* query) { traver_expr(e, pick_above_qry, query, nullptr); }

Expr* and_exprs(Query* q, Expr* a, Expr* b) {
    if (a->tag == T_ExprConst && b->tag == T_ExprConst) return compute_const_bool(T_ExprAnd, a, b);
    auto* e = reinterpret_cast<ExprBool*>(new_expr(T_ExprAnd, SysTypeBool, -1));
    e->op = mc_strdup(curr_mem(), "AND");
    e->left = a;
    e->right = b;
    return share_expr(q, e);
}

namespace {
const char* slot_name(const RelColumn* c) { return c->alias ? c->alias : c->name; }

void set_pseudo(ExprAttr* a, int field) {
    const char* name = pseudo_field_names[-field - 1];
    a->field_name = mc_strdup(curr_mem(), name);
    if (field == PSEUDO_ROWID) {
        a->type = SysTypeRowID;
        a->precision = 16;
    } else {
        a->type = SysTypeI8;
        a->precision = -1;
    }
}

bool is_pseudo(const char* column) {
    int f = get_pseudo_field_no(column);
    return f < 0 && f != NO_FIELD;
}

// The relation, field and rank of one FROM relation's best slot for the reference;
// rank INT_MAX when none. Raises 969 when two slots match alike.
struct Match {
    Relation* rel = nullptr;
    int field = -1;
    int rank = INT_MAX;
};

bool schema_ok(int schema, int rel_schema) { return schema == 0 || schema == rel_schema; }

Match match_relation(Relation* rel, int schema, const char* table, const char* column) {
    Match m;
    m.rel = rel;
    int count = 0;
    auto consider = [&](int field, int rank) {
        if (rank < m.rank) {
            m.rank = rank;
            m.field = field;
            count = 1;
        } else if (rank == m.rank) count++;
    };
    if (table && rel->alias && name_eq(table, rel->alias)) {
        for (int i = 0; i < rel->col_count; i++)
            if (rel->columns[i]->name && name_eq(slot_name(rel->columns[i]), column)) consider(i, 0);
    } else if (table && !rel->alias && schema_ok(schema, rel->schema_id) && rel->name && *rel->name &&
               name_eq(table, rel->name)) {
        for (int i = 0; i < rel->col_count; i++)
            if (rel->columns[i]->name && name_eq(rel->columns[i]->name, column)) consider(i, 1);
    } else if (rel->alias && table && rel->tag != T_RSubJoin) {
        // a relation with an alias is known only by it: its own name there names the
        // relations of enclosing queries (a join's alias hides no member's name)
    } else {
        for (int i = 0; i < rel->col_count; i++) {
            RelColumn* c = rel->columns[i];
            if (!c->name) continue;
            if (!table && name_eq(slot_name(c), column)) {
                consider(i, 3);
                continue;
            }
            // a slot standing for a column of an inner relation (a join's, or a plain
            // sub-query's select list) is also reached through that relation; a join's
            // slot over a sub-query member through the member's own column
            Expr* named = c->member_col ? c->member_col : c->expr;
            bool inner = named && named->tag == T_ExprColumn &&
                         !(rel->tag == T_RSubQry && reinterpret_cast<RSubQry*>(rel)->view);
            if (!inner) continue;
            auto* a = static_cast<ExprAttr*>(named);
            if (table) {
                // an inner relation with an alias is known only by its alias
                const char* ialias = a->rel ? a->rel->alias : nullptr;
                const char* iname = a->rel ? a->rel->name : a->table_name;
                bool qual = ialias ? name_eq(table, ialias)
                                   : schema_ok(schema, a->schema_id) && iname && name_eq(table, iname);
                if (qual && ((a->name && name_eq(a->name, column)) || name_eq(a->field_name, column))) consider(i, 4);
            } else if (a->name && name_eq(a->name, column)) consider(i, 5);
            else if (name_eq(a->field_name, column)) consider(i, 6);
        }
    }
    if (count > 1) raise_name_err(table, column);
    return m;
}

// Step 6: the FROM relations in order; the lowest rank wins.
Match match_from(Query* q, int schema, const char* table, const char* column) {
    Match best;
    bool tie = false;
    foreach (cell, q->from_list) {
        Match m = match_relation(static_cast<Relation*>(lfirst(cell)), schema, table, column);
        if (m.rank == INT_MAX) continue;
        if (m.rank <= 1) return m;  // through the alias, or the name of an unaliased table
        if (m.rank < best.rank) {
            best = m;
            tie = false;
        } else if (m.rank == best.rank) tie = true;
    }
    if (tie) raise_name_err(table, column);
    return best;
}

// Step 7: a pseudo column of the table the qualifier names, or of the only relation. A
// table function's elements are no stored rows: they have none (a ROWID there would read
// whatever row the thread saw last).
Relation* pseudo_relation(Query* q, int schema, const char* table) {
    if (!table) {
        if (length(q->from_list) != 1) return nullptr;
        auto* r = static_cast<Relation*>(lfirst(q->from_list));
        return r->tag == T_RTable && !is_func_table(r) ? r : nullptr;
    }
    foreach (cell, q->from_list) {
        auto* r = static_cast<Relation*>(lfirst(cell));
        if (r->tag != T_RTable || is_func_table(r)) continue;
        if ((r->alias && name_eq(table, r->alias)) ||
            (!r->alias && schema_ok(schema, r->schema_id) && name_eq(table, r->name)))
            return r;
    }
    return nullptr;
}

// Steps 6 and 7: a column or pseudo column of the query's FROM relations.
Match match_column(Query* q, int schema, const char* table, const char* column) {
    Match m = match_from(q, schema, table, column);
    if (m.rank == INT_MAX && is_pseudo(column)) {
        m.rel = pseudo_relation(q, schema, table);
        if (m.rel) {
            m.field = get_pseudo_field_no(column);
            m.rank = 0;
        }
    }
    return m;
}

Expr* row_column(Query* q, Table* t, const char* column, int row_kind) {
    int f = get_field_no(t, column);
    if (f == NO_FIELD) return nullptr;
    foreach (cell, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(cell));
        if (a->tag == T_ExprColumn && !a->rel && a->row_kind == row_kind && a->field_no == f &&
            a->schema_id == t->hdr.schema_id && name_eq(a->table_name, t->hdr.name))
            return a;
    }
    Expr* e = make_expr_attr(q, t, f, row_kind);
    q->columns = lcons(e, q->columns);
    return e;
}

Expr* not_found(const char* column) {
    set_error(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, column);
    return nullptr;
}

bool is_new(const char* table, const TrigCompile* tc) {
    return name_eq(table, "NEW") || (tc && tc->new_alias && name_eq(table, tc->new_alias));
}
bool is_old(const char* table, const TrigCompile* tc) {
    return name_eq(table, "OLD") || (tc && tc->old_alias && name_eq(table, tc->old_alias));
}
}  // namespace

Expr* make_expr_attr(const char* name, Relation* rel, int field) {
    SV_ASSERT(field >= PSEUDO_ISDEL && field < rel->col_count);  // A15
    auto* a = reinterpret_cast<ExprAttr*>(new_expr(T_ExprColumn, nullptr, -1, name));
    a->rel = rel;
    a->field_no = field;
    a->schema_id = rel->schema_id;
    a->table_name = rel->name;
    rel->used = 1;
    if (field < 0) {
        set_pseudo(a, field);
        return a;
    }
    RelColumn* c = rel->columns[field];
    a->field_name = const_cast<char*>(slot_name(c));
    a->type = c->type;
    a->precision = c->precision;
    if (rel->tag == T_RTable && c->type && (c->type->type_id == TYPE_CHAR || c->type->type_id == TYPE_CLOB)) {
        Table* t = reinterpret_cast<RTable*>(rel)->table;
        a->tab_charset = t ? t->charset_id : 0;
        a->db_charset = cur_db_charset();
    }
    return a;
}

Expr* make_expr_attr(Query* q, Table* t, int field, int row_kind) {
    SV_ASSERT(field >= PSEUDO_ISDEL && field < t->field_num);  // A15
    auto* a = reinterpret_cast<ExprAttr*>(new_expr(T_ExprColumn, nullptr, -1));
    a->home = q ? q->scope : nullptr;
    a->field_no = field;
    a->row_kind = row_kind;
    a->schema_id = t->hdr.schema_id;
    a->table_name = t->hdr.name;
    if (field < 0) {
        set_pseudo(a, field);
        return a;
    }
    TField* f = &t->fields[field];
    a->field_name = f->name;
    a->type = f->type;
    a->precision = f->prec;
    if (f->type && (f->type->type_id == TYPE_CHAR || f->type->type_id == TYPE_CLOB)) {
        a->tab_charset = t->charset_id;
        a->db_charset = cur_db_charset();
    }
    return a;
}

bool alias_hidden(Query* q, const char* column) {
    if (q->clause != 3 && q->clause != 4) return false;
    // the name then resolves as if no output had it: this query's columns, the other
    // meanings of an identifier, the enclosing queries
    for (Query* p = q; p; p = p->parent)
        if (match_column(p, 0, nullptr, column).rank != INT_MAX) return true;
    return false;
}

Expr* find_parsed_attr(List* exprs, int schema, const char* table, const char* column) {
    Expr* best = nullptr;
    int best_rank = INT_MAX;
    bool tie = false;
    foreach (cell, exprs) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (!e || e->tag != T_ExprColumn) continue;
        auto* a = static_cast<ExprAttr*>(e);
        if (!table) {
            if (a->name && name_eq(a->name, column)) return a;
            continue;
        }
        int base = -1;
        Relation* r = a->rel;
        if (r && r->alias && name_eq(table, r->alias) && name_eq(a->field_name, column)) base = 0;
        else if (!(r && r->alias) && schema_ok(schema, a->schema_id) && name_eq(table, a->table_name) &&
                 (name_eq(a->field_name, column) ||
                  (r && a->field_no >= 0 && name_eq(r->columns[a->field_no]->name, column))))
            base = 1;
        if (base < 0) continue;
        int rank = base * 2 + (a->name ? 1 : 0);
        if (rank < best_rank) {
            best = a;
            best_rank = rank;
            tie = false;
        } else if (rank == best_rank && a->rel != static_cast<ExprAttr*>(best)->rel) tie = true;
    }
    if (tie) raise_name_err(table, column);
    return best;
}

Expr* parse_attr(Query* q, int db, int schema, const char* table, const char* column) {
    (void)db;
    if (pending_error()) clear_pending_error();
    // RETURNING of an INSERT: the new row of the target table
    if (q->kind == 3 && q->returning_into) {
        Relation* t = q->target_rel;
        Expr* e = t && t->tag == T_RTable ? row_column(q, reinterpret_cast<RTable*>(t)->table, column, 2) : nullptr;
        if (!e) om_raise(ERR_LVL_ERROR, ERR_FIELD_NO_EXIST, column);
        return e;
    }
    const TrigCompile* tc = anal_up_ops->compiling_trigger();
    // RETURNING of an UPDATE: the new (or old) row of the first updated table having it
    if (q->kind == 2 && q->returning_into) {
        int kind = !table || is_new(table, tc) ? 2 : (is_old(table, tc) ? 3 : 0);
        if (kind) {
            foreach (cell, q->dml_rels) {
                auto* r = static_cast<Relation*>(lfirst(cell));
                if (r->tag != T_RTable) continue;
                if (Expr* e = row_column(q, reinterpret_cast<RTable*>(r)->table, column, kind)) return e;
            }
            return not_found(column);
        }
    }
    // a trigger body: NEW and OLD (or their aliases) are rows of the trigger's table
    if (tc && table && (is_new(table, tc) || is_old(table, tc))) {
        if (!tc->table) om_raise2(ERR_LVL_ERROR, ERR_NEW_OLD_MISPLACED);
        bool old = !is_new(table, tc);
        Expr* e = row_column(q, tc->table, column, old ? 3 : 2);
        if (!e) om_raise(ERR_LVL_ERROR, ERR_RELATION_NO_COLUMN, table, column);
        if (old) anal_up_ops->mark_old_read(tc->table, static_cast<ExprAttr*>(e)->field_no);
        return e;
    }
    // names of the select list
    if (!table && q->clause == 5) {
        foreach (cell, q->targets) {
            auto* t = static_cast<Expr*>(lfirst(cell));
            if (t && t->name && name_eq(t->name, column)) return t;
        }
    }
    if (q->clause != 2 && q->targets)
        if (Expr* e = find_parsed_attr(q->targets, schema, table, column))
            if (table || !alias_hidden(q, column)) return e;
    Match m = match_column(q, schema, table, column);
    if (m.rank == INT_MAX) return not_found(column);
    foreach (cell, q->columns) {
        auto* a = static_cast<ExprAttr*>(lfirst(cell));
        if (a->tag == T_ExprColumn && a->rel == m.rel && a->field_no == m.field) return a;
    }
    auto* a = static_cast<ExprAttr*>(make_expr_attr(nullptr, m.rel, m.field));
    a->home = q->scope;
    q->columns = lcons(a, q->columns);
    return a;
}

Expr* pqry_parse_attr(Query* q, int db, int schema, const char* table, const char* column) {
    if (!q) return nullptr;
    if (Expr* e = parse_attr(q, db, schema, table, column)) return e;
    Expr* e = pqry_parse_attr(q->parent, db, schema, table, column);
    if (e) traver_expr_pick(e, q);
    return e;
}

// Walk step: records the home query of a column of an enclosing query in query's outer
// queries used; always 1.
static int8_t pick_above_qry(Expr* expr, void* query, void*) {
    if (!expr || expr->tag != T_ExprColumn) return 1;
    auto* q = static_cast<Query*>(query);
    Query* home = static_cast<ExprAttr*>(expr)->home;
    if (!home) return 1;
    for (Query* p = q->parent; p; p = p->parent)
        if (p == home) {
            if (!member(home, q->outer_qrys)) q->outer_qrys = lappend(q->outer_qrys, home);
            break;
        }
    return 1;
}

// An identifier resolved in the enclosing query, or null.
static Expr* parse_pqry_ident(Query* q, Ident* ident) {
    if (!q->parent) return nullptr;
    Expr* e = parse_ident(q->parent, reinterpret_cast<Node*>(ident));
    if (e) traver_expr_pick(e, q);
    return e;
}

void raise_name_err(const char* table, const char* column) {
    // no fixed buffer: the longest qualified names are named whole
    const char* text = column;
    if (table && *table) {
        size_t n = strlen(table) + strlen(column) + 2;
        char* s = static_cast<char*>(mc_alloc(curr_mem(), n));
        snprintf(s, n, "%s.%s", table, column);
        text = s;
    }
    om_raise(ERR_LVL_ERROR, ERR_NAME_NOT_ONE_COLUMN, text);
    throw_ex(ERR_LVL_ERROR, ERR_NAME_NOT_ONE_COLUMN);
}

Expr* parse_ident(Query* q, Node* node) {
    auto* id = reinterpret_cast<Ident*>(node);
    if (pending_error()) clear_pending_error();
    // a host parameter (":name", ":n") is a parameter of the request
    if (id->kind == 6 && !id->next) return parse_qry_param(q, node);
    // the column forms: name, table.name, schema.table.name (name parts only)
    Ident* parts[4] = {};
    int n = 0;
    bool plain = true;
    for (Ident* p = id; p; p = p->next) {
        if (p->kind != 0 || !p->name) plain = false;
        if (n < 4) parts[n] = p;
        n++;
    }
    if (plain && n <= 3) {
        Expr* e = nullptr;
        if (n == 1) e = parse_attr(q, cur_db(), 0, nullptr, parts[0]->name);
        else if (n == 2) e = parse_attr(q, cur_db(), 0, parts[0]->name, parts[1]->name);
        else {
            int schema = get_schema_id(cur_db(), parts[0]->name);
            if (schema > 0) e = parse_attr(q, cur_db(), schema, parts[1]->name, parts[2]->name);
        }
        if (e) return e;
    }
    if (Expr* e = parse_ident_other(q, id)) return e;
    return parse_pqry_ident(q, id);
}
