// binding_cache.h: the catalog cache's bindings of built-in operators, functions and
// aggregates, keyed by names, so that a (types, name) pair is scored only once. Reached
// through cata_cache_ops, which the catalog defines; a miss only makes the caller score
// the tables afresh. Design: types/seams/README.md.
#pragma once

struct Operator;
struct Method;
struct Aggre;
struct List;

struct CataCacheOps {
    // Operators by (left type name, operator name, right type name); "" for a missing operand.
    Operator* (*get_operator)(const char* left_type_name, const char* name, const char* right_type_name);
    void (*add_operator)(const char* left_type_name, const char* name, const char* right_type_name, Operator* op);
    // Functions by name and the list of argument TType pointers.
    Method* (*get_method)(const char* name, List* arg_types);
    void (*add_method)(const char* name, List* arg_types, Method* m);
    // Aggregates by (name, argument type name).
    Aggre* (*get_aggr)(const char* name, const char* arg_type_name);
    void (*add_aggr)(const char* name, const char* type_name, Aggre* a);
};
// Defined by the catalog (catalog/cache/cata_bindings.cpp: the OP, MT and AG families of its
// cache, kept for the life of the server).
extern const CataCacheOps* cata_cache_ops;

inline Operator* cache_get_operator(const char* left_type_name, const char* name, const char* right_type_name) {
    return cata_cache_ops->get_operator(left_type_name, name, right_type_name);
}
inline void cache_add_operator(const char* left_type_name, const char* name, const char* right_type_name,
                               Operator* op) {
    cata_cache_ops->add_operator(left_type_name, name, right_type_name, op);
}
inline Method* cache_get_method(const char* name, List* arg_types) {
    return cata_cache_ops->get_method(name, arg_types);
}
inline void cache_add_method(const char* name, List* arg_types, Method* m) {
    cata_cache_ops->add_method(name, arg_types, m);
}
inline Aggre* cache_get_aggr(const char* name, const char* arg_type_name) {
    return cata_cache_ops->get_aggr(name, arg_type_name);
}
inline void cache_add_aggr(const char* name, const char* type_name, Aggre* a) {
    cata_cache_ops->add_aggr(name, type_name, a);
}
