// vm_fixture.h: routines assembled word by word through the compiler's emission, run by
// the interpreter on a thread record with its own frame array and value stack, and test
// built-ins that probe or disturb the run from inside.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/base/error.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "exec/expr/proc_call.h"
#include "harness/fake_session.h"
#include "pl/compiler/compiler.h"
#include "pl/vm/interp.h"
#include "pl/vm/opcodes.h"
#include "types/value.h"

struct Scan;

namespace vmtest {

// A routine under construction: code word 0 and 1 are the segment header (exception
// table, sub-procedure table), the first instruction is at 2.
struct Asm {
    Compiler c;
    Procedure p{};
    Asm() {
        compiler_init(&c, nullptr, 1024, 1024);
        reserve_code(&c, 2);
    }
    int here() const { return c.code_len; }
    int op(uint32_t o) { return emit(&c, o); }
    int op(uint32_t o, int32_t a) { return emit(&c, o, a); }
    int op(uint32_t o, int32_t a, int32_t b) { return emit(&c, o, a, b); }
    int op(uint32_t o, int32_t a, int32_t b, int32_t d) { return emit(&c, o, a, b, d); }
    int call(uint32_t o, const void* target) { return emit_wide(&c, o, reinterpret_cast<uint64_t>(target)); }
    // SYS_CALL of a test built-in over n arguments.
    int sys(BuiltinFn fn, int n) {
        int32_t more[2] = {n, TYPE_I4};
        return emit_wide(&c, OP_SYS_CALL, reinterpret_cast<uint64_t>(fn), 2, more);
    }
    // Sets the operand word at index.
    void patch(int index, int32_t value) { c.code[index] = uint32_t(value); }
    // Writes an exception table {code, handler} ... and returns its index.
    int table(const std::vector<std::pair<int, int>>& pairs) {
        int x = reserve_code(&c, 1 + 2 * int(pairs.size()));
        c.code[x] = uint32_t(pairs.size());
        for (size_t k = 0; k < pairs.size(); k++) {
            c.code[x + 1 + 2 * k] = uint32_t(pairs[k].first);
            c.code[x + 2 + 2 * k] = uint32_t(pairs[k].second);
        }
        return x;
    }
    // The segment header of the segment at e: its exception table.
    void set_handlers(int e, int table_index) { c.code[e] = uint32_t(table_index); }
    Procedure* done(int owner = 0, int schema = 0) {
        reserve_code(&c, 2);  // two zero words after the code
        p.code = c.code;
        p.n_code = c.code_len;
        p.data = c.data;
        p.n_data = c.data_len;
        p.valid = 1;
        p.user_id = owner;
        p.schema_id = schema;
        p.db_id = 1;
        p.pos_tab = c.pos_tab;
        p.n_pos = c.pos_count;
        return &p;
    }
};

// What a probe built-in saw of the thread when it ran.
struct Probe {
    int user_id = 0, schema_id = 0, value_top = 0, frame_idx = 0;
    uint8_t in_func = 0, pl_state = 0;
};
extern std::vector<Probe> probes;
extern int ticks;
// Records the thread's state; result NULL.
void probe_fn(OMVar* args, OMVar* result);
// Counts its calls; result NULL.
void tick_fn(OMVar* args, OMVar* result);
// Raises ERR_DIV_ZERO (division by zero, external code 19005).
void raise_fn(OMVar* args, OMVar* result);
// Raises a user error (level 2, code 50001, "boom").
void user_raise_fn(OMVar* args, OMVar* result);
// Records a warning (level 1, error 5) and throws it as an exception of level 1.
void warn_fn(OMVar* args, OMVar* result);

struct VmTest : ::testing::Test {
    std::vector<RoutineFrame> frames;
    std::vector<OMVar> stack;
    FakeSession sess;
    Executor saved_regs{};
    DBC* saved_session = nullptr;
    int saved_user = 0, saved_schema = 0, saved_db = 0;
    int saved_loop = 0;
    void (*saved_lock)(uint64_t) = nullptr;

    void SetUp() override;
    void TearDown() override;

    // Runs p with the given rights and returns the error number it raised (0 none).
    int run(Procedure* p, OMVar* result = nullptr, int rights = 0, int* level = nullptr);
    OMVar* cells() { return stack.data(); }
};

// A root operator for the stand-in planners' plans: one that reads nothing, so that the
// walks over a kept plan (its tables, the routines it calls) find nothing in it.
Scan* empty_root();

}  // namespace vmtest
