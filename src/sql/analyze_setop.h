// analyze_setop.h: the pieces of set-operation analysis that work on one input of a
// set-operation tree (a nested RSetOp or a sub-query relation of a SELECT): the tree
// itself and the changes of an input's columns, which reach every SELECT beneath it.
// parse_setop itself is declared with the other statement steps (analyze_later.h).
#pragma once

#include "types/value.h"

struct Query;
struct Relation;
struct SelectStmt;

// The tree of a set-operation node (recursive; 121, 119, 1216, 123, 649, 711, 443, 968,
// 967): a sub-query relation per SELECT, an RSetOp per operator with its columns unified.
Relation* parse_setop_tree(Query* query, SelectStmt* stmt);
// Column n of the input cast to the target type and precision word: the target n of every
// SELECT beneath is replaced by its cast, and the descriptors take the cast's type.
void cast_src_expr(Relation* input, int n, DType target);
// Keeps the first n columns of the input and of every SELECT beneath.
void truncate_target(Relation* input, int n);
// The input's columns, and every SELECT's targets beneath, become those at the given
// positions in order (n of them).
void rearrange_target(Relation* input, int* positions, int n);
