// disasm.h: the listing of compiled routines (the DISASSEMBLE statement): a header, the
// variable table, then one line per instruction, exception-table entry and sub-procedure
// entry, each labelled with its code index. Reads the routine and changes nothing; every
// read stays inside the routine's code and data.
#pragma once

struct PLPackage;
struct Procedure;

// The listing of routine in *out (current memory context, NUL-terminated); its length.
int disassemble_proc(Procedure* routine, char** out);

// The listings of every routine of the package ("$INIT", then the members in order) one
// after another in *out (current memory context); the total length.
int disassemble_package(PLPackage* pkg, char** out);
