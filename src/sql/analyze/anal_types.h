// anal_types.h: type names as written (Typenam) resolved to type descriptors and
// precision words, with the defaults of the built-in types, domains, package types,
// records and nested tables declared in place, REF CURSOR, %ROWTYPE and %TYPE; and the
// record type of a table's row, which the procedural compiler uses too.
#pragma once
#include <stdint.h>

struct Domain;
struct TType;
struct Table;
struct Typenam;

// What a type name resolves to: the descriptor (null when the name cannot be resolved:
// the caller raises its own error) and the precision word (-1: none).
struct TypeResult {
    TType* type;
    int32_t precision;
};

// Resolves the type name in database db, remembering the result in the Typenam (a
// second call answers from it). domain is cleared and, for a domain name, filled. 675
// for a %TYPE name without a table part.
TypeResult parse_typenam(int db, Typenam* name, Domain& domain);
// A new record type "T<object id>%ROWTYPE" with one member per live column of the table
// in column order (name, type, precision word, not-null mark).
TType* make_table_row_type(Table* table);
