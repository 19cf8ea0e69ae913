// interp.h: the interpreter of compiled routines (call_user_func of the procedural seam):
// its frames on the thread's frame array, its limits, the position lookup of error
// texts, and the privilege check of a routine's AuthChk trees. The registers live in the
// thread record (Executor, core/base/thd.h); the instruction set is opcodes.h. Design:
// pl/DESIGN-interpreter.md ("Interpreter").
#pragma once
#include <stdint.h>

#include "catalog/seams/schema_objs.h"

struct AuthChk;
struct OMVar;
struct Thd;

// Call depth of one run (routine levels, the entry routine included) and value-stack size.
constexpr int g_max_call_level = 128;
// Frames per thread: block frames are limited to 3 x g_max_call_level per thread, calls
// to g_max_call_level per run; the rest is room for the entry frames of nested runs.
constexpr int PL_FRAME_COUNT = 3 * g_max_call_level + 30;
constexpr int PL_BLOCK_FRAME_LIMIT = 3 * g_max_call_level;

// Frame kinds besides a sub-procedure's number.
constexpr int32_t FRAME_BLOCK = -1;
constexpr int32_t FRAME_ROUTINE = 0;

// One frame of the thread's frame array (64 bytes; the thread allocates PL_FRAME_COUNT).
struct RoutineFrame {
    int32_t user_id;    // user and schema in force while the frame runs
    int32_t schema_id;
    Procedure* proc;    // routine whose code the frame runs
    const uint32_t* code;
    char* data;
    int32_t saved_ip;   // caller: the return index; failing frame: the index after the fault
    int32_t base;       // value-stack index of the routine's slot 0 (blocks share it)
    int32_t push_top;   // stack top when the frame was pushed
    int32_t exc_tab;    // code index of the exception table, 0 none
    int32_t in_handler; // 1 while one of this frame's handlers runs
    int32_t sub_tab;    // code index of the sub-procedure table
    int32_t kind;       // FRAME_BLOCK, FRAME_ROUTINE or the sub-procedure number
};
static_assert(sizeof(RoutineFrame) == 64, "frame array size is fixed at thread start");

// Cell forms of the procedural value stack beyond the value bits (types/value.h).
constexpr uint32_t PL_REF_CELL = 0xE0000000u;  // a reference: val.ptr is the referenced cell
constexpr uint32_t PL_REF_BIT = 1u << 30;      // set in references (a member pointer is 0xA0000000)

// Address words of variables: 0..4095 a slot of the current frame; above, a package
// global (package number << 12 | slot, number bit 18: a system package of database 1);
// negative, a slot of an enclosing sub-procedure frame (bit 31 | number << 12 | slot).
constexpr int32_t PL_SLOT_MASK = 0xFFF;
constexpr int32_t PL_PACK_SYSTEM_BIT = 1 << 18;

// Runs routine to its end on the calling thread (the procedural seam's call_user_func):
// the arguments are the cells below the thread's value_top; on a normal return the
// result is moved into *result when given (NULL for a procedure). rights 1 always runs
// as the routine's owner and schema, 0 unless the routine has invoker's rights, other
// values never. Errors no handler of the run takes leave as exceptions; whatever way
// the run ends, the thread's user, schema, in-function flag, state word, row context and
// frame index are those it had at entry.
void pl_call_user_func(Procedure* routine, OMVar* result, int rights);

// The cell a variable address word names for the frame the thread record shows as
// current (the run's registers written back first); `entry` is the run's entry frame
// index minus one. A local or enclosing-frame cell that is a reference answers the cell
// it refers to. A package global opens the session's state of the package first (running
// its "$INIT" at the first touch; ERR_PACKAGE_OPEN when the package cannot be opened). Null when
// the address names no variable: a slot past the package's count, or a sub-procedure no
// frame of the run carries.
OMVar* pl_var_cell(Thd* t, int32_t addr, int entry);

// The position entry whose [start_ip, end_ip] contains ip, or null. The table is sorted by
// start_ip; entries may nest, and the innermost covering entry is answered.
const CodeSrcPos* get_pos_by_ip(const Procedure* routine, int ip);

// Test seam: the cluster-wide object lock a call takes on the called routine or its
// package (mode intent-shared, waiting without limit). Default: txn's glock.
extern void (*pl_call_lock)(uint64_t id);
// Lock id of a call: bit 61 | database << 32 | object id.
inline uint64_t pl_call_lock_id(int db, int obj) {
    return (uint64_t(1) << 61) | (uint64_t(uint32_t(db)) << 32) | uint32_t(obj);
}
