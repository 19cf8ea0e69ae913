// copy.h: tree copy and equality: clone_node (parse trees into a chosen context),
// dup_expr and Copy_Expr (analysed expressions), equal (the narrow test the catalog code
// relies on). Copies never carry the source's position words. Design: nodes/README.md.
#pragma once

struct Expr;
struct List;
struct MemCtx;
struct Node;
struct TType;

// Deep copy of a parse tree into ctx (every field of every record; texts duplicated;
// resolved type descriptors shared). Null for a null source and for a kind the copy does
// not take on its own (analysed, planned and executable kinds, a bare Value, carriers and
// the statements listed in nodes/README.md). The copy belongs to ctx.
Node* clone_node(MemCtx* ctx, const Node* src);
// A new list in ctx of clone copies of the nodes, in order (null elements stay null).
List* clone_list(MemCtx* ctx, const List* list);
// A new list in ctx of duplicates of the texts, in order (null elements stay null).
List* clone_slist(MemCtx* ctx, const List* list);

// Narrow equality: the same node (or two nulls); else IndexElem by name, expression list
// identity and ordering; column Exprs by relation and field; constant Exprs by value bytes
// (types not compared). Any other pair of distinct nodes is unequal; lists compare by
// identity, never element by element.
bool equal(const void* a, const void* b);

// One-node copy of an analysed expression into ctx (children shared); the node itself for
// a kind it does not copy.
Expr* dup_expr(MemCtx* ctx, const Expr* e);
// Copy of an analysed expression tree in the current context for the analyser's rewrites:
// leaves are shared, inner nodes are new. An unhandled kind prints "Not Supported
// type:%d" to standard output and is returned as it is.
Expr* Copy_Expr(Expr* e);

// A copy of a type descriptor (types/value.h) in ctx: null for null; a shared descriptor
// unchanged; a built-in id or an object whole, its name duplicated; a record with a new
// member array whose names are duplicated, types cloned and default expressions copied
// with clone_node; a collection or cursor kind with its element type cloned; any other
// id unchanged.
TType* clone_type(MemCtx* ctx, TType* type);
