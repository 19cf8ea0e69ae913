// opcodes.h: the instruction set of compiled routines. A routine's code is an array of
// 32-bit words: an opcode word followed by its operand words (pl_op_len counts both).
// The numbers, mnemonics and lengths are kept in src/pl/data/opcodes.tsv and generated
// into pl/opcodes_gen.h (the PlOp enumeration and pl_op_info). Design: pl/README.md.
#pragma once
#include <stdint.h>

#include "pl/opcodes_gen.h"

// Words taken by the instruction with opcode op (opcode included); 0 for a number that
// names no instruction (the interpreter ends the running code on such a number).
inline int pl_op_len(uint32_t op) { return op < PL_OP_LIMIT ? pl_op_info[op].length : 0; }

// The instruction's mnemonic as the instruction set names it, or null when unassigned.
inline const char* pl_op_mnemonic(uint32_t op) { return op < PL_OP_LIMIT ? pl_op_info[op].mnemonic : nullptr; }
