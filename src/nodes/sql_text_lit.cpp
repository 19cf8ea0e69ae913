// sql_text_lit.cpp: the SQL text printer's rules for literals, type names, constant
// expressions and the analysed query with its relations and typed expressions. A literal
// is written so that the lexer reads back the same bytes (quotes doubled, strings in UTF-8).
// Design: nodes/README.md ("SQL text printer").
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "core/containers/xstring.h"
#include "core/containers/list.h"
#include "nodes/sql_text_int.h"
#include "nodes/tree_depth.h"
#include "nodes/analyze_names.h"
#include "nodes/arith_chain.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "types/charset.h"
#include "types/datetime/date_types.h"
#include "types/datetime/time_types.h"
#include "types/scalar/decimal.h"
#include "types/scalar/real.h"
#include "types/value.h"

namespace {
// The interval type names and their type numbers.
struct IntervalName {
    // Compared without regard to case by interval_type_id, and in full: unlike the prefix test of
    // is_interval_name, "INTERVAL DAY" does not match "INTERVAL DAY TO HOUR".
    const char* name;
    TypeID id;
};
// A new interval type needs a row here and a case in interval_suffix. A name without a row gets id
// 0, for which the suffix writer writes nothing.
const IntervalName interval_names_tab[] = {
    {"INTERVAL YEAR", TYPE_Y},
    {"INTERVAL YEAR TO MONTH", TYPE_Y2M},
    {"INTERVAL MONTH", TYPE_MON},
    {"INTERVAL DAY", TYPE_D},
    {"INTERVAL DAY TO HOUR", TYPE_D2H},
    {"INTERVAL HOUR", TYPE_H},
    {"INTERVAL DAY TO MINUTE", TYPE_D2M},
    {"INTERVAL HOUR TO MINUTE", TYPE_H2M},
    {"INTERVAL MINUTE", TYPE_MI},
    {"INTERVAL DAY TO SECOND", TYPE_D2S},
    {"INTERVAL HOUR TO SECOND", TYPE_H2S},
    {"INTERVAL MINUTE TO SECOND", TYPE_M2S},
    {"INTERVAL SECOND", TYPE_S},
};

// Tests only the first eight letters, in either case, so it also accepts names that have no row in
// the table. Null and shorter names give false, and the length test keeps the loop inside the
// string.
bool is_interval_name(const char* name) {
    if (name == nullptr || strlen(name) < 8) return false;
    for (int i = 0; i < 8; i++) {
        char c = name[i];
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (c != "INTERVAL"[i]) return false;
    }
    return true;
}

// The field words after "INTERVAL" by type number; second_lead is the leading precision
// written for SECOND when the precision word carries none (9 in a constant, 8 in a CAST).
void interval_suffix(SqlPrinter& p, TypeID id, int32_t prec, int second_lead) {
    // The precision word holds the leading precision in its high half and the fraction digits in
    // its low half: 0x00030006 gives hi 3 and lo 6, so DAY TO SECOND comes out as " DAY(3) TO
    // SECOND(6)". The unsigned cast keeps a negative word from being shifted with its sign.
    int32_t hi = (int32_t)((uint32_t)prec >> 16), lo = prec & 0xFFFF;
    // A signed comparison, so a negative word counts as having no leading precision, and so does a
    // plain 6, whose high half is 0.
    bool lead = prec >= 0x10000;
    char buf[64];
    auto one = [&](const char* unit) {
        if (lead) snprintf(buf, sizeof buf, " %s(%d)", unit, hi);
        else snprintf(buf, sizeof buf, " %s", unit);
        p.put(buf);
    };
    auto to = [&](const char* unit, const char* end) {
        if (lead) snprintf(buf, sizeof buf, " %s(%d) TO %s", unit, hi, end);
        else snprintf(buf, sizeof buf, " %s TO %s", unit, end);
        p.put(buf);
    };
    // The fraction digits are written even without a leading precision: 6 gives " DAY TO
    // SECOND(6)".
    auto to_second = [&](const char* unit) {
        if (lead) snprintf(buf, sizeof buf, " %s(%d) TO SECOND(%d)", unit, hi, lo);
        else snprintf(buf, sizeof buf, " %s TO SECOND(%d)", unit, lo);
        p.put(buf);
    };
    switch (id) {
    case TYPE_Y: one("YEAR"); break;
    case TYPE_Y2M: to("YEAR", "MONTH"); break;
    case TYPE_MON: one("MONTH"); break;
    case TYPE_D: one("DAY"); break;
    case TYPE_D2H: to("DAY", "HOUR"); break;
    case TYPE_H: one("HOUR"); break;
    case TYPE_D2M: to("DAY", "MINUTE"); break;
    case TYPE_H2M: to("HOUR", "MINUTE"); break;
    case TYPE_MI: one("MINUTE"); break;
    case TYPE_D2S: to_second("DAY"); break;
    case TYPE_H2S: to_second("HOUR"); break;
    case TYPE_M2S: to_second("MINUTE"); break;
    case TYPE_S:
        // SECOND alone carries both numbers in one pair of parentheses, so a missing leading
        // precision has to be filled in: a word of 6 gives " SECOND(9,6)" in a constant and "
        // SECOND(8,6)" in a CAST.
        snprintf(buf, sizeof buf, " SECOND(%d,%d)", lead ? hi : second_lead, lo);
        p.put(buf);
        break;
    default: break;
    }
}

// A character value in single quotes, quotes doubled, converted from the database's
// character set to UTF-8 first when that set is another one.
void quoted_text(SqlPrinter& p, const char* text, int len) {
    Thd* thd = _curr_thd;
    // Without a current thread or a database character set the text is taken to be UTF-8 already
    // and is not converted.
    CharSet* from = thd && thd->db_charset ? thd->db_charset : om_charset_utf8_general_ci;
    char* conv = nullptr;
    // An empty text skips the conversion and ends up as two quotes with nothing between them.
    if (len > 0 && !charset_same_ops(from, om_charset_utf8_general_ci)) {
        int n = 0;
        conv = strconv(curr_mem(), from, om_charset_utf8_general_ci, text, len, &n);
        // From here on text and len describe the converted copy. Quotes are looked for only after
        // the conversion, because in UTF-8 a byte equal to the quote is always a quote and never
        // part of a longer character.
        text = conv;
        len = n;
    }
    p.out.append("'", 1);
    // run marks the first byte not yet written. Text is copied in stretches, each ending with a
    // quote, and one more quote follows: it's is written as it' then ' then s, which gives 'it''s'
    // with the outer quotes.
    const char* run = text;
    for (int i = 0; i < len; i++) {
        if (text[i] != '\'') continue;
        p.out.append(run, (int)(text + i + 1 - run));  // up to and with the quote
        p.out.append("'", 1);
        run = text + i + 1;
    }
    // The rest after the last quote, or the whole text when it holds none.
    p.out.append(run, (int)(text + len - run));
    p.out.append("'", 1);
    // Only the converted copy belongs to this function. It is released after the last append,
    // since run points into it until then.
    if (conv) mc_free(conv);
}
}  // namespace

// The comparison of an analysed sub-link by its code (1 "=" ... 6 "<>"; "" otherwise).
static const char* sublink_op_text(int32_t code) {
    // Slot 0 is a filler so that the code itself is the index.
    static const char* const ops[] = {"", "=", ">", "<", ">=", "<=", "<>"};
    return code >= 1 && code <= 6 ? ops[code] : "";
}

// Leaves the parenthesis of the sub-query open: the caller writes the sub-query and then the
// closing one. Every kind without a case of its own takes the comparison form.
void SqlPrinter::sublink_head(const ExprSubLink* s) {
    switch (s->kind) {
    case 0: put(" EXISTS ("); break;
    case 2: put(" NOT EXISTS ("); break;
    case 7: put("("); break;
    default:
        put("(");
        // With kind 4, code 1 and a single left expression x the head reads "(x) = ANY (". A kind
        // other than 3 and 4 gets just the operator and " (".
        nodes(s->left_exprs, ",");
        put(") ");
        put(sublink_op_text(s->op_code));
        put(s->kind == 3 ? " ALL(" : s->kind == 4 ? " ANY (" : " (");
        break;
    }
}

// The text must not be null, and it ends at its first zero byte. Values with a known length go to
// quoted_text directly, as in expr_const.
void SqlPrinter::quoted(const char* text) { quoted_text(*this, text, (int)strlen(text)); }

// Text of a type number's interval suffix (TypeID 15..27 of an interval type name), or
// 0 when name is not an interval type name. Shared by constants and CAST types.
static int interval_type_id(const char* name) {
    // The prefix test comes first, so ordinary type names never reach the table scan.
    if (!is_interval_name(name)) return 0;
    for (const IntervalName& n : interval_names_tab)
        if (astricmp(n.name, name) == 0) return n.id;
    return 0;
}

// ---------------------------------------------------------------- literals and types
void SqlPrinter::const_expr(const Node* n) {
    // The cast is unchecked: the caller must have seen from the tag that the node is a ConstExpr.
    const ConstExpr* c = reinterpret_cast<const ConstExpr*>(n);
    const char* tn = c->type_name;
    // TRUE, FALSE and the UNKNOWN of a comparison with NULL carry the type name BOOLEAN
    // from the grammar; written bare they read back as the same literal.
    if (c->value_kind == T_Boolean && tn && astricmp(tn, "BOOLEAN") == 0 && c->type_mod < 1) {
        // Any value other than 1 and 0 is the third truth value, and comparing NULL with NULL is
        // an expression that yields it. Booleans that miss this branch have only two outcomes
        // below.
        put(c->value.bval == 1 ? "TRUE" : c->value.bval == 0 ? "FALSE" : "NULL = NULL");
        return;
    }
    bool interval = is_interval_name(tn);
    // There are three shapes: the bare value without a type name, INTERVAL value fields for an
    // interval type, and CAST(value AS type) for the rest. The value is written by the switch in
    // between, so what is opened here is completed after it.
    if (tn) put(interval ? "INTERVAL " : "CAST(");
    switch (c->value_kind) {
    case T_Boolean: put(c->value.bval ? "TRUE" : "FALSE"); break;
    case T_Integer: num(c->value.ival); break;
    // A numeric literal is kept as text and written digit for digit, with no pass through a binary
    // number.
    case T_Numeric: put(c->value.str ? c->value.str : "0"); break;
    case T_String: {
        const char* s = c->value.str ? c->value.str : "";
        quoted_text(*this, s, (int)strlen(s));
        break;
    }
    case T_BitString:
        // A hexadecimal literal reads back as the same digits.
        put("X'");
        put(c->value.str ? c->value.str : "");
        put("'");
        break;
    case T_Null: put(" NULL "); break;
    case T_MaxValue: put(" MAXVALUE "); break;
    // A value kind without a rule raises an error rather than leaving a gap in the statement.
    default: om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL, c->value_kind);
    }
    if (!tn) return;
    if (interval) {
        // A constant fills in 9 as the leading precision of SECOND, where type_name passes 8. The
        // two must not be merged into one default.
        interval_suffix(*this, interval_type_id(tn), c->type_mod, 9);
        return;
    }
    char buf[64];
    // NUMERIC packs precision and scale into one word: 655362 is 10 * 65536 + 2 and is written as
    // NUMERIC(10,2).
    int32_t p = (int32_t)((uint32_t)c->type_mod >> 16), s = c->type_mod & 0xFFFF;
    if (astricmp(tn, "NUMERIC") == 0) {
        if (c->type_mod < 1) {
            put(" AS NUMERIC)");
        } else {
            snprintf(buf, sizeof buf, " AS NUMERIC(%d,%d)) ", p, s);
            put(buf);
        }
        return;
    }
    put(" AS ");
    put(tn);
    // For other types the modifier is one plain number: 20 with VARCHAR ends the cast as " AS
    // VARCHAR(20)) ". Below 1 it is left out.
    if (c->type_mod < 1) {
        put(") ");
    } else {
        snprintf(buf, sizeof buf, "(%d)) ", c->type_mod);
        put(buf);
    }
}

// A type name as the grammar reads it back into the same Typenam.
void SqlPrinter::type_name(const Typenam* t) {
    // Element, index and field types lead back into this function, so each call counts as a level
    // in depth, the counter that node and select use too.
    TreeDepthGuard level(depth, verb ? "verb_node2str" : "node2str");
    if (t == nullptr) return;
    char buf[64];
    int32_t mod = t->type_mod;
    switch (t->kind) {
    case 1003:
        put("RECORD(");
        // The fields are nodes of their own and go through the general dispatch, which is how a
        // record nested in a record gets written.
        nodes(t->fields, ",");
        put(")");
        return;
    case 1004:
        snprintf(buf, sizeof buf, "VARRAY(%d) OF ", t->array_limit);
        put(buf);
        type_name(t->element);
        return;
    case 1005:
    case 1006:
        put("TABLE OF ");
        type_name(t->element);
        // Both table kinds share the element part, and only 1006 adds the index type: an element
        // FLOAT indexed by a varying CHAR of 20 gives "TABLE OF FLOAT INDEX BY VARCHAR(20)".
        if (t->kind == 1006) {
            put(" INDEX BY ");
            type_name(t->index_type);
        }
        return;
    case 1008: put("REF CURSOR"); return;
    case 1009:
        name(t->name);
        put("%ROWTYPE");
        return;
    case 1010:
        name(t->name);
        put("%TYPE");
        return;
    default: break;
    }
    const char* nm = t->name ? t->name : "";
    // Intervals are recognised before the exact comparisons below and in any letter case, whereas
    // the other built-in names must match in capitals.
    if (int id = interval_type_id(nm)) {
        put("INTERVAL");
        interval_suffix(*this, id, mod, 8);
        return;
    }
    auto paren = [&](int32_t n) {
        snprintf(buf, sizeof buf, "(%d)", n);
        put(buf);
    };
    if (strcmp(nm, "NUMERIC") == 0) {
        // In a Typenam a negative modifier means that none was given, so 0 is still written. This
        // differs from const_expr, which leaves out everything below 1.
        if (mod < 0) {
            put("NUMERIC");
        } else {
            snprintf(buf, sizeof buf, "NUMERIC(%d,%d)", (int)((uint32_t)mod >> 16), mod & 0xFFFF);
            put(buf);
        }
    } else if (strcmp(nm, "CHAR") == 0) {
        put(t->varying ? "VARCHAR" : "CHAR");
        // The character set stands between the type word and the length, so the length has to wait
        // until after it.
        if (t->charset) {
            put(" CHARACTER SET ");
            part(t->charset);
        }
        if (mod >= 0) paren(mod);
    } else if (strcmp(nm, "BIT") == 0) {
        put(t->varying ? "BIT VARYING" : "BIT");
        if (mod >= 0) paren(mod);
    } else if (strcmp(nm, "BINARY") == 0) {
        put("BINARY");
        if (mod >= 0) paren(mod);
    } else if (strcmp(nm, "FLOAT") == 0 || strcmp(nm, "DOUBLE") == 0 || strcmp(nm, "DATE") == 0) {
        // These three are written without a modifier, whatever type_mod holds.
        put(nm);
    } else if (strcmp(nm, "TIME") == 0 || strcmp(nm, "TIME WITH TIME ZONE") == 0) {
        put("TIME");
        if (mod >= 0) paren(mod);
        // "TIME" ends at index 4, so a character there means the longer name. The precision goes
        // in the middle: TIME(3) WITH TIME ZONE.
        if (nm[4]) put(" WITH TIME ZONE");
    } else if (strcmp(nm, "DATETIME") == 0 || strcmp(nm, "DATETIME WITH TIME ZONE") == 0) {
        put(t->is_timestamp ? "TIMESTAMP" : "DATETIME");
        if (mod >= 0) paren(mod);
        // The same test as for TIME, at index 8 because "DATETIME" has eight letters.
        if (nm[8]) put(" WITH TIME ZONE");
        if (t->is_timestamp && t->auto_update == 'u') put(" AUTO UPDATE");
    } else {
        // Any other name is a (possibly dotted, user-defined) type name.
        name(nm);
        // For these names a modifier of 0 also counts as absent, unlike the built-in types above.
        if (mod >= 1) paren(mod);
    }
}

// Completes a cast whose opening word, parenthesis and operand the caller has already written.
void SqlPrinter::cast_type(const Typenam* t) {
    put(" AS ");
    type_name(t);
    put(")");
}

// ---------------------------------------------------------------- constant expressions
void SqlPrinter::expr_const(const Expr* e) {
    const ExprConst* c = static_cast<const ExprConst*>(e);
    const OMVar* v = &c->value;
    // Tested before the type is looked at, so a null constant can be written even when its type is
    // missing or has no case below.
    if (var_is_null(v)) {
        put(" NULL ");
        return;
    }
    // The type of the expression decides which member of the value is read, so the two must agree.
    // A missing type has no case and raises the error at the end.
    TypeID id = e->type ? e->type->type_id : TYPE_NONE;
    char buf[64];
    switch (id) {
    case TYPE_BOOL: put(v->val.b[0] == 1 ? "TRUE" : "FALSE"); return;
    case TYPE_I1: num(v->val.i1); return;
    case TYPE_I2: num(v->val.i2); return;
    case TYPE_I4: num(v->val.i4); return;
    case TYPE_I8: num(v->val.i8); return;
    case TYPE_NUM: {
        char text[NUMERIC_STR_SIZE];
        numeric2str(static_cast<const Decimal*>(var_data(v)), (int)var_len(v), text);
        put(text);
        return;
    }
    case TYPE_R4:
        // the shortest text that reads back as exactly the same FLOAT and DOUBLE
        buf[float_to_text(v->val.r4, buf)] = 0;
        put(buf);
        return;
    case TYPE_R8:
        buf[double_to_text(v->val.r8, buf)] = 0;
        put(buf);
        return;
    // The stored length is passed on, so the value needs no terminating zero.
    case TYPE_CHAR: quoted_text(*this, static_cast<const char*>(var_data(v)), (int)var_len(v)); return;
    case TYPE_TIME: {
        char text[TIME_TEXT_BUF];
        time2str(v->val.i4, text);
        put("'");
        put(text);
        put("'");
        return;
    }
    // A date is held in the 32-bit member and a date with time in the 64-bit one. Both are written
    // as a quoted string with no type word in front.
    case TYPE_DATE:
    case TYPE_DT: {
        char text[DATE_TEXT_BUF];
        if (id == TYPE_DATE) date2str(v->val.i4, text);
        else dt2str(v->val.i8, text);
        put("'");
        put(text);
        put("'");
        return;
    }
    default: om_raise(ERR_LVL_ERROR, ERR_NOT_CONVERTIBLE_TO_SQL, id);
    }
}

// ---------------------------------------------------------------- analysed trees
namespace {
// "(" and the relation's column names, quoted, up to the first without a name, ")".
void rel_columns(SqlPrinter& p, const Relation* r) {
    p.put("(");
    // Stops at the first gap instead of skipping it: with the names a, b, none, c only a and b are
    // listed. Without any named column the result is "()".
    for (int i = 0; i < r->col_count && r->columns && r->columns[i] && r->columns[i]->name; i++) {
        if (i) p.put(",");
        p.part(r->columns[i]->name);
    }
    p.put(")");
}

void expr_list(SqlPrinter& p, const List* items, const char* sep) { p.nodes(items, sep); }

// Goes through void*, so the compiler checks nothing: whatever is passed must begin with its node
// tag, because the dispatch reads the tag at that address.
const Node* as_node(const void* n) { return static_cast<const Node*>(n); }
}  // namespace

void SqlPrinter::query(const Query* q) {
    // A set operation is written from its two inputs alone, each in parentheses, as in (left)UNION
    // ALL(right). The words in the switch also close the left parenthesis and open the right one.
    if (q->setop) {
        const RSetOp* s = q->setop;
        put("(");
        node(as_node(s->left_input));
        switch (s->setop_type) {
        case 2: put(s->all ? ")INTERSECT ALL(" : ")INTERSECT("); break;
        case 3: put(s->all ? ")EXCEPT ALL(" : ")EXCEPT("); break;
        case 1: put(s->all ? ")UNION ALL(" : ")UNION("); break;
        default: break;
        }
        node(as_node(s->right_input));
        put(")");
        return;
    }
    // Only kind 1 has a text here; for any other kind nothing is written.
    if (q->kind != 1) return;
    put("SELECT ");
    if (q->distinct) put(" DISTINCT ");
    expr_list(*this, q->targets, ",");
    if (q->from_list) {
        put(" FROM ");
        expr_list(*this, q->from_list, ",");
    }
    if (q->where) {
        put(" WHERE ");
        node(as_node(q->where));
    }
    // The grouping items take precedence, and the plain keys are used only when there are none.
    const List* groups = q->group_items ? q->group_items : q->group_keys;
    if (groups) {
        put(" GROUP BY ");
        expr_list(*this, groups, ",");
    }
    if (q->having) {
        put(" HAVING ");
        node(as_node(q->having));
    }
    // A DISTINCT query is ordered by its distinct step: no ORDER BY is written.
    if (q->order_items && !q->distinct) {
        put(" ORDER BY ");
        expr_list(*this, q->order_items, ",");
    }
}

// True means that the node was dealt with here, false that its tag belongs to another family of
// rules. Relations and helper nodes come first, typed expressions after the range test.
bool SqlPrinter::analysed(const Node* n) {
    switch (n->tag) {
    case T_Query: query(reinterpret_cast<const Query*>(n)); return true;
    case T_RTable: {
        const RTable* t = reinterpret_cast<const RTable*>(n);
        name(t->name);
        if (t->alias && t->alias[0] && t->name) {
            // An alias that only repeats the table name is left out. With g_cata_caps set, letter
            // case is ignored, so alias t on table T is not written; otherwise the two count as
            // different.
            bool same = g_cata_caps ? astricmp(t->alias, t->name) == 0 : strcmp(t->alias, t->name) == 0;
            if (!same) {
                put(" AS ");
                part(t->alias);
            }
        }
        return true;
    }
    case T_RSubJoin: {
        const RSubJoin* j = reinterpret_cast<const RSubJoin*>(n);
        put("(");
        node(as_node(j->left));
        switch (j->join_type) {
        case 0: put(" INNER JOIN "); break;
        case 1: put(" LEFT JOIN "); break;
        case 2: put(" FULL JOIN "); break;
        case 3: put(" RIGHT JOIN "); break;
        default: break;
        }
        node(as_node(j->right));
        if (j->join_cond) {
            put(" ON ");
            node(as_node(j->join_cond));
        }
        put(")");
        // An alias beginning with '?' is dropped together with its column list, since the list can
        // only follow a name.
        if (j->alias && j->alias[0] != '?') {
            put(" AS ");
            part(j->alias);
            rel_columns(*this, j);
        }
        return true;
    }
    case T_RSubQry: {
        const RSubQry* s = reinterpret_cast<const RSubQry*>(n);
        put("(");
        if (s->query) query(s->query);
        put(")");
        // The same rule as for a join, but here the mark of an alias to leave out is '<'.
        if (s->alias && s->alias[0] != '<') {
            put("as ");
            part(s->alias);
            rel_columns(*this, s);
        }
        return true;
    }
    case T_SetItem: {
        const UpdSetItem* it = reinterpret_cast<const UpdSetItem*>(n);
        node(as_node(it->target));
        put("=");
        node(as_node(it->value));
        return true;
    }
    // Only the argument is written at this level; the function name and parentheses come from the
    // T_ExprAggr case.
    case T_AggrRef: node(as_node(reinterpret_cast<const AggrItem*>(n)->arg)); return true;
    case T_SortKey: {
        const SortKey* k = reinterpret_cast<const SortKey*>(n);
        node(as_node(k->expr));
        // The direction is part of the key: a descending key written without it would
        // read back ascending.
        if (k->direction < 0) put(" DESC");
        return true;
    }
    default: break;
    }
    // Relies on the expression tags being consecutive: a new expression tag must lie between these
    // two to get here. A tag in the range without a case below writes nothing and still returns
    // true.
    if (n->tag < T_ExprCast || n->tag > T_ExprWindow) return false;
    const Expr* e = reinterpret_cast<const Expr*>(n);
    switch (n->tag) {
    case T_ExprCast: node(as_node(static_cast<const ExprCast*>(e)->operand)); break;
    case T_ExprColumn: name(get_detail_expr_name(e)); break;
    case T_ExprConst: expr_const(e); break;
    case T_ExprFunc: {
        const ExprFunc* f = static_cast<const ExprFunc*>(e);
        // a member routine's object is written before the call, not among its arguments
        // (EXPLAIN's twin shows every argument)
        name(f->func_name ? f->func_name : e->name);
        put("(");
        // The test of args protects the step to next when the list is empty. For arguments o, x, y
        // with an implicit first one the call shows x,y, and the EXPLAIN twin shows o,x,y.
        expr_list(*this, f->implicit_first && f->args && !verb ? f->args->next : f->args, ",");
        put(")");
        break;
    }
    case T_ExprOp: {
        const ExprOp* o = static_cast<const ExprOp*>(e);
        // Taken only when the left operand is a link as well. A long chain is thus written without
        // one nested call per operator; a single operator uses the plain form below.
        if (is_op_link(o) && is_op_link(o->left)) {
            // a chain of operators (arith_chain.h) from its left spine in a loop, written
            // as each link alone writes itself
            std::vector<const ExprOp*> spine;
            chain_spine(o, spine, [](const ExprOp* x) { return is_op_link(x); },
                        [](const ExprOp* x) { return static_cast<const ExprOp*>(x->left); });
            // All opening parentheses come first, one per link, since the innermost left operand
            // is the first to be written. For a+b-c this gives "((" and a, then ")+(b)" and
            // ")-(c)", together ((a)+(b))-(c).
            for (size_t i = 0; i < spine.size(); i++) put("(");
            node(as_node(spine.back()->left));
            // Runs from the innermost link outwards, that is from the back of spine. The index is
            // lowered inside the test, so the unsigned counter still reaches 0 in the body.
            for (size_t i = spine.size(); i-- > 0;) {
                put(")");
                put(spine[i]->op ? spine[i]->op : "");
                put("(");
                node(as_node(spine[i]->right));
                put(")");
            }
            break;
        }
        // A prefix operator has no left operand and comes out as -(x).
        if (o->left) {
            put("(");
            node(as_node(o->left));
            put(")");
        }
        put(o->op ? o->op : "");
        put("(");
        node(as_node(o->right));
        put(")");
        break;
    }
    case T_ExprBetween: {
        const ExprBetween* b = static_cast<const ExprBetween*>(e);
        // Bit 1 makes the lower bound inclusive and bit 2 the upper one: flags 1 gives (v)>=(low)
        // AND (v)<(high). The tested value is written twice, so its text doubles with each BETWEEN
        // nested inside it.
        int32_t flags = e->flags;
        put("(");
        node(as_node(b->value));
        put(flags & 1 ? ")>=(" : ")>(");
        node(as_node(b->low));
        put(") AND (");
        node(as_node(b->value));
        put(flags & 2 ? ")<=(" : ")<(");
        node(as_node(b->high));
        put(")");
        break;
    }
    // Each operand gets its own parentheses, here as in OR and NOT, so the tree's grouping
    // survives without any look at operator precedence.
    case T_ExprAnd: {
        const ExprBool* b = static_cast<const ExprBool*>(e);
        put("(");
        node(as_node(b->left));
        put(" ) AND (");
        node(as_node(b->right));
        put(")");
        break;
    }
    case T_ExprOr: {
        const ExprBool* b = static_cast<const ExprBool*>(e);
        put("(");
        node(as_node(b->left));
        put(")OR(");
        node(as_node(b->right));
        put(")");
        break;
    }
    case T_ExprNot:
        put(" NOT(");
        node(as_node(static_cast<const ExprNot*>(e)->operand));
        put(")");
        break;
    case T_ExprMax:
    case T_ExprMin: {
        const ExprMinMax* m = static_cast<const ExprMinMax*>(e);
        put(n->tag == T_ExprMax ? "MAX(" : "MIN(");
        node(as_node(m->left));
        put(",");
        node(as_node(m->right));
        put(")");
        break;
    }
    case T_ExprAggr: {
        const AggrItem* a = static_cast<const ExprAggrRef*>(e)->aggr;
        put(a && a->func_name ? a->func_name : "");
        put("(");
        if (a) node(as_node(a->arg));
        put(") ");
        if (e->name && e->name[0]) {
            put(" AS");
            part(e->name);
        }
        break;
    }
    case T_ExprSubLink: {
        // The EXPLAIN twin hands the whole sub-link over, so neither its head nor its sub-query is
        // written in this case.
        if (verb) {
            sublink_placeholder(n);
            break;
        }
        const ExprSubLink* s = static_cast<const ExprSubLink*>(e);
        sublink_head(s);
        if (s->subquery) query(s->subquery);
        // Closes the parenthesis that sublink_head left open.
        put(")");
        // Only a scalar sub-link (kind 7) can carry a column label, and a name beginning with '<'
        // is not written as one.
        if (s->kind == 7 && e->name && e->name[0] && e->name[0] != '<') {
            put(" AS ");
            part(e->name);
        }
        break;
    }
    case T_ExprCase: {
        const ExprCase* c = static_cast<const ExprCase*>(e);
        put(" CASE ");
        // No separator is needed, because each WHEN branch begins with its own space.
        expr_list(*this, c->whens, "");
        if (c->else_expr) {
            put(" ELSE ");
            node(as_node(c->else_expr));
        }
        put(" END ");
        break;
    }
    case T_ExprWhen: {
        const ExprWhen* w = static_cast<const ExprWhen*>(e);
        put(" WHEN ");
        node(as_node(w->cond));
        put(" THEN ");
        node(as_node(w->result));
        break;
    }
    case T_ExprNvl: {
        const ExprNvl* v = static_cast<const ExprNvl*>(e);
        // The presence of if_not_null selects the three-argument form. The order matters: NVL2
        // takes the result for a non-null value before the one for null.
        if (v->if_not_null) {
            put(" NVL2( ");
            node(as_node(v->tested));
            put(",");
            node(as_node(v->if_not_null));
            put(",");
            node(as_node(v->if_null));
        } else {
            put(v->is_ifnull ? " IFNULL( " : " NVL( ");
            node(as_node(v->tested));
            put(",");
            node(as_node(v->if_null));
        }
        put(")");
        break;
    }
    case T_ExprIf: {
        const ExprIf* f = static_cast<const ExprIf*>(e);
        put(verb ? " IF(" : " IF( ");
        node(as_node(f->cond));
        put(",");
        node(as_node(f->then_expr));
        put(",");
        node(as_node(f->else_expr));
        put(")");
        break;
    }
    case T_ExprIsNull:
        put("(");
        node(as_node(static_cast<const ExprUnary*>(e)->operand));
        put(") IS NULL ");
        break;
    case T_ExprIsNotNull:
        put("(");
        node(as_node(static_cast<const ExprUnary*>(e)->operand));
        put(") IS NOT NULL ");
        break;
    case T_ExprPrior:
        put(" PRIOR ");
        node(as_node(static_cast<const ExprUnary*>(e)->operand));
        break;
    case T_ExprIn: {
        const ExprIn* in = static_cast<const ExprIn*>(e);
        node(as_node(in->tested));
        put(in->negated ? " NOT IN (" : " IN (");
        expr_list(*this, in->values, ",");
        put(") ");
        break;
    }
    case T_ExprGrouping:
        put("GROUPING(");
        node(as_node(static_cast<const ExprGrouping*>(e)->arg));
        put(")");
        break;
    case T_ExprGroupingId:
        put("GROUPING_ID(");
        expr_list(*this, static_cast<const ExprGroupingId*>(e)->args, ",");
        put(")");
        break;
    default: break;
    }
    return true;
}
