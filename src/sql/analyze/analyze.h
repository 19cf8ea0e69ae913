// analyze.h: semantic analysis: the expression dispatcher, the FROM clause and its
// relations, column resolution, the analysers of DELETE, INSERT, multi-table INSERT and
// MERGE, and the analysed-expression services every later step calls (constants,
// conversions, folding, sharing). Everything is made in the current memory context and
// lives as long as the statement; design: sql/analyze/DESIGN-analysis.md ("Analysis").
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"  // FormalParam

struct Expr;
struct Ident;
struct List;
struct Node;
struct Query;
struct Relation;
struct Table;
struct TabNode;
struct TType;

// ---------------------------------------------------------------- queries
// A zeroed Query of that kind whose home query is itself, with no row limit; the outer
// query, when given, passes on its statement mode, read-only flag, lock wait and
// parameter count.
Query* make_query(int kind, Query* outer);

// The analysis of a parse-tree expression in the query (the dispatcher). Raises ERR_SQL_RECURSION_LIMIT
// ("parse expr") beyond the tree bound, 625 for an unknown operator kind, 631 for a node
// that is no expression, 624 for an identifier nothing resolves.
Expr* parse_expr(Query* query, Node* node);

// ---------------------------------------------------------------- FROM clause
// Modes of parse_relation: what the relation is for.
constexpr int REL_QUERY = 0;
constexpr int REL_INSERT = 1;
constexpr int REL_UPDATE = 2;
constexpr int REL_DELETE = 3;
constexpr int REL_MERGE = 7;

// Appends one relation per item to the query's FROM relations (111 for a duplicate
// name; a relation's row-policy filter is analysed in the query's scope).
void parse_from_clause(Query* query, List* items, int mode);
// One FROM item (TabNode, JoinNode, SubqueryRef) or DML target as a Relation.
Relation* parse_relation(Query* query, Node* item, int mode);
// A relation of the table's columns under that name (dropped columns keep their slots,
// without a name), with no alias, access check, audit or row policy: what a stored text
// of the table is analysed against.
struct RTable;
RTable* make_table_relation(Table* table, const char* name);
// The FROM relation (searched into joins and sub-queries) a table reference names, or
// null; 279 for more than three name parts, 280 for an unknown schema. Modes 2 and 3
// mark the relation changed.
Relation* find_parsed_relation(Query* query, TabNode* ref, int mode);

// ---------------------------------------------------------------- columns
// Resolution in one query: the column Expr, or null with 220 recorded in the thread's
// error slot; raises 969 for an ambiguous name, 220 for RETURNING of INSERT, 620/654 for
// trigger rows.
Expr* parse_attr(Query* query, int db, int schema_id, const char* table, const char* column);
// parse_attr in the query, then outward; every query in between records the owner.
Expr* pqry_parse_attr(Query* query, int db, int schema_id, const char* table, const char* column);
// Whether a select-list name is hidden for an unqualified reference: in WHERE, CONNECT BY,
// GROUP BY and HAVING a column of the query's FROM relations, or of an enclosing query's,
// wins over an output's alias (ORDER BY and the other clauses read the alias first).
bool alias_hidden(Query* query, const char* column);
// The best column Expr of a list the reference names, or null; 969 when two of
// different relations rank alike.
Expr* find_parsed_attr(List* exprs, int schema_id, const char* table, const char* column);
// The column makers: of a FROM relation (negative fields are pseudo columns), and of a
// table row that is no FROM relation (trigger and RETURNING rows, row kind 2 or 3).
Expr* make_expr_attr(const char* name, Relation* rel, int field);
Expr* make_expr_attr(Query* query, Table* table, int field, int row_kind);
// Column n of a multi-column sub-link's row (ExprSubLinkCol), owned by the query's scope,
// of the type of the sub-query's target n.
Expr* make_expr_attr_msublk(Query* query, Expr* sublink, int n);
// Raises 969 with "table.column" (or the column alone), the names whole.
[[noreturn]] void raise_name_err(const char* table, const char* column);
// An identifier chain: the column forms here, the other meanings through the
// expression analysis (analyze_later.h); null when nothing matches.
Expr* parse_ident(Query* query, Node* ident);

// ---------------------------------------------------------------- DML statements
// Statement modes: 0 run now, 1 prepared / internal, 2 CREATE VIEW check, 3 cursor/view.
Query* parse_delete(Node* stmt, signed char mode, List* with);
Query* parse_insert(Node* stmt, signed char mode, List* with);
Query* parse_insert_multi_tab(Node* stmt, signed char mode, List* with);
Query* parse_mergeinto(Node* stmt, signed char mode, List* with);

// ---------------------------------------------------------------- analysed expressions
// A BOOLEAN constant TRUE or FALSE.
Expr* make_const_bool(bool value);
// AND (229), OR (230) or NOT (231, b ignored) of BOOLEAN constants as a new constant
// (UNKNOWN is the byte 0xFF); any other tag gives a NULL BOOLEAN constant.
Expr* compute_const_bool(int tag, Expr* a, Expr* b);
// NVL folded over a constant tested value: the taken branch (a constant is copied).
Expr* compute_const_nvl(Expr* tested, Expr* if_null, Expr* if_not_null, TType* type, int precision);
// GREATEST (direction 1) or LEAST (-1) of constants of the type, precision -1.
Expr* compute_const_greatest_or_least(List* args, TType* type, int precision, int direction);
// The shared-expression lookup: an Expr of the query's operator-expression list equal
// to probe (same kind, operands the same or equal constants or parameters; AND and OR
// in either order), else probe appended to the list and returned.
Expr* share_expr(Query* query, Expr* probe);
// Whether two analysed expressions compute the same value: the same node, or of one
// kind with equal operands all the way down (columns by relation and field, constants by
// type and bytes, parameters by name or number); names are not compared. Kinds the
// analysis never shares compare only by identity, except IS [NOT] NULL and BETWEEN.
bool same_expr(Expr* a, Expr* b);
// Conversion of e to t and the precision word (-1 or 0: any); 75 when not allowed.
// The query form reuses an equal conversion of the query.
Expr* cast_expr(Expr* e, TType* t, int precision);
Expr* cast_expr(Query* query, Expr* e, TType* t, int precision);
// The conversion node itself, without checks (a constant is converted now).
Expr* make_expr_cast(Expr* e, TType* t, int precision);
// A literal (ConstExpr) as an ExprConst; 70, 71, 73, 303, 608.
Expr* parse_const(Query* query, Node* node);
// The negated literal (an integer as INTEGER, a numeric text as NUMERIC or DOUBLE).
Expr* parse_neg_const(Query* query, Node* node);

// ---------------------------------------------------------------- conditions and calls
// The negation of an analysed BOOLEAN expression: a comparison's negator, AND and OR
// swapped over negated operands, NOT removed, EXISTS made NOT EXISTS, else a NOT node.
Expr* push_not(Query* query, Expr* e);
// A call of a built-in function or aggregate (the head name and its call part, if any):
// GROUPING/GROUPING_ID, an aggregate, NEXTVAL('name'), or the best-scoring function with
// converted arguments, folded over known constants unless it forbids that; null when the
// name is none of these. 1270, 1297, 976, 617, 279, 280, 168.
Expr* parse_sys_func(Query* query, Ident* ident);
struct Aggre;
struct Sequence;
// The NEXTVAL call of the sequence: a BIGINT ExprFunc over two INTEGER constants (database
// and sequence ids), appended to the query's operator-expression and sequence lists.
Expr* make_seq_expr(Query* query, Sequence* seq, const char* name);

// base followed by the parts (attributes, member functions, record fields, collection
// elements), or null when a part does not fit; 1080 for a named subscript.
Expr* parse_member(Query* query, Expr* base, Ident* parts, TType* base_type, bool target);

struct FuncArg;
struct MemCtx;
struct Procedure;
// FormalParam, a formal parameter of a routine: catalog/seams/schema_objs.h.
// The actual arguments of a call, each analysed once, as NamedParam (a positional one
// unnamed unless it is a named request parameter); 1076 mixed styles, 1079.
List* parse_rparams(Query* query, List* args);
// One Expr per formal parameter, bound by position or by name, defaults filled in and
// converted to the formals' types; 548, 545, 1076, 1077.
List* parse_proc_params(Query* query, Procedure* routine, List* args);
// Calls through a user-defined type, a stored function (or the statement's WITH
// function of that name) and a package member; null when the chain names none of these.
// 636, 639, 640, 1078, 1081, 925; a package member that does not fit leaves 635 pending.
Expr* parse_udt_call(Query* query, int db, int schema, Ident* ident);
Expr* parse_proc_call(Query* query, int db, int schema, Ident* ident);
Expr* parse_pack_call(Query* query, int db, int schema, Ident* ident);
// A formal parameter of a routine declaration, made in ctx (the routine's memory): its
// type resolved (674 for an unknown %TYPE, 623 otherwise), the default's tree copied.
FormalParam* parse_fparam(MemCtx* ctx, FuncArg* arg);
