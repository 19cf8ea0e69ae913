// stored_text.cpp: compiling the stored texts of tables (CHECK conditions, defaults,
// partition bounds) and checking new DEFAULT clauses. A stored text is spliced into a
// fixed SELECT; the statement must come back as exactly that SELECT, so no text can bring
// a clause or a statement of its own.
#include "sql/stored_text.h"

#include <string.h>

#include <string>

#include "catalog/anal_objs.h"
#include "catalog/table_load.h"
#include "core/err_names.h"
#include "core/error.h"
#include "core/memctx.h"
#include "core/thd.h"
#include "exec/expr/eval.h"
#include "nodes/list.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "sql/anal_types.h"
#include "sql/analyze.h"
#include "sql/parse_request.h"
#include "sql/plan_expr.h"
#include "storage/table.h"
#include "storage/table_cons.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

// "name" with embedded quotes doubled.
std::string quote_name(const char* name) {
    std::string s = "\"";
    // A null name counts as empty and yields just the two quotes. The name a"b comes out as
    // "a""b", so a quote inside it cannot end the identifier early.
    for (const char* p = name ? name : ""; *p; p++) {
        if (*p == '"') s += '"';
        s += *p;
    }
    return s + '"';
}

// The one SELECT of the text; 3/90 for anything else. Null for a text without statements.
SelectStmt* one_select(const std::string& sql) {
    List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
    // Callers must test for null: compile_check_text turns it into ERR_PARSE, compile_default_text
    // into "no default".
    if (!stmts) return nullptr;
    auto* s = static_cast<SelectStmt*>(lfirst(stmts));
    // The cast above is unchecked, so the tag has to be tested before any field of SelectStmt is
    // read. A text such as "1; SELECT 2" fails here on its two statements.
    if (length(stmts) != 1 || !s || s->tag != T_SelectStmt) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    // FROM and WHERE are not tested here because callers differ: a CHECK condition needs both, a
    // default may have neither. A default text "1, 2" fails on its two targets.
    if (length(s->targets) != 1 || s->with || s->into || s->group_by || s->having || s->order_by || s->offset ||
        s->limit || s->for_update || s->connect_by || s->start_with || s->setop || s->hint || s->distinct ||
        s->create_table)
        om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    auto* item = static_cast<TargetItem*>(lfirst(s->targets));
    // "SELECT 1 x;" would parse as a value with an alias, so trailing words of that kind are
    // refused too.
    if (!item || !item->expr || item->alias) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    return s;
}

void refuse_sublinks(Query* q) {
    // parse_expr fills these lists on q, so the test only means something after the expression has
    // been analysed.
    if (q->sublinks || q->pulled_sublinks) om_raise2(ERR_LVL_ERROR, ERR_SYS_19245);
}

bool is_bool(const Expr* e) { return e && e->type && e->type->type_id == TYPE_BOOL; }

// The text of a BOOLEAN constant.
const char* bool_text(const ExprConst* c) {
    if (var_is_null(&c->value)) return "NULL";
    int v = var_truth(&c->value);
    return v > 0 ? "TRUE" : v == 0 ? "FALSE" : "NULL";
}

const char* text_or_empty(const char* s) { return s ? s : ""; }

}  // namespace

Eval* compile_check_text(MemCtx* mem, Table* table, const char* text) {
    // The text goes in without parentheses, so a trailing clause, as in "a > 0 ORDER BY a", shows
    // up as a field of the statement and one_select refuses it.
    const std::string sql =
        "SELECT 0 FROM " + quote_name(table->hdr.name) + " WHERE " + text_or_empty(text) + ";";
    SelectStmt* s = one_select(sql);
    if (!s || !s->where || length(s->from) != 1) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    // the table's columns by name, without the access checks, audit and row policies of
    // a query: the text is part of the table
    q->from_list = lappend(nullptr, make_table_relation(table, table->hdr.name ? table->hdr.name : ""));
    q->clause = 3;
    Expr* e = parse_expr(q, s->where);
    refuse_sublinks(q);
    // A condition of another type gives null instead of an error, so the caller has to handle that
    // result.
    if (!is_bool(e)) return nullptr;
    return plan_expr(mem, e);
}

Eval* compile_default_text(MemCtx* mem, const char* text, TType* type, int32_t prec) {
    // strspn skips leading blanks; if it stops at the terminator the text is blank and counts as
    // no default, without being parsed.
    if (!text || !text[strspn(text, " \t\r\n")]) return nullptr;
    SelectStmt* s = one_select(std::string("SELECT ") + text_or_empty(text) + ";");
    if (!s) return nullptr;
    // "1 FROM t" passes one_select and is stopped here.
    if (s->from || s->where) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 2;
    Expr* e = parse_expr(q, static_cast<TargetItem*>(lfirst(s->targets))->expr);
    refuse_sublinks(q);
    // The cast is added before planning, so the compiled default already yields the given type and
    // precision. Without a type the expression keeps its own.
    if (type) e = cast_expr(q, e, type, prec);
    return plan_expr(mem, e);
}

Expr* check_default_clause(int db, Typenam* type_name, Node* expr) {
    if (!expr) return nullptr;
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 2;
    Expr* e = parse_expr(q, expr);
    // a default is compiled again at every load of the table: a text that cannot compile
    // there must not be stored
    refuse_sublinks(q);
    char* text = strof(expr);
    Domain domain{};
    // A missing type name yields a null type, which the next test reports with an empty name.
    TypeResult r = type_name ? parse_typenam(db, type_name, domain) : TypeResult{nullptr, -1};
    if (!r.type) om_raise(ERR_LVL_ERROR, E_406, type_name && type_name->name ? type_name->name : "");
    if (e->type != r.type && (!e->type || !can_convert(e->type, r.type))) om_raise(ERR_LVL_ERROR, E_407, text);
    // can_convert compares types only, while a particular constant may still fail to convert. So a
    // constant is compiled from its text and computed now; other expressions get only the type
    // check.
    if (e->tag == T_ExprConst) {
        Thd* thd = _curr_thd;
        OMVar v{};
        // Starts true so that a text that compiles to nothing is refused like a NULL value.
        bool null = true;
        try {
            Eval* ev = compile_default_text(curr_mem(), text, r.type, r.precision);
            if (ev) {
                compute_expr(ev, &v, nullptr);
                null = var_is_null(&v);
            }
        } catch (OMEx&) {
            // Clears the failed attempt's state from the thread before E_407 replaces that error.
            thd->err_no = 0;
            thd->err_level = 0;
            om_raise(ERR_LVL_ERROR, E_407, text);
        }
        if (null) om_raise(ERR_LVL_ERROR, E_407, text);
    }
    return e;
}

char* default_clause_text(Node* parsed, Expr* analysed) {
    if (analysed && analysed->tag == T_ExprConst && is_bool(analysed))
        return mc_strdup(curr_mem(), bool_text(static_cast<ExprConst*>(analysed)));
    return strof(parsed);
}

OMVar* compile_parti_bound(Table* table, const int32_t* keys, int key_num, const char* text, MemCtx* mem) {
    SelectStmt* s = nullptr;
    const std::string sql = std::string("SELECT ") + text_or_empty(text) + ";";
    List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
    if (stmts) s = static_cast<SelectStmt*>(lfirst(stmts));
    // one_select cannot serve here, since a bound has one target per key column: with two keys
    // "10,20" passes and "10" raises E_396. If nothing was parsed, s is still null and fails too.
    if (length(stmts) != 1 || !s || s->tag != T_SelectStmt || s->from || s->where || s->setop ||
        length(s->targets) != key_num)
        om_raise2(ERR_LVL_ERROR, E_396);
    auto* out = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(key_num > 0 ? key_num : 1)));
    Thd* thd = _curr_thd;
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 2;
    int i = 0;
    foreach (c, s->targets) {
        auto* item = static_cast<TargetItem*>(lfirst(c));
        Expr* e = item && item->expr ? parse_expr(q, item->expr) : nullptr;
        if (!e || e->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, E_396);
        // Values follow key order, not field order: with keys {3, 0} the first value takes the
        // type of field 3, the second that of field 0.
        TField* f = &table->fields[keys[i]];
        if (e->type != f->type && (!e->type || !can_convert(e->type, f->type))) om_raise2(ERR_LVL_ERROR, E_465);
        // cast_expr can report failure through err_no without throwing; clearing it first keeps an
        // older code from being taken for this cast's.
        thd->err_no = 0;
        Expr* cast = cast_expr(e, f->type, f->prec);
        if (thd->err_no) om_raise2(ERR_LVL_ERROR, thd->err_no);
        // The value is read straight out of the node below, so the cast must have left a constant.
        if (!cast || cast->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, E_396);
        // Anything var_assign allocates from the current context then lives in mem with the array;
        // the scope closes before the next value is analysed.
        CurrMemScope in(mem);
        var_assign(&static_cast<ExprConst*>(cast)->value, &out[i]);
        i++;
    }
    return out;
}

void install_stored_text_ops() {
    // Static because the global pointer keeps referring to it after this function returns.
    static ConsTextOps text_ops;
    // Copying the current table first keeps the entries not replaced below, so cons_text_ops must
    // already point at a table.
    text_ops = *cons_text_ops;
    text_ops.parse_check_val = compile_check_text;
    text_ops.parse_default_val = compile_default_text;
    text_ops.check_default_expr = check_default_clause;
    text_ops.default_to_str = default_clause_text;
    cons_text_ops = &text_ops;
    static TableLoadOps load_ops;
    load_ops = *table_load_ops;
    load_ops.parse_default_val = compile_default_text;
    load_ops.parse_parti_key = compile_parti_bound;
    table_load_ops = &load_ops;
}
