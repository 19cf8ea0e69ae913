// vm_coll.h: the collection instructions of compiled routines: composites made in
// variables and from stacked values, element, field and attribute reads, stores and member
// pointers, the collection methods (COUNT ... TRIM) and SET_PARAM; called by the
// interpreter's loop. Design: pl/DESIGN-interpreter.md ("Collections in routines").
#pragma once
#include <stdint.h>

struct OMVar;
struct Thd;

// True for the opcodes vm_coll_op runs (INIT_TAB ... TRIM_VARRAY_N, SET_PARAM).
bool vm_is_coll_op(uint32_t op);

// Runs the collection instruction whose words start at w; the caller has published its
// registers and moved ip past the instruction. base is the current frame's slot 0 and
// entry the run's entry frame index (variable addresses). The stack top moves as the
// instruction consumes and leaves cells. False when the routine's handler dispatch is to
// receive the error recorded in the thread's slot (ERR_FUNC_10119, ERR_SUBSCRIPT_RANGE,
// ERR_TABLE_ELEM_INVALID, ERR_NO_DATA_FOUND, ERR_ARRAY_EXTEND_LIMIT, ERR_DATA_LEN,
// ERR_STRING_TOO_LONG, ERR_UDT_17096, ERR_FUNC_STACK_OV); the operands are then released and off the stack.
bool vm_coll_op(Thd* t, const uint32_t* w, OMVar* stack, int& top, int base, int entry);
