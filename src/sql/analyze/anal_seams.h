// anal_seams.h: what the analysis asks of the floors above it: the procedural compiler
// (is a trigger body being compiled, and of which table; what procedural work the thread
// does and the variables it knows) and the database links (a remote table). Reached
// through anal_up_ops, which their owners install at start; tests point it at
// fakes. Defaults: anal_seams.cpp.
#pragma once
#include <stdint.h>

struct Ident;
struct Table;
struct TType;

// The trigger whose body is being compiled.
struct TrigCompile {
    Table* table;           // the trigger's table; null when it is not known
    const char* new_alias;  // REFERENCING NEW AS name, or null
    const char* old_alias;  // REFERENCING OLD AS name, or null
};

struct AnalUpOps {
    // The trigger being compiled by this thread, or null when none is.
    const TrigCompile* (*compiling_trigger)();
    // Records that a trigger reads the OLD value of a column of its table.
    void (*mark_old_read)(Table* table, int field);
    // The table text@link through the database link; raises when it cannot be reached.
    Table* (*open_remote_table)(const char* link, const char* name);
    // What procedural work this thread does: 0 none (plain SQL), 1 compiling procedural
    // code, 2 running it, 3 compiling an object type body.
    int (*pl_context)();
    // Whether the identifier names a variable of the code being compiled; when it does,
    // its type and precision word as an expression.
    bool (*pl_var_type)(Ident* ident, TType** type, int32_t* precision);
    // Clears a trial compilation's pending error in the compiler.
    void (*pl_clear_trial_error)();
    // The compiler's trial-compilation counter: from 2 up, a statement whose select-list
    // column or WITH function cannot be resolved is abandoned silently (level 0, number 0)
    // instead of raising its error.
    int (*pl_trial_level)();
};
extern const AnalUpOps* anal_up_ops;
extern const AnalUpOps anal_up_ops_default;

struct PLPackage;
struct TType;

// What the analysis of identifiers and calls asks of the procedural compiler of this
// thread: its compile mode (1 while a routine or package is compiled, 3 while a trigger
// is, other non-zero values while triggers run, 0 otherwise), the package and the object
// type whose member it compiles (the package also while a member's SQL is planned at run
// time), and the dependency of the compiled object on a type.
struct AnalPlOps {
    int (*compile_mode)();
    PLPackage* (*compiling_package)();
    TType* (*compiling_udt)();
    void (*add_depend_item)(TType* type);
};
extern const AnalPlOps* anal_pl_ops;
extern const AnalPlOps anal_pl_ops_default;
