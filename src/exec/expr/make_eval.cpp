// make_eval.cpp: the makers of the executable expression tree. Each allocates its node
// zeroed from the given context (null: g_mem) and fills its fields; nothing is checked.
// Whatever a node owns (arrays, names, value copies) comes from the same context, so the
// tree goes with it. Design: sql/DESIGN-planning.md ("Executable trees").
#include "exec/expr/make_eval.h"

#include "core/base/memctx.h"
#include "core/containers/list.h"
#include "exec/expr/eval_int.h"
#include "nodes/query.h"
#include "storage/table/table.h"
#include "types/composite/composite.h"
#include "types/registry.h"

namespace {

// Only the tag is set here; every other field of the node starts at zero. A maker that does not
// set type therefore returns a node whose type is still zero, and an optional operand or pointer
// that is never filled reads as null.
template <class T>
T* new_eval(MemCtx* ctx, NodeTag tag) {
    T* n = mcMakeNode(ctx, T, tag);
    return n;
}

// An argument array whose slots all start null. A count of 0 still allocates one slot, so a node
// without arguments has a real array rather than a zero-size allocation.
Eval** new_evals(MemCtx* ctx, size_t n) {
    return static_cast<Eval**>(mc_alloc0(ctx ? ctx : g_mem, (n ? n : 1) * sizeof(Eval*)));
}

// Common start of the column-like nodes. T must have both type and col_no; col_no is stored as
// given, so a bad number shows up only when the column is read.
template <class T>
T* col_node(MemCtx* ctx, NodeTag tag, int col_no, TypeID type) {
    T* n = new_eval<T>(ctx, tag);
    n->type = type;
    n->col_no = col_no;
    return n;
}

// NEW and OLD reads share one node layout and differ only in the tag, which the read must look at
// to pick the row. The two character sets let a CHAR value be converted when the stored and wanted
// ones differ.
EvalRowData* row_data(MemCtx* ctx, NodeTag tag, int col_no, TypeID type, uint32_t stored_cs, uint32_t wanted_cs) {
    EvalRowData* n = col_node<EvalRowData>(ctx, tag, col_no, type);
    n->stored_charset = stored_cs;
    n->wanted_charset = wanted_cs;
    return n;
}

EvalUnary* unary(MemCtx* ctx, NodeTag tag, Eval* operand) {
    EvalUnary* n = new_eval<EvalUnary>(ctx, tag);
    n->operand = operand;
    return n;
}

EvalBinary* binary(MemCtx* ctx, NodeTag tag, Eval* left, Eval* right) {
    EvalBinary* n = new_eval<EvalBinary>(ctx, tag);
    n->left = left;
    n->right = right;
    return n;
}

EvalMinMax* min_max(MemCtx* ctx, NodeTag tag, RawCmpFn cmp, Eval* first, Eval* second) {
    EvalMinMax* n = new_eval<EvalMinMax>(ctx, tag);
    n->cmp = cmp;
    n->first = first;
    n->second = second;
    return n;
}

// member_no counts from 0. For row and record members a number outside the value reads as NULL
// rather than failing: in a record of 3 columns, 2 is the last member and 3 gives NULL.
EvalMember* member(MemCtx* ctx, NodeTag tag, Eval* operand, int member_no) {
    EvalMember* n = new_eval<EvalMember>(ctx, tag);
    n->operand = operand;
    n->member_no = member_no;
    return n;
}

// Both operands are linked, not copied. The element reads evaluate coll first and then index, even
// when coll turns out NULL, so side effects of the index expression still happen.
EvalElem* elem(MemCtx* ctx, NodeTag tag, Eval* coll, Eval* index) {
    EvalElem* n = new_eval<EvalElem>(ctx, tag);
    n->coll = coll;
    n->index = index;
    return n;
}

}  // namespace

// The value-cell rule of nodes: objects deep-copied and owned, other data copied (inline
// up to 8 bytes, else a buffer of its length from ctx) with the source's flags.
static void node_cell_copy(MemCtx* ctx, OMVar* cell, const OMVar* src) {
    pls_cell_copy(cell, src, ctx ? ctx : g_mem, false);
}

// A col_no of 0 or more is a stored column described by the table; a negative one is a
// pseudo-column, for which table is not touched and the character sets are dropped.
EvalFieldVal* make_field_val(MemCtx* ctx, Table* table, int col_no, uint32_t stored_cs, uint32_t wanted_cs) {
    EvalFieldVal* n = new_eval<EvalFieldVal>(ctx, EVAL_FIELD_VAL);
    n->col_no = col_no;
    if (col_no >= 0) {
        // There is no upper bound test, so col_no must be below the table's field count.
        TField* f = &table->fields[col_no];
        n->type = f->type ? f->type->type_id : TYPE_NONE;
        n->precision = f->prec;
        // The default expression is shared with the table's field, not copied, so the table
        // definition must live as long as the node.
        n->default_expr = f->def_val;
        n->stored_charset = stored_cs;
        n->wanted_charset = wanted_cs;
    } else {
        // ROWID is the one pseudo-column with its own type; any other negative number is typed as
        // an 8-byte integer.
        n->type = col_no == PSEUDO_ROWID ? TYPE_ROWID : TYPE_I8;
        n->precision = PREC_NONE;
    }
    return n;
}

EvalScanData* make_scan_data(MemCtx* ctx, Scan* scan, int col_no, TypeID type) {
    EvalScanData* n = col_node<EvalScanData>(ctx, EVAL_SCAN_DATA, col_no, type);
    n->scan = scan;
    return n;
}

// The type is stored twice. compute_cursor_col looks at type to decide whether trailing 0x00 bytes
// are cut from a CHAR. A null cursor is accepted and makes the read give NULL.
CursorData* make_cursor_data(MemCtx* ctx, Cursor* cursor, int tab_index, int col_no, TypeID type) {
    CursorData* n = col_node<CursorData>(ctx, EVAL_CURSOR_DATA, col_no, type);
    n->col_type = type;
    n->cursor = cursor;
    n->tab_index = tab_index;
    return n;
}

EvalRowData* make_new_data(MemCtx* ctx, int col_no, TypeID type, uint32_t stored_cs, uint32_t wanted_cs) {
    return row_data(ctx, EVAL_NEW_DATA, col_no, type, stored_cs, wanted_cs);
}

EvalRowData* make_old_data(MemCtx* ctx, int col_no, TypeID type, uint32_t stored_cs, uint32_t wanted_cs) {
    return row_data(ctx, EVAL_OLD_DATA, col_no, type, stored_cs, wanted_cs);
}

EvalColNo* make_prior_col(MemCtx* ctx, int col_no, TypeID type) {
    return col_node<EvalColNo>(ctx, EVAL_PRIOR_COL, col_no, type);
}

EvalColNo* make_ltree_col(MemCtx* ctx, int col_no, TypeID type) {
    return col_node<EvalColNo>(ctx, EVAL_LTREE_COL, col_no, type);
}

EvalColNo* make_connect_by_root(MemCtx* ctx, int col_no, TypeID type) {
    return col_node<EvalColNo>(ctx, EVAL_CONNECT_BY_ROOT, col_no, type);
}

// The path is always text, hence the fixed type. The separator is copied into the node, so the
// caller's cell may go after the call.
EvalConnectByPath* make_connect_by_path(MemCtx* ctx, int col_no, const OMVar* separator) {
    EvalConnectByPath* n = col_node<EvalConnectByPath>(ctx, EVAL_CONNECT_BY_PATH, col_no, TYPE_CHAR);
    node_cell_copy(ctx, &n->separator, separator);
    return n;
}

// One static node that belongs to no context and so outlives any tree that links it. Its users
// share it, so writing to it would change the constant for all of them.
EvalConst const_null = {{EVAL_CONST, TYPE_NULL}, {}};

// Without a value the cell stays zeroed, the same state as in const_null. The type is taken from
// the argument and is not compared with the cell.
EvalConst* make_const_node(MemCtx* ctx, const OMVar* value, TypeID type) {
    EvalConst* n = new_eval<EvalConst>(ctx, EVAL_CONST);
    n->type = type;
    if (value) node_cell_copy(ctx, &n->value, value);
    return n;
}

EvalCountStar* make_count_star(MemCtx* ctx, int db_id, int table_id) {
    EvalCountStar* n = new_eval<EvalCountStar>(ctx, EVAL_COUNT_STAR);
    n->type = TYPE_I8;
    n->db_id = db_id;
    n->table_id = table_id;
    return n;
}

EvalRownum* make_rownum_node(MemCtx* ctx, Scan* scan) {
    EvalRownum* n = new_eval<EvalRownum>(ctx, EVAL_ROWNUM);
    n->scan = scan;
    return n;
}

// A null name and an empty one are treated alike: the node's name stays null and number alone
// identifies the parameter.
ParamVal* make_param_node(MemCtx* ctx, TypeID type, const char* name, int number) {
    ParamVal* n = new_eval<ParamVal>(ctx, EVAL_PARAM);
    n->type = type;
    if (name && name[0]) n->name = mc_strdup(ctx ? ctx : g_mem, name);
    n->number = number;
    return n;
}

EvalFuncall* make_funcall_node(MemCtx* ctx, void* routine, Eval** args, int arg_count, int is_user) {
    EvalFuncall* n = new_eval<EvalFuncall>(ctx, EVAL_FUNCALL);
    // is_user decides what routine points to. Only with 0 is it read as a Method, so a wrong flag
    // would read a number from some other structure; user routines keep id 0 and are reached
    // through the routine pointer.
    n->routine_id = is_user ? 0 : static_cast<Method*>(routine)->number;
    n->is_user = is_user;
    n->routine = routine;
    n->int_between = is_user ? 0 : eval_int_between_form(routine);
    n->arg_count = arg_count;
    n->args = new_evals(ctx, size_t(arg_count > 0 ? arg_count : 0));
    // The pointers are copied, so the caller's array may be temporary, but the argument trees
    // themselves are shared.
    for (int i = 0; i < arg_count; i++) n->args[i] = args[i];
    return n;
}

EvalConstructor* make_constructor(MemCtx* ctx, TType* type, Procedure* ctor, int arg_count, List* args, int) {
    EvalConstructor* n = new_eval<EvalConstructor>(ctx, EVAL_CONSTRUCTOR);
    n->udt = type;
    n->ctor = ctor;
    n->arg_count = arg_count;
    n->args = new_evals(ctx, size_t(arg_count > 0 ? arg_count : 0));
    int i = 0;
    foreach (c, args) {
        // The array has arg_count slots, so extra list entries are dropped: with arg_count 2 and
        // three entries, the third is ignored. With arg_count 3 and two entries, args[2] stays
        // null.
        if (i >= arg_count) break;
        n->args[i++] = static_cast<Eval*>(lfirst(c));
    }
    return n;
}

EvalCast* make_cast_node(MemCtx* ctx, Eval* operand, TypeID from, TypeID to, int32_t prec) {
    EvalCast* n = new_eval<EvalCast>(ctx, EVAL_CAST);
    n->operand = operand;
    n->from = from;
    n->to = to;
    n->precision = prec;
    return n;
}

// The id and function are taken from op now and no pointer to op is kept, so op must not be null
// here but is not needed through this node later.
EvalOper* make_oper_node(MemCtx* ctx, Operator* op, Eval* first, Eval* second, Eval* third) {
    EvalOper* n = new_eval<EvalOper>(ctx, EVAL_OPER);
    n->oper_id = op->number;
    n->fn = op->function;
    n->first = first;
    n->second = second;
    n->third = third;
    return n;
}

EvalUnary* make_isnul(MemCtx* ctx, Eval* operand) { return unary(ctx, EVAL_ISNUL, operand); }
EvalUnary* make_notnul(MemCtx* ctx, Eval* operand) { return unary(ctx, EVAL_NOTNUL, operand); }
EvalUnary* make_bool_not(MemCtx* ctx, Eval* operand) { return unary(ctx, EVAL_BOOL_NOT, operand); }

EvalBinary* make_bool_and(MemCtx* ctx, Eval* left, Eval* right) {
    EvalBinary* n = binary(ctx, EVAL_BOOL_AND, left, right);
    n->type = TYPE_BOOL;
    return n;
}

EvalBinary* make_bool_or(MemCtx* ctx, Eval* left, Eval* right) { return binary(ctx, EVAL_BOOL_OR, left, right); }

EvalMinMax* make_max(MemCtx* ctx, RawCmpFn cmp, Eval* first, Eval* second) {
    return min_max(ctx, EVAL_MAX, cmp, first, second);
}

EvalMinMax* make_min(MemCtx* ctx, RawCmpFn cmp, Eval* first, Eval* second) {
    return min_max(ctx, EVAL_MIN, cmp, first, second);
}

EvalCase* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_result) {
    EvalCase* n = new_eval<EvalCase>(ctx, EVAL_CASE);
    n->whens = whens;
    n->else_result = else_result;
    return n;
}

EvalNvl* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null) {
    EvalNvl* n = new_eval<EvalNvl>(ctx, EVAL_NVL);
    n->tested = tested;
    n->if_null = if_null;
    n->if_not_null = if_not_null;
    return n;
}

IfNode* make_if_node(MemCtx* ctx, Eval* cond, Eval* first, Eval* second) {
    IfNode* n = new_eval<IfNode>(ctx, EVAL_IF);
    n->cond = cond;
    n->first = first;
    n->second = second;
    return n;
}

EvalMember* make_row_member(MemCtx* ctx, Eval* operand, int member_no) {
    return member(ctx, EVAL_ROW_MEMBER, operand, member_no);
}
// The operand's type must be set before evaluation: compute_rec_member uses it, not the value, to
// choose between object attributes and record columns.
EvalMember* make_rec_member(MemCtx* ctx, Eval* operand, int member_no) {
    return member(ctx, EVAL_REC_MEMBER, operand, member_no);
}
// The operand's value names the cursor, which is looked up at each read; make_cursor_data instead
// fixes the cursor when the node is made.
EvalMember* make_cur_member(MemCtx* ctx, Eval* operand, int member_no) {
    return member(ctx, EVAL_CUR_MEMBER, operand, member_no);
}

// The index must evaluate to an integer of 1, 2, 4 or 8 bytes. One beyond 32 bits, such as
// 5000000000, is turned into INT32_MIN before the collection sees it.
EvalElem* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index) { return elem(ctx, EVAL_TAB_MEMBER, coll, index); }
// The key cell is handed to the collection whole, without the integer conversion of the other
// element reads. A collection value that is not an object reads as NULL.
EvalElem* make_itab_member(MemCtx* ctx, Eval* coll, Eval* key) { return elem(ctx, EVAL_ITAB_MEMBER, coll, key); }
EvalElem* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index) {
    return elem(ctx, EVAL_VARRAY_MEMBER, coll, index);
}
// The tag differs from make_varray_member, but compute_read_expr sends both to
// compute_varray_member, so a change there affects both kinds.
EvalElem* make_cvarray_member(MemCtx* ctx, Eval* coll, Eval* index) {
    return elem(ctx, EVAL_CVARRAY_MEMBER, coll, index);
}

EvalUdtVal* make_udt_val(MemCtx* ctx, Eval* operand, int udt_id) {
    EvalUdtVal* n = new_eval<EvalUdtVal>(ctx, EVAL_UDT_VAL);
    n->operand = operand;
    n->udt_id = udt_id;
    return n;
}

// The sub-link is only referenced, so it must stay alive as long as the node is evaluated.
EvalSubLkRef* make_sublk_ref(MemCtx* ctx, SubLk* sublk, int col_no) {
    EvalSubLkRef* n = new_eval<EvalSubLkRef>(ctx, EVAL_SUBLK_REF);
    n->sublk = sublk;
    n->col_no = col_no;
    return n;
}
