// rewrite_fixture.h: RewriteTest: the analysis fixture with a compact printer of analysed
// conditions (columns by name, constants by value, BETWEEN with its bound type) and the
// makers of queries whose FROM list and WHERE are analysed, alone or under a parent, and
// of FROM sub-query relations over such queries.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "analyze/anal_fixture.h"
#include "nodes/copy.h"
#include "core/containers/list.h"
#include "nodes/query.h"
#include "sql/rewrite/where_rewrite.h"

namespace {

// The helpers are static and chain together: where_query or inner_query analyses SQL text into a
// Query, subquery_rel wraps such a query as a relation, and txt turns the resulting expression
// trees into strings that a test can compare.
struct RewriteTest : AnalTest {
    // Recurses over the tree, and a null expression gives "-". Operators print in parentheses and
    // AND/OR in braces, so nesting stays visible: a = 1 AND (b = 2 OR c = 3) over bare columns
    // gives "{(a = 1) AND {(b = 2) OR (c = 3)}}".
    static std::string txt(Expr* e) {
        if (!e) return "-";
        switch (e->tag) {
        case T_ExprColumn: {
            auto* a = static_cast<ExprAttr*>(e);
            // The relation's alias wins over the table name; with neither, the column prints
            // without a prefix.
            std::string rel = a->rel && a->rel->alias ? a->rel->alias : (a->table_name ? a->table_name : "");
            return (rel.empty() ? "" : rel + ".") + (a->field_name ? a->field_name : "?");
        }
        case T_ExprConst: {
            const OMVar* v = &static_cast<ExprConst*>(e)->value;
            if (var_is_null(v)) return "NULL";
            switch (e->type ? e->type->type_id : 0) {
            case TYPE_BOOL: return var_truth(v) == 1 ? "TRUE" : var_truth(v) == 0 ? "FALSE" : "UNKNOWN";
            case TYPE_I4: return std::to_string(v->val.i4);
            case TYPE_I8: return std::to_string(v->val.i8);
            // The length is passed explicitly, so the text doesn't depend on a terminating zero.
            case TYPE_CHAR: return "'" + std::string(static_cast<const char*>(var_data(v)), var_len(v)) + "'";
            default: return "<const>";
            }
        }
        case T_ExprParam: return "?";
        // A cast leaves no trace in the text, so a comparison of strings can't tell whether one
        // was added or removed.
        case T_ExprCast: return txt(static_cast<ExprCast*>(e)->operand);
        case T_ExprOp: {
            auto* o = static_cast<ExprOp*>(e);
            return "(" + txt(o->left) + " " + (o->op ? o->op : "?") + " " + txt(o->right) + ")";
        }
        case T_ExprAnd:
        case T_ExprOr: {
            auto* b = static_cast<ExprBool*>(e);
            return "{" + txt(b->left) + (e->tag == T_ExprAnd ? " AND " : " OR ") + txt(b->right) + "}";
        }
        case T_ExprIn: {
            auto* in = static_cast<ExprIn*>(e);
            std::string s = txt(in->tested) + (in->negated ? " NOT IN (" : " IN (");
            bool first = true;
            foreach (c, in->values) {
                s += (first ? "" : ", ") + txt(static_cast<Expr*>(lfirst(c)));
                first = false;
            }
            return s + ")";
        }
        case T_ExprBetween: {
            auto* b = static_cast<ExprBetween*>(e);
            // The bound type follows the word directly: type 2 prints as "a BETWEEN2 1 AND 5".
            return txt(b->value) + " BETWEEN" + std::to_string(between_type(b)) + " " + txt(b->low) + " AND " +
                   txt(b->high);
        }
        // Only the kind is printed; two sub-links of one kind look the same whatever their queries
        // are.
        case T_ExprSubLink: return "SUBLINK" + std::to_string(static_cast<ExprSubLink*>(e)->kind);
        case T_ExprIsNull: return txt(static_cast<ExprUnary*>(e)->operand) + " IS NULL";
        default: return "<" + std::to_string(e->tag) + ">";
        }
    }
    static std::string txt_list(List* l) {
        std::string s;
        foreach (c, l) s += (s.empty() ? "" : "; ") + txt(static_cast<Expr*>(lfirst(c)));
        return s;
    }
    // A query of the SELECT's FROM list and WHERE (no select list), under parent if given.
    static Query* where_query(const char* sql, Query* parent = nullptr) {
        // The cast is unchecked, so sql must be a SELECT.
        auto* s = reinterpret_cast<SelectStmt*>(parse1(sql));
        Query* q = make_query(1, parent);
        q->read_only = 1;
        // clause is set before each step, 1 for the FROM list and 3 for the WHERE. FROM goes first
        // because the WHERE's columns refer to its relations.
        q->clause = 1;
        parse_from_clause(q, s->from, REL_QUERY);
        q->clause = 3;
        if (s->where) q->where = parse_expr(q, s->where);
        return q;
    }
    // A FROM sub-query relation over inner whose columns are inner's targets.
    static RSubQry* subquery_rel(Query* inner, const char* alias) {
        RSubQry* r = makeNode(RSubQry, T_RSubQry);
        r->query = inner;
        r->name = mc_strdup(curr_mem(), "");
        r->alias = mc_strdup(curr_mem(), alias);
        r->col_count = length(inner->targets);
        // One zeroed slot more than there are columns, so the array ends in a null pointer: two
        // targets take three slots.
        r->columns = static_cast<RelColumn**>(mc_alloc0(curr_mem(), sizeof(RelColumn*) * size_t(r->col_count + 1)));
        int i = 0;
        foreach (c, inner->targets) {
            auto* e = static_cast<Expr*>(lfirst(c));
            RelColumn* col = makeNode(RelColumn, T_RelColumn);
            col->type = e->type;
            col->precision = e->precision;
            // The column shares the target's expression, so a change made to it in place shows in
            // both.
            col->expr = e;
            r->columns[i++] = col;
        }
        return r;
    }
    // The inner query "SELECT <exprs> FROM t" with its select items analysed.
    static Query* inner_query(const char* sql) {
        SelectStmt* s = nullptr;
        Query* q = from(sql, &s);
        for (int i = 0; i < length(s->targets); i++) {
            Expr* e = item(q, s, i);
            if (const char* alias = static_cast<TargetItem*>(nth(i, s->targets))->alias) {
                // The alias is set on a copy, which leaves the expression that item returned with
                // its own name.
                e = dup_expr(curr_mem(), e);
                e->name = mc_strdup(curr_mem(), alias);
            }
            q->targets = lappend(q->targets, e);
        }
        return q;
    }
    // Counts from 0 in FROM order.
    static Relation* rel(Query* q, int i) { return static_cast<Relation*>(nth(i, q->from_list)); }
    // Gives "-" when the relation has no restriction.
    static std::string restriction(Query* q, int i) { return txt(rel(q, i)->restriction); }
};

}  // namespace
