// stored_text.cpp: compiling the stored texts of tables (CHECK conditions, defaults,
// partition bounds) and checking new DEFAULT clauses. A stored text is spliced into a
// fixed SELECT; the statement must come back as exactly that SELECT, so no text can bring
// a clause or a statement of its own.
#include "sql/stored/stored_text.h"

#include <string.h>

#include <string>

#include "catalog/seams/anal_objs.h"
#include "catalog/tables/index_catalog.h"
#include "catalog/tables/table_load.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "nodes/analyze_names.h"
#include "nodes/nodes.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/copy.h"
#include "nodes/sql_text.h"
#include "nodes/walkers.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan_expr.h"
#include "storage/table/table.h"
#include "storage/table/table_cons.h"
#include "types/convert.h"
#include "types/registry.h"
#include "types/value.h"

namespace {

// The one SELECT of the text; ERR_PARSE for anything else. Null for a text without statements.
SelectStmt* one_select(const std::string& sql) {
    List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
    if (!stmts) return nullptr;
    auto* s = static_cast<SelectStmt*>(lfirst(stmts));
    if (length(stmts) != 1 || !s || s->tag != T_SelectStmt) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    if (length(s->targets) != 1 || s->with || s->into || s->group_by || s->having || s->order_by || s->offset ||
        s->limit || s->for_update || s->connect_by || s->start_with || s->setop || s->hint || s->distinct ||
        s->create_table)
        om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    auto* item = static_cast<TargetItem*>(lfirst(s->targets));
    if (!item || !item->expr || item->alias) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    return s;
}

void refuse_sublinks(Query* q) {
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
    const std::string sql = "SELECT 0 FROM " + quote_name(table->hdr.name) + " WHERE " + text_or_empty(text) + ";";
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
    if (!is_bool(e)) return nullptr;
    return plan_expr(mem, e);
}

Eval* compile_default_text(MemCtx* mem, const char* text, TType* type, int32_t prec) {
    if (!text || !text[strspn(text, " \t\r\n")]) return nullptr;
    SelectStmt* s = one_select(std::string("SELECT ") + text_or_empty(text) + ";");
    if (!s) return nullptr;
    if (s->from || s->where) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 2;
    Expr* e = parse_expr(q, static_cast<TargetItem*>(lfirst(s->targets))->expr);
    refuse_sublinks(q);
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
    TypeResult r = type_name ? parse_typenam(db, type_name, domain) : TypeResult{nullptr, -1};
    if (!r.type) om_raise(ERR_LVL_ERROR, ERR_DEFAULT_TYPE_NOT_SYS, type_name && type_name->name ? type_name->name : "");
    if (e->type != r.type && (!e->type || !can_convert(e->type, r.type)))
        om_raise(ERR_LVL_ERROR, ERR_BAD_DEFAULT_EXPR, text);
    if (e->tag == T_ExprConst) {
        Thd* thd = _curr_thd;
        OMVar v{};
        bool null = true;
        try {
            Eval* ev = compile_default_text(curr_mem(), text, r.type, r.precision);
            if (ev) {
                compute_expr(ev, &v, nullptr);
                null = var_is_null(&v);
            }
        } catch (OMEx&) {
            thd->err_no = 0;
            thd->err_level = 0;
            om_raise(ERR_LVL_ERROR, ERR_BAD_DEFAULT_EXPR, text);
        }
        if (null) om_raise(ERR_LVL_ERROR, ERR_BAD_DEFAULT_EXPR, text);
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
    if (length(stmts) != 1 || !s || s->tag != T_SelectStmt || s->from || s->where || s->setop ||
        length(s->targets) != key_num)
        om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
    auto* out = static_cast<OMVar*>(mc_alloc0(mem, sizeof(OMVar) * size_t(key_num > 0 ? key_num : 1)));
    Thd* thd = _curr_thd;
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    q->clause = 2;
    int i = 0;
    foreach (c, s->targets) {
        auto* item = static_cast<TargetItem*>(lfirst(c));
        Expr* e = item && item->expr ? parse_expr(q, item->expr) : nullptr;
        if (!e || e->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
        TField* f = &table->fields[keys[i]];
        if (e->type != f->type && (!e->type || !can_convert(e->type, f->type)))
            om_raise2(ERR_LVL_ERROR, ERR_PART_COND_TYPE_MISMATCH);
        thd->err_no = 0;
        Expr* cast = cast_expr(e, f->type, f->prec);
        if (thd->err_no) om_raise2(ERR_LVL_ERROR, thd->err_no);
        if (!cast || cast->tag != T_ExprConst) om_raise2(ERR_LVL_ERROR, ERR_PART_COND_NOT_CONST);
        CurrMemScope in(mem);
        var_assign(&static_cast<ExprConst*>(cast)->value, &out[i]);
        i++;
    }
    return out;
}

namespace {

// Built-ins whose value is not fixed by their arguments although no option bit says so.
const char* const RANDOM_ROUTINES[] = {"RAND", "SRAND", "RANDOM", "RANDOM_NORMAL", "GEN_RANDOM_UUID", "SYS_GUID"};

// A built-in whose value depends on the session, the clock or a generator: an index keyed
// by it would hold values a later search computes differently.
bool builtin_of_row(const ExprFunc* f) {
    auto* m = static_cast<const Method*>(f->routine);
    if (!m) return false;
    constexpr int32_t NOT_OF_ROW = MTHD_OPT_MARK_QUERY | MTHD_OPT_VARIES | MTHD_OPT_NO_FOLD;
    if (m->option & NOT_OF_ROW) return false;
    for (const char* r : RANDOM_ROUTINES)
        if (m->name && strcasecmp(m->name, r) == 0) return false;
    return true;
}

// What a key expression may hold: the row's own columns, constants and the computations
// over them. Anything whose value the row alone does not fix is refused with its name
// (the key's text for a construct without one); sub-queries and aggregates are refused
// by the analysis itself.
int8_t check_key_node(Expr* e, void* key_text, void*) {
    const char* text = static_cast<const char*>(key_text);
    switch (e->tag) {
    case T_ExprColumn: {
        auto* a = static_cast<ExprAttr*>(e);
        if (a->field_no < 0 || a->row_kind == 2 || a->row_kind == 3)
            om_raise(ERR_LVL_ERROR, ERR_IDX_KEY_NOT_OF_ROW, a->field_name ? a->field_name : text);
        return 1;
    }
    case T_ExprFunc: {
        auto* f = static_cast<ExprFunc*>(e);
        if (!f->is_user && !builtin_of_row(f))
            om_raise(ERR_LVL_ERROR, ERR_IDX_KEY_NOT_OF_ROW, f->func_name ? f->func_name : text);
        return 1;
    }
    case T_ExprAggr:
    case T_ExprCountStar:
    case T_ExprGrouping:
    case T_ExprGroupingId:
    case T_ExprWindow: om_raise2(ERR_LVL_ERROR, ERR_19242); return 0;
    case T_ExprSubLink:
    case T_ExprSubLinkCol: om_raise2(ERR_LVL_ERROR, ERR_SYS_19245); return 0;
    case T_ExprConst:
    case T_ExprCast:
    case T_ExprOp:
    case T_ExprBetween:
    case T_ExprAnd:
    case T_ExprOr:
    case T_ExprNot:
    case T_ExprMax:
    case T_ExprMin:
    case T_ExprLeast:
    case T_ExprGreatest:
    case T_ExprCase:
    case T_ExprWhen:
    case T_ExprNvl:
    case T_ExprIf:
    case T_ExprIsNull:
    case T_ExprIsNotNull:
    case T_ExprIn:
    case T_ExprVIn: return 1;
    default: om_raise(ERR_LVL_ERROR, ERR_IDX_KEY_NOT_OF_ROW, text); return 0;
    }
}

}  // namespace

// Key i of idx, a function element of CREATE INDEX, compiled over the table's columns into
// idx->mem: cols[i] (field -1, the result type, the compiled expression) and key_trees[i]
// (the element without DESC, whose text is the key's part of KEYS). ERR_19242 for an
// aggregate, ERR_SYS_19245 for a sub-query, ERR_IDX_KEY_NOT_OF_ROW for a value the row alone does not fix (a
// pseudo-column, a parameter, a random, clock or session function), ERR_COL_NOT_INDEXABLE for a result
// that cannot be ordered (no comparator, a large object).
static void compile_index_key(Table* table, Index* idx, int i, IndexElem* elem) {
    // The element's own text without DESC: the key's part of KEYS, and what is compiled.
    auto* tree = reinterpret_cast<IndexElem*>(clone_node(idx->mem, reinterpret_cast<Node*>(elem)));
    tree->desc = 0;
    char* text = strof(reinterpret_cast<Node*>(tree));
    if (!text || !*text) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    SelectStmt* s = one_select(std::string("SELECT ") + text + ";");
    if (!s || s->from || s->where) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    Query* q = make_query(1, nullptr);
    q->read_only = 1;
    // the table's columns by name, as for a CHECK condition; the WHERE clause's rules
    // (no aggregate) hold for a key
    q->from_list = lappend(nullptr, make_table_relation(table, table->hdr.name ? table->hdr.name : ""));
    q->clause = 3;
    Expr* e = parse_expr(q, static_cast<TargetItem*>(lfirst(s->targets))->expr);
    refuse_sublinks(q);
    traver_expr(e, check_key_node, text, nullptr);
    // a key is ordered by its type's comparator: a value without one cannot be a key
    if (!e->type || !e->type->cmp || e->type->is_lob) om_raise(ERR_LVL_ERROR, ERR_COL_NOT_INDEXABLE, text);
    IdxCol& col = idx->cols[i];
    col.field_no = -1;
    col.type_id = e->type->type_id;
    col.expr = plan_expr(idx->mem, e);
    idx->key_trees[i] = reinterpret_cast<Node*>(tree);
}

// The key columns of a loaded index from its KEYS text, plain columns and key
// expressions alike (form_index_keys); ERR_PARSE for a text that is not an element list.
static void compile_index_keys(Table* table, Index* idx, const char* keys) {
    // KEYS is the element list of the statement that made the index; it is parsed back
    // as that statement's list, and must come back as exactly that
    const std::string sql = std::string("CREATE INDEX \"K\" ON \"T\" (") + text_or_empty(keys) + ");";
    List* stmts = parse_str(sql.c_str(), false, int(sql.size()));
    auto* s = stmts ? static_cast<IndexStmt*>(lfirst(stmts)) : nullptr;
    if (length(stmts) != 1 || !s || s->tag != T_IndexStmt || !s->elems || s->partitioning || s->subpartitioning ||
        s->unique)
        om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    form_index_keys(table, idx, s->elems);
}

void install_stored_text_ops() {
    static ConsTextOps text_ops;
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
    load_ops.form_index_keys = compile_index_keys;
    table_load_ops = &load_ops;
    static IndexFormOps form_ops;
    form_ops.key_expr = compile_index_key;
    index_form_ops = &form_ops;
}
