// vm_values.h: the value instructions of the interpreter, which compute on the top cells
// of the thread's value stack: arithmetic, concatenation, MIN/MAX and the logical
// operators (opcodes 56-107), the comparisons that make a BOOLEAN (108-143), and the
// tests that choose a jump target (JTRUE 144 and compare-and-jump 145-212).
//
// Common rules. `stack` is the thread's value stack and `top` the index of its first free
// cell (the left operand is at top - 2, the right at top - 1); each function lowers `top`
// as its instruction pops. An error the instruction detects itself (division by zero
// ERR_DIV_ZERO, an integer result outside its width ERR_DATA_LEN, a text longer than the 28-bit length
// ERR_STRING_TOO_LONG) is recorded with set_error and the function returns false: the interpreter then
// enters its handler dispatch with the resume index after the instruction; the popped
// right operand owns nothing any more and the left operand is left as it was. Errors raised by the
// routines they call (a NUMERIC result out of range, a large object that cannot be read,
// memory) are thrown and leave the interpreter directly. Cells are released with
// var_clear (types/value.h). BOOLEAN results are never NULL: one data byte, 1 true,
// 0 false, 255 unknown. Design: pl/DESIGN-interpreter.md ("Value instructions").
#pragma once
#include <stdint.h>

struct OMVar;

// Opcodes 56-107 (MIN_*, MAX_*, ADD_*, SUB_*, MUL_*, DIV_*, MOD_*, NEG_*, AND, OR, NOT).
// A binary instruction leaves its result in the left operand's cell; NEG and NOT change
// the top cell. AND, OR and NOT use three-valued logic (a NULL cell counts as unknown).
bool vm_arith_op(uint32_t op, OMVar* stack, int& top);

// Opcodes 108-143 (CMP family): the left operand's cell becomes the BOOLEAN result.
bool vm_cmp_op(uint32_t op, OMVar* stack, int& top);

// Opcodes 144 (JTRUE) and 145-212 (CMPJ family): pops the operands and answers true when
// the first target is to be taken, false for the second (a NULL operand always chooses
// the second). Raises nothing of its own.
bool vm_cond_jump(uint32_t op, OMVar* stack, int& top);
