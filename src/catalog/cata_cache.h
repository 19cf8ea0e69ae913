// cata_cache.h: the catalog cache's bindings of built-in operators, functions and
// aggregates, keyed by names, so that a (types, name) pair is scored only once.
// Design: catalog/README.md.
#pragma once

struct Operator;
struct Method;
struct Aggre;
struct List;

// Operators by (left type name, operator name, right type name); "" for a missing operand.
Operator* cache_get_operator(const char* left_type_name, const char* name, const char* right_type_name);
void cache_add_operator(const char* left_type_name, const char* name, const char* right_type_name, Operator* op);
// Functions by name and the list of argument TType pointers.
Method* cache_get_method(const char* name, List* arg_types);
void cache_add_method(const char* name, List* arg_types, Method* m);
// Aggregates by (name, argument type name).
Aggre* cache_get_aggr(const char* name, const char* arg_type_name);
void cache_add_aggr(const char* name, const char* type_name, Aggre* a);
