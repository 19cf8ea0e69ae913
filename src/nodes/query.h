// query.h: the analysed statement Query, its FROM-list entries (Relation and its kinds),
// their auxiliary records and the analysed expression Expr with every kind. Equal
// expressions of one query are made once and shared, so an Expr is never changed or
// freed on its own (copy first; nodes/README.md "Analysed records").
#pragma once
#include <stdint.h>

#include "nodes/bitmask.h"
#include "nodes/nodes.h"
#include "types/value.h"

struct Aggre;
struct Cursor;
struct Eval;
struct Ident;
struct List;
struct Method;
struct Operator;
struct Path;
struct Procedure;
struct Relation;
struct RSetOp;
struct Scan;
struct Table;
struct View;
struct WithQry;
struct Query;
struct AggrItem;
struct ExprSubLink;
struct ExprConst;

// ---------------------------------------------------------------- expressions
// Header of every analysed expression (tags 216 to 258).
struct Expr {
    int32_t tag;
    char* name;         // display name (column, function, pseudo column or alias); may be null
    TType* type;        // result type; the NULL type for an untyped NULL or parameter
    Eval* cached_eval;  // the planner's executable form, made once per shared Expr
    int32_t precision;  // precision word of the result; -1 unknown
    int32_t flags;      // 0x100 hidden, 0x200 hidden ROWID target, 0x800 carried column
};

struct ExprCast : Expr {  // 216
    Expr* operand;        // converted to the header's type and precision
};
struct ExprRownum : Expr {  // 217
    Query* query;           // whose row number it is
};
struct ExprTreePseudo : Expr {  // 218 (T_ExprLtreeCol)
    int32_t pseudo_kind;        // 1 LEVEL ... 5 CONNECT_BY_ROOT, 6 SYS_CONNECT_BY_PATH
    Expr* arg;                  // kinds 5 and 6
    ExprConst* separator;       // kind 6
};
struct ExprSubLinkCol : Expr {  // 219
    Query* home;
    ExprSubLink* sublink;  // the multi-column sub-link
    int32_t position;      // 0-based in the sub-query's select list
};
struct ExprAttr : Expr {  // 220 (T_ExprColumn)
    Query* home;          // the query owning the column expression (its scope)
    Relation* rel;        // null for a column built straight from a Table
    int32_t row_kind;     // 2 NEW row, 3 OLD row; else an ordinary column
    int32_t field_no;     // negative: pseudo column (-1 ROWID ... -5 ISDEL)
    int32_t schema_id;
    char* table_name;
    char* field_name;
    int32_t tab_charset;  // CHAR and CLOB columns of base tables
    int32_t db_charset;
    uint8_t for_update;  // FOR UPDATE mark
    uint8_t has_stats;   // planner
    uint16_t sel_bit;    // planner
    double sel_rate;     // planner
};
struct ExprRawCol : Expr {  // 221 (T_ExprIdxFilter): made by the planner
    int16_t field_no;       // in the stored row
    int16_t slot;           // column slot
    int32_t tab_charset;
    int32_t db_charset;
};
struct ExprConst : Expr {  // 222
    OMVar value;
};
struct ExprCountStar : Expr {  // 223, BIGINT
    int32_t db_id;
    int32_t table_id;
};
struct ExprParam : Expr {  // 224
    Ident* var;            // procedural variable; null for a request parameter
    int32_t number;        // 0-based; -1 until known
    char* param_name;      // null for "?"
};
struct ExprConstructor : Expr {  // 225
    int32_t arg_count;
    List* args;            // Expr
    Procedure* proc;       // null for the attribute-wise or collection constructor
    int32_t routine_flag;  // 1
};
struct ExprFunc : Expr {  // 226
    char* func_name;
    int32_t arg_count;
    List* args;       // Expr
    void* routine;    // Method (built-in) or Procedure (stored routine)
    int32_t is_user;  // 0 built-in Method, 1 stored routine
    uint8_t call_flags;
    uint8_t implicit_first;  // the routine takes its first argument implicitly (the object a
                             // member routine is called on): SQL text leaves it out
};
struct ExprOp : Expr {  // 227
    char* op;
    Expr* left;
    Expr* right;  // null for a unary operator
    Expr* third;  // operators of three operands
    Operator* oper;
};
struct ExprBetween : Expr {  // 228
    int32_t arg_count;       // 3
    Expr* low;
    Expr* value;  // the tested value
    Expr* high;
    Method* method;  // the type's BETWEEN routine, called (value, low, high)
};
struct ExprBool : Expr {  // 229 AND, 230 OR
    char* op;             // "AND" / "OR"
    Expr* left;
    Expr* right;
};
typedef ExprBool ExprAnd;
typedef ExprBool ExprOr;
struct ExprNot : Expr {  // 231
    char* op;            // "NOT"
    Expr* left;          // always null
    Expr* operand;
};
struct ExprMinMax : Expr {  // 232 MAX, 233 MIN (made by the rewrite)
    RawCmpFn cmp;
    Expr* left;
    Expr* right;
};
typedef ExprMinMax ExprMax;
typedef ExprMinMax ExprMin;
struct ExprLeast : Expr {  // 234
    List* args;            // Expr, all of the result type
};
struct ExprGreatest : Expr {  // 235
    List* args;
};
struct ExprAggrRef : Expr {  // 236 (T_ExprAggr)
    AggrItem* aggr;
};
struct ExprSubLink : Expr {  // 237
    int32_t kind;            // 0 EXISTS ... 9 multi-column comparison
    int32_t op_code;         // 1 "=", 2 ">", 3 "<", 4 ">=", 5 "<=", 6 other
    Query* subquery;
    List* left_exprs;     // Expr, cast to the common type of each pair
    List* outer_keys;     // filled by the sub-link rewrite
    List* outer_refs;     // columns of enclosing queries the sub-query reads
    Expr* extra_cond;     // condition evaluated at the probe
    int32_t* target_map;  // position of each earlier target after the rewrite
    int32_t target_count;
    int32_t row_opt;    // option (MATCH type) word of kind 9
    uint8_t count_agg;  // the sub-query's aggregate is COUNT
    BitMask rel_mask;   // planner: its number among the query's relations and pulled sub-links
};
struct ExprCase : Expr {  // 238
    List* whens;          // ExprWhen
    Expr* else_expr;      // null when absent
};
struct ExprWhen : Expr {  // 239
    Expr* cond;
    Expr* result;
};
struct InsertWhenList {  // 240 (T_InsertBranch): multi-table INSERT branches
    int32_t tag;
    List* branches;      // InsertWhenBranch
    List* else_queries;  // insert Query of ELSE
};
struct InsertWhenBranch {  // 241 (T_InsertInto)
    int32_t tag;
    Expr* cond;
    List* queries;  // insert Query
};
struct ExprNvl : Expr {  // 242
    uint8_t is_ifnull;
    Expr* tested;
    Expr* if_null;
    Expr* if_not_null;  // NVL2 only
};
struct ExprIf : Expr {  // 243
    Expr* cond;
    Expr* then_expr;
    Expr* else_expr;
};
struct ExprUnary : Expr {  // 244 IS NULL, 245 IS NOT NULL, 246 PRIOR
    Expr* operand;
};
typedef ExprUnary ExprIsNull;
typedef ExprUnary ExprIsNotNull;
typedef ExprUnary ExprPrior;
struct ExprMember : Expr {  // 247 record/object, 248 row, 249 cursor row
    Expr* base;
    int32_t member_index;
    uint8_t is_target;
};
struct ExprElem : Expr {  // 250 nested table, 251 index-by, 252 varray, 253 constant varray
    Expr* base;
    Expr* index;  // INTEGER index, or the key of an index-by table
    uint8_t is_target;
};
struct ExprIn : Expr {  // 254
    uint8_t negated;
    Expr* tested;
    List* values;  // ExprConst
};
struct ExprVIn : Expr {  // 255
    uint8_t negated;
    List* row;   // the left row's Expr
    List* rows;  // Lists of constant or parameter Expr
};
struct ExprGrouping : Expr {  // 256
    int32_t mask;  // the argument's bit among the grouping keys (the first key highest)
    Expr* arg;
    void* plan_ptr;
};
struct ExprGroupingId : Expr {  // 257
    int32_t mask;  // the arguments' bits OR-ed
    List* args;
    void* plan_ptr;
};
struct ExprWindow : Expr {  // 258
    int32_t func_kind;      // 1 ROW_NUMBER ... 9 an aggregate as window function
    int32_t frame_start;    // -2147483647 unbounded
    int32_t frame_end;      // 2147483647 unbounded
    Expr* arg;
    int32_t offset;  // LEAD, LAG
    int32_t aggr_no;
    uint8_t distinct;
    Expr* default_expr;  // LEAD, LAG
    List* partition;     // Expr
    List* order;         // SortKey
    List* extra_args;    // Expr
    uint8_t peer;              // the running frame reaches the current row's ORDER BY peers
    int32_t buckets;           // NTILE
    uint32_t frame_flags;      // the frame clause's bits (0: none written)
    Expr* frame_start_expr;    // RANGE: the start boundary; ROWS: a start offset not constant
    Expr* frame_end_expr;      // likewise for the end
};

// Size of the record of an analysed expression kind; 0 for other tags.
int expr_record_size(int tag);

// ---------------------------------------------------------------- auxiliary records
struct JoinCond {  // 207 (T_JoinCondPair)
    int32_t tag;
    Relation* left;
    Relation* right;
    Expr* cond;  // AND of the conditions between them
};
struct RelColumn {  // 208: column slot of a relation
    int32_t tag;
    TType* type;
    int32_t precision;
    char* name;
    char* alias;        // from the FROM item's column aliases, else the name
    Expr* expr;         // the column Expr it stands for
    Expr* orig_expr;    // that expression before conversions
    Expr* member_col;   // a join's slot: the member's own column (a sub-query's, whose expr
                        // is its inner select-list expression), read by qualified names only
    uint8_t col_flags;  // copied from the table column
    uint8_t merged;     // the merged column of NATURAL or USING
    uint8_t hidden;     // hidden from * expansion
};
struct UpdSetItem {  // 209 (T_SetItem): SET item of an analysed UPDATE or MERGE
    int32_t tag;
    Expr* target;      // a column of an updated relation
    Expr* value;       // null when the item gives none
    int32_t position;  // 1-based, row form only
};
struct AggrItem {  // 210 (T_AggrRef)
    int32_t tag;
    Expr* arg;  // converted to the aggregate's input type
    uint8_t star;
    uint8_t distinct;
    int32_t output_pos;  // planner
    Aggre* aggr;
    Query* home;
    Scan* op;  // planner: the operator that computes it
    ExprAggrRef* ref;
    List* order;       // SortKey of WITHIN GROUP
    List* extra_args;  // Expr
    char* func_name;
    List* arg_items;  // the argument item list
};
struct SortKey {  // 211: ORDER BY key, also WITHIN GROUP ordering
    int32_t tag;
    Expr* expr;
    int32_t direction;  // 1 ascending, -1 descending
    uint8_t nulls_first;
};
typedef SortKey AggrOrderItem;
struct GroupingMark {  // 212
    int32_t tag;
    int32_t index;     // grouping index
    int32_t position;  // of its expression in group_keys
};

// ---------------------------------------------------------------- relations
// Common header of the FROM-list entries (tags 202 to 206).
struct Relation {
    int32_t tag;
    int32_t db_id;
    int32_t schema_id;
    int32_t obj_id;  // zero for joins and plain sub-queries
    char* alias;
    char* name;  // without the schema part; "" when none
    int32_t col_count;
    RelColumn** columns;   // col_count slots
    Expr* join_cond;       // ON condition of a join
    Expr* restriction;     // conditions that apply to its rows
    Node* pending_filter;  // parse-tree filter still to be analysed
    uint8_t changed;       // FOR UPDATE, or target of UPDATE/DELETE
    uint8_t used;          // a column was referenced
    uint8_t from_view;
    uint8_t ref_count;  // readers of a WITH entry
    uint8_t for_update;
    uint8_t lock_for_change;
    Expr* vpd_filter;
    List* export_list;  // column Expr the operators above need
    Scan* scan;         // planner: the scan built for it
    Cursor* cursor;     // WHERE CURRENT OF binding
    int32_t cursor_tab_pos;
    int32_t cursor_col_base;
    int32_t clip_count;  // partition clipping list: its names counted, negative for SUBPARTITION
    List* clip_names;
    BitMask rel_mask;  // planner: the numbers of the relation (of a join: of its inputs)
};
struct RTable : Relation {  // 202
    Table* table;
    View* view;
    int32_t table_id;
    List* partitions;  // partitions named in the statement
};
struct RSubJoin : Relation {  // 203
    int32_t join_type;        // 0 inner, 1 LEFT, 2 FULL, 3 RIGHT, 4 UNION JOIN
    uint8_t merge_join;
    uint8_t uses_rownum;
    uint8_t no_collapse;  // its sub-query sides keep their operators: set on the joins nested
                          // in a pretreated join, whose sides that join decided
    Relation* left;
    Relation* right;
    Expr* filter;
    Expr** out_exprs;
    int32_t out_count;
};
struct RSubQry : Relation {  // 204
    Query* query;
    View* view;
    WithQry* with_qry;
    List* out_exprs;
};
struct RSetOp : Relation {  // 205
    int32_t setop_type;     // 1 UNION, 2 INTERSECT, 3 EXCEPT
    uint8_t all;
    Relation* left_input;
    Relation* right_input;
};
struct RWithRef : Relation {  // 206
    Relation* with_rel;       // the WITH entry it reads
    Query* with_query;
};

// ---------------------------------------------------------------- the analysed statement
struct Query {  // 200
    int32_t tag;
    int32_t kind;   // 1 SELECT, 2 UPDATE, 3 INSERT, 4 DELETE, 7 MERGE, 8 multi INSERT
    Query* parent;  // enclosing query; null at the top
    Query* scope;   // owner of the column expressions made for this one
    RSetOp* setop;
    Path* path;
    Scan* from_op;
    Relation* target_rel;
    List* hints;
    List* dml_rels;
    List* insert_cols;
    List* insert_values;  // one List of Expr per row
    List* set_items;      // UpdSetItem
    List* targets;
    List* aggrs;  // AggrItem
    List* group_keys;
    List* group_items;
    List* order_items;  // SortKey
    List* cursor_params;
    List* pl_vars;
    List* params;         // ExprParam
    List* columns;        // ExprAttr, newest first
    List* derived_exprs;  // shared operator, function and cast expressions
    List* seq_exprs;
    List* grouping_funcs;
    List* from_list;   // Relation
    List* join_conds;  // JoinCond
    List* with_list;   // RSubQry
    List* with_stmts;  // the WITH list (parse-tree entries) handed in by the caller
    List* outer_qrys;
    List* sublinks;
    List* pulled_sublinks;
    List* export_cols;
    List* window_funcs;
    List* returning;
    List* into_vars;
    char* into_table;
    uint8_t into_table_opt;
    uint8_t uses_rownum;
    int8_t remote_count;
    int8_t mode;  // 0 run now, 1 prepare, 2 CREATE VIEW check, 3 cursor/view
    uint8_t read_only;
    uint8_t distinct;
    uint8_t into_bulk;
    uint8_t limit_in_sort;
    uint8_t nocycle;
    uint8_t sort_opt;
    uint8_t no_plan_reuse;
    int32_t param_count;
    int32_t limit;  // -1 none
    int32_t offset;
    void* multi_into;
    uint8_t multi_mode;
    Expr* where;
    Expr* merge_update_cond;
    Expr* merge_delete_cond;
    Expr* merge_insert_cond;
    Expr* having;
    Expr* connect_by;
    Expr* start_with;
    Expr* keep_cond;
    Query* subquery;
    int32_t lock_wait;
    int32_t snapshot_opt;
    int32_t parallel;
    int32_t dml_flags;
    int32_t clause;  // 1 FROM, 2 select list, 3 WHERE, 4 CONNECT BY, 5 ORDER BY
    uint8_t snapshot;
    uint8_t returning_into;
    int64_t snapshot_from;
    int64_t snapshot_to;
    int64_t snapshot_extra;
    Expr* update_row_sublink;
    uint8_t local_only;
    int32_t merge_branches;
    int32_t depth;  // analysis recursion counter (limit 2048)
    Procedure* with_func;
    Cursor* current_of;  // cursor of WHERE CURRENT OF (UPDATE, DELETE), bound by the planner
    char* current_of_name;  // its name as written; null without WHERE CURRENT OF
    void* derived_index;  // analysis: derived_exprs by shallow key (rebuilt when stale)
    int32_t lazy_depth;   // analysis: > 0 while an operand that may never run is analysed
};
