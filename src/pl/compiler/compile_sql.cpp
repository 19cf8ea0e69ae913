// compile_sql.cpp: SQL written in routines: embedded SELECT and DML (analysed now, stored
// as text with the routine's variables as numbered typed parameters, planned at run time),
// other statements run as their own source text, EXECUTE IMMEDIATE and EXECUTE of a routine.
// A variable read by a statement is pushed as a parameter pair right before the statement
// runs, so its value is the one of that moment. Design: pl/DESIGN-interpreter.md ("SQL in routines").
#include <string.h>

#include <unordered_set>
#include <vector>

#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/arith_chain.h"
#include "nodes/node_fields.h"
#include "nodes/parse_nodes.h"
#include "nodes/query.h"
#include "nodes/sql_text.h"
#include "nodes/tree_depth.h"
#include "pl/compiler/compile_int.h"
#include "pl/vm/opcodes.h"
#include "catalog/schema_objects/domain.h"
#include "sql/analyze/anal_types.h"
#include "sql/analyze/analyze.h"
#include "sql/analyze/analyze_later.h"
#include "sql/stored/plan_auth.h"
#include "stmt/tables/ddl_cons.h"
#include "storage/table/table.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/param.h"
#include "types/registry.h"

void compile_param_type(Compiler* c, TType* type, int index) {
    if (!type) {
        add_parse_error(ERR_BAD_FUNC_ARG, index + 1);
        return;
    }
    int32_t id = type->type_id;
    if (id <= MAX_BUILTIN_TYPE) {
        emit(c, OP_CONST_I, id);
        return;
    }
    if ((id == TYPE_OBJECT || id == TYPE_VARRAY || id == TYPE_NESTTAB) && type->obj_id > 0) {
        emit(c, OP_CONST_I, int32_t(type->obj_id));
        return;
    }
    add_parse_error(ERR_FUNC_10118);
}

bool pl_converts(TType* from, TType* to) {
    if (!from || !to) return false;
    if (from->type_id == TYPE_NULL || to->type_id == TYPE_NULL || from->type_id == to->type_id) return true;
    if (from->type_id > MAX_BUILTIN_TYPE || to->type_id > MAX_BUILTIN_TYPE) return is_same_type(from, to);
    return can_convert(from->type_id, PREC_NONE, to->type_id, PREC_NONE);
}

static bool pl_is_collection(TType* t) {
    return t && (t->type_id == TYPE_VARRAY || t->type_id == TYPE_NESTTAB || t->type_id == TYPE_ITAB);
}

bool pl_bulk_target_ok(TType* t, Ident* target) {
    if (!pl_is_collection(t)) {
        add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(target)));
        return false;
    }
    if (t->type_id == TYPE_ITAB && t->key_type_id != TYPE_I4) {
        add_parse_error(ERR_BULK_INDEX_NOT_INTEGER, node_text(reinterpret_cast<Node*>(target)));
        return false;
    }
    return true;
}

bool pl_is_record(TType* t) { return t && (t->type_id == TYPE_RECORD2 || t->type_id == TYPE_RECORD3); }

void emit_field_types(Compiler* c, TType* rec) {
    for (int i = 0; i < rec->n_members; i++) {
        emit(c, OP_CONST_I, rec->members[i].type ? rec->members[i].type->type_id : TYPE_NULL);
        emit(c, OP_CONST_I, rec->members[i].prec);
    }
}

void make_lvar_addr(Compiler* c, int address, int kind) {
    // a member target's container (and subscript) is on the stack: the pointer to the
    // member replaces them, and L_REF0 makes the reference the VM writes through
    switch (kind) {
    case 0: emit(c, OP_L_REF, address); return;
    case 1012: emit(c, OP_PARA_REF, address); return;
    case TYPE_OBJECT: emit(c, OP_GET_OBJ_MEMBER_PTR, address); break;
    case TYPE_RECORD2: emit(c, OP_GET_REC_MEMBER_PTR, address); break;
    case TYPE_VARRAY: emit(c, OP_GET_VARRAY_MEMBER_PTR); break;
    case TYPE_NESTTAB: emit(c, OP_GET_TAB_MEMBER_PTR); break;
    case TYPE_ITAB: emit(c, OP_GET_ITAB_MEMBER_PTR); break;
    default: return;
    }
    emit(c, OP_L_REF0);
}

namespace {

// ---------------------------------------------------------------- parameter markers

// Turns the identifiers the analysis resolved as parameters into typed markers (":n :: type")
// so that the statement's text carries them. A procedural variable's number is raised by
// `shift` (the cursor parameters come first); the others keep theirs.
struct Marker {
    Query* q;
    int shift;
    std::unordered_set<const Node*> seen;
    int depth = 0;

    bool is_pl_var(Ident* id) {
        char* text = nullptr;
        foreach (cell, q->pl_vars) {
            auto* p = static_cast<ExprParam*>(lfirst(cell));
            if (p->number != id->param_no || !p->var) continue;
            if (p->var == id) return true;
            if (!text) text = strof(reinterpret_cast<Node*>(id));
            if (pl_name_eq(strof(reinterpret_cast<Node*>(p->var)), text)) return true;
        }
        return false;
    }
    void list(List* l, bool into_branch = false) {
        foreach (cell, l) node(static_cast<Node*>(lfirst(cell)), into_branch);
    }
    void rows(List* l) {
        foreach (cell, l) list(static_cast<List*>(lfirst(cell)));
    }
    void node(Node* n, bool into_branch = false) {
        if (!n || seen.count(n)) return;
        seen.insert(n);
        TreeDepthGuard level(depth, "pl parameters");
        if (n->tag == T_Ident) {
            auto* id = reinterpret_cast<Ident*>(n);
            if (id->resolved && !id->host_param) {
                bool var = is_pl_var(id);
                id->host_number = id->param_no + (var ? shift : 0);
                id->host_type = id->param_type > 0 ? id->param_type : 0;
                id->host_param = 1;
                return;
            }
            for (Ident* part = id; part; part = part->next) {
                list(part->args);
                list(part->within_group);
            }
            return;
        }
        if (is_setop_link(n)) {
            // A chain of set operations (nodes/arith_chain.h) is as long as its branches:
            // its left spine is walked in a loop, so the whole chain costs one level.
            std::vector<Node*> spine{n};
            for (Node* l = setop_left(n); is_setop_link(l) && !seen.count(l); l = setop_left(l)) {
                seen.insert(l);
                spine.push_back(l);
            }
            for (Node* x : spine) fields(x, into_branch, true);
            node(setop_left(spine.back()));
            return;
        }
        fields(n, into_branch, false);
    }
    static Node* setop_left(Node* n) { return reinterpret_cast<Node*>(stmt_cast<SelectStmt>(n)->left); }
    // The node fields of n; a set operation's left input is left out when skip_left.
    void fields(Node* n, bool into_branch, bool skip_left) {
        const NodeKind* k = parse_node_kind(n->tag);
        if (!k) return;
        char* base = reinterpret_cast<char*>(n);
        for (int i = 0; i < k->nfields; i++) {
            const NodeField& f = k->fields[i];
            // Only list fields hold a List*: reading the field that way before looking at
            // its kind would read int fields misaligned and past the end of small nodes.
            auto field_list = [&] { return *reinterpret_cast<List**>(base + f.off); };
            switch (f.cat) {
            case FC_NODE:
                if (!(skip_left && f.off == offsetof(SelectStmt, left))) node(*reinterpret_cast<Node**>(base + f.off));
                break;
            case FC_NLIST:
            case FC_WHENS: list(field_list()); break;
            case FC_INTOS: list(field_list(), true); break;
            case FC_LLIST: rows(field_list()); break;
            case FC_ROWS:
                // an INTO branch of a multi-table INSERT holds one row directly
                if (into_branch) list(field_list());
                else rows(field_list());
                break;
            case FC_PATTERN_LEFT:
                if (!text_pattern_left_is_text(reinterpret_cast<TextPattern*>(n))) node(*reinterpret_cast<Node**>(base + f.off));
                break;
            default: break;
            }
        }
    }
};

}  // namespace

void mark_query_params(Query* q, Node* stmt, int shift) {
    Marker m{q, shift, {}};
    m.node(stmt);
}

// Pushes the parameter pairs of the routine's variables an analysed statement reads;
// their number, -1 after an error.
static int compile_query_params(Compiler* c, Query* q, int first) {
    int i = first;
    foreach (cell, q->pl_vars) {
        auto* p = static_cast<ExprParam*>(lfirst(cell));
        PlType v = compile_expr(c, reinterpret_cast<Node*>(p->var));
        if (!v.type) return -1;
        compile_param_type(c, v.type, i);
        i++;
    }
    return i - first;
}

List* query_items(Query* q) {
    List* items = nullptr;
    foreach (cell, q->targets) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (e && !(e->flags & 0x300)) items = lappend(items, e);
    }
    return items;
}

namespace {

// ---------------------------------------------------------------- INTO targets

TType* item_type(List* items, int i) {
    for (List* cell = items; cell; cell = cell->next, i--)
        if (i == 0) return static_cast<Expr*>(lfirst(cell))->type;
    return nullptr;
}

// Items (when known) converting position by position into the record's fields, never
// looking past the last field.
bool fields_match(List* items, TType* rec) {
    int n = length(items);
    if (n > rec->n_members) return false;
    for (int i = 0; i < n; i++)
        if (!pl_converts(item_type(items, i), rec->members[i].type)) return false;
    return true;
}

}  // namespace

void compile_into(Compiler* c, int slot, List* items, List* into, bool bulk, int pn) {
    int n = length(into);
    bool known = items != nullptr;
    if (n > 1) {
        if (known && length(items) != n) {
            add_parse_error(ERR_FETCH_COLUMN_COUNT);
            return;
        }
        int i = 0;
        foreach (cell, into) {
            auto* id = static_cast<Ident*>(lfirst(cell));
            int kind = 0;
            PlType v = compile_lvar(c, id, kind);
            if (!v.type) {
                if (bulk) add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(id)));
                return;
            }
            if (bulk) {
                if (!pl_bulk_target_ok(v.type, id)) return;
                if (known && !pl_converts(item_type(items, i), v.type->elem_type)) {
                    add_parse_error(ERR_FETCH_ELEM_TYPE, node_text(reinterpret_cast<Node*>(id)));
                    return;
                }
                make_lvar_addr(c, v.addr, kind);
                emit(c, OP_CONST_I, v.type->type_id);
                emit(c, OP_CONST_I, v.type->elem_type_id);
                emit(c, OP_CONST_I, v.type->elem_prec);
            } else {
                if (known && !pl_converts(item_type(items, i), v.type)) {
                    add_parse_error(ERR_FETCH_COLUMN_TYPE, node_text(reinterpret_cast<Node*>(id)));
                    return;
                }
                make_lvar_addr(c, v.addr, kind);
                emit(c, OP_CONST_I, v.type->type_id);
                emit(c, OP_CONST_I, v.prec);
            }
            i++;
        }
        emit(c, bulk ? OP_EXE_DML_BULK : OP_EXE_DML_INTO, slot, n, pn);
        return;
    }
    auto* id = static_cast<Ident*>(lfirst(into));
    int kind = 0;
    PlType v = compile_lvar(c, id, kind);
    if (!v.type) {
        if (bulk) add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(id)));
        return;
    }
    const char* name = node_text(reinterpret_cast<Node*>(id));
    if (!bulk) {
        if (v.type->type_id == TYPE_RECORD2) {
            if (known && !fields_match(items, v.type)) {
                add_parse_error(ERR_BULK_COLL_TYPE, name);
                return;
            }
            make_lvar_addr(c, v.addr, kind);
            emit_field_types(c, v.type);
            emit(c, OP_EXE_DML_REC, slot, v.type->n_members, pn);
            return;
        }
        if (known && (length(items) != 1 || !pl_converts(item_type(items, 0), v.type))) {
            add_parse_error(ERR_BULK_COLL_TYPE, name);
            return;
        }
        make_lvar_addr(c, v.addr, kind);
        emit(c, OP_CONST_I, v.type->type_id);
        emit(c, OP_CONST_I, v.prec);
        emit(c, OP_EXE_DML_INTO, slot, 1, pn);
        return;
    }
    if (!pl_bulk_target_ok(v.type, id)) return;
    TType* elem = v.type->elem_type;
    if (pl_is_record(elem)) {
        if (known && !fields_match(items, elem)) {
            add_parse_error(ERR_BULK_COLL_TYPE, name);
            return;
        }
        make_lvar_addr(c, v.addr, kind);
        emit(c, OP_CONST_I, v.type->type_id);
        emit_field_types(c, elem);
        emit(c, OP_EXE_DML_BULK_REC, slot, elem->n_members, pn);
        return;
    }
    if (known && (length(items) != 1 || !pl_converts(item_type(items, 0), elem))) {
        add_parse_error(ERR_FETCH_ELEM_TYPE, name);
        return;
    }
    make_lvar_addr(c, v.addr, kind);
    emit(c, OP_CONST_I, v.type->type_id);
    emit(c, OP_CONST_I, v.type->elem_type_id);
    emit(c, OP_CONST_I, v.type->elem_prec);
    emit(c, OP_EXE_DML_BULK, slot, 1, pn);
}

namespace {

// ---------------------------------------------------------------- embedded statements

// Analysis errors of the statement become one queued error carrying their text.
void queue_analysis_error(const OMEx& e, int number) {
    if (e.level > ERR_LVL_ERROR) throw;
    add_parse_error(number, _curr_thd->err_text);
    clear_error_record();
}

// What an analysed statement leaves for the code: its rights checks, a local temporary
// table it reads, its parameters compiled (their number, -1 after an error) and its text
// stored (the entry's offset).
struct Prepared {
    int pn = -1;
    int entry = 0;
};

Prepared finish_analysed(Compiler* c, Query* q, Node* stmt) {
    Prepared r;
    if (char* local = check_local_temp_table(q)) c->local_temp_tabs = lappend(c->local_temp_tabs, local);
    r.pn = compile_query_params(c, q, 0);
    if (r.pn < 0) return r;
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    if (AuthChk* a = collect_access_auth(mem, q)) c->auth_list = mc_lappend(mem, c->auth_list, a);
    mark_query_params(q, stmt, 0);
    char* text = strof(stmt);
    r.entry = make_const_sql(c, text, int(strlen(text)));
    return r;
}

// CONST_DML, the run with or without INTO targets, FREE_DML.
void emit_statement(Compiler* c, const Prepared& p, List* items, List* into, bool bulk) {
    int slot = new_slot(c);
    emit(c, OP_CONST_DML, p.entry, slot);
    if (into) compile_into(c, slot, items, into, bulk, p.pn);
    else emit(c, OP_EXE_DML, slot, p.pn);
    emit(c, OP_FREE_DML, slot);
}

// SELECT ... INTO without FROM: assignments, no SQL.
void compile_select_assign(Compiler* c, SelectStmt* s) {
    if (length(s->targets) != length(s->into)) {
        add_parse_error(ERR_VAR_VALUE_COUNT);
        return;
    }
    List* t = s->targets;
    foreach (cell, s->into) {
        auto* a = makeNode(VarAssign, T_VarAssign);
        a->span = s->span;
        a->target = static_cast<Ident*>(lfirst(cell));
        Node* item = static_cast<Node*>(lfirst(t));
        a->value = IsA(item, T_TargetEl) ? reinterpret_cast<TargetItem*>(item)->expr : item;
        int start = c->code_len;
        compile_varassign(c, reinterpret_cast<Node*>(a));
        if (c->code_len > start) reg_stmt_info(c, start, reinterpret_cast<Node*>(a));
        t = t->next;
    }
}

}  // namespace

namespace {

// The column name a select-list item gives the table it creates: its alias, else its name
// without table and schema parts.
const char* item_column_name(const Expr* e) {
    const char* name = e->name;
    if (!name && e->tag == T_ExprColumn) name = static_cast<const ExprAttr*>(e)->field_name;
    if (!name || !*name) return "NO_NAME";
    if (const char* pct = strchr(name, '%')) return pct + 1;
    const char* dot = strrchr(name, '.');
    return dot ? dot + 1 : name;
}

// The descriptor the unit's later statements compile against, for a table its CREATE
// TABLE makes when it runs, with room for n columns; null without a session, or when the
// table exists already (it keeps its meaning: the CREATE fails on it, or IF NOT EXISTS
// leaves it). It lives in the compilation's own memory (a statement's scratch context
// goes before the next statement) and leaves the session's list when the compilation ends.
Table* new_provisional(Compiler* c, const char* table_name, int temp_kind, int n) {
    Thd* thd = _curr_thd;
    if (!thd->session || !table_name || open_table(thd->db_id, table_name, LOCK_IS, -1)) return nullptr;
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    auto* t = static_cast<Table*>(mc_alloc0(mem, sizeof(Table)));
    t->kind = TAB_HEAP;
    t->temp_type = temp_kind;
    t->acl_mask = 15;  // a new table takes every change
    t->hdr.owner_id = thd->user_id;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(n > 0 ? n : 1)));
    return t;
}
void add_provisional(Compiler* c, Table* t, const char* table_name) {
    if (add_provisional_table(c->mem ? c->mem : curr_mem(), t, table_name)) c->created_tabs = lappend(c->created_tabs, t);
}

// CREATE TABLE ... AS SELECT: a provisional descriptor of one column per select-list item
// of the analysed query, named by the column list when there is one (ColumnDef names),
// as for CREATE TABLE.
void provisional_select_table(Compiler* c, Query* q, const char* table_name, int temp_kind, List* col_defs) {
    List* items = query_items(q);
    Table* t = new_provisional(c, table_name, temp_kind, length(items));
    if (!t) return;
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    int i = 0;
    foreach (cell, items) {
        auto* e = static_cast<Expr*>(lfirst(cell));
        if (!e->type) continue;
        auto* def = col_defs ? static_cast<ColumnDef*>(lfirst(col_defs)) : nullptr;
        if (col_defs) col_defs = col_defs->next;
        TField& f = t->fields[i++];
        f.name = mc_strdup(mem, def && def->name ? def->name : item_column_name(e));
        f.type = e->type;
        f.type_name = e->type->name;
        f.prec = e->precision;
        f.varying = e->type->type_id == TYPE_CHAR && e->precision < 0;
        f.store_len = f.varying ? 0 : get_preset_dlen(e->type, e->precision);
        f.is_lob = e->type->is_lob;
        f.ts_kind = 'n';
    }
    t->field_num = i;
    add_provisional(c, t, table_name);
}

}  // namespace

void compile_select(Compiler* c, Node* node) {
    auto* s = stmt_cast<SelectStmt>(node);
    if (!s->setop && !s->from && s->into) {
        compile_select_assign(c, s);
        return;
    }
    Query* q = nullptr;
    try {
        q = s->setop ? parse_setop(nullptr, node, 0, nullptr) : parse_select(nullptr, node, 0, nullptr);
    } catch (OMEx& e) {
        queue_analysis_error(e, ERR_INNER_ERROR_TEXT);
        return;
    }
    if (!q) {
        add_parse_error(ERR_INNER_ERROR_TEXT, "");
        return;
    }
    Prepared p = finish_analysed(c, q, node);
    if (p.pn < 0) return;
    if (q->into_table) provisional_select_table(c, q, q->into_table, q->into_table_opt & 0x0F, nullptr);
    List* into = s->into;
    bool bulk = s->bulk;
    if (s->setop && s->left) {
        // the INTO of a set operation is written in its first branch
        SelectStmt* first = s;
        while (first->setop && first->left) first = first->left;
        into = first->into;
        bulk = first->bulk;
    }
    emit_statement(c, p, query_items(q), into, bulk);
}

void compile_dmlstmt(Compiler* c, Node* node) {
    Query* q = nullptr;
    List* into = nullptr;
    bool bulk = false;
    try {
        switch (node->tag) {
        case T_InsertStmt: {
            q = parse_insert(node, 0, nullptr);
            auto* s = stmt_cast<InsertStmt>(node);
            into = s->into;
            bulk = s->bulk;
            break;
        }
        case T_UpdateStmt: {
            q = parse_update(node, 0, nullptr);
            auto* s = stmt_cast<UpdateStmt>(node);
            into = s->into;
            bulk = s->bulk;
            break;
        }
        case T_MergeIntoStmt: q = parse_mergeinto(node, 0, nullptr); break;
        default: {
            q = parse_delete(node, 0, nullptr);
            auto* s = stmt_cast<DeleteStmt>(node);
            into = s->into;
            bulk = s->bulk;
            break;
        }
        }
    } catch (OMEx& e) {
        queue_analysis_error(e, ERR_SQL_COMPILE);
        return;
    }
    if (!q) {
        add_parse_error(ERR_SQL_COMPILE, "");
        return;
    }
    Prepared p = finish_analysed(c, q, node);
    if (p.pn < 0) return;
    List* items = nullptr;
    foreach (cell, q->returning) items = lappend(items, lfirst(cell));
    emit_statement(c, p, into ? items : nullptr, into, bulk);
}

void compile_sql(Compiler* c, Node* node) {
    switch (node->tag) {
    case T_PrepareStmt:
    case T_ExePrepareStmt: add_parse_error(ERR_PREPARE_IN_PROC); return;
    case T_FetchStmt: add_parse_error(ERR_FETCH_IN_PROC); return;
    case T_VariableShowStmt: add_parse_error(ERR_SHOW_IN_PROC); return;
    default: break;
    }
    const NodeSpan& span = reinterpret_cast<ParseNode*>(node)->span;
    int from = int(span.start_off), to = int(span.end_off);
    int src_len = c->source ? int(strlen(c->source)) : 0;
    // the statement's own terminator is not part of its text
    while (to > from && c->source && to <= src_len && (c->source[to - 1] == ';' || c->source[to - 1] == ' ' ||
                                                      c->source[to - 1] == '\n' || c->source[to - 1] == '\r' ||
                                                      c->source[to - 1] == '\t'))
        to--;
    if (!c->source || from < 0 || to <= from || to > src_len) {
        add_parse_error(ERR_NODE_SQL_TEXT);
        return;
    }
    Thd* t = _curr_thd;
    CharSet* cs = t->client_charset ? t->client_charset : om_charset_utf8_general_ci;
    int out = 0;
    char* utf = nullptr;
    try {
        utf = strconv(curr_mem(), cs, om_charset_utf8_general_ci, c->source + from, to - from, &out);
    } catch (OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        clear_error_record();
    }
    if (!utf || out <= 0) {
        add_parse_error(ERR_NODE_SQL_TEXT);
        return;
    }
    emit(c, OP_CONST_UTFSTR, make_const_utfstr(c, utf, out));
    emit(c, OP_DYNA_UTFSQL);
}

// ---------------------------------------------------------------- CREATE TABLE

namespace {

// CREATE TABLE: a provisional descriptor of one column per definition, as CREATE TABLE
// describes it.
void provisional_table(Compiler* c, CreateTabStmt* s) {
    Table* t = new_provisional(c, s->name, s->temp_kind, length(s->elements));
    if (!t) return;
    Thd* thd = _curr_thd;
    MemCtx* mem = c->mem ? c->mem : curr_mem();
    int i = 0;
    foreach (cell, s->elements) {
        auto* cd = static_cast<ColumnDef*>(lfirst(cell));
        if (!cd || cd->tag != T_ColumnDef || !cd->type) continue;
        Domain domain{};
        TypeResult r = parse_typenam(thd->db_id, cd->type, domain);
        if (!r.type) continue;
        TField& f = t->fields[i++];
        f.name = mc_strdup(mem, cd->name);
        f.type = r.type;
        f.type_name = r.type->name;
        f.prec = r.precision;
        f.varying = cd->type->varying;
        f.store_len = f.varying ? 0 : get_preset_dlen(r.type, r.precision);
        f.is_lob = r.type->is_lob;
        f.not_null = cd->not_null;
        f.is_serial = cd->is_serial;
        f.ts_kind = 'n';
    }
    t->field_num = i;
    add_provisional(c, t, s->name);
}

}  // namespace

void compile_create_table(Compiler* c, Node* node) {
    auto* s = stmt_cast<CreateTabStmt>(node);
    // CREATE TABLE's own checks of the columns and constraints, now; their errors end the
    // compilation. The statement itself runs as text.
    if (!s->query) {
        process_table_elements(_curr_thd->db_id, s);
        if (length(s->elements) > MAX_PL_TABLE_COLUMNS) add_parse_error(ERR_TOO_MANY_COLUMNS);
        if (s->temp_kind && s->constraints) add_parse_error(ERR_TEMP_TABLE_CONSTRAINT);
        provisional_table(c, s);
    } else if (s->query && s->query->tag == T_SelectStmt) {
        // CREATE TABLE t (names) AS SELECT: the query analysed for its items' types; one
        // that does not analyse fails when the statement runs, and gives no descriptor
        auto* sel = stmt_cast<SelectStmt>(s->query);
        Query* q = nullptr;
        try {
            q = sel->setop ? parse_setop(nullptr, s->query, 0, nullptr) : parse_select(nullptr, s->query, 0, nullptr);
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
            clear_error_record();
        }
        if (q) provisional_select_table(c, q, s->name, s->temp_kind, s->elements);
    }
    compile_sql(c, node);
}

// ---------------------------------------------------------------- request parameters

// A parameter of the client's request read in the block, compiled as a constant holding its
// current value; no type for a type that cannot be a constant.
static PlType compile_qry_param(Compiler* c, OMParam* param) {
    const OMVar* v = &param->value;
    TypeID id = param->type;
    bool null = var_is_null(v);
    const void* d = null ? nullptr : var_data(v);
    switch (id) {
    case TYPE_BOOL:
    case TYPE_I1:
    case TYPE_I2:
    case TYPE_I4:
    case TYPE_TIME:
    case TYPE_DATE:  // reported as DATE, so that the value is usable where a DATE is
    case TYPE_Y ... TYPE_MI:
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_D2S ... TYPE_S:
    case TYPE_R4:
    case TYPE_R8:
    case TYPE_CHAR: break;
    default: return PlType{};
    }
    TType* type = get_sys_type(id);
    if (null || (id == TYPE_CHAR && !d)) {
        emit(c, OP_CONST_NULL);
        return PlType{type, PREC_NONE, 0, 0, 0};
    }
    switch (id) {
    case TYPE_BOOL: emit(c, OP_CONST_BOOL, int32_t(v->val.b[0])); break;
    case TYPE_I1: emit(c, OP_CONST_I1, int32_t(*static_cast<const int8_t*>(d))); break;
    case TYPE_I2: emit(c, OP_CONST_I2, int32_t(*static_cast<const int16_t*>(d))); break;
    case TYPE_I8:
    case TYPE_DT:
    case TYPE_D2S ... TYPE_S: {
        int64_t w;
        memcpy(&w, d, 8);
        emit_wide(c, OP_CONST_L, uint64_t(w));
        break;
    }
    case TYPE_R4: {
        int32_t w;
        memcpy(&w, d, 4);
        emit(c, OP_CONST_F, w);
        break;
    }
    case TYPE_R8: {
        uint64_t w;
        memcpy(&w, d, 8);
        emit_wide(c, OP_CONST_D, w);
        break;
    }
    case TYPE_CHAR: emit(c, OP_CONST_STR, make_const_str(c, static_cast<const char*>(d), int(var_len(v)))); break;
    default: {
        int32_t w;
        memcpy(&w, d, 4);
        emit(c, OP_CONST_I, w);
        break;
    }
    }
    return PlType{type, PREC_NONE, 0, 0, 0};
}

PlType compile_request_param(Compiler* c, Ident* id) {
    CompileState* st = state_of(c);
    if (id->name && !id->next) {
        // a routine's own parameter written with a colon
        PlType v = get_var_dtype(c, id->name);
        if (v.type && st->routine && st->routine->args) {
            emit(c, OP_LOAD_VAR, v.addr);
            return v;
        }
    }
    auto* params = static_cast<OMParam*>(st->request_params);
    int index = -1;
    if (id->name) {
        for (int i = 0; i < st->n_request_params && index < 0; i++)
            if (params[i].name && pl_name_eq(params[i].name, id->name)) index = i;
        if (index < 0) {
            add_parse_error(ERR_PARAM_UNDEFINED, id->name);
            return PlType{};
        }
    } else {
        index = id->host_number - 1;
        if (index < 0 || index >= st->n_request_params || !params) {
            add_parse_error(ERR_PARAM_NUM_UNDEFINED, id->host_number);
            return PlType{};
        }
    }
    PlType r = compile_qry_param(c, &params[index]);
    if (!r.type) add_parse_error(ERR_BAD_PARAM_VARIABLE, node_text(reinterpret_cast<Node*>(id)));
    return r;
}

// ---------------------------------------------------------------- EXECUTE

static void compile_immediate_execute(Compiler* c, ExecuteStmt* s) {
    PlType text = compile_expr(c, s->sql_expr);
    if (!text.type || text.type->type_id != TYPE_CHAR) {
        add_parse_error(ERR_EXEC_IMMEDIATE_NOT_STRING);
        return;
    }
    int pn = 0;
    foreach (cell, s->using_) {
        PlType v = compile_expr(c, static_cast<Node*>(lfirst(cell)));
        if (!v.type) return;
        compile_param_type(c, v.type, pn);
        pn++;
    }
    int n = length(s->into);
    if (n == 0) {
        emit(c, OP_DYNA_SQL, pn);
        return;
    }
    if (s->bulk) {
        TType* rec_elem = nullptr;
        foreach (cell, s->into) {
            auto* id = static_cast<Ident*>(lfirst(cell));
            int kind = 0;
            PlType v = compile_lvar(c, id, kind);
            if (!v.type) {
                add_parse_error(ERR_BULK_TARGET_NOT_COLL, node_text(reinterpret_cast<Node*>(id)));
                return;
            }
            if (!pl_bulk_target_ok(v.type, id)) return;
            make_lvar_addr(c, v.addr, kind);
            emit(c, OP_CONST_I, v.type->type_id);
            if (n == 1 && v.type->elem_type && v.type->elem_type->type_id == TYPE_RECORD2) {
                rec_elem = v.type->elem_type;
                emit_field_types(c, rec_elem);
            } else {
                emit(c, OP_CONST_I, v.type->elem_type_id);
                emit(c, OP_CONST_I, v.type->elem_prec);
            }
        }
        if (rec_elem) emit(c, OP_DYNSQL_BULK_REC, rec_elem->n_members, s->limit, pn);
        else emit(c, OP_DYNSQL_BULK, n, s->limit, pn);
        return;
    }
    if (n == 1) {
        auto* id = static_cast<Ident*>(lfirst(s->into));
        int kind = 0;
        PlType v = compile_lvar(c, id, kind);
        if (!v.type) return;
        make_lvar_addr(c, v.addr, kind);
        if (v.type->type_id == TYPE_RECORD2) {
            emit_field_types(c, v.type);
            emit(c, OP_DYNSQL_INTO_REC, v.type->n_members, pn);
        } else {
            emit(c, OP_CONST_I, v.type->type_id);
            emit(c, OP_CONST_I, v.prec);
            emit(c, OP_DYNSQL_INTO, 1, pn);
        }
        return;
    }
    foreach (cell, s->into) {
        auto* id = static_cast<Ident*>(lfirst(cell));
        int kind = 0;
        PlType v = compile_lvar(c, id, kind);
        if (!v.type) return;
        make_lvar_addr(c, v.addr, kind);
        emit(c, OP_CONST_I, v.type->type_id);
        emit(c, OP_CONST_I, v.prec);
    }
    emit(c, OP_DYNSQL_INTO, n, pn);
}

void compile_execute(Compiler* c, Node* node) {
    auto* s = stmt_cast<ExecuteStmt>(node);
    if (s->sql_expr) {
        compile_immediate_execute(c, s);
        return;
    }
    compile_call_stmt(c, node);
}
