// registry.h: the built-in operator, function and aggregate tables and their binding by
// name and argument types. An entry's number (its 1-based position) is how a bound
// routine travels between nodes, so the tables' order never changes. Design:
// types/README.md (routine tables).
#pragma once
#include <stdint.h>
#include "types/value.h"


constexpr int OPER_COUNT = 532;
constexpr int OPER_EXT_COUNT = 14;  // commutators that are not entries of the table
constexpr int METHOD_COUNT = 896;
constexpr int AGGR_COUNT = 101;

// The type name standing for any user-defined operand type (matched by get_udt_operator).
#define UDT_TYPE_NAME "UDT_TYPE_NAME"

struct Operator {
    const char* name;
    const char* left_name;  // "" for a prefix operator
    const char* right_name;
    const char* result_name;
    TType* left;  // resolved at start (null for a prefix operator)
    TType* right;
    TType* result;
    Operator* commutator;
    Operator* negator;
    BuiltinFn function;  // args[0] left (or only) operand, args[1] right
    int32_t strategy;    // R-tree search class of the spatial predicates, else 0
    int32_t number;      // 1-based position, set at start (0 for the outside commutators)
};

// Links of one table entry by number (0 none); ext_comm indexes buildin_op_exts (-1 none).
struct OperLink {
    int16_t commutator;
    int16_t negator;
    int16_t ext_comm;
};

// A parameter node {type name, next}; type caches the built-in descriptor of the name.
struct MethodParam {
    const char* type_name;
    MethodParam* next;
    TType* type;
};

// Function option bits read by the analysis.
constexpr int32_t MTHD_OPT_MARK_QUERY = 1;  // marks the query that contains the call
constexpr int32_t MTHD_OPT_VARIES = 2;      // the clock's or the session's state: varies between calls
constexpr int32_t MTHD_OPT_NO_FOLD = 16;    // never evaluated ahead of execution

struct Method {
    const char* name;  // upper case
    const char* ret_name;
    int32_t n_params;     // -1: variable number of arguments
    MethodParam* params;  // variadic: type of the first argument, then of the rest
    BuiltinFn function;
    int32_t number;  // 1-based position, set at start
    int32_t option;
};

struct Aggre {
    const char* name;
    const char* arg_name;
    const char* result_name;
    AggIniFn init;
    AggStepFn step;
    AggFinalFn final;
    AggToVarFn to_value;  // text aggregates only
    AggMergeFn merge;
    AggResultFn result;
    int32_t state_size;
    int32_t kind;          // 2 LISTAGG, 1 MEDIAN, 0 others
    uint8_t sorted_input;  // MEDIAN: the caller feeds the group through a sort
    uint8_t extra_args;    // LISTAGG: 1 (the separator)
    MethodParam* extra_types;
    uint8_t flags;   // LISTAGG: 1 (marks the query)
    int32_t number;  // 1-based position = declared order
};

// The tables (generated from src/types/data/*.tsv).
extern Operator buildin_op_recs[OPER_COUNT];
extern Operator buildin_op_exts[OPER_EXT_COUNT];
extern const OperLink buildin_op_links[OPER_COUNT];
extern Method buildin_mthd_recs[METHOD_COUNT];
extern Aggre buildin_aggr_recs[AGGR_COUNT];
// Indexed by number - 1 (a number never changes: plans and other nodes send it).
extern Operator* buildin_ops[OPER_COUNT];
extern Method* buildin_mthds[METHOD_COUNT];
// The same entries in name order (ASCII case folded; equal names in number order): the
// order of binding by name and of the listings.
extern Operator* buildin_ops_by_name[OPER_COUNT];
extern Method* buildin_mthds_by_name[METHOD_COUNT];
extern Aggre* buildin_aggrs[AGGR_COUNT];

// Start-up (after init_dtype_tab): resolve types, link, number.
void init_buildin_ops();
void init_buildin_mthds();
void init_buildin_aggrs();

// By number, as received from a plan or another node; a number outside the table raises
// level 3, error 578 (a bad number from the wire must not index past the table).
Operator* get_operator(int number);
Method* get_method(int number);
Aggre* get_aggregate(int number);

// Binding at analysis time; null when nothing fits.
Operator* get_operator(const char* name, TType* left, TType* right);
// arg_types: list of TType* in argument order (null: no arguments). An ambiguous call
// raises ERR_AMBIGUOUS_FUNCTION unless probe is set; probe results are not cached.
Method* get_method(const char* name, List* arg_types, bool probe);
Aggre* get_aggregate(const char* name, TType* arg);
// The binding scores of one entry for the given operand or argument types (-1 rejected).
int operator_score(const Operator* o, TType* left, TType* right);
int method_score(const Method* m, List* arg_types);

// The reproducible start-up sort of the operator and function tables: a quicksort on the
// names (ASCII letters folded to upper case, signed bytes) whose pivot counter k starts at
// 2 and cycles 2, 3, 1 over all recursion levels of one sort.
int bldin_name_cmp(const char* a, const char* b);
void bldin_sort(void** items, int n, const char* (*name_of)(const void* item));

// Client listings of the operators and functions.
void send_operator_info(DBC* c);
void send_method_info(DBC* c);
// The parameter type names of a function joined by ',' within 128 bytes (out holds 160);
// a name that would reach the limit is left out with its comma. Shared by the client
// listing and the SYS_METHODS rows.
void method_params_text(const Method* m, char* out);
