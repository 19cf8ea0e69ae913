// analyze_setop.h: the pieces of set-operation analysis that work on one input of a
// set-operation tree (a nested RSetOp or a sub-query relation of a SELECT): the tree
// itself and the changes of an input's columns, which reach every SELECT beneath it.
// parse_setop itself is declared with the other statement steps (analyze_later.h).
#pragma once

#include "types/value.h"

struct Query;
struct Relation;
struct SelectStmt;
