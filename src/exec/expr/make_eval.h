// make_eval.h: the makers of the executable expression tree, with which the planner
// turns analysed expressions into Eval trees (nodes/eval_nodes.h) and the scans, index
// builds, constraints and tools build filters and column reads of their own. Each node
// and all it owns come from the maker's context, so the tree goes with it. Design:
// sql/DESIGN-planning.md ("Executable trees").
#pragma once
#include <stdint.h>

#include "nodes/eval_nodes.h"

struct MemCtx;
struct Operator;
struct Table;

// Every maker allocates the node zeroed from ctx (null: g_mem), fills the fields of its
// kind and returns it; nothing is checked. Arrays, names and value copies come from ctx
// too. Value copies: an object value is deep-copied (clone_obj) and owned by the node's
// cell, any other value copied byte for byte (its own buffer from ctx when over 8 bytes).
// Allocation failure raises ERR_MEM_ALLOC at level 9.
EvalFieldVal* make_field_val(MemCtx* ctx, Table* table, int col_no, uint32_t stored_cs, uint32_t wanted_cs);
EvalScanData* make_scan_data(MemCtx* ctx, Scan* scan, int col_no, TypeID type);
CursorData* make_cursor_data(MemCtx* ctx, Cursor* cursor, int tab_index, int col_no, TypeID type);
EvalRowData* make_new_data(MemCtx* ctx, int col_no, TypeID type, uint32_t stored_cs, uint32_t wanted_cs);
EvalRowData* make_old_data(MemCtx* ctx, int col_no, TypeID type, uint32_t stored_cs, uint32_t wanted_cs);
EvalColNo* make_prior_col(MemCtx* ctx, int col_no, TypeID type);
EvalColNo* make_ltree_col(MemCtx* ctx, int col_no, TypeID type);
EvalColNo* make_connect_by_root(MemCtx* ctx, int col_no, TypeID type);
EvalConnectByPath* make_connect_by_path(MemCtx* ctx, int col_no, const OMVar* separator);
// The shared NULL constant (type NULL): an explicit NULL value of INSERT and UPDATE.
extern EvalConst const_null;
// value may be null: the node then holds a NULL constant of the type.
EvalConst* make_const_node(MemCtx* ctx, const OMVar* value, TypeID type);
EvalCountStar* make_count_star(MemCtx* ctx, int db_id, int table_id);
EvalRownum* make_rownum_node(MemCtx* ctx, Scan* scan);
// A null or empty name is stored as null (the parameter is then found by number only).
ParamVal* make_param_node(MemCtx* ctx, TypeID type, const char* name, int number);
// routine: a Method (is_user 0; its number becomes the routine id) or a Procedure. The
// argument array is copied into ctx.
EvalFuncall* make_funcall_node(MemCtx* ctx, void* routine, Eval** args, int arg_count, int is_user);
// args: a List of argument Evals, arg_count long; flag is not read.
EvalConstructor* make_constructor(MemCtx* ctx, TType* type, Procedure* ctor, int arg_count, List* args, int flag);
EvalCast* make_cast_node(MemCtx* ctx, Eval* operand, TypeID from, TypeID to, int32_t prec);
// Up to three operands; absent ones are null.
EvalOper* make_oper_node(MemCtx* ctx, Operator* op, Eval* first, Eval* second = nullptr, Eval* third = nullptr);
EvalUnary* make_isnul(MemCtx* ctx, Eval* operand);
EvalUnary* make_notnul(MemCtx* ctx, Eval* operand);
EvalUnary* make_bool_not(MemCtx* ctx, Eval* operand);
EvalBinary* make_bool_and(MemCtx* ctx, Eval* left, Eval* right);
EvalBinary* make_bool_or(MemCtx* ctx, Eval* left, Eval* right);
EvalMinMax* make_max(MemCtx* ctx, RawCmpFn cmp, Eval* first, Eval* second);
EvalMinMax* make_min(MemCtx* ctx, RawCmpFn cmp, Eval* first, Eval* second);
// The WHEN chain is built by the caller in ctx.
EvalCase* make_case_node(MemCtx* ctx, WhenNode* whens, Eval* else_result);
EvalNvl* make_nvl_node(MemCtx* ctx, Eval* tested, Eval* if_null, Eval* if_not_null);
IfNode* make_if_node(MemCtx* ctx, Eval* cond, Eval* first, Eval* second);
EvalMember* make_row_member(MemCtx* ctx, Eval* operand, int member_no);
EvalMember* make_rec_member(MemCtx* ctx, Eval* operand, int member_no);
EvalMember* make_cur_member(MemCtx* ctx, Eval* operand, int member_no);
EvalElem* make_tab_member(MemCtx* ctx, Eval* coll, Eval* index);
EvalElem* make_itab_member(MemCtx* ctx, Eval* coll, Eval* key);
EvalElem* make_varray_member(MemCtx* ctx, Eval* coll, Eval* index);
EvalElem* make_cvarray_member(MemCtx* ctx, Eval* coll, Eval* index);
EvalUdtVal* make_udt_val(MemCtx* ctx, Eval* operand, int udt_id);
EvalSubLkRef* make_sublk_ref(MemCtx* ctx, SubLk* sublk, int col_no);
