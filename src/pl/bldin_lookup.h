// bldin_lookup.h: what the interpreter's disassembler and the compiler ask of the
// built-in routine table, which sits above both (its routines use them): the entry of a
// routine address, and the binding of a LANGUAGE C definition. Reached through
// bldin_lookup_ops, which init/bldin_lookup_ops.cpp fills with the table's own functions
// (pl/bldin/bldin.h); tests may point it at a table of their own.
#pragma once
#include <stdint.h>

struct Compiler;
struct OMVar;
struct ProcDef;

// The one routine signature: the call's n argument cells in parameter order (an OUT or
// IN OUT parameter as a reference cell), and the result cell, NULL on entry. A procedure's
// routine leaves the result untouched.
typedef void (*BldinRoutine)(OMVar* args, OMVar* result);

struct BldinEntry {
    const char* name;      // upper-case ASCII, "BLDIN_..."; null: the entry is never found
    BldinRoutine routine;
    int32_t n_args;        // argument cells the routine reads; a declaration with fewer is refused
};

struct BldinLookupOps {
    // The entry of a routine address (the disassembler's names), or null (bldin_entry_of).
    const BldinEntry* (*entry_of)(const void* routine);
    // Compiles the body of a LANGUAGE C definition whose n parameters are declared
    // (bldin_bind_routine).
    void (*bind_routine)(Compiler* c, ProcDef* def, int n);
};
extern const BldinLookupOps* bldin_lookup_ops;
extern const BldinLookupOps bldin_lookup_ops_default;
