// parse_nodes.h: the parse-tree records the grammar builds (queries, DML, expressions,
// type names, statements, procedural units). Each record is tag, span, then the fields of
// its list SV_PN_<Record>; the same list generates the field table that copy and the
// tests read (nodes/node_fields.h), so add a field to the list, never to the struct by
// hand. Records are allocated zeroed (newNode); absent children, lists and flags are zero.
// Design: sql/README.md.
#pragma once
#include <stdint.h>

#include "core/base/sv_assert.h"
#include "nodes/nodes.h"

// A forward declaration is enough because the records hold a List by pointer. The list categories
// accept exactly List*, so a list field typed as another pointer fails the check in
// parse_nodes.cpp.
struct List;
// Needed for NamedParam::value_expr alone. The other children are parse nodes; this pointer leads
// to the analysed form of a value.
struct Expr;
// Typenam::ttype and NamedParam::value_type point to descriptors. Both are SHARED fields, so a
// copied tree refers to the same descriptor and must not treat it as its own to change or free.
struct TType;

// Field list entries: F(R, category, C type, name); the category names an FC_ value of
// nodes/node_fields.h. Statement records and the clauses and declarations of the
// statement family begin with `parallel`, the statement header's option word (the DML
// records follow it with dml_options; LOCK, PREPARE and DEALLOCATE have no such word).
// Field names that are C++ keywords carry a trailing underscore (using_, default_, else_).

// ---------------------------------------------------------------- queries (SELECT)
// SelectStmt (409): a SELECT, or a set operation when setop is not 0 (then only setop,
// setop_all, left, right, corresponding and the clauses attached after it are set).
#define SV_PN_SelectStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)         /* 1 none/NOPARALLEL, -1 PARALLEL, n */          \
    F(R, SCALAR, int32_t, dml_options)      /* 0, or 2 WITH NO ROLLBACK / NO UNDO */         \
    F(R, TEXT, char*, hint)                 /* hint comment body, or null */                 \
    F(R, TEXT, char*, create_table)         /* new table of CREATE TABLE ... AS */           \
    F(R, SCALAR, uint8_t, create_temp)      /* its temporary kind 0, 1, 2 */                 \
    F(R, SCALAR, uint8_t, create_if_not_exists) /* IF NOT EXISTS of CREATE TABLE ... AS */   \
    F(R, SCALAR, uint8_t, bulk)             /* BULK COLLECT before INTO */                   \
    F(R, SCALAR, uint8_t, distinct)                                                          \
    F(R, SCALAR, uint8_t, snapshot)         /* FOR SNAPSHOT form */                          \
    F(R, SCALAR, uint8_t, nocycle)          /* CONNECT BY NOCYCLE */                         \
    F(R, NLIST, List*, with)                /* SubqueryRef entries, or one CreProcedureStmt */ \
    F(R, NLIST, List*, into)                /* Ident INTO targets */                         \
    F(R, NLIST, List*, create_columns)      /* ColumnDef names of CREATE TABLE ... AS */     \
    F(R, NLIST, List*, targets)             /* TargetItem select list */                     \
    F(R, NLIST, List*, from)                /* TabNode, SubqueryRef, JoinNode */             \
    F(R, NODE, Node*, where)                                                                 \
    F(R, NODE, Node*, connect_by)                                                            \
    F(R, NODE, Node*, start_with)                                                            \
    F(R, SCALAR, uint8_t, start_with_first) /* START WITH written before CONNECT BY */       \
    F(R, NODE, Node*, keep)                 /* KEEP condition of CONNECT BY */               \
    F(R, NLIST, List*, group_by)            /* expressions or GroupingItem */                \
    F(R, NODE, Node*, having)                                                                \
    F(R, NLIST, List*, order_by)            /* SortItem */                                   \
    F(R, NODE, Node*, offset)                                                                \
    F(R, NODE, Node*, limit)                /* LIMIT count or TOP count */                   \
    F(R, SCALAR, uint8_t, limit_comma)      /* LIMIT offset, count (offset written first) */ \
    F(R, SLIST, List*, for_update)          /* OF names; one null element: FOR UPDATE */     \
    F(R, SCALAR, int32_t, setop)            /* 0 plain, 1 UNION, 2 INTERSECT, 3 EXCEPT */    \
    F(R, SCALAR, uint8_t, setop_all)                                                         \
    F(R, NODE, SelectStmt*, left)                                                            \
    F(R, NODE, SelectStmt*, right)                                                           \
    F(R, SLIST, List*, corresponding)       /* one null element: CORRESPONDING */            \
    F(R, SCALAR, int32_t, wait)             /* -2 none, 0 NOWAIT, -1 WAIT, n */              \
    F(R, SCALAR, int32_t, snapshot_of)                                                       \
    F(R, SCALAR, int64_t, snapshot_after)                                                    \
    F(R, SCALAR, int64_t, snapshot_start)

// TabNode (100, T_TableRef): a table reference in FROM.
#define SV_PN_TabNode(F, R)                                                                  \
    F(R, TEXT, char*, link)                 /* database link after '@' */                    \
    F(R, TEXT, char*, name)                 /* dotted table name */                          \
    F(R, NODE, NameRef*, alias)                                                              \
    F(R, NODE, Node*, table_expr)           /* collection expression of TABLE(...) */        \
    F(R, NODE, PartitionClip*, clip)

// JoinNode (101, T_JoinedTable).
#define SV_PN_JoinNode(F, R)                                                                 \
    F(R, SCALAR, int32_t, join_type)        /* 0 inner/CROSS, 1 LEFT, 2 FULL, 3 RIGHT, 4 UNION */ \
    F(R, SCALAR, uint8_t, natural)                                                           \
    F(R, SCALAR, uint8_t, merge_join)       /* 1 only in the join MERGE builds */            \
    F(R, NODE, Node*, left)                                                                  \
    F(R, NODE, Node*, right)                                                                 \
    F(R, SLIST, List*, using_)              /* USING names */                                \
    F(R, NODE, Node*, on)                                                                    \
    F(R, NODE, NameRef*, alias)

// SubqueryRef (102): a sub-query in FROM or a WITH entry (alias: the WITH name).
#define SV_PN_SubqueryRef(F, R)                                                              \
    F(R, NODE, SelectStmt*, select)                                                          \
    F(R, NODE, NameRef*, alias)

// NameRef (107, T_ColumnRef): qualified name (t.*, "*") or an alias with column names.
#define SV_PN_NameRef(F, R)                                                                  \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SLIST, List*, columns)

// PartitionClip (214, T_PartiClip): PARTITION or SUBPARTITION names of a table reference.
#define SV_PN_PartitionClip(F, R)                                                            \
    F(R, SCALAR, int32_t, sub)              /* 0 PARTITION, 1 SUBPARTITION */                \
    F(R, SLIST, List*, names)

// SortItem (103, T_SortBy): ORDER BY item.
#define SV_PN_SortItem(F, R)                                                                 \
    F(R, TEXT, char*, op)                   /* "<" asc, ">" desc, or the USING operator */   \
    F(R, NODE, Node*, expr)                                                                  \
    F(R, SCALAR, int32_t, nulls)            /* 0 not given, 1 NULLS FIRST, 2 NULLS LAST */

// GroupingItem (104, T_GroupItem).
#define SV_PN_GroupingItem(F, R)                                                             \
    F(R, SCALAR, int32_t, kind)             /* 1 ROLLUP, 2 CUBE, 3 GROUPING SETS, 4 (list) */ \
    F(R, NLIST, List*, items)               /* null for "()" */

// TargetItem (117, T_TargetEl): both fields null for DEFAULT in a VALUES row.
#define SV_PN_TargetItem(F, R)                                                               \
    F(R, TEXT, char*, alias)                                                                 \
    F(R, NODE, Node*, expr)                 /* the value, or a NameRef for * and t.* */

// LimitSpec (128, T_SelectLimit): carries LIMIT and OFFSET to the SELECT.
#define SV_PN_LimitSpec(F, R)                                                                \
    F(R, SCALAR, uint8_t, comma)                                                             \
    F(R, NODE, Node*, count)                                                                 \
    F(R, NODE, Node*, offset)

// ---------------------------------------------------------------- DML
// InsertStmt (404): values is a list of rows (each a List of TargetItem), except in an
// INTO branch of a multi-table INSERT, where it is one row given directly.
#define SV_PN_InsertStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, dml_options)      /* also 256 REPLACE INTO, 512 INSERT IGNORE */   \
    F(R, NODE, TabNode*, table)                                                              \
    F(R, NLIST, List*, columns)             /* Ident column list, null when not given */     \
    F(R, ROWS, List*, values)                                                                \
    F(R, NODE, SelectStmt*, select)                                                          \
    F(R, NLIST, List*, returning)           /* TargetItem */                                 \
    F(R, NLIST, List*, into)                /* Ident targets of RETURNING */                 \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, bulk)

// InsertMultiTabStmt (405): INSERT ALL / INSERT FIRST.
#define SV_PN_InsertMultiTabStmt(F, R)                                                       \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, dml_options)                                                       \
    F(R, NODE, SelectStmt*, select)         /* the source */                                 \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, all)              /* 1 ALL (also neither written), 0 FIRST */      \
    F(R, WHENS, List*, whens)               /* InsertWhen */                                 \
    F(R, INTOS, List*, else_into)           /* InsertStmt branches of ELSE */

// InsertWhen (122): WHEN ... THEN INTO branch (cond null in the unconditional form).
#define SV_PN_InsertWhen(F, R)                                                               \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, INTOS, List*, into)                /* InsertStmt branches */

// DeleteStmt (407).
#define SV_PN_DeleteStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, dml_options)                                                       \
    F(R, NODE, TabNode*, table)                                                              \
    F(R, NLIST, List*, from)                                                                 \
    F(R, NODE, Node*, where)                                                                 \
    F(R, TEXT, char*, current_of)           /* cursor of WHERE CURRENT OF */                 \
    F(R, NLIST, List*, returning)                                                            \
    F(R, NLIST, List*, into)                                                                 \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, bulk)

// UpdateStmt (408).
#define SV_PN_UpdateStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, dml_options)                                                       \
    F(R, NLIST, List*, tables)              /* TabNode */                                    \
    F(R, NLIST, List*, set)                 /* SetItem */                                    \
    F(R, NODE, Node*, where)                                                                 \
    F(R, NLIST, List*, from)                                                                 \
    F(R, NODE, SelectStmt*, select)         /* SET (...) = (sub-query) */                    \
    F(R, TEXT, char*, current_of)                                                            \
    F(R, NLIST, List*, returning)                                                            \
    F(R, NLIST, List*, into)                                                                 \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, bulk)

// SetItem (129, T_UpdateTargetEl): value null for DEFAULT and in SET (...) = (sub-query).
#define SV_PN_SetItem(F, R)                                                                  \
    F(R, NODE, Ident*, target)                                                               \
    F(R, NODE, Node*, value)

// MergeIntoStmt (406).
#define SV_PN_MergeIntoStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, dml_options)                                                       \
    F(R, NODE, TabNode*, target)                                                             \
    F(R, NODE, SelectStmt*, select)         /* SELECT * over the join of target and source */ \
    F(R, NODE, UpdateStmt*, update)                                                          \
    F(R, NODE, InsertStmt*, insert)                                                          \
    F(R, SCALAR, int32_t, form)             /* 1 MATCHED, 2 NOT MATCHED, 3 both, 7 NOT first */ \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, NODE, Node*, update_where)                                                          \
    F(R, NODE, Node*, delete_where)                                                          \
    F(R, NODE, Node*, insert_where)

// LockStmt (471).
#define SV_PN_LockStmt(F, R)                                                                 \
    F(R, SLIST, List*, tables)                                                               \
    F(R, SCALAR, int32_t, mode)             /* 1 SHARE, 2 EXCLUSIVE, 3 ROW SHARE, 4 ROW EXCL */ \
    F(R, SCALAR, int32_t, wait)

// PrepareStmt (402), DeallocateStmt (403).
#define SV_PN_PrepareStmt(F, R)                                                              \
    F(R, SCALAR, uint8_t, prepared)         /* always 1 from the grammar */                  \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Node*, stmt)
// With no parallel word, the name comes first after the span. Code that reads the option word
// through a common prefix must test the tag first, or it would take padding or part of the pointer
// for the option.
#define SV_PN_DeallocateStmt(F, R)                                                           \
    F(R, TEXT, char*, name)

// ---------------------------------------------------------------- expressions
// OperExpr (105): kind 0 operator, 1 AND, 2 OR, 3 NOT, 4 IS NULL, 5 IS NOT NULL.
#define SV_PN_OperExpr(F, R)                                                                 \
    F(R, SCALAR, int32_t, kind)                                                              \
    F(R, TEXT, char*, op)                   /* operator text of kind 0 */                    \
    F(R, SCALAR, int32_t, outer_join)       /* 1 (+) after the right, 3 after the left */    \
    F(R, NODE, Node*, left)                 /* operand of kinds 4 and 5 */                   \
    F(R, NODE, Node*, right)                /* operand of NOT and prefix operators */        \
    F(R, NODE, Node*, third)                /* ESCAPE of LIKE, third argument of CONTAINS */

// PRIOR is a wrapper node round its operand, not a flag on it. In PRIOR id = parent_id the
// OperExpr has a PriorExpr over id on its left and parent_id itself on its right.
#define SV_PN_PriorExpr(F, R) F(R, NODE, Node*, expr)

// InList (112, T_InExpr), RowInList (113, T_RowInExpr).
#define SV_PN_InList(F, R)                                                                   \
    F(R, SCALAR, uint8_t, negated)                                                           \
    F(R, NODE, Node*, expr)                                                                  \
    F(R, NLIST, List*, items)
// The right side is a list of lists, hence the LLIST category. For (a, b) NOT IN ((1, 2), (3, 4))
// row has two entries, rows has two inner lists of two values, and negated is 1.
#define SV_PN_RowInList(F, R)                                                                \
    F(R, SCALAR, uint8_t, negated)                                                           \
    F(R, NLIST, List*, row)                                                                  \
    F(R, LLIST, List*, rows)                /* Lists of values */

// CastExpr (118, T_TypeCast).
#define SV_PN_CastExpr(F, R)                                                                 \
    F(R, NODE, Node*, expr)                                                                  \
    F(R, NODE, Typenam*, type)

// SubLinkExpr (119, T_SubLink): link_kind 0 EXISTS, 3 ALL, 4 ANY/IN, 6 row comparison,
// 7 scalar sub-query, 8 UNIQUE, 9 MATCH.
#define SV_PN_SubLinkExpr(F, R)                                                              \
    F(R, SCALAR, int32_t, link_kind)                                                         \
    F(R, TEXT, char*, op)                                                                    \
    F(R, SCALAR, int32_t, match)            /* MATCH type word */                            \
    F(R, NLIST, List*, operands)            /* left-hand values */                           \
    F(R, NODE, SelectStmt*, select)

// BetweenExpr (127).
#define SV_PN_BetweenExpr(F, R)                                                              \
    F(R, SCALAR, uint8_t, negated)                                                           \
    F(R, NODE, Node*, expr)                                                                  \
    F(R, NODE, Node*, low)                                                                   \
    F(R, NODE, Node*, high)

// Ident (109): a chain of parts; kind 0 name part, 5 call part, 6 host variable.
#define SV_PN_Ident(F, R)                                                                    \
    F(R, SCALAR, int32_t, kind)                                                              \
    F(R, NODE, Ident*, next)                                                                 \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, args)                /* arguments of a call part */                   \
    F(R, NLIST, List*, within_group)        /* SortItem of WITHIN GROUP */                   \
    F(R, SCALAR, uint8_t, star)             /* f(*) */                                       \
    F(R, SCALAR, uint8_t, distinct)                                                          \
    F(R, SCALAR, int32_t, host_number)      /* n of ":n" */                                  \
    F(R, SCALAR, uint8_t, host_param)       /* a numbered host parameter with a type */      \
    F(R, SCALAR, int32_t, host_type)        /* its type id; 0 when it has none */              \
    F(R, SCALAR, uint8_t, resolved)         /* analysis: a procedural or cursor parameter */ \
    F(R, SCALAR, int32_t, param_no)         /* its parameter number */                      \
    F(R, SCALAR, int32_t, param_type)       /* its TypeID */

// ConstExpr (108): an embedded literal (kind 151 to 157 and its data word), a type name
// and the precision word.
#define SV_PN_ConstExpr(F, R)                                                                \
    F(R, SCALAR, int32_t, value_kind)                                                        \
    F(R, LITWORD, ValueWord, value)                                                          \
    F(R, TEXT, char*, type_name)            /* "BOOLEAN", an interval type, else null */     \
    F(R, SCALAR, int32_t, type_mod)

// CursorAttr (110).
#define SV_PN_CursorAttr(F, R)                                                               \
    F(R, NODE, Ident*, cursor)                                                               \
    F(R, TEXT, char*, attribute)            /* ROWCOUNT, FOUND, NOFOUND, ISOPEN */

// LeastExpr (114), GreatestExpr (115).
#define SV_PN_LeastExpr(F, R) F(R, NLIST, List*, items)
// LeastExpr has the same single field, so the tag is what separates the two. Code that handles
// them together has to look at it to know which end of the items is wanted.
#define SV_PN_GreatestExpr(F, R) F(R, NLIST, List*, items)

// WindowExpr (116, T_WindowFunc): frame bits 2 RANGE, 4 ROWS, 0x10 BETWEEN, bounds from 0x20.
#define SV_PN_WindowExpr(F, R)                                                               \
    F(R, NODE, Ident*, func)                                                                 \
    F(R, SCALAR, int32_t, frame)                                                             \
    F(R, NLIST, List*, partition)                                                            \
    F(R, NLIST, List*, order)               /* SortItem */                                   \
    F(R, SCALAR, int32_t, start_value)                                                       \
    F(R, SCALAR, int32_t, end_value)                                                         \
    F(R, NODE, Node*, start_expr)                                                            \
    F(R, NODE, Node*, end_expr)

// CaseExpr (120), CaseWhen (121).
#define SV_PN_CaseExpr(F, R)                                                                 \
    F(R, NODE, Node*, arg)                  /* null for a searched CASE */                   \
    F(R, NLIST, List*, whens)               /* CaseWhen */                                   \
    F(R, NODE, Node*, default_)
// The meaning of cond depends on the CaseExpr above it. In CASE x WHEN 1 THEN 'a' END, arg is x
// and cond is the value 1 to compare with it; in CASE WHEN x = 1 THEN 'a' END, arg is null and
// cond is the whole condition.
#define SV_PN_CaseWhen(F, R)                                                                 \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, NODE, Node*, result)

// NvlExpr (123): NVL, NVL2 (if_not_null set), IFNULL (ifnull 1).
#define SV_PN_NvlExpr(F, R)                                                                  \
    F(R, SCALAR, uint8_t, ifnull)                                                            \
    F(R, NODE, Node*, expr)                                                                  \
    F(R, NODE, Node*, if_null)                                                               \
    F(R, NODE, Node*, if_not_null)

// IfExpr (124).
#define SV_PN_IfExpr(F, R)                                                                   \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, NODE, Node*, then)                                                                  \
    F(R, NODE, Node*, else_)

// ParamRef (126): kind 0 for a '?' marker; number and name are 0 from the grammar.
#define SV_PN_ParamRef(F, R)                                                                 \
    F(R, SCALAR, int32_t, kind)                                                              \
    F(R, SCALAR, int32_t, number)                                                            \
    F(R, TEXT, char*, name)

// TextPattern (125): op '&', '|', '^', '[' (an item) or 't' (a leaf); left is the item
// text for 't' and '[', else a node.
#define SV_PN_TextPattern(F, R)                                                              \
    F(R, SCALAR, uint8_t, op)                                                                \
    F(R, PATTERN_LEFT, void*, left)                                                          \
    F(R, NODE, Node*, right)

// ---------------------------------------------------------------- type names
// Typenam (716): a type written in SQL. ttype is the resolved descriptor (shared by copies).
#define SV_PN_Typenam(F, R)                                                                  \
    F(R, SCALAR, int32_t, kind)             /* 0 scalar, 1003 RECORD ... 1010 %TYPE */       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, charset)                                                               \
    F(R, SCALAR, int32_t, array_limit)                                                       \
    F(R, NLIST, List*, fields)              /* VarDef members of RECORD */                   \
    F(R, NODE, Typenam*, element)                                                            \
    F(R, NODE, Typenam*, index_type)                                                         \
    F(R, SCALAR, uint8_t, varying)                                                           \
    F(R, SCALAR, uint8_t, is_timestamp)                                                      \
    F(R, SCALAR, uint8_t, auto_update)      /* 'u', 'i' or 0 */                              \
    F(R, SCALAR, int32_t, type_mod)         /* precision word, -1 not given */              \
    F(R, SHARED, TType*, ttype)

// ---------------------------------------------------------------- statements
// DropStmt (421): every DROP form but DIR, DOMAIN, ENCRYPTOR and SESSION.
#define SV_PN_DropStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, obj_kind)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, uint8_t, keep_table)                                                        \
    F(R, SCALAR, int32_t, cascade)                                                           \
    F(R, SCALAR, uint8_t, if_exists)

// ---------------------------------------------------------------- procedural units
#define SV_PN_CreProcedureStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, language)             /* "PLSQL" */                                    \
    F(R, NODE, ProcDef*, proc)                                                               \
    F(R, TEXT, char*, source)               /* source text of a function defined in WITH */
// The heading of a routine, without decls, body or handlers. ProcDef has the same five kinds of
// information about the heading, but return_type and args are in the opposite order there, so one
// record cannot be read through the other's layout.
#define SV_PN_ProcDecl(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, method_kind)                                                       \
    F(R, NLIST, List*, args)                /* FuncArg */                                    \
    F(R, NODE, Typenam*, return_type)                                                        \
    F(R, SCALAR, int32_t, authid)
// Describes one formal argument of a routine or a cursor. 0 is not a listed mode, so code that
// builds an argument in a zeroed record has to set mode even for a plain IN.
#define SV_PN_FuncArg(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, mode)             /* 1 IN, 2 OUT, 3 IN OUT */                      \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Node*, default_expr)                                                          \
    F(R, NODE, Typenam*, type)
// One record serves named routines and anonymous blocks, so test name for null before using it. A
// routine written in place fills decls, body and handlers; one that lives in a library is
// described by external_name, library and ext_params.
#define SV_PN_ProcDef(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                 /* null for an anonymous block */                \
    F(R, SCALAR, int32_t, method_kind)                                                       \
    F(R, NODE, Typenam*, return_type)                                                        \
    F(R, NLIST, List*, args)                                                                 \
    F(R, NLIST, List*, decls)                                                                \
    F(R, NLIST, List*, body)                                                                 \
    F(R, NLIST, List*, handlers)            /* ExceptionItem */                              \
    F(R, TEXT, char*, language)                                                              \
    F(R, TEXT, char*, external_name)                                                         \
    F(R, TEXT, char*, library)                                                               \
    F(R, SCALAR, uint8_t, with_context)                                                      \
    F(R, NLIST, List*, ext_params)          /* ExtParam */                                   \
    F(R, TEXT, char*, comment)                                                               \
    F(R, SCALAR, int32_t, authid)
// One entry of ProcDef::ext_params. CONTEXT is 0, the value a zeroed record already has, so an
// entry for a typed argument, an indicator or a length reads as the context entry until kind is
// set.
#define SV_PN_ExtParam(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Typenam*, type)                                                               \
    F(R, SCALAR, int32_t, kind)             /* 0 CONTEXT, 1 type, 2 INDICATOR, 3 LENGTH */
// The specification of a package; PackBody is its other half. items is one node list for the whole
// specification, so a reader has to go by the tag of each element. authid and comment have no
// counterpart in the body.
#define SV_PN_PackDecl(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, SCALAR, int32_t, authid)                                                            \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, items)                                                                \
    F(R, TEXT, char*, comment)
// The body has separate lists where PackDecl has one: decls, procs, and init with its handlers. No
// field points to the PackDecl, so name is the link between the two.
#define SV_PN_PackBody(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, decls)                                                                \
    F(R, NLIST, List*, procs)                                                                \
    F(R, NLIST, List*, init)                                                                 \
    F(R, NLIST, List*, handlers)
// kind decides which other fields count: varray_limit belongs to VARRAY, elem_type to the two
// collection kinds, members and supertype to OBJECT. The class flags add up, so a type that is
// both FINAL and NOT INSTANTIABLE has 3.
#define SV_PN_UdtDecl(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, supertype)                                                             \
    F(R, NODE, Typenam*, elem_type)                                                          \
    F(R, SCALAR, int32_t, varray_limit)                                                      \
    F(R, SCALAR, int32_t, kind)             /* 1001 OBJECT, 1004 VARRAY, 1005 TABLE OF */    \
    F(R, SCALAR, int32_t, class_flags)      /* 1 FINAL, 2 NOT INSTANTIABLE */                \
    F(R, NLIST, List*, members)                                                              \
    F(R, SCALAR, int32_t, authid)                                                            \
    F(R, TEXT, char*, comment)
// Holds the methods of an object type. There is no kind, supertype or member list here, so code
// that needs them has to find the UdtDecl of the same name.
#define SV_PN_UdtBody(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, methods)
// Serves as a variable declaration and as a member of a RECORD type, where Typenam::fields lists
// it. constant and not_null are separate flags; neither implies the other in the record.
#define SV_PN_VarDef(F, R)                                                                   \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, uint8_t, constant)                                                          \
    F(R, SCALAR, uint8_t, not_null)                                                          \
    F(R, NODE, Typenam*, type)                                                               \
    F(R, NODE, Node*, default_expr)
// Gives a name to a type. Whether that is a record, a table or something else is told by the kind
// of the Typenam. Unlike VarDef it has no default_expr.
#define SV_PN_TypeDef(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Typenam*, type)                                                               \
    F(R, SCALAR, uint8_t, not_null)
// The record starts zeroed, so the -1 has to be written when no number is given; a 0 left in place
// would read as error number 0.
#define SV_PN_ExceptionDef(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, error_code)       /* -1 without a number */
// PragmaDef (714, T_PragmaDecl): args are names, or for EXCEPTION_INIT one ExceptionItem.
#define SV_PN_PragmaDef(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, PRAGMA_ARGS, List*, args)
// The cursor's statement comes from query when the SELECT is written in the declaration, or from
// stmt_name when it was prepared under a name. Test which is non-null before following it.
#define SV_PN_CursorDef(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, flags)            /* 1 from the grammar */                         \
    F(R, TEXT, char*, stmt_name)            /* prepared statement of DECLARE ... FOR name */ \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, NLIST, List*, params)              /* FuncArg */

// ---------------------------------------------------------------- table definition
#define SV_PN_CreateTabStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)         /* always 1 */                                   \
    F(R, SCALAR, int32_t, temp_kind)                                                         \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, elements)            /* ColumnDef, ConstraintDef, FkConstraint */     \
    F(R, NODE, Node*, query)                                                                 \
    F(R, NLIST, List*, constraint_props)                                                     \
    F(R, NODE, PartiProp*, partitioning)                                                     \
    F(R, NODE, PartiProp*, subpartitioning)                                                  \
    F(R, NODE, StoreProp*, store_props)                                                      \
    F(R, NODE, PhysiProp*, physical)                                                         \
    F(R, SCALAR, int32_t, on_commit)        /* -1 none, 1 DELETE ROWS, 0 PRESERVE ROWS */    \
    F(R, TEXT, char*, comment)                                                               \
    F(R, TEXT, char*, encrypt_by)                                                            \
    F(R, SCALAR, uint8_t, if_not_exists)                                                     \
    F(R, NLIST, List*, constraints)         /* every constraint, filled by preprocessing */
// Filled in two steps. The grammar leaves NULL, NOT NULL and DEFAULT in constraints, and
// preprocessing sets not_null and default_expr from them. Code that runs before that step must
// look in constraints, since the two fields still read as nullable and without a default. col_no
// needs its -1 written for a new column, because a zeroed record says 0.
#define SV_PN_ColumnDef(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Typenam*, type)                                                               \
    F(R, SCALAR, uint8_t, is_serial)                                                         \
    F(R, NODE, SerialDef*, serial)                                                           \
    F(R, NLIST, List*, constraints)                                                          \
    F(R, TEXT, char*, comment)                                                               \
    F(R, TEXT, char*, collate)              /* COLLATE name (queued as an error) */          \
    F(R, SCALAR, int32_t, col_no)           /* -1 a new column, else the existing one's */   \
    F(R, SCALAR, uint8_t, not_null)         /* set from NULL / NOT NULL by preprocessing */  \
    F(R, NODE, Node*, default_expr)         /* set from DEFAULT by preprocessing */          \
    F(R, SCALAR, uint8_t, default_on_null)  /* as in ConstraintDef */                        \
    F(R, SCALAR, uint8_t, keep_serial)      /* a modified column keeps its identity */
// SerialDef (131, T_SerialOpt): start and step, each an Integer or Numeric Value.
#define SV_PN_SerialDef(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, VALUE, Value*, start)                                                               \
    F(R, VALUE, Value*, step)
// contype decides how the rest is read: expr is a condition for CHECK but a value for DEFAULT.
// cooked_expr is null until DDL makes it. enabled is 0 in a zeroed record, so a constraint that is
// to be in force needs the flag set.
#define SV_PN_ConstraintDef(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, contype)          /* 1 NULL ... 10 INITIALLY IMMEDIATE */          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Node*, expr)                 /* CHECK condition or DEFAULT value */           \
    F(R, SCALAR, uint8_t, default_on_null)                                                   \
    F(R, SLIST, List*, columns)                                                              \
    F(R, SCALAR, uint8_t, enabled)                                                           \
    F(R, TEXT, char*, cooked_expr)          /* CHECK condition as stored, made by DDL */     \
    F(R, TEXT, char*, column)               /* owning column of a column-level CHECK */
// actions packs two codes into one word. A delete action of 1 with an update action of 2 gives 1 |
// 2 << 4 = 33; taken apart, 33 & 15 is 1 and 33 >> 4 is 2. A delete code above 15 would run into
// the update part. columns and ref_columns correspond by position.
#define SV_PN_FkConstraint(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, ref_table)                                                             \
    F(R, TEXT, char*, match)                /* "FULL", "PARTIAL", "UNSPECIFIED" */           \
    F(R, SLIST, List*, columns)                                                              \
    F(R, SLIST, List*, ref_columns)                                                          \
    F(R, SCALAR, int32_t, actions)          /* delete action | update action << 4 */         \
    F(R, SCALAR, uint8_t, deferrable)                                                        \
    F(R, SCALAR, uint8_t, initially_deferred)                                                \
    F(R, SCALAR, uint8_t, enabled)
// which says how the constraint is identified: by its name with 0, or as the primary or a unique
// key with 5 and 6. 0 is also the zeroed state, so the key forms have to set it, and name is then
// no guide.
#define SV_PN_ConstraintProp(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, which)            /* 0 CONSTRAINT name, 5 PRIMARY KEY, 6 UNIQUE */ \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SLIST, List*, columns)                                                              \
    F(R, TEXT, char*, exceptions_table)                                                      \
    F(R, SCALAR, uint8_t, enabled)                                                           \
    F(R, SCALAR, uint8_t, validate)                                                          \
    F(R, SCALAR, uint8_t, cascade)
// Gathers the storage options as plain numbers, with no texts or child nodes. CreateTabStmt points
// to a single StoreProp, so several clauses have to be folded into one record, and the pointer is
// null when there is none.
#define SV_PN_StoreProp(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, hotspot)                                                           \
    F(R, SCALAR, int32_t, copy_num)                                                          \
    F(R, SCALAR, int32_t, pct_free)                                                          \
    F(R, SCALAR, int32_t, cache_flags)                                                       \
    F(R, SCALAR, int32_t, compress)                                                          \
    F(R, SCALAR, int32_t, zone)
// Covers two ways of organising a table. external goes with the file description (directory,
// delimiters, location, bad, discard and log files), index_organized with iot_keys. missing_value
// is a node among texts, so it has to be walked and copied as a tree.
#define SV_PN_PhysiProp(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, uint8_t, external)                                                          \
    F(R, TEXT, char*, file_type)                                                             \
    F(R, TEXT, char*, default_dir)                                                           \
    F(R, TEXT, char*, record_delimiter)                                                      \
    F(R, TEXT, char*, field_terminator)                                                      \
    F(R, TEXT, char*, bad_file)                                                              \
    F(R, TEXT, char*, discard_file)                                                          \
    F(R, TEXT, char*, location)                                                              \
    F(R, TEXT, char*, log_file)                                                              \
    F(R, NODE, Node*, missing_value)                                                         \
    F(R, SCALAR, uint8_t, index_organized)  /* ORGANIZATION INDEX */                         \
    F(R, SLIST, List*, iot_keys)            /* its key names, or null */
// interval packs a unit and a count: unit 2 with n 3 gives 2 << 24 | 3 = 33554435, and masking
// with 0xFFFFFF gives back the 3. n has to stay below 16777216. Partitions and subpartitions use
// this same record; the field that points to it tells which is meant.
#define SV_PN_PartiProp(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, parti_type)       /* 1 RANGE, 2 LIST, 3 HASH */                    \
    F(R, SCALAR, int32_t, parti_num)                                                         \
    F(R, SLIST, List*, keys)                                                                 \
    F(R, SLIST, List*, names)                                                                \
    F(R, NLIST, List*, items)               /* PartiItem */                                  \
    F(R, SCALAR, int32_t, interval)         /* unit << 24 | n */
// Null values stand for two different bounds, so the item alone does not say which was written;
// that depends on the partition type in the enclosing PartiProp. A loop over the bounds must
// accept null.
#define SV_PN_PartiItem(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, values)              /* null for MAXVALUES and OTHERVALUES */
// IdxPartiScope (614, T_IdxParti): index partitioning clause; no field is given yet.
#define SV_PN_IdxPartiScope(F, R) F(R, SCALAR, int32_t, parallel)
// sub_kind says which form of ALTER TABLE this is, and the other fields have to be read in its
// light. enable and validate of 0 mean DISABLE and NOVALIDATE in MODIFY CONSTRAINT, but are merely
// unset elsewhere. alter_columns can hold two kinds of record, so test the tag before a cast.
#define SV_PN_AlterTableStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, sub_kind)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, new_owner)                                                             \
    F(R, TEXT, char*, partition)                                                             \
    F(R, SCALAR, int32_t, operations)                                                        \
    F(R, SCALAR, int32_t, bound_kind)                                                        \
    F(R, NLIST, List*, add_columns)                                                          \
    F(R, NLIST, List*, alter_columns)       /* AlterColumnItem or ColumnDef */               \
    F(R, SLIST, List*, drop_columns)                                                         \
    F(R, SLIST, List*, cache_keys)                                                           \
    F(R, SLIST, List*, constraints)                                                          \
    F(R, NLIST, List*, parti_values)                                                         \
    F(R, SCALAR, int32_t, cascade)                                                           \
    F(R, SCALAR, uint8_t, keep_index)                                                        \
    F(R, SCALAR, uint8_t, rebuild_global_index)                                              \
    F(R, SCALAR, uint8_t, force)                                                             \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, enable)           /* MODIFY CONSTRAINT: 1 ENABLE, 0 DISABLE */     \
    F(R, SCALAR, uint8_t, validate)         /* MODIFY CONSTRAINT: 1 VALIDATE, 0 NOVALIDATE */ \
    F(R, TEXT, char*, exceptions)           /* MODIFY CONSTRAINT: EXCEPTIONS INTO table */
// SET DEFAULT is action 0, which is also the zeroed state, so the other actions must be written
// explicitly. col_no and default_text are filled by the validation; code that uses them has to run
// after it.
#define SV_PN_AlterColumnItem(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, action)           /* 0 SET DEFAULT, 1 DROP DEFAULT, 2/3 NULLness */ \
    F(R, TEXT, char*, column)                                                                \
    F(R, NODE, Node*, default_expr)                                                          \
    F(R, SCALAR, uint8_t, default_on_null)                                                   \
    F(R, SCALAR, int32_t, col_no)           /* the column altered, set by the validation */  \
    F(R, TEXT, char*, default_text)         /* SET DEFAULT rendered back, by the validation */
// The table is a name in text, not a TabNode, so there is no alias or partition clip here. Before
// leaving wait at 0, note that SelectStmt uses 0 for NOWAIT and -2 for none.
#define SV_PN_TruncateStmt(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, SCALAR, int32_t, wait)
// kind selects the form. new_name is null when the statement gives no other name for the table, so
// test it before use.
#define SV_PN_FlashBackStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, kind)                                                              \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, new_name)
// table and old_name are separate so that the thing renamed can be a part of a table: table then
// says where to look and old_name what to change. Both are texts that still have to be looked up.
#define SV_PN_RenameStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, old_name)                                                              \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, SCALAR, int32_t, cascade)
// Sets the text on an object that exists already, where several CREATE records carry a comment
// field of their own. name must be looked up as the kind that obj_type gives, since the text alone
// does not say what it names.
#define SV_PN_CommentStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, obj_type)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, comment)
// One statement can name several tables. They are plain names, not TabNodes, so no alias,
// partition clip or database link goes with them.
#define SV_PN_CheckTabStmt(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SLIST, List*, tables)

// ---------------------------------------------------------------- indexes, views, sequences ...
#define SV_PN_IndexStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)         /* part a of the two-part parallel option */     \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, index_type)           /* "DEFAULT" without INDEXTYPE IS */             \
    F(R, TEXT, char*, vocable_table)                                                         \
    F(R, TEXT, char*, filter)                                                                \
    F(R, TEXT, char*, lexer)                                                                 \
    F(R, NLIST, List*, elems)               /* IndexElem */                                  \
    F(R, SCALAR, int32_t, vocable_every)                                                     \
    F(R, SCALAR, int32_t, parti_scope)      /* -1 none, 0 LOCAL, 1 GLOBAL */                 \
    F(R, SCALAR, int32_t, parallel_b)                                                        \
    F(R, NODE, PartiProp*, partitioning)                                                     \
    F(R, NODE, PartiProp*, subpartitioning)                                                  \
    F(R, SCALAR, uint8_t, unique)                                                            \
    F(R, SCALAR, uint8_t, online)                                                            \
    F(R, SCALAR, int32_t, wait)                                                              \
    F(R, SCALAR, uint8_t, primary)          /* set only in indexes CREATE TABLE makes */     \
    F(R, SCALAR, uint8_t, nologging)        /* likewise, from the table's NOLOGGING */
// IndexElem (130): a column, or a function element with its argument expressions.
#define SV_PN_IndexElem(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, args)                                                                 \
    F(R, SCALAR, int32_t, desc)
// The form decides which fields matter: adding a partition uses partition, bound_kind and
// parti_values, while renaming uses new_name. 0 is not among the listed forms, so sub_kind has to
// be set in a new record.
#define SV_PN_AlterIndexStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, sub_kind)         /* 7 ADD PARTITION, 17/18 SLOW MODIFY, 22 RENAME */ \
    F(R, TEXT, char*, index)                                                                 \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, TEXT, char*, partition)                                                             \
    F(R, SCALAR, int32_t, bound_kind)                                                        \
    F(R, NLIST, List*, parti_values)                                                         \
    F(R, SCALAR, int32_t, wait)
// scope changes what name means: with 1 it is an index, with 2 the table whose indexes are
// rebuilt. parallel and parallel_b belong to one option, as in IndexStmt, so set or copy them
// together.
#define SV_PN_ReindexStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, scope)            /* 1 one index, 2 every index of the table */    \
    F(R, SCALAR, int32_t, parallel_b)                                                        \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, partition)                                                             \
    F(R, SCALAR, uint8_t, force)                                                             \
    F(R, SCALAR, uint8_t, fast)                                                              \
    F(R, SCALAR, uint8_t, online)                                                            \
    F(R, SCALAR, int32_t, wait)
// where is a tree, so a walk over the statement has to go down into it, while index is a text to
// be looked up. where is null when no condition was written.
#define SV_PN_ExtendStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, index)                                                                 \
    F(R, NODE, Node*, where)
// A view with CHECK OPTION takes only changed rows that its query would still return, so an UPDATE
// that moves a row out of the view is to be refused. columns renames the query's columns by
// position and is null when no names were given.
#define SV_PN_ViewStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SLIST, List*, columns)                                                              \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, SCALAR, int32_t, view_option)      /* 0 none, 1 READ ONLY, 2 CHECK OPTION */        \
    F(R, TEXT, char*, comment)
// The refresh codes are separate bits: FAST with ON COMMIT is 16 + 1 = 17, so test them with & and
// not with ==. A period of one day is 86400. start_time stays a text in the tree.
#define SV_PN_CreateMViewStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SLIST, List*, columns)                                                              \
    F(R, SCALAR, int32_t, prebuilt)                                                          \
    F(R, NODE, PhysiProp*, physical)                                                         \
    F(R, SCALAR, int32_t, build)                                                             \
    F(R, SCALAR, int32_t, refresh)          /* 1 ON COMMIT, 16 FAST, 32 COMPLETE, 256 ROWID */ \
    F(R, SCALAR, int32_t, rewrite)                                                           \
    F(R, TEXT, char*, start_time)                                                            \
    F(R, SCALAR, int32_t, period)           /* seconds */                                    \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, TEXT, char*, comment)
// options holds SeqOption records, which have no tag; the SEQOPTS category keeps them apart from
// lists of nodes. The options are separate entries, so a check for one given twice has to go
// through the list.
#define SV_PN_CreateSeqStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SEQOPTS, List*, options)                                                            \
    F(R, TEXT, char*, comment)
// Takes the same list of SeqOption records as CREATE SEQUENCE. An option that is not in the list
// was not mentioned, so an ALTER has to leave that setting alone and not put a default back.
#define SV_PN_AlterSeqStmt(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SEQOPTS, List*, options)
// target is kept as a text, so the record does not show whether the object exists or what kind it
// is. is_public 0 is the plain form and also the zeroed state.
#define SV_PN_CreateSynonymStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, target)                                                                \
    F(R, SCALAR, uint8_t, is_public)
// name is what a query writes after '@' and TabNode::link holds: for t@remote the link text is
// "remote", to be matched with the name given here. connect, user and password say how to reach
// the other database.
#define SV_PN_CreateLinkStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, uint8_t, is_public)                                                         \
    F(R, TEXT, char*, link_kind)                                                             \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, connect)                                                               \
    F(R, TEXT, char*, user)                                                                  \
    F(R, TEXT, char*, password)
// The event codes are separate bits, so INSERT OR DELETE gives 1 + 4 = 5 and has to be tested with
// &. update_columns narrows the UPDATE event and has no meaning without the value 2 in events. The
// code is split into decls, body and handlers, as in ProcDef.
#define SV_PN_CreateTrigStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, language)                                                              \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, object_kind)          /* "TABLE_OR_VIEW" or "DATABASE" */              \
    F(R, TEXT, char*, new_alias)                                                             \
    F(R, TEXT, char*, old_alias)                                                             \
    F(R, SLIST, List*, update_columns)                                                       \
    F(R, SCALAR, int32_t, for_each)         /* 1 ROW, 2 STATEMENT */                         \
    F(R, SCALAR, int32_t, timing)           /* 1 BEFORE, 2 INSTEAD OF, 4 AFTER */            \
    F(R, SCALAR, int32_t, events)           /* 1 INSERT, 2 UPDATE, 4 DELETE, 8 LOGON */      \
    F(R, NODE, Node*, when_cond)                                                             \
    F(R, NLIST, List*, decls)                                                                \
    F(R, NLIST, List*, body)                                                                 \
    F(R, NLIST, List*, handlers)                                                             \
    F(R, TEXT, char*, comment)
// A part of the trigger heading as a node of its own; events and columns have their counterparts
// in CreateTrigStmt::events and update_columns. Joining INSERT (1) with UPDATE (2) has to give 3
// and keep the columns that came with the UPDATE.
#define SV_PN_TriggerEvent(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, events)                                                            \
    F(R, SLIST, List*, columns)
// TriggerAlias (464, T_TriggerParamAlias).
#define SV_PN_TriggerAlias(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, new_alias)                                                             \
    F(R, TEXT, char*, old_alias)
// There are no not_null or default_expr fields as in ColumnDef, so what the domain demands of its
// values has to be looked for in the constraints list.
#define SV_PN_CreateDomainStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, comment)                                                               \
    F(R, NODE, Typenam*, type)                                                               \
    F(R, NLIST, List*, constraints)                                                          \
    F(R, SCALAR, uint8_t, is_global)
// action says which later field applies: a default, a constraint to add, the name of an existing
// one, or a new owner. behavior holds a grammar token number, not a small code, so 297 and 509
// have to follow the token table if the grammar is renumbered.
#define SV_PN_AlterDomainStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, action)                                                            \
    F(R, TEXT, char*, constraint_name)                                                       \
    F(R, TEXT, char*, new_owner)                                                             \
    F(R, NODE, Node*, default_expr)                                                          \
    F(R, NODE, ConstraintDef*, constraint)                                                   \
    F(R, SCALAR, int32_t, behavior)         /* token code: 297 CASCADE, 509 RESTRICT */
// DropStmt does not cover DROP DOMAIN. Its cascade and if_exists are missing here and behavior
// takes their place, so code shared by the drops must not read this record through DropStmt's
// layout.
#define SV_PN_DropDomainStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, behavior)

// ---------------------------------------------------------------- security
#define SV_PN_CreateUserStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, login_alias)                                                           \
    F(R, TEXT, char*, password)                                                              \
    F(R, TEXT, char*, valid_until)                                                           \
    F(R, TEXT, char*, trust_ip)                                                              \
    F(R, SCALAR, uint8_t, expire)                                                            \
    F(R, SCALAR, int32_t, priority)                                                          \
    F(R, SCALAR, int32_t, lock)             /* 1 LOCK, -1 UNLOCK, 0 none */                  \
    F(R, SLIST, List*, default_roles)                                                        \
    F(R, NLIST, List*, quotas)              /* UserQuota */                                  \
    F(R, TEXT, char*, encrypt_by)
// A null text means that the clause was not written and the setting should stay. lock has three
// states as in CreateUserStmt, so it must not be tested as a boolean: -1, which unlocks, is also
// true.
#define SV_PN_AlterUserStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, TEXT, char*, login_alias)                                                           \
    F(R, TEXT, char*, password)                                                              \
    F(R, SCALAR, uint8_t, expire)                                                            \
    F(R, SCALAR, int32_t, priority)                                                          \
    F(R, SCALAR, int32_t, lock)                                                              \
    F(R, TEXT, char*, valid_until)                                                           \
    F(R, TEXT, char*, trust_ip)                                                              \
    F(R, NLIST, List*, quotas)
// A size is counted in KB, so 10 MB is 10240. Test for -1 before comparing usage with value: taken
// as a number it is lower than any usage, and the user without a limit would be refused.
#define SV_PN_UserQuota(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, resource)                                                              \
    F(R, SCALAR, int32_t, value)            /* KB or count; -1 UNLIMITED */
// init_users names the users who get the role from the start and is null when none are named. They
// are plain texts, not Grantee nodes, so no letter tells a user from a role.
#define SV_PN_CreateRoleStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SLIST, List*, init_users)
// direction is a sign, not a flag: a boolean test would take REVOKE for GRANT, because -1 is also
// true. 0 is neither.
#define SV_PN_AlterRoleStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, role)                                                                  \
    F(R, SCALAR, int32_t, direction)        /* 1 GRANT, -1 REVOKE */                         \
    F(R, SLIST, List*, users)
// owner is null when the statement does not name one, so the code that creates the schema has to
// settle the owner itself.
#define SV_PN_CreateSchemaStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, owner)
// There is no action word. A reader learns whether a rename or a change of owner was asked for by
// testing which of new_name and new_owner is non-null.
#define SV_PN_AlterSchemaStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, TEXT, char*, new_owner)
// GRANT and REVOKE share the record; is_grant 0 is REVOKE. Privileges on an object are bits in one
// word, system privileges are entries of sys_privs. Test privileges for -1 before testing bits: -1
// has every bit set, so a bit test alone cannot tell ALL from a mask that holds the wanted bit.
#define SV_PN_ChangeACLStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, schema)                                                                \
    F(R, TEXT, char*, object)                                                                \
    F(R, SCALAR, uint8_t, is_grant)                                                          \
    F(R, SCALAR, uint8_t, grant_option)                                                      \
    F(R, SCALAR, int32_t, obj_kind)                                                          \
    F(R, NLIST, List*, sys_privs)           /* SysPrivilege */                               \
    F(R, NLIST, List*, grantees)            /* Grantee */                                    \
    F(R, SCALAR, int32_t, privileges)       /* operation bits; -1 ALL */                     \
    F(R, SCALAR, uint8_t, cascade)
// The column form of ChangeACLStmt. There is one privileges word for the whole columns list, so
// privileges that differ from column to column do not fit in a single record. No obj_kind is
// needed, as the object is a table.
#define SV_PN_ChangeAttrACLStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, SCALAR, uint8_t, is_grant)                                                          \
    F(R, SCALAR, uint8_t, grant_option)                                                      \
    F(R, SLIST, List*, columns)                                                              \
    F(R, NLIST, List*, grantees)                                                             \
    F(R, SCALAR, int32_t, privileges)                                                        \
    F(R, SCALAR, uint8_t, cascade)
// kind is a character code, so compare it with 'R' or 'U', not with 0 and 1. 'U' says that a plain
// name was written; what the name refers to still has to be looked up.
#define SV_PN_Grantee(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, uint8_t, kind)             /* 'R' role, 'U' plain name */                   \
    F(R, TEXT, char*, name)
// One entry of ChangeACLStmt::sys_privs. It holds a single privilege with an object type, where
// ChangeACLStmt::privileges packs several operations into one word, so a grant of three system
// privileges takes three entries.
#define SV_PN_SysPrivilege(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, privilege)                                                         \
    F(R, SCALAR, int32_t, obj_type)
// members holds PolicyMember records, the same type that ALTER POLICY uses, so the new-name fields
// exist there even though creating a policy has nothing to rename.
#define SV_PN_CreatePolicyStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, members)
// The fields are those of CreatePolicyStmt, but the members are read differently: here each one is
// a change to an existing policy, and its action says which. Decide by the tag, as the layout does
// not differ.
#define SV_PN_AlterPolicyStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, members)
// action says what the member does, and the fields that do not concern it stay zero. level_value
// goes with level: when level is null, a 0 there is just the zeroed state and not a value someone
// gave.
#define SV_PN_PolicyMember(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, action)                                                            \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, TEXT, char*, level)                                                                 \
    F(R, TEXT, char*, level_new_name)                                                        \
    F(R, SCALAR, int32_t, level_value)                                                       \
    F(R, TEXT, char*, category)                                                              \
    F(R, TEXT, char*, category_new_name)
// Connects a policy with a user. level is a single text and categories a list, so a user gets at
// most one level but any number of categories from one statement.
#define SV_PN_AlterUserPolicyStmt(F, R)                                                      \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, action)                                                            \
    F(R, TEXT, char*, policy)                                                                \
    F(R, TEXT, char*, user)                                                                  \
    F(R, TEXT, char*, level)                                                                 \
    F(R, SLIST, List*, categories)
// The subject is a table, where AlterUserPolicyStmt has a user. The record has room for one column
// and one label, so a statement deals with a single policy column.
#define SV_PN_AlterTabPolicyStmt(F, R)                                                       \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, action)                                                            \
    F(R, TEXT, char*, table)                                                                 \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, column)                                                                \
    F(R, SCALAR, uint8_t, hide)                                                              \
    F(R, TEXT, char*, label)
// AUDIT and NOAUDIT share the record, so test action before adding or removing settings; the 0 of
// a zeroed record is neither. users and object are null when the statement does not narrow the
// audit to them.
#define SV_PN_AuditStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, scope)                                                             \
    F(R, SCALAR, int32_t, action)           /* 1 AUDIT, 2 NOAUDIT */                         \
    F(R, SCALAR, int32_t, items)                                                             \
    F(R, SLIST, List*, users)                                                                \
    F(R, TEXT, char*, object)                                                                \
    F(R, SCALAR, int32_t, when)
// target_kind has to be read before name: the text can be a user or a table, and DATABASE is a
// target in itself. The encryptor is given by number or by name in separate fields, and a non-null
// encryptor_name is the sign that a name was written.
#define SV_PN_EncryptStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, target_kind)      /* 1 DATABASE, 2 USER, 3 TABLE */                \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, int32_t, encryptor_no)                                                      \
    F(R, TEXT, char*, encryptor_name)                                                        \
    F(R, SCALAR, uint8_t, cascade)                                                           \
    F(R, SCALAR, uint8_t, force)
// Gives an encryptor the name by which EncryptStmt::encryptor_name can refer to it. key is a char*
// with no length beside it, so it ends at the first zero byte and cannot contain one.
#define SV_PN_CreateEncryptStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, key)
// The statement has no operands, but a field list cannot be empty: the field table in
// parse_nodes.cpp is an array sized by its entries, and C++ has no arrays of length zero.
#define SV_PN_DropEncryptStmt(F, R) F(R, SCALAR, int32_t, parallel)
// For DECRYPT ALL the list pointer is not null, but its one element is, so a loop has to test the
// element before using it as a name. SelectStmt::for_update marks its bare form in the same way.
#define SV_PN_DecryptStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SLIST, List*, tables)              /* DECRYPT ALL: one null element */
// StartEncryptdb (606, T_StartEncryptDbStmt).
#define SV_PN_StartEncryptdb(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, password)
// op and mode are independent, and mode 3 is 1 | 2, so one rule can cover both. from_ip and to_ip
// are texts; convert them before comparing, because as strings a part "9" sorts after "10".
#define SV_PN_ConnectPolicyStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, op)               /* 1 ADD, 2 DROP */                              \
    F(R, SCALAR, int32_t, mode)             /* 1 ENABLE, 2 DISABLE, 3 both */                \
    F(R, TEXT, char*, user)                                                                  \
    F(R, TEXT, char*, database)                                                              \
    F(R, TEXT, char*, from_ip)                                                               \
    F(R, TEXT, char*, to_ip)                                                                 \
    F(R, SCALAR, uint8_t, all)                                                               \
    F(R, SCALAR, int32_t, node)
// The session is given by number. AbortSessionStmt begins with the same two fields but ends there,
// so immediate must not be read from a node of that kind.
#define SV_PN_DropSessionStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, session_id)                                                        \
    F(R, SCALAR, uint8_t, immediate)
// Differs from DropSessionStmt in the tag and in having no immediate flag. stmt_cast keeps the two
// apart although their first fields line up.
#define SV_PN_AbortSessionStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, session_id)
// A resource that is missing from limits was not mentioned, while one with value 0 was written as
// DEFAULT. Code that stores the profile has to handle both cases.
#define SV_PN_CreateProfileStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, limits)              /* ProfileItem */
// There is no parallel word, so resource follows the span directly. Test value for 0 and -1 before
// using it as a limit: neither is a count, and -1 taken as a number would refuse the first
// session.
#define SV_PN_ProfileItem(F, R)                                                              \
    F(R, SCALAR, int32_t, resource)         /* 1 SESSION_PER_USER ... 17 */                  \
    F(R, SCALAR, int32_t, value)            /* 0 DEFAULT, -1 UNLIMITED */

// ---------------------------------------------------------------- administration
#define SV_PN_AlterCluStmt(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, node_id)                                                           \
    F(R, SCALAR, int32_t, action)           /* 1 ADD, 2 SET OFFLINE, 3 DROP */               \
    F(R, TEXT, char*, describe)
// The two flags are independent. With both 0 this is a plain shutdown, which is also the zeroed
// state, so a restart has to be asked for by setting the flag.
#define SV_PN_ShutdownStmt(F, R)                                                             \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, uint8_t, restart)                                                           \
    F(R, SCALAR, uint8_t, immediate)
// TransactionStmt::kind.
enum TransStmtKind : int32_t {
    // The codes start at 6, so a kind left at 0 in a zeroed record matches none of them.
    TRANS_STMT_BEGIN = 6,
    // A commit ends the whole transaction and its savepoints with it, so
    // TransactionStmt::savepoint has no use here.
    TRANS_STMT_COMMIT = 7,
    // Two statements share this code, so test TransactionStmt::savepoint. After a rollback to a
    // savepoint the transaction goes on; after a plain one it is over.
    TRANS_STMT_ROLLBACK = 8,  // to the savepoint when one is named, else the whole transaction
    // This kind needs a name, since a later rollback finds the savepoint by it.
    TRANS_STMT_SAVEPOINT = 9,
};
// kind is a plain integer because the SCALAR check does not take an enum. Compare it with the
// TransStmtKind constants, and read savepoint together with it, as the name changes what a
// rollback does.
#define SV_PN_TransactionStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, kind)             /* TransStmtKind */                              \
    F(R, TEXT, char*, savepoint)
// The value is a text whatever the type of the setting, so conversion and range checks are left to
// the code that applies it. scope 0 means variables and is also the zeroed state, so session
// settings have to write the 3.
#define SV_PN_VariableSetStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, value)                                                                 \
    F(R, SCALAR, int32_t, scope)            /* 3 session settings, 0 variables */
// There is no scope as in VariableSetStmt, so the name alone has to show whether a session setting
// or a variable is wanted.
#define SV_PN_VariableShowStmt(F, R)                                                         \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)
// Each of the three texts is null when its part was not written. LogoutStmt is the counterpart and
// takes no operands.
#define SV_PN_LoginStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, database)                                                              \
    F(R, TEXT, char*, user)                                                                  \
    F(R, TEXT, char*, password)
// CreatedbStmt (447) and AlterdbStmt (448) share the layout; change and new_name are
// ALTER's (zero in CREATE).
#define SV_PN_DB_OPTIONS(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, charset)                                                               \
    F(R, TEXT, char*, time_zone)                                                             \
    F(R, TEXT, char*, comment)                                                               \
    F(R, SCALAR, int32_t, max_size)         /* bytes */                                      \
    F(R, SCALAR, int32_t, max_users)                                                         \
    F(R, SCALAR, int32_t, max_connect)                                                       \
    F(R, SCALAR, int32_t, max_table)                                                         \
    F(R, SCALAR, int32_t, max_trigger)                                                       \
    F(R, SCALAR, int32_t, max_view)                                                          \
    F(R, SCALAR, int32_t, max_sequence)                                                      \
    F(R, SCALAR, int32_t, max_procedure)                                                     \
    F(R, SCALAR, int32_t, max_package)                                                       \
    F(R, SCALAR, int32_t, max_type)                                                          \
    F(R, SCALAR, int32_t, max_job)                                                           \
    F(R, SCALAR, uint8_t, encrypt)                                                           \
    F(R, SCALAR, uint8_t, policy)                                                            \
    F(R, SCALAR, uint8_t, audit)                                                             \
    F(R, TEXT, char*, encrypt_by)
// F and R are handed on unchanged, so the shared list generates members of CreatedbStmt here and
// of AlterdbStmt below, with offsets taken from the right struct. An option added to
// SV_PN_DB_OPTIONS appears in both.
#define SV_PN_CreatedbStmt(F, R) SV_PN_DB_OPTIONS(F, R)
// The extra fields come after the shared ones, which keeps the shared members at the same offsets
// in both records. A field for ALTER alone belongs here at the end; placed in front it would shift
// the others.
#define SV_PN_AlterdbStmt(F, R)                                                              \
    SV_PN_DB_OPTIONS(F, R)                                                                   \
    F(R, SCALAR, int32_t, change)                                                            \
    F(R, TEXT, char*, new_name)
// data_files holds DataFileSpec records, which have no tag, so the DFSPECS category keeps them
// apart from lists of nodes. The 0 of a zeroed space_kind is neither of the listed kinds.
#define SV_PN_CreatespacStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, space_kind)       /* 2 plain, 4 TEMP */                            \
    F(R, SCALAR, int32_t, node)                                                              \
    F(R, TEXT, char*, name)                                                                  \
    F(R, DFSPECS, List*, data_files)
// Takes one data file where CREATE TABLESPACE takes a list, hence the DFSPEC category and the
// direct pointer. op is a character code. With 'a' a size of -1 matters: it says the statement did
// not set that size or made it unlimited, not that the size is -1 bytes.
#define SV_PN_AlterspacStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, node)                                                              \
    F(R, SCALAR, uint8_t, op)               /* '+' ADD DATAFILE, 'a' ALTER DATAFILE */       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, DFSPEC, DataFileSpec*, data_file)
// SHOW DIR and DROP DIR reuse this list, so a field added here appears in three records. node and
// path belong together, since the same path can exist on several nodes.
#define SV_PN_CreateDirStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, node)                                                              \
    F(R, TEXT, char*, path)
// R is handed on, so ShowDirStmt gets a layout like CreateDirStmt's but a type and tag of its own.
// stmt_cast<CreateDirStmt> on such a node is stopped although the fields would line up.
#define SV_PN_ShowDirStmt(F, R) SV_PN_CreateDirStmt(F, R)
// DropStmt has no node or path field, so DROP DIR has a record and tag of its own, and code that
// handles drops has to treat it separately.
#define SV_PN_DropDirStmt(F, R) SV_PN_CreateDirStmt(F, R)
// kind uses the object codes 1 to 4 of ImportStmtKind, so 4 with the name "t" is a backup of table
// t. trans_from and trans_to are 64-bit and bound a range of transactions. increment, append and
// online are separate flags.
#define SV_PN_BackupStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, kind)                                                              \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, path)                                                                  \
    F(R, SCALAR, int64_t, trans_from)                                                        \
    F(R, SCALAR, int64_t, trans_to)                                                          \
    F(R, SCALAR, uint8_t, increment)                                                         \
    F(R, SCALAR, uint8_t, append)                                                            \
    F(R, SCALAR, uint8_t, online)                                                            \
    F(R, TEXT, char*, encryptor)                                                             \
    F(R, SCALAR, int32_t, compress)                                                          \
    F(R, SCALAR, uint8_t, all_nodes)
// ImportStmt::kind: what RESTORE restores (the object kinds 1 to 4 are BACKUP's too),
// or the table IMPORT or LOAD fills from the client's stream.
enum ImportStmtKind : int32_t {
    // 0 is also the zeroed state, so an ImportStmt whose kind was not set would ask for the whole
    // system to be restored. The other forms must write their kind.
    RESTORE_SYSTEM = 0,
    // Codes 1 to 4 are common with BackupStmt::kind, so they cannot be renumbered for one
    // statement alone: BACKUP and RESTORE would then mean different objects by the same number.
    RESTORE_DATABASE = 1,
    // Test ImportStmt::name before treating this as the restore of one user, because a null name
    // turns it into another statement.
    RESTORE_USER = 2,  // with no name: RESTORE ALL TABLE
    RESTORE_SCHEMA = 3,
    RESTORE_TABLE = 4,
    // From here on the rows come from the client's stream and not from a backup, so a switch that
    // handles RESTORE must not let these two fall into it.
    IMPORT_TABLE = 5,
    // Also reads the client's stream. The separate code lets the two statements be told apart
    // after parsing, so a test for a load from the stream has to accept both 5 and 6.
    LOAD_TABLE = 6,
};
// kind decides which fields count. until_time and until_trans are two ways to say where a restore
// stops, one a text and the other a transaction number. The terminators serve the kinds that read
// rows from the client. new_name is null unless the object is to get another name.
#define SV_PN_ImportStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, kind)             /* ImportStmtKind */                             \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, new_name)                                                              \
    F(R, TEXT, char*, path)                                                                  \
    F(R, TEXT, char*, encryptor)                                                             \
    F(R, TEXT, char*, until_time)                                                            \
    F(R, SCALAR, int64_t, until_trans)                                                       \
    F(R, TEXT, char*, field_terminator)                                                      \
    F(R, TEXT, char*, record_delimiter)                                                      \
    F(R, SLIST, List*, columns)                                                              \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, SCALAR, int32_t, append_mode)                                                       \
    F(R, SCALAR, int32_t, import_mode)                                                       \
    F(R, SCALAR, uint8_t, reindex)                                                           \
    F(R, SCALAR, uint8_t, all_nodes)
// Because 0 means that no node was named, node numbers have to start at 1 for the two cases to
// stay apart.
#define SV_PN_CheckPointStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, node_no)          /* node named by CHECKPOINT n, 0 when none */
// EnableStmt begins with these same three fields and adds a flag, so the tag has to tell the two
// apart. name is looked up as the kind that obj_kind gives.
#define SV_PN_RecompileStmt(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, obj_kind)                                                          \
    F(R, TEXT, char*, name)
// ENABLE and DISABLE share the record. A zeroed record reads as DISABLE, so the flag has to be
// written for ENABLE.
#define SV_PN_EnableStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, obj_kind)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, uint8_t, enable)
// file is a name in text; the tree does not show whether the file exists, so that comes out when
// the statement runs.
#define SV_PN_LoadVocableStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, file)
// auto_load is the one difference from LoadVocableStmt in the fields. It is 0 in a zeroed record,
// so a load after compiling has to be asked for.
#define SV_PN_CompileVocableStmt(F, R)                                                       \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, file)                                                                  \
    F(R, SCALAR, uint8_t, auto_load)
// offset and limit bound the part to read, and locator identifies the large object without holding
// its data. Both numbers are 32-bit, so a position above 2147483647 cannot be expressed.
#define SV_PN_GetLobStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, locator)                                                               \
    F(R, SCALAR, int32_t, offset)                                                            \
    F(R, SCALAR, int32_t, limit)
// stmt is a whole statement tree with a tag of its own, so a pass over statements has to go down
// into it. Tests on the outer tag see T_ExplainStmt, not the kind of the statement being
// explained.
#define SV_PN_ExplainStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, stmt)                                                                  \
    F(R, SCALAR, uint8_t, verbose)
// The two spare words are ordinary fields with entries in the field table, so they have to stay in
// the list as long as code names them. package is a text, and the record does not show whether
// that package exists.
#define SV_PN_CreateContextStmt(F, R)                                                        \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, create_mode)                                                       \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, package)                                                               \
    F(R, SCALAR, int32_t, word1)            /* 0 from the grammar */                         \
    F(R, SCALAR, int32_t, word2)            /* 0 from the grammar */
// Both the table and the columns are names, so they still have to be resolved. columns keeps the
// order in which they were written.
#define SV_PN_ClusterStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, SLIST, List*, columns)
// A null columns list means that none were named, which is not the same as a choice of no columns.
// VacuumStmt has the same table and columns pair next to its analyze flag.
#define SV_PN_AnalyzeStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, table)                                                                 \
    F(R, SCALAR, int32_t, mode)                                                              \
    F(R, SLIST, List*, columns)
// payload is null when the statement gives none, so a sender has to tell that from an empty text.
// name is matched with the name that ListenStmt registers.
#define SV_PN_NotifyStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, TEXT, char*, payload)
// Names what to listen for; the payload comes with the notice and so has no field on this side.
// UnlistenStmt is generated from this list too.
#define SV_PN_ListenStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)
// LISTEN and UNLISTEN are opposite in effect and alike in layout, so the tag must be tested before
// acting on the name. A field added to the LISTEN list appears here as well.
#define SV_PN_UnlistenStmt(F, R) SV_PN_ListenStmt(F, R)
// This is not the form that fills a table: that one is an ImportStmt with kind LOAD_TABLE. The two
// have different tags and nothing in common but the word LOAD.
#define SV_PN_LoadStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, file)
// LOGOUT takes no operands. The option word still has to be declared, as a record without fields
// could not have a field table.
#define SV_PN_LogoutStmt(F, R) F(R, SCALAR, int32_t, parallel)
// table is null when none was named, so test it before a lookup. columns belongs to the analysis
// and has no meaning without a table.
#define SV_PN_VacuumStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, uint8_t, verbose)                                                           \
    F(R, SCALAR, uint8_t, analyze)                                                           \
    F(R, TEXT, char*, table)                                                                 \
    F(R, SLIST, List*, columns)
// ALL is a null list here, where DecryptStmt uses a list with one null element, so test the
// pointer before looping. deferred 1 puts the checks off to the commit; 0 asks for them at once.
#define SV_PN_ConstraintsSetStmt(F, R)                                                       \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SLIST, List*, names)               /* null for ALL */                               \
    F(R, SCALAR, uint8_t, deferred)
// HintStmt (936, T_AssistantStmt): an optimizer hint parsed from "HINT ...;".
#define SV_PN_HintStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, hint)                                                              \
    F(R, SLIST, List*, tables)                                                               \
    F(R, SLIST, List*, indexes)

// ---------------------------------------------------------------- procedural statements
#define SV_PN_StmtBlock(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NLIST, List*, body)                                                                 \
    F(R, NLIST, List*, handlers)
#define SV_PN_ExceptionItem(F, R)                                                            \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, exception)            /* null for FINALLY and for a number */          \
    F(R, SCALAR, int32_t, error_code)                                                        \
    F(R, NLIST, List*, body)
// The label wraps the statement that it stands before. A labelled loop is a LabelStmt whose stmt
// is the LoopStmt, so code that looks for loops in a body has to look through the wrapper.
#define SV_PN_LabelStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, label)                                                                 \
    F(R, NODE, Node*, stmt)
// target is a chain of Ident parts, not a plain name, so a member can be assigned: in r.a := 1 the
// target is r, whose next is a.
#define SV_PN_VarAssign(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Ident*, target)                                                               \
    F(R, NODE, Node*, value)
// The branches must be tested in order, as the first true condition wins. IF a ... ELSIF b ...
// ELSE ... gives cond a, one ElsIfItem with cond b and a non-null else_body. A condition that
// comes out as NULL is not true, so control moves on to the next branch.
#define SV_PN_IfElseStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, NLIST, List*, then_body)                                                            \
    F(R, NLIST, List*, elsifs)              /* ElsIfItem */                                  \
    F(R, NLIST, List*, else_body)
// An entry of IfElseStmt::elsifs, not a statement in its own right. WhenItem and LoopStmt have the
// same fields in the same order, so only the tag separates the three.
#define SV_PN_ElsIfItem(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, NLIST, List*, body)
// A null cond means there is no test, so check it before evaluating: such a loop ends through
// BreakStmt, a return or an exception. With cond set the test comes before each pass, and the body
// may not run at all.
#define SV_PN_LoopStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, cond)                 /* null for a plain LOOP */                      \
    F(R, NLIST, List*, body)
// Three loops share the record. With is_cursor 0 it counts between low and high; with 1 the rows
// come from a named cursor with cursor_args or from a query written in place. reverse changes the
// direction and not the bounds: REVERSE 1..3 has low 1 and high 3 and runs 3, 2, 1.
#define SV_PN_ForStmt(F, R)                                                                  \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, var)                                                                   \
    F(R, TEXT, char*, cursor)                                                                \
    F(R, SCALAR, uint8_t, reverse)                                                           \
    F(R, SCALAR, uint8_t, is_cursor)                                                         \
    F(R, NLIST, List*, cursor_args)                                                          \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, NODE, Node*, low)                                                                   \
    F(R, NODE, Node*, high)                                                                  \
    F(R, NLIST, List*, body)
// The index takes its values from one of three sources: the range from low to high, the indices
// present in a collection, or the values stored in one. dml is a single node and not a list,
// because FORALL repeats one statement.
#define SV_PN_ForallStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, var)                                                                   \
    F(R, NODE, Ident*, indices_of)                                                           \
    F(R, NODE, Ident*, values_of)                                                            \
    F(R, NODE, Node*, low)                                                                   \
    F(R, NODE, Node*, high)                                                                  \
    F(R, NODE, Node*, dml)
// message is an expression and not a fixed text, so it has to be analysed and evaluated like
// others; it is null when none is given. The form with a null exception makes sense only while a
// handler is running.
#define SV_PN_ThrowStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, exception)            /* null: raise again the one being handled */   \
    F(R, NODE, Node*, message)
// With a selector, WhenItem::cond is a value to compare with it; when selector is null, cond is a
// condition. else_body is null when no ELSE was written. CaseExpr is the expression form, whose
// branches give values instead of running statements.
#define SV_PN_CaseStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, selector)                                                              \
    F(R, NLIST, List*, whens)               /* WhenItem */                                   \
    F(R, NLIST, List*, else_body)
// A branch of CaseStmt, with a list of statements where CaseWhen has one result expression. The
// order of the branches has to be kept, since the first that matches is taken.
#define SV_PN_WhenItem(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, NLIST, List*, body)
// The target is a text, not a pointer to the LabelStmt. A GOTO can therefore name a label that
// comes later in the source, and it has to be resolved once the whole body is known.
#define SV_PN_GotoStmt(F, R)                                                                 \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, label)
// Both parts are optional. Without cond the loop is left at once, and without label it is the
// innermost loop. EXIT outer WHEN n > 3 sets both.
#define SV_PN_BreakStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, cond)                                                                  \
    F(R, TEXT, char*, label)
// Sharing GotoStmt's list gives it a label but no cond, so a condition cannot be read here as it
// can from BreakStmt. A null label means the innermost loop, a case that GOTO does not have.
#define SV_PN_ContinueStmt(F, R) SV_PN_GotoStmt(F, R)
// value is null for a RETURN without an expression. Whether that is right depends on the
// return_type of the enclosing ProcDef, to which this record has no pointer.
#define SV_PN_ReturnStmt(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Node*, value)
// NULL does nothing when run, but it stands where the language wants a statement, and its span
// keeps the place in the source. A null pointer is a different thing: it stands for a child that
// is absent.
#define SV_PN_NullStmt(F, R) F(R, SCALAR, int32_t, parallel)
// Test call first: null means that sql_expr gives the statement text at run time, with using_ for
// the values and into for the targets. limit is a number of rows only when positive, since -1
// marks the call forms.
#define SV_PN_ExecuteStmt(F, R)                                                              \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, NODE, Ident*, call)                /* null for EXECUTE IMMEDIATE */                 \
    F(R, NODE, Node*, sql_expr)                                                              \
    F(R, NLIST, List*, using_)                                                               \
    F(R, NLIST, List*, into)                                                                 \
    F(R, SCALAR, uint8_t, bulk)                                                              \
    F(R, SCALAR, int32_t, limit)            /* 0 none, -1 CALL/EXECUTE call forms */
// NamedParam (710, T_RParam): name => value.
#define SV_PN_NamedParam(F, R)                                                               \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SHARED, TType*, value_type)        /* filled by analysis: the value's type, */      \
    F(R, SCALAR, int32_t, value_prec)       /* its precision word */                         \
    F(R, SHARED, Expr*, value_expr)         /* and the analysed value */                     \
    F(R, NODE, Node*, value)
// name refers to the statement that a PrepareStmt named, and args supplies its parameters by
// position, so the first entry goes with marker 1. The order of the list must be kept.
#define SV_PN_ExePrepareStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NLIST, List*, args)                                                                 \
    F(R, TEXT, char*, cursor)                                                                \
    F(R, SCALAR, int32_t, max_rows)
// What is opened depends on which child is set: query is a SELECT written in place and sql_expr
// gives the text at run time. With both null the cursor has to have its query from its own
// declaration.
#define SV_PN_OpenCursorStmt(F, R)                                                           \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)                                                                  \
    F(R, NODE, Node*, sql_expr)                                                              \
    F(R, NODE, SelectStmt*, query)                                                           \
    F(R, NLIST, List*, args)
// Holds the name alone, so the record does not show whether the cursor is open or even declared;
// that has to be checked when the name is resolved or the statement runs.
#define SV_PN_CloseCursorStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)
// With bulk 0 the into targets take the columns of one row; with bulk 1 they are collections, and
// limit bounds the rows taken in one go. count is a separate number, so do not read one for the
// other.
#define SV_PN_FetchStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, count)                                                             \
    F(R, TEXT, char*, name)                                                                  \
    F(R, SCALAR, uint8_t, bulk)                                                              \
    F(R, SCALAR, int32_t, limit)                                                             \
    F(R, NLIST, List*, into)
#define SV_PN_TraceStmt(F, R)                                                                \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, SCALAR, int32_t, action)                                                            \
    F(R, SCALAR, int32_t, session)                                                           \
    F(R, TEXT, char*, routine)                                                               \
    F(R, SCALAR, int32_t, position)         /* line << 16 | column */                        \
    F(R, NODE, Ident*, var)                                                                  \
    F(R, NODE, Node*, value)                                                                 \
    F(R, NLIST, List*, watch)
// No object kind is recorded, unlike in RecompileStmt, so the kind of the routine has to be found
// from its name.
#define SV_PN_DisassembleStmt(F, R)                                                          \
    F(R, SCALAR, int32_t, parallel)                                                          \
    F(R, TEXT, char*, name)

// Every parse record: X(Record, tag, cloned), cloned = clone_node copies the kind when it
// meets it on its own (InsertWhen is copied only inside its multi-table INSERT).
#define SV_PARSE_RECORDS(X)                                                                  \
    X(TabNode, T_TableRef, 1) X(JoinNode, T_JoinedTable, 1) X(SubqueryRef, T_SubqueryRef, 1) \
    X(SortItem, T_SortBy, 1) X(GroupingItem, T_GroupItem, 1) X(OperExpr, T_OperExpr, 1)      \
    X(PriorExpr, T_PriorExpr, 1) X(NameRef, T_ColumnRef, 1) X(ConstExpr, T_ConstExpr, 1)    \
    X(Ident, T_Ident, 1) X(CursorAttr, T_CursorAttr, 1) X(InList, T_InExpr, 1)               \
    X(RowInList, T_RowInExpr, 1) X(LeastExpr, T_LeastExpr, 1)                                \
    X(GreatestExpr, T_GreatestExpr, 1) X(WindowExpr, T_WindowFunc, 1)                        \
    X(TargetItem, T_TargetEl, 1) X(CastExpr, T_TypeCast, 1) X(SubLinkExpr, T_SubLink, 1)     \
    X(CaseExpr, T_CaseExpr, 1) X(CaseWhen, T_CaseWhen, 1) X(InsertWhen, T_InsertWhen, 0)     \
    X(NvlExpr, T_NvlExpr, 1) X(IfExpr, T_IfExpr, 1) X(TextPattern, T_TextPattern, 1)         \
    X(ParamRef, T_ParamRef, 1) X(BetweenExpr, T_BetweenExpr, 1)                              \
    X(LimitSpec, T_SelectLimit, 0) X(SetItem, T_UpdateTargetEl, 1)                           \
    X(IndexElem, T_IndexElem, 1) X(SerialDef, T_SerialOpt, 1) X(ColumnDef, T_ColumnDef, 1)   \
    X(ConstraintDef, T_ConstraintDef, 1) X(FkConstraint, T_FkConstraint, 1)                  \
    X(PartitionClip, T_PartiClip, 1)                                                         \
    X(AlterCluStmt, T_AlterCluStmt, 1) X(ShutdownStmt, T_ShutdownStmt, 1)                    \
    X(PrepareStmt, T_PrepareStmt, 1) X(DeallocateStmt, T_DeallocateStmt, 1)                  \
    X(InsertStmt, T_InsertStmt, 1) X(InsertMultiTabStmt, T_InsertMultiTabStmt, 1)            \
    X(MergeIntoStmt, T_MergeIntoStmt, 1) X(DeleteStmt, T_DeleteStmt, 1)                      \
    X(UpdateStmt, T_UpdateStmt, 1) X(SelectStmt, T_SelectStmt, 1)                            \
    X(AlterColumnItem, T_AlterColumnItem, 1) X(AlterTableStmt, T_AlterTableStmt, 1)          \
    X(AlterIndexStmt, T_AlterIndexStmt, 1) X(ChangeACLStmt, T_ChangeACLStmt, 1)              \
    X(ChangeAttrACLStmt, T_ChangeAttrACLStmt, 1) X(OpenCursorStmt, T_OpenCursorStmt, 1)      \
    X(CloseCursorStmt, T_CloseCursorStmt, 1) X(ClusterStmt, T_ClusterStmt, 1)                \
    X(AnalyzeStmt, T_AnalyzeStmt, 1) X(CreateTabStmt, T_CreateTabStmt, 1)                    \
    X(DropStmt, T_DropStmt, 1) X(TruncateStmt, T_TruncateStmt, 1)                            \
    X(CommentStmt, T_CommentStmt, 1) X(ExtendStmt, T_ExtendStmt, 1)                          \
    X(FetchStmt, T_FetchStmt, 1) X(IndexStmt, T_IndexStmt, 1)                                \
    X(RecompileStmt, T_RecompileStmt, 1) X(EnableStmt, T_EnableStmt, 1)                      \
    X(LoadVocableStmt, T_LoadVocableStmt, 1) X(CompileVocableStmt, T_CompileVocableStmt, 1)  \
    X(GetLobStmt, T_GetLobStmt, 1) X(FlashBackStmt, T_FlashBackStmt, 1)                      \
    X(CreateContextStmt, T_CreateContextStmt, 1) X(RenameStmt, T_RenameStmt, 1)              \
    X(NotifyStmt, T_NotifyStmt, 1) X(ListenStmt, T_ListenStmt, 1)                            \
    X(UnlistenStmt, T_UnlistenStmt, 1) X(TransactionStmt, T_TransactionStmt, 1)              \
    X(ViewStmt, T_ViewStmt, 1) X(LoadStmt, T_LoadStmt, 1) X(LoginStmt, T_LoginStmt, 1)       \
    X(LogoutStmt, T_LogoutStmt, 1) X(CreatedbStmt, T_CreatedbStmt, 1)                        \
    X(AlterdbStmt, T_AlterdbStmt, 1) X(CreatespacStmt, T_CreatespacStmt, 1)                  \
    X(CreateDirStmt, T_CreateDirStmt, 1) X(ShowDirStmt, T_ShowDirStmt, 1)                    \
    X(DropDirStmt, T_DropDirStmt, 1) X(VacuumStmt, T_VacuumStmt, 1)                          \
    X(ExplainStmt, T_ExplainStmt, 1) X(CreateSeqStmt, T_CreateSeqStmt, 1)                    \
    X(AlterSeqStmt, T_AlterSeqStmt, 1) X(VariableSetStmt, T_VariableSetStmt, 1)              \
    X(VariableShowStmt, T_VariableShowStmt, 1) X(CreateDomainStmt, T_CreateDomainStmt, 1)    \
    X(AlterDomainStmt, T_AlterDomainStmt, 1) X(DropDomainStmt, T_DropDomainStmt, 1)          \
    X(CreateTrigStmt, T_CreateTrigStmt, 1) X(TriggerEvent, T_TriggerEvent, 1)                \
    X(TriggerAlias, T_TriggerParamAlias, 1) X(CreateUserStmt, T_CreateUserStmt, 1)           \
    X(Grantee, T_Grantee, 1) X(SysPrivilege, T_SysPrivilege, 1)                              \
    X(AlterUserStmt, T_AlterUserStmt, 1) X(UserQuota, T_UserQuota, 1)                        \
    X(LockStmt, T_LockStmt, 1) X(ConstraintsSetStmt, T_ConstraintsSetStmt, 1)                \
    X(CreateRoleStmt, T_CreateRoleStmt, 1) X(AlterRoleStmt, T_AlterRoleStmt, 1)              \
    X(ReindexStmt, T_ReindexStmt, 1) X(CheckPointStmt, T_CheckPointStmt, 1)                  \
    X(CreatePolicyStmt, T_CreatePolicyStmt, 1) X(AlterPolicyStmt, T_AlterPolicyStmt, 1)      \
    X(PolicyMember, T_PolicyMember, 1) X(AlterUserPolicyStmt, T_AlterUserPolicyStmt, 1)      \
    X(AlterTabPolicyStmt, T_AlterTabPolicyStmt, 1) X(AuditStmt, T_AuditStmt, 1)              \
    X(DropSessionStmt, T_DropSessionStmt, 1) X(AbortSessionStmt, T_AbortSessionStmt, 1)      \
    X(ConnectPolicyStmt, T_ConnectPolicyStmt, 1)                                             \
    X(CreateEncryptStmt, T_CreateEncryptStmt, 1) X(DropEncryptStmt, T_DropEncryptStmt, 1)    \
    X(EncryptStmt, T_EncryptStmt, 1) X(DecryptStmt, T_DecryptStmt, 1)                        \
    X(StartEncryptdb, T_StartEncryptDbStmt, 1) X(CreateSchemaStmt, T_CreateSchemaStmt, 1)    \
    X(AlterSchemaStmt, T_AlterSchemaStmt, 1) X(AlterspacStmt, T_AlterspacStmt, 1)            \
    X(ConstraintProp, T_ConstraintProp, 1) X(StoreProp, T_StoreProp, 1)                      \
    X(PartiProp, T_PartiProp, 1) X(PartiItem, T_PartiItem, 1)                                \
    X(IdxPartiScope, T_IdxParti, 1) X(PhysiProp, T_PhysiProp, 1)                             \
    X(PackDecl, T_PackDecl, 1) X(PackBody, T_PackBody, 1) X(UdtDecl, T_UdtDecl, 1)           \
    X(UdtBody, T_UdtBody, 1) X(CreProcedureStmt, T_CreProcedureStmt, 1)                      \
    X(ProcDef, T_ProcDef, 1) X(ProcDecl, T_ProcDecl, 1) X(FuncArg, T_FuncArg, 1)             \
    X(NamedParam, T_RParam, 1) X(ExtParam, T_OciParameter, 1)                                \
    X(ExceptionItem, T_ExceptionItem, 1) X(VarDef, T_VarDef, 1)                              \
    X(PragmaDef, T_PragmaDecl, 1) X(Typenam, T_Typenam, 1) X(TypeDef, T_TypeDef, 1)          \
    X(CursorDef, T_CursorDef, 1) X(LabelStmt, T_LabelStmt, 1) X(StmtBlock, T_StmtBlock, 1)   \
    X(VarAssign, T_VarAssign, 1) X(IfElseStmt, T_IfElseStmt, 1) X(ElsIfItem, T_ElsIfItem, 1) \
    X(LoopStmt, T_LoopStmt, 1) X(ForStmt, T_ForStmt, 1) X(ForallStmt, T_ForallStmt, 1)       \
    X(ExceptionDef, T_ExceptionDef, 1) X(ThrowStmt, T_ThrowStmt, 1)                          \
    X(CaseStmt, T_CaseStmt, 1) X(WhenItem, T_WhenItem, 1) X(GotoStmt, T_GotoStmt, 1)         \
    X(BreakStmt, T_BreakStmt, 1) X(ReturnStmt, T_ReturnStmt, 1)                              \
    X(ContinueStmt, T_ContinueStmt, 1) X(ExecuteStmt, T_ExecuteStmt, 1)                      \
    X(ExePrepareStmt, T_ExePrepareStmt, 1) X(DisassembleStmt, T_DisassembleStmt, 1)          \
    X(TraceStmt, T_TraceStmt, 1) X(NullStmt, T_NullStmt, 1) X(BackupStmt, T_BackupStmt, 1)   \
    X(ImportStmt, T_ImportStmt, 1) X(CheckTabStmt, T_CheckTabStmt, 1)                        \
    X(CreateLinkStmt, T_CreateLinkStmt, 1) X(CreateSynonymStmt, T_CreateSynonymStmt, 1)      \
    X(CreateMViewStmt, T_MViewStmt, 1) X(HintStmt, T_AssistantStmt, 1)                       \
    X(CreateProfileStmt, T_CreateProfileStmt, 1) X(ProfileItem, T_ProfileItem, 1)

// Forward declarations of every record, then the records themselves.
#define SV_PN_FWD(rec, tg, cl) struct rec;
// The names must be known before the structs, because records point to others that come later:
// InsertStmt holds a SelectStmt*, and SelectStmt is listed after it. DataFileSpec is declared
// apart since it is not in the record list.
SV_PARSE_RECORDS(SV_PN_FWD)
#undef SV_PN_FWD
struct DataFileSpec;

// Turns a list entry into a member; record and category are not used here. The type is pasted in
// front of the name, so an array type or one with a comma in it does not fit a list entry.
#define SV_PN_MEMBER(R, cat, type, name) type name;
// tag and span are written here and not in the lists, so a record cannot leave them out or move
// them. stmt_cast counts on this when it reads the tag through a Node*.
#define SV_PN_RECORD(rec, tg, cl) \
    struct rec {                       \
        int32_t tag;                   \
        NodeSpan span;                 \
        SV_PN_##rec(SV_PN_MEMBER, rec) \
    };
// For LabelStmt this gives tag, span, int32_t parallel, char* label and Node* stmt, in that order.
// Moving an entry in a field list moves the member in memory and the entry in the field table
// together.
SV_PARSE_RECORDS(SV_PN_RECORD)
#undef SV_PN_RECORD
#undef SV_PN_MEMBER

// The tag of each parse record, made from the record list (one record, one tag).
template <typename T>
struct ParseTagOf;
// The general template has no definition, so asking for the tag of a type outside the record list,
// such as SeqOption, fails to compile. ParseTagOf<Ident>::tag is T_Ident.
#define SV_PN_TAG_OF(rec, tg, cl)          \
    template <>                            \
    struct ParseTagOf<rec> {               \
        static constexpr NodeTag tag = tg; \
    };
// A record listed twice would be defined twice and stop the build. Nothing in this expansion
// objects to one tag given to two records, so keep the tags distinct when adding one: the casts
// below could not tell such records apart.
SV_PARSE_RECORDS(SV_PN_TAG_OF)
#undef SV_PN_TAG_OF

// A node as the parse record T, checked: a null or a node of another kind stops here,
// rather than being read through the wrong layout. The const form keeps constness.
template <typename T>
inline T* stmt_cast(void* n) {
    // The null test comes first so that the tag is not read through a null pointer. Asking for an
    // Ident when the node is a ParamRef stops here, since the tags differ.
    SV_ASSERT(n && static_cast<Node*>(n)->tag == ParseTagOf<T>::tag);
    // A cast from void* keeps the address as it is, so n has to point to the start of the record,
    // where the tag is.
    return static_cast<T*>(n);
}
template <typename T>
inline const T* stmt_cast(const void* n) {
    // Overload resolution picks this form when the argument points to const, so a reader of a
    // const tree needs no const_cast.
    SV_ASSERT(n && static_cast<const Node*>(n)->tag == ParseTagOf<T>::tag);
    // The constness covers the record itself. Its child pointers still lead to nodes that can be
    // changed, so this does not protect the tree below.
    return static_cast<const T*>(n);
}
// The same for an optional child: null stays null.
template <typename T>
inline T* stmt_cast_or_null(void* n) {
    // Null passes, but a node of the wrong kind still stops in stmt_cast. There is no form for a
    // pointer to const, and passing one does not compile.
    return n ? stmt_cast<T>(n) : nullptr;
}

// Option of CREATE and ALTER SEQUENCE (a plain record, not a node).
struct SeqOption {
    // The listed codes start at 1, so a zeroed record names no option. With no tag in the record,
    // this byte is what tells the entries of an options list apart.
    uint8_t code;          // 1 INCREMENT BY ... 12 NOORDER
    // Null for an option that takes no value, such as NOORDER, so test it before converting. The
    // text keeps the number as written, and its range has to be checked on conversion.
    char* value;           // the setting value's text, or null
};

// Data file of CREATE and ALTER TABLESPACE (a plain record, not a node). Sizes in
// bytes; -1 not given or unlimited.
struct DataFileSpec {
    // The first member is a pointer and not a tag, so a DataFileSpec must not be handed to
    // stmt_cast or to code that expects a Node.
    char* path;
    // -1 covers both a size that was not given and one without limit, so the two cannot be told
    // apart here. A 0 left by zeroing is neither, which means the -1 has to be written.
    int64_t max_size;
    // A size of 10 MB is held as 10485760. Test for -1 before using it as a length.
    int64_t init_size;
    // The step by which the file is to grow, also in bytes. -1 must be caught before it is added
    // to a size, or the file would shrink by one byte.
    int64_t next_size;
};

// Carrier of a CONNECT BY clause to the SELECT rule (a plain record, not a node).
struct ConnectByClause {
    // Goes to SelectStmt::nocycle. The five members have fields of the same names in SelectStmt,
    // so a part added to the clause needs a field there and a step that carries it over.
    uint8_t nocycle;
    // The condition that links a row to its parent row; PriorExpr marks the parent's side in it.
    Node* connect_by;
    // Picks the root rows. Null when START WITH was not written, in which case no condition limits
    // the roots.
    Node* start_with;
    // Null when there is no KEEP condition, so test it before walking the tree.
    Node* keep;
    // Has no effect on the result, as the two clauses mean the same in either order; it lets the
    // statement be written back in the order it had.
    uint8_t start_with_first;
};

// True when op (an OperExpr's text) names a geometry predicate that the grammar folds
// when it is compared with a constant: the parser's fold and the printer agree on this
// one list. Null is no name.
bool geo_predicate_name(const char* op);
// True when a PragmaDef's arguments are one ExceptionItem (PRAGMA EXCEPTION_INIT).
bool pragma_has_exception_arg(const PragmaDef* pragma);
// True when a TextPattern's left side is an item text rather than a node.
inline bool text_pattern_left_is_text(const TextPattern* p) { return p->op == 't' || p->op == '['; }
