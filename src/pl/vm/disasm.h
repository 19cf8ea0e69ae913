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

// Renders the sub-procedure segment at entry (number, name) into lines (one per code
// index, size the routine's code length); slots already filled are not rendered again.
void disassemble_subproc(Procedure* routine, int number, int entry, const char* name, char** lines);

// Renders the instructions from start on into lines, until the end of the segment, an
// index already listed or the end of the code.
void disassemble(Procedure* routine, const int* code, const char* data, int start, char** lines);
