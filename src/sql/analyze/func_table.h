// func_table.h: the table function of a FROM clause, TABLE(expression): a Table of kind 4
// whose rows are the elements of the collection the expression returns. Made by the
// analysis; read by the table-function scan. Design: sql/README.md.
#pragma once
#include <stdint.h>

#include "storage/table/table.h"

struct Expr;
struct Relation;

struct FuncTable : Table {
    Expr* func_expr;    // the analysed function expression, typed by its collection
    uint8_t composite;  // elements are objects or records (else one column of a scalar type)
};

// Whether rel is the relation of a table function: no catalog object and no stored rows
// stand behind it (no rights of its own, no pseudo columns).
bool is_func_table(const Relation* rel);
