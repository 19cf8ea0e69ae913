// test_vm_core.cpp: the interpreter's entry, frames, handler dispatch, exits, constants,
// jumps with the loop guard, tests, calls and returns, on routines assembled word by word.
#include <string.h>

#include <climits>
#include <cstring>

#include "catalog/registry/auth_chk.h"
#include "catalog/security/security.h"
#include "core/session.h"
#include "nodes/eval_nodes.h"
#include "core/containers/list.h"
#include "types/composite/composite.h"
#include "types/param.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

// Handler tables are matched against these external codes, whereas run() returns the internal ERR_
// numbers. The same failure therefore appears as 19005 in a table and as ERR_DIV_ZERO in a result.
constexpr int CODE_DIV_ZERO = 19005;  // external code of error 5
constexpr int CODE_FRAME_OV = 19007;
constexpr int CODE_DATA_LEN = 17005;

// -------------------------------------------------------------------- constants, returns

struct ConstCase {
    // Plain function pointers suffice because the lambdas capture nothing: emit adds the
    // instruction under test and check inspects the returned cell.
    const char* name;
    void (*emit)(Asm& a);
    void (*check)(const OMVar& r);
};

// One-word constants carry their bits in the operand, so the BOOLEAN operand -1 arrives as byte
// 0xFF, the unknown value. Eight-byte constants take two words, and texts are referred to through
// what make_const_str returns.
const ConstCase const_cases[] = {
    {"int", [](Asm& a) { a.op(OP_CONST_I, 42); },
     [](const OMVar& r) {
         EXPECT_EQ(var_len(&r), 4u);
         EXPECT_EQ(r.val.i4, 42);
     }},
    {"smallint", [](Asm& a) { a.op(OP_CONST_I2, -3); },
     [](const OMVar& r) {
         EXPECT_EQ(var_len(&r), 2u);
         EXPECT_EQ(r.val.i2, -3);
     }},
    {"bigint low word first", [](Asm& a) { emit_wide(&a.c, OP_CONST_L, 0x1122334455667788ull); },
     [](const OMVar& r) {
         EXPECT_EQ(var_len(&r), 8u);
         EXPECT_EQ(r.val.i8, 0x1122334455667788ll);
     }},
    {"double", [](Asm& a) {
         // The bits are copied out of the double and emitted as a 64-bit word pair; passing the
         // double itself as an operand would convert its value.
         double d = -2.5;
         uint64_t bits;
         memcpy(&bits, &d, 8);
         emit_wide(&a.c, OP_CONST_D, bits);
     },
     [](const OMVar& r) { EXPECT_EQ(r.val.r8, -2.5); }},
    {"float bits in one word", [](Asm& a) {
         float f = 1.5f;
         int32_t bits;
         memcpy(&bits, &f, 4);
         a.op(OP_CONST_F, bits);
     },
     [](const OMVar& r) { EXPECT_EQ(r.val.r4, 1.5f); }},
    {"boolean unknown", [](Asm& a) { a.op(OP_CONST_BOOL, -1); },
     [](const OMVar& r) { EXPECT_EQ(r.val.b[0], 0xFF); }},
    {"null", [](Asm& a) { a.op(OP_CONST_NULL); }, [](const OMVar& r) { EXPECT_TRUE(var_is_null(&r)); }},
    {"long string is copied out of the data area", [](Asm& a) {
         a.op(OP_CONST_STR, make_const_str(&a.c, "hello, routines", 15));
     },
     [](const OMVar& r) {
         ASSERT_EQ(var_len(&r), 15u);
         EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), 15), "hello, routines");
         EXPECT_NE(r.own_buf, nullptr);  // a copy the result owns, not a view of the routine
     }},
    {"guid", [](Asm& a) { a.op(OP_CONST_GUID, make_const_str(&a.c, "0123456789abcdef", 16)); },
     [](const OMVar& r) {
         ASSERT_EQ(var_len(&r), 16u);
         EXPECT_EQ(memcmp(var_data(&r), "0123456789abcdef", 16), 0);
     }},
};

// Wraps each constant in the smallest routine that can return it, and checks that the run leaves
// neither a cell nor a frame behind.
TEST_F(VmTest, ConstantsReachTheCallerAsTheResult) {
    for (const ConstCase& c : const_cases) {
        SCOPED_TRACE(c.name);
        Asm a;
        // The operands of ADJ_SP are the number of local cells to add and the number of arguments
        // already on the stack; here there are neither.
        a.op(OP_ADJ_SP, 0, 0);
        c.emit(a);
        // The operand counts the frames to leave, the routine's own included. Inside one block the
        // same return is written with 2, and inside two blocks with 3.
        a.op(OP_RET, 1);
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        c.check(r);
        EXPECT_EQ(_curr_thd->value_top, 0);
        EXPECT_EQ(_curr_thd->frame_idx, 0);
        // Longer constants come back in a buffer that belongs to the result, so each pass has to
        // clear it.
        var_clear(&r);
    }
}

// The text has 31 bytes, too long for the eight-byte value word, so the result must carry a buffer
// of its own.
void long_text_fn(OMVar*, OMVar* r) { SetStr(r, "a value longer than eight bytes", 31); }

TEST_F(VmTest, ReturnMovesOwnedDataAndProcedureLeavesOneNullCell) {
    // a function: the built-in's own buffer moves into the result, nothing is freed twice
    Asm f;
    f.op(OP_ADJ_SP, 0, 0);
    f.sys(long_text_fn, 0);
    f.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(f.done(), &r), 0);
    ASSERT_EQ(var_len(&r), 31u);
    EXPECT_EQ(std::string(static_cast<const char*>(var_data(&r)), 31), "a value longer than eight bytes");
    var_clear(&r);

    // a procedure called with one argument leaves one NULL cell where the argument was
    Asm a;
    // LCALL is emitted with target 0, because the sub-procedure is assembled after it. The index
    // that op() returned leads to the operand: call + 1 is patched once sub is known.
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "argument text", 13));
    int call = a.op(OP_LCALL, 0, 1);
    // A built-in call leaves one result cell, hence the POP after it. The probe samples the stack
    // before that cell counts, so value_top shows only what the routine itself holds.
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_SELF, 1);  // slot 0 of the main routine: the cell the call left
    // The sub-procedure's address is the start of the two reserved words, not its ADJ_SP, so the
    // reservation has to come directly before its first instruction.
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 2, 1);
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_NULL, 1);
    r = OMVar{};
    ASSERT_EQ(run(a.done(), &r), 0);
    ASSERT_EQ(probes.size(), 2u);
    // One argument plus two locals make 3 cells, and the main routine plus the sub-procedure make
    // frame 2. After the return the locals are gone and the argument's cell has become the NULL
    // result.
    EXPECT_EQ(probes[0].value_top, 3);  // the argument and two locals
    EXPECT_EQ(probes[0].frame_idx, 2);
    EXPECT_EQ(probes[1].value_top, 1);  // one cell where the argument was
    EXPECT_EQ(probes[1].frame_idx, 1);
    EXPECT_TRUE(var_is_null(&r));
}

// -------------------------------------------------------------------- handler dispatch

// Routine: a block whose own table lists 19005 with handler 0 raises 19005; the routine's
// table decides. Handlers return 99 (OTHERS) or 5 (19005).
Procedure* dispatch_routine(Asm& a, bool others_first) {
    // Handler addresses are known only after the handlers are emitted, so the block starts with
    // table 0 and gets its real table by the patch near the end.
    a.op(OP_ADJ_SP, 1, 0);
    int push = a.op(OP_PUSH_FRAME, 0);
    // This cell belongs to the block. It lies on the stack when the error is raised, so the probe
    // in the OTHERS handler can tell whether leaving the block released it.
    a.op(OP_CONST_I, 1);
    a.sys(raise_fn, 0);
    a.op(OP_POP_FRAME);
    a.op(OP_RET_NULL, 1);
    int h_others = a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_I, 99);
    a.op(OP_RET, 1);
    int h_code = a.op(OP_CONST_I, 5);
    a.op(OP_RET, 1);
    a.patch(push + 1, a.table({{CODE_DIV_ZERO, 0}}));
    // Both tables hold the same two pairs and differ only in order. Code 19005 matches either
    // pair, so the result, 99 or 5, shows which came first.
    if (others_first) a.set_handlers(0, a.table({{-1, h_others}, {CODE_DIV_ZERO, h_code}}));
    else a.set_handlers(0, a.table({{CODE_DIV_ZERO, h_code}, {-1, h_others}}));
    return a.done();
}

// The block's pair for 19005 matches but has handler 0, so the search continues in the routine's
// table. The block frame is left on the way, which leaves frame 1 and the routine's single local.
TEST_F(VmTest, FirstMatchingPairWinsAndHandlerZeroSearchesOutward) {
    {
        Asm a;
        OMVar r{};
        ASSERT_EQ(run(dispatch_routine(a, true), &r), 0);
        EXPECT_EQ(r.val.i4, 99);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].frame_idx, 1);  // the block frame was left
        EXPECT_EQ(probes[0].value_top, 1);  // its cell released; the routine's slot stays
    }
    {
        Asm a;
        OMVar r{};
        ASSERT_EQ(run(dispatch_routine(a, false), &r), 0);
        EXPECT_EQ(r.val.i4, 5);
    }
}

// The block's OTHERS pair would match the second error too, so searching the same table again
// would enter the failing handler without end. The search has to start at the next frame outward:
// the routine's handler returns 7, or without one the error reaches the caller.
TEST_F(VmTest, ErrorInsideHandlerIsLeftToOuterFrames) {
    for (bool routine_handler : {true, false}) {
        SCOPED_TRACE(routine_handler);
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        int push = a.op(OP_PUSH_FRAME, 0);
        a.sys(raise_fn, 0);
        a.op(OP_RET_NULL, 2);
        // The block frame is still current while its handler runs, which is why the return below
        // it would have two frames to leave.
        int hb = a.sys(raise_fn, 0);  // the block's handler fails again
        a.op(OP_RET_NULL, 2);
        int h = a.op(OP_CONST_I, 7);
        a.op(OP_RET, 1);
        a.patch(push + 1, a.table({{-1, hb}}));
        if (routine_handler) a.set_handlers(0, a.table({{-1, h}}));
        OMVar r{};
        int level = 0;
        int err = run(a.done(), &r, 0, &level);
        if (routine_handler) {
            EXPECT_EQ(err, 0);
            EXPECT_EQ(r.val.i4, 7);
        } else {
            EXPECT_EQ(err, ERR_DIV_ZERO);
            EXPECT_EQ(level, ERR_LVL_ERROR);
            EXPECT_EQ(_curr_thd->frame_idx, 0);
        }
    }
}

// In the first routine the outer table lists the very code of the warning, and an error would have
// ended there with 1. The result 2 shows that the warning was not passed outward. In the second
// the block's own table has the code, and its handler returns 3.
TEST_F(VmTest, WarningsAreSeenOnlyByTheCurrentFrame) {
    // no handler in the block: the warning is cleared and the run goes on
    {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        a.op(OP_PUSH_FRAME, 0);
        a.sys(warn_fn, 0);
        a.op(OP_CONST_I, 2);
        a.op(OP_RET, 2);
        int h = a.op(OP_CONST_I, 1);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{CODE_DIV_ZERO, h}}));
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, 2);
        EXPECT_EQ(_curr_thd->err_level, 0);
    }
    // a handler in the current frame takes it
    {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        int push = a.op(OP_PUSH_FRAME, 0);
        a.sys(warn_fn, 0);
        a.op(OP_CONST_I, 2);
        a.op(OP_RET, 2);
        int hb = a.op(OP_CONST_I, 3);
        a.op(OP_RET, 2);
        a.patch(push + 1, a.table({{CODE_DIV_ZERO, hb}}));
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, 3);
    }
}

// Cells 0 and 1 belong to a caller and cell 2 is the argument, so the entry frame's base is 2. An
// error that leaves the run must release everything from there up, including the local and the
// constant 4, and leave the two cells below untouched.
TEST_F(VmTest, UnhandledErrorRestoresTheThreadAndKeepsCallerCells) {
    Thd* t = _curr_thd;
    // two cells of an outer caller, then one argument
    SetStr(&cells()[0], "caller's own cell", 17);
    cells()[1].len_word = VAR_NOTNULL | 4;
    cells()[1].val.i4 = 11;
    SetStr(&cells()[2], "the argument value", 18);
    t->value_top = 3;
    for (auto fn : {raise_fn, user_raise_fn}) {
        Asm a;
        a.op(OP_ADJ_SP, 1, 1);
        a.sys(probe_fn, 0);
        a.op(OP_CONST_I, 4);
        a.sys(fn, 0);
        a.op(OP_RET_NULL, 1);
        // Owner 7 and schema 70 differ from the session's 5 and 50, so the probe can see the
        // switch and the checks after the run can see it undone.
        Procedure* p = a.done(7, 70);
        p->ret_type = SysTypeI4;
        probes.clear();
        // The previous run lowered the top to 2, so it has to be raised again to cover the
        // argument.
        t->value_top = 3;
        int level = 0;
        int err = run(p, nullptr, 0, &level);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].user_id, 7);  // definer's rights inside
        EXPECT_EQ(probes[0].in_func, 1);
        EXPECT_EQ(probes[0].pl_state, 2);
        EXPECT_EQ(t->user_id, 5);
        EXPECT_EQ(t->schema_id, 50);
        EXPECT_EQ(t->in_func, 0);
        EXPECT_EQ(t->pl_state, 0);
        EXPECT_EQ(t->frame_idx, 0);
        EXPECT_EQ(t->value_top, 2);  // the entry frame's base: the argument's cell
        EXPECT_EQ(std::string(static_cast<const char*>(var_data(&cells()[0])), 17), "caller's own cell");
        EXPECT_EQ(cells()[1].val.i4, 11);
        // A user-raised error keeps its own level, number and text on the thread; the other one is
        // reported by its internal number.
        if (fn == user_raise_fn) {
            EXPECT_EQ(level, ERR_LVL_USEREX);
            EXPECT_EQ(err, 50001);
            EXPECT_STREQ(t->err_text, "boom");
        } else {
            EXPECT_EQ(err, ERR_DIV_ZERO);
        }
        // The run released the argument, so a fresh text is stored for the next pass. After the
        // last pass this copy is still owned here and is cleared below.
        SetStr(&cells()[2], "the argument value", 18);
    }
    var_clear(&cells()[0]);
    var_clear(&cells()[2]);
}

// Neither limit may end the process or escape the handlers: each is raised as an ordinary error
// inside the run, and the routine's table answers it.
TEST_F(VmTest, StackAndFrameOverflowsAreCatchable) {
    // the run stack: ADJ_SP of a sub-procedure asks for more cells than there are
    {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        int call = a.op(OP_LCALL, 0, 1);
        a.op(OP_RET_NULL, 1);
        int h = a.op(OP_CONST_I, 6);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{-1, h}}));
        int sub = reserve_code(&a.c, 2);
        a.patch(call + 1, sub);
        // The sub-procedure asks for as many locals as the whole stack has cells. The error arises
        // while its frame is being set up, and the handler belongs to the routine that called it.
        a.op(OP_ADJ_SP, g_func_stack_size, 0);
        a.op(OP_RET_NULL, 1);
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, 6);
        EXPECT_EQ(_curr_thd->value_top, 0);
    }
    // block frames: the 384th frame index is refused
    {
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        // Jumping back to the PUSH_FRAME opens one more block on every pass and closes none, until
        // the limit refuses the next one. By the time the handler probes, all blocks have been
        // left and only frame 1 remains.
        int loop = a.op(OP_PUSH_FRAME, 0);
        a.op(OP_REP, loop);
        int h = a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 7);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{CODE_FRAME_OV, h}}));
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, 7);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].frame_idx, 1);
        EXPECT_EQ(frames[PL_BLOCK_FRAME_LIMIT - 1].kind, FRAME_BLOCK);
        EXPECT_EQ(frames[PL_BLOCK_FRAME_LIMIT].proc, nullptr);  // never written
    }
}

TEST_F(VmTest, NestedRunsFindTheFrameArrayFull) {
    // an outer run (or several) already uses every frame: the nested entry is refused
    Thd* t = _curr_thd;
    // The index already names the last element of the array, so an entry frame would need the
    // element after it. The refusal comes back as an error code, with the frame index and the user
    // as they were.
    t->frame_idx = PL_FRAME_COUNT - 1;
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(a.done()), ERR_FRAME_STACK_OV);
    EXPECT_EQ(t->frame_idx, PL_FRAME_COUNT - 1);
    EXPECT_EQ(t->user_id, 5);
    t->frame_idx = 0;
}

// The sub-procedure calls itself with no end condition, ticking once per entry. The main routine
// is level 1 and 126 ticking calls bring the depth to 127; the next call raises the frame
// overflow, which the main routine's table turns into 1.
TEST_F(VmTest, CallDepthStopsAt127RoutineLevels) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    int call = a.op(OP_LCALL, 0, 1);
    a.op(OP_RET_NULL, 1);
    int h = a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{CODE_FRAME_OV, h}}));
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 0, 0);
    a.sys(tick_fn, 0);
    a.op(OP_POP);
    // Here the target is already known, so the recursive call needs no patch.
    a.op(OP_LCALL, sub, 1);
    a.op(OP_RET_NULL, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 1);
    EXPECT_EQ(ticks, g_max_call_level - 2);  // 126 calls ran; the 127th was refused
    EXPECT_EQ(_curr_thd->frame_idx, 0);
}

int counter_limit = 0;
// Returns 1, 2, 3 and so on up to counter_limit, then leaves the result NULL to end the loop. The
// ending call is counted as well, so ticks finishes at the limit plus one.
void counter_fn(OMVar*, OMVar* r) {
    if (++ticks > counter_limit) return;  // NULL: done
    var_set_fixed(r, 4);
    r->val.i4 = ticks;
}

// The 200 passes exceed the permitted depth of 127. If a handled error kept its level, a later
// call would raise the frame overflow instead, which the block's table does not list, and the run
// would end with an error.
TEST_F(VmTest, HandledErrorsGiveBackTheirCallDepth) {
    // 200 passes, each calling a sub-procedure that fails and handling the error
    counter_limit = 200;
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    int loop = a.sys(counter_fn, 0);
    // Pops the counter value. Its first target, taken on NULL, is the end of the routine; the
    // second opens the block for another pass.
    int test = a.op(OP_IF_NULL, 0, 0);
    int body = a.op(OP_PUSH_FRAME, 0);
    int call = a.op(OP_LCALL, 0, 1);
    a.op(OP_POP);
    a.op(OP_POP_FRAME);
    a.op(OP_REP, loop);
    // The handler runs with its block still open, so it closes the block before jumping back.
    // Without that each pass would leave one more frame behind.
    int hb = a.op(OP_POP_FRAME);
    a.op(OP_REP, loop);
    int done = a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    a.patch(test + 1, done);
    a.patch(test + 2, body);
    a.patch(body + 1, a.table({{CODE_DIV_ZERO, hb}}));
    int sub = reserve_code(&a.c, 2);
    a.patch(call + 1, sub);
    a.op(OP_ADJ_SP, 0, 0);
    a.sys(raise_fn, 0);
    a.op(OP_RET_NULL, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 1);
    // 200 failing passes and the final call that returned NULL.
    EXPECT_EQ(ticks, 201);
}

// -------------------------------------------------------------------- loop guard

int kill_at = 0;
void kill_fn(OMVar*, OMVar*) {
    // The flag is raised on one call exactly, which may fall between two checks of the guard.
    if (++ticks == kill_at) _curr_thd->kill_flag = 101;
}

// L: SYS_CALL fn; POP; REP L, with an OTHERS handler that must not see the guard's errors.
Procedure* endless_loop(Asm& a, BuiltinFn fn) {
    // The OTHERS handler would return 1 with no error. A run that reports the guard's error
    // therefore proves that the handler was passed over.
    a.op(OP_ADJ_SP, 0, 0);
    int loop = a.sys(fn, 0);
    a.op(OP_POP);
    a.op(OP_REP, loop);
    int h = a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{-1, h}}));
    return a.done();
}

// The guard looks at its counter once per hundred steps. With a limit of 150 the check at 100
// passes and the one at 200 stops the run, so the body has run 200 times. The message names the
// limit, not the count.
TEST_F(VmTest, LoopGuardStopsAtTheFirstHundredAboveTheLimit) {
    g_max_loop_num = 150;
    Asm a;
    int level = 0;
    EXPECT_EQ(run(endless_loop(a, tick_fn), nullptr, 0, &level), ERR_LOOP_LIMIT);
    EXPECT_EQ(level, ERR_LVL_ERROR);
    EXPECT_EQ(ticks, 200);
    EXPECT_NE(strstr(_curr_thd->err_text, "150"), nullptr);
    EXPECT_EQ(_curr_thd->frame_idx, 0);

    // a broken connection stops the loop at the next hundredth step whatever the limit
    g_max_loop_num = 0;
    sess.dbc.net_fail = 10;
    // The counter is shared by the built-ins and still holds 200 from the first run.
    ticks = 0;
    Asm b;
    EXPECT_EQ(run(endless_loop(b, tick_fn)), ERR_LOOP_LIMIT);
    EXPECT_EQ(ticks, 100);
    sess.dbc.net_fail = 0;
}

TEST_F(VmTest, LoopGuardReportsProgressAndHonoursCancel) {
    g_max_loop_num = 0;  // no limit: only the progress messages and the cancel check
    // Raised at step 3000050, the cancel is seen at the next hundredth step, 3000100. Reporting it
    // also clears the flag, so the next run on this thread is not cancelled again.
    kill_at = 3000050;
    Asm a;
    int level = 0;
    EXPECT_EQ(run(endless_loop(a, kill_fn), nullptr, 0, &level), ERR_ABORT);
    EXPECT_EQ(level, ERR_LVL_ABORT);
    EXPECT_EQ(ticks, 3000100);
    EXPECT_EQ(_curr_thd->kill_flag, 0);
    std::string want;
    // Rebuilds the expected bytes of the three progress messages: the letter M, a four-byte length
    // with the high byte first, then the text. "LOOP_NUM(1000000)" has 17 characters, so its
    // length bytes are 0, 0, 0, 17. Each message is flushed separately.
    for (int k = 1; k <= 3; k++) {
        std::string text = "LOOP_NUM(" + std::to_string(k * 1000000) + ")";
        want += 'M';
        uint8_t len[4] = {0, 0, 0, uint8_t(text.size())};
        want.append(reinterpret_cast<char*>(len), 4);
        want += text;
    }
    EXPECT_EQ(sess.sent, want);
    EXPECT_EQ(sess.flushes, 3);
}

// Neither loop of 600000 steps reaches the limit of 1000000 alone, but together they make 1200000.
// The error shows that the count carries over from the first loop to the second.
TEST_F(VmTest, LoopCounterIsPerRunNotPerLoop) {
    g_max_loop_num = 1000000;
    counter_limit = 600000;
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    for (int pass = 0; pass < 2; pass++) {
        int loop = a.sys(counter_fn, 0);
        int test = a.op(OP_IF_NULL, 0, 0);
        int body = a.op(OP_REP, loop);
        // The loop's exit is the word after its REP, so it can be patched as soon as that is
        // emitted. The body is the REP alone.
        a.patch(test + 1, a.here());
        a.patch(test + 2, body);
        if (pass == 0) {
            // Without this reset the counter would still be above its limit, the second loop would
            // end on its first call and the shared limit would not be reached.
            a.sys([](OMVar*, OMVar*) { ticks = 0; }, 0);  // the second loop counts afresh
            a.op(OP_POP);
        }
    }
    a.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(a.done()), ERR_LOOP_LIMIT);
}

// -------------------------------------------------------------------- jumps and tests

TEST_F(VmTest, GotoLeavesBlockFramesAndTheirCells) {
    // Two nested blocks each hold a text or large-object cell when the GOTO leaves both, its
    // second operand being the number of frames to leave. The jump must release those cells
    // itself, since no POP_FRAME runs. The RET_NULL behind it is skipped.
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_PUSH_FRAME, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "a cell of the outer block", 25));
    a.op(OP_PUSH_FRAME, 0);
    a.op(OP_CONST_CLOB, make_const_str(&a.c, "an owned descriptor", 19));
    int g = a.op(OP_GOTO, 0, 2);
    a.op(OP_RET_NULL, 3);
    a.patch(g + 1, a.here());
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].frame_idx, 1);
    EXPECT_EQ(probes[0].value_top, 1);  // the routine's own slot stays
}

// Each row pushes one value, tests it and returns 1 or 2 according to the target taken. Both
// targets begin with a probe, so the popped or kept operand shows on either path.
TEST_F(VmTest, NullTestsFollowTheEmptyStringSetting) {
    struct Case {
        const char* name;
        bool empty_as_null;
        uint32_t test;
        int value;  // 0 NULL, 1 '', 2 the integer 0
        bool first;
    } cases[] = {
        {"NULL is NULL", false, OP_IF_NULL, 0, true},
        {"'' is a value by default", false, OP_IF_NULL, 1, false},
        {"'' is NULL with the setting", true, OP_IF_NULL, 1, true},
        {"0 is a value", true, OP_IF_NULL, 2, false},
        {"NOTNULL of 0", false, OP_IF_NOTNULL, 2, true},
        {"NOTNULL of NULL", false, OP_IF_NOTNULL, 0, false},
        {"NO POP of NULL", false, OP_IF_NULL_NOPOP, 0, true},
    };
    bool saved = g_empty_str_as_null;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_empty_str_as_null = c.empty_as_null;
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        if (c.value == 0) a.op(OP_CONST_NULL);
        else if (c.value == 1) a.op(OP_CONST_STR, make_const_str(&a.c, "", 0));
        else a.op(OP_CONST_I, 0);
        int test = a.op(c.test, 0, 0);
        int t_branch = a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 1);
        a.op(OP_RET, 1);
        int e_branch = a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, 2);
        a.op(OP_RET, 1);
        a.patch(test + 1, t_branch);
        a.patch(test + 2, e_branch);
        OMVar r{};
        probes.clear();
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, c.first ? 1 : 2);
        ASSERT_EQ(probes.size(), 1u);
        // The form without a pop leaves the tested cell for the code at its target; the others
        // consume it.
        EXPECT_EQ(probes[0].value_top, c.test == OP_IF_NULL_NOPOP ? 1 : 0);
    }
    g_empty_str_as_null = saved;
}

// An empty list decides the result without looking at the value: NULL IN () is false and its
// negation true. A match also settles it, so 5 NOT IN (5, NULL) is false. For BETWEEN the two
// halves are joined by AND: 0 between NULL and -1 is unknown AND false, which is false.
TEST_F(VmTest, InAndBetweenUseThreeValuedLogic) {
    constexpr int N = INT_MIN;  // stands for NULL in the table
    struct Case {
        uint32_t op;
        std::vector<int> cells;  // value, then the list (or low, high)
        int want;                // 0 FALSE, 1 TRUE, 255 UNKNOWN
    } cases[] = {
        {OP_TEST_IN, {5, 1, 5}, 1},
        {OP_TEST_IN, {5, 1, 2}, 0},
        {OP_TEST_IN, {5, 1, N}, 255},
        {OP_TEST_IN, {N, 1, 2}, 255},
        {OP_TEST_IN, {5}, 0},
        {OP_TEST_IN, {N}, 0},
        {OP_TEST_NOT_IN, {N}, 1},
        {OP_TEST_NOT_IN, {5, 1, 2}, 1},
        {OP_TEST_NOT_IN, {5, 1, N}, 255},
        {OP_TEST_NOT_IN, {5, 5, N}, 0},
        {OP_BETWEEN, {5, 1, 9}, 1},
        {OP_BETWEEN, {0, 1, 9}, 0},
        {OP_BETWEEN, {5, N, 9}, 255},
        {OP_BETWEEN, {0, N, -1}, 0},
        {OP_BETWEEN, {N, 1, 9}, 255},
        {OP_NOT_BETWEEN, {0, 1, 9}, 1},
        {OP_NOT_BETWEEN, {5, 1, 9}, 0},
        {OP_NOT_BETWEEN, {N, 1, 9}, 255},
    };
    for (const Case& c : cases) {
        // The distance from the start of the array is the row's index, which tells apart rows that
        // share an opcode.
        SCOPED_TRACE(std::string(pl_op_mnemonic(c.op)) + " " + std::to_string(&c - cases));
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        for (int v : c.cells) {
            if (v == N) a.op(OP_CONST_NULL);
            else a.op(OP_CONST_I, v);
        }
        // The list length is an operand and excludes the tested value, so {5, 1, 5} gives 2 and
        // {5} gives 0. BETWEEN has a fixed number of operands and needs none.
        if (c.op == OP_TEST_IN || c.op == OP_TEST_NOT_IN) a.op(c.op, TYPE_I4, int(c.cells.size()) - 1);
        else a.op(c.op, TYPE_I4);
        a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_RET, 1);
        OMVar r{};
        probes.clear();
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.b[0], c.want);
        EXPECT_EQ(probes[0].value_top, 1);  // the operands replaced by one BOOLEAN
    }
}

// The fresh local is NULL with a zero data word, so two increments and a decrement give 1. At
// either end of a range the instruction has to raise the data-length error; a wrapped value would
// let the routine return NULL instead of the handler's 73.
TEST_F(VmTest, CountersStepAndRefuseToWrap) {
    // a NULL slot counts from its data word and becomes not NULL
    {
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);
        a.op(OP_INC_I, 0);
        a.op(OP_INC_I, 0);
        a.op(OP_DEC_I, 0);
        a.op(OP_RET_SELF, 1);
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_FALSE(var_is_null(&r));
        EXPECT_EQ(var_len(&r), 4u);
        EXPECT_EQ(r.val.i4, 1);
    }
    // the top of the range is an error a handler can take, not a wrap to the bottom
    struct Case {
        uint32_t op;
        int64_t start;
    } cases[] = {{OP_INC_I, INT32_MAX}, {OP_DEC_I, INT32_MIN}, {OP_INC_L, INT64_MAX}, {OP_DEC_L, INT64_MIN}};
    for (const Case& c : cases) {
        SCOPED_TRACE(pl_op_mnemonic(c.op));
        OMVar* arg = &cells()[0];
        *arg = OMVar{};
        bool wide = c.op == OP_INC_L || c.op == OP_DEC_L;
        arg->len_word = VAR_NOTNULL | (wide ? 8 : 4);
        if (wide) arg->val.i8 = c.start;
        else arg->val.i4 = int32_t(c.start);
        // Makes the prepared cell the routine's argument, so it becomes slot 0, the slot the
        // counter instruction works on.
        _curr_thd->value_top = 1;
        Asm a;
        a.op(OP_ADJ_SP, 0, 1);
        a.op(c.op, 0);
        a.op(OP_RET_NULL, 1);
        int h = a.op(OP_CONST_I, 73);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{CODE_DATA_LEN, h}}));
        OMVar r{};
        ASSERT_EQ(run(a.done(), &r), 0);
        EXPECT_EQ(r.val.i4, 73);
    }
}

// -------------------------------------------------------------------- calls

std::vector<uint64_t> locks;
void record_lock(uint64_t id) { locks.push_back(id); }

// A callee that probes the thread and returns NULL.
Procedure* probing_callee(Asm& a, int owner, int schema, int obj) {
    // The probe runs inside the callee, so it records the rights the call switched to. The object
    // id is set after assembly because it is what the lock is formed from when no owning object
    // takes its place.
    a.op(OP_ADJ_SP, 0, 0);
    a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_RET_NULL, 1);
    Procedure* p = a.done(owner, schema);
    p->obj_id = obj;
    return p;
}

// A caller of target with CALL (or PACK_CALL) and an OTHERS handler answering 1.
Procedure* calling(Asm& a, uint32_t op, Procedure* target) {
    // The callee's result is returned as it is. NULL thus means that the call succeeded, and 1
    // that the handler was entered.
    a.op(OP_ADJ_SP, 0, 0);
    a.call(op, target);
    a.op(OP_RET, 1);
    int h = a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{-1, h}}));
    return a.done();
}

// Calls three routines as the internal user and compares the user each one sees. The lock word
// combines bit 61, the database id from bit 32 and the object id in the low bits. A type's member
// is locked under its type, so database 3 and object 1234 appear instead of the member's own 35.
TEST_F(VmTest, CallSwitchesRightsAndLocksTheCalledObject) {
    Thd* t = _curr_thd;
    pl_call_lock = record_lock;
    locks.clear();
    t->user_id = SYS_USER_INTERNAL;
    Asm definer_a, invoker_a, member_a;
    Procedure* definer = probing_callee(definer_a, 7, 70, 33);
    Procedure* invoker = probing_callee(invoker_a, 8, 80, 34);
    invoker->rights_mode = PROC_RIGHTS_INVOKER;
    Procedure* member = probing_callee(member_a, 9, 90, 35);
    OMDBObj owner_type{};
    owner_type.obj_id = 1234;
    owner_type.db_id = 3;
    member->owner_obj = &owner_type;
    for (Procedure* callee : {definer, invoker, member}) {
        Asm a;
        OMVar r{};
        // Rights 2 keeps the calling routine from switching to its own owner, so the
        // invoker's-rights callee finds the user set above.
        ASSERT_EQ(run(calling(a, OP_CALL, callee), &r, 2), 0);
        EXPECT_TRUE(var_is_null(&r));
    }
    ASSERT_EQ(probes.size(), 3u);
    EXPECT_EQ(probes[0].user_id, 7);
    EXPECT_EQ(probes[0].schema_id, 70);
    EXPECT_EQ(probes[1].user_id, SYS_USER_INTERNAL);  // invoker's rights: the caller's
    EXPECT_EQ(probes[2].user_id, 9);
    EXPECT_EQ(probes[0].frame_idx, 2);
    ASSERT_EQ(locks.size(), 3u);
    EXPECT_EQ(locks[0], (uint64_t(1) << 61) | (uint64_t(1) << 32) | 33);
    EXPECT_EQ(locks[2], (uint64_t(1) << 61) | (uint64_t(3) << 32) | 1234);  // the type's object
    EXPECT_EQ(t->user_id, SYS_USER_INTERNAL);
}

// The calling routine has an OTHERS handler that would answer 1. Getting the error number back
// from run() shows that the refusal did not go through it, and the user, frames and cells must
// still be restored.
TEST_F(VmTest, RefusedCallsLeaveTheRunPastEveryHandler) {
    Thd* t = _curr_thd;
    struct Case {
        const char* name;
        int valid;
        bool null_target;
        uint32_t op;
        int want;
        const char* text;
    } cases[] = {
        {"null routine", 1, true, OP_CALL, ERR_BAD_ROUTINE_POINTER, nullptr},
        {"invalid routine", 0, false, OP_CALL, ERR_ROUTINE_UNUSABLE, "CALLEE"},
        {"invalid package member", 0, false, OP_PACK_CALL, ERR_PACKAGE_METHOD_UNUSABLE, "PKG"},
    };
    PLPackage pkg{};
    char pkg_name[] = "PKG";
    pkg.hdr.name = pkg_name;
    char callee_name[] = "CALLEE";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Asm callee_a;
        Procedure* callee = probing_callee(callee_a, 7, 70, 33);
        callee->valid = uint8_t(c.valid);
        callee->name = callee_name;
        // The package is set in every row, yet only PACK_CALL reports the package's name; a plain
        // CALL names the routine itself.
        callee->package = &pkg;
        Asm a;
        int err = run(calling(a, c.op, c.null_target ? nullptr : callee), nullptr, 0);
        EXPECT_EQ(err, c.want);
        if (c.text) {
            EXPECT_NE(strstr(t->err_text, c.text), nullptr);
        }
        EXPECT_EQ(t->user_id, 5);
        EXPECT_EQ(t->frame_idx, 0);
        EXPECT_EQ(t->value_top, 0);
    }
}

// These checks belong to the entry of a run and not to the CALL instruction. An invalid routine is
// refused by name, the rights argument then decides the running user, and the privilege trees are
// evaluated for that user before the first instruction.
TEST_F(VmTest, EntryChecksValidityRightsArgumentAndPrivilegeTrees) {
    Thd* t = _curr_thd;
    char name[] = "GONE";
    {
        Asm a;
        Procedure* p = probing_callee(a, 7, 70, 33);
        p->valid = 0;
        p->name = name;
        EXPECT_EQ(run(p), ERR_PROC_UNUSABLE);
        EXPECT_NE(strstr(t->err_text, "GONE"), nullptr);
    }
    // invoker's rights: rights 0 runs as the caller, rights 1 as the owner, 2 never switches
    struct Case {
        // The caller is user 5 and the owner user 7. Argument 2 overrides even definer's rights,
        // so the last row stays at 5.
        int rights_mode, rights, want_user;
    } cases[] = {{PROC_RIGHTS_INVOKER, 0, 5}, {PROC_RIGHTS_INVOKER, 1, 7},
                 {PROC_RIGHTS_DEFINER, 0, 7}, {PROC_RIGHTS_DEFINER, 2, 5}};
    for (const Case& c : cases) {
        Asm a;
        Procedure* p = probing_callee(a, 7, 70, 33);
        p->rights_mode = c.rights_mode;
        probes.clear();
        ASSERT_EQ(run(p, nullptr, c.rights), 0);
        ASSERT_EQ(probes.size(), 1u);
        EXPECT_EQ(probes[0].user_id, c.want_user);
        EXPECT_EQ(t->user_id, 5);
    }
    // a privilege tree that fails for the running user: 168 before anything runs
    {
        Asm a;
        Procedure* p = probing_callee(a, 7, 70, 33);
        AuthChk deny{};
        deny.op = AUTH_OP_EXECUTE;
        deny.leaf.object_id = 900001;  // a user object, not a system one
        deny.leaf.schema_id = 1;
        deny.leaf.owner_id = 9;
        deny.leaf.kind = AUTH_KIND_ROUTINE;
        p->auth_list = lappend(nullptr, &deny);
        probes.clear();
        // a user no catalog has: an earlier test's database in this process may hold a
        // user 5 with rights
        t->user_id = 424242;
        // With rights 2 the tree is checked for the user on the thread. The empty probe list shows
        // that the refusal comes before the body, not during it.
        EXPECT_EQ(run(p, nullptr, 2), ERR_NO_AUTH);
        EXPECT_TRUE(probes.empty());
        EXPECT_EQ(t->user_id, 424242);
        // the same tree passes for the server's own work
        t->user_id = SYS_USER_INTERNAL;
        EXPECT_EQ(run(p, nullptr, 2), 0);
        t->user_id = 5;
        freeList(p->auth_list);
    }
}

// -------------------------------------------------------------------- nested runs

Procedure* inner_routine = nullptr;
// Starts a second run from inside a built-in of the first, so the inner run's entry frame lies
// above the frames of the outer one.
void nested_fn(OMVar*, OMVar* r) {
    pl_call_user_func(inner_routine, r, 0);
}

// The inner routine has no handler, so its run undoes its own frames, its three locals and its
// switch to owner 9, then passes the error on through the built-in. The outer run must treat it
// like an error of its own instruction and find the block's handler.
TEST_F(VmTest, ErrorOfANestedRunReachesTheOuterHandler) {
    Asm inner;
    inner.op(OP_ADJ_SP, 3, 0);
    inner.sys(raise_fn, 0);
    inner.op(OP_RET_NULL, 1);
    inner_routine = inner.done(9, 90);

    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    int push = a.op(OP_PUSH_FRAME, 0);
    a.op(OP_CONST_I, 1);
    a.sys(nested_fn, 1);
    a.op(OP_RET_NULL, 2);
    // The handler belongs to the block that is still current, so the cells pushed in the block
    // stay: the argument is there beside the routine's local. This differs from a search that
    // moves outward, which releases them.
    int hb = a.sys(probe_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_I, 8);
    a.op(OP_RET, 2);
    a.patch(push + 1, a.table({{CODE_DIV_ZERO, hb}}));
    OMVar r{};
    ASSERT_EQ(run(a.done(6, 60), &r), 0);
    EXPECT_EQ(r.val.i4, 8);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].user_id, 6);    // the outer routine's owner, not the inner one's
    EXPECT_EQ(probes[0].frame_idx, 2);  // the outer run's block frame
    EXPECT_EQ(probes[0].value_top, 2);  // the outer slot and the argument cell
}

// -------------------------------------------------------------------- TSQL

TEST_F(VmTest, TsqlRoutinesIgnoreUserErrorsAndEnterTheFirstHandler) {
    // In this language the table's codes are not compared: the handler is listed under 12345, yet
    // the 19005 error enters it and gives 4. The user error before it neither enters the handler
    // nor ends the run.
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.sys(user_raise_fn, 0);  // level 2: ignored, the run resumes after the call
    a.sys(raise_fn, 0);
    a.op(OP_RET_NULL, 1);
    int h = a.op(OP_CONST_I, 4);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{12345, h}}));
    Procedure* p = a.done();
    p->language = PROC_LANG_TSQL;
    OMVar r{};
    ASSERT_EQ(run(p, &r), 0);
    EXPECT_EQ(r.val.i4, 4);

    // With no handler at all, the ordinary error leaves the run as it does in the other language,
    // and the stack is emptied.
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.sys(raise_fn, 0);
    b.op(OP_RET_NULL, 1);
    Procedure* q = b.done();
    q->language = PROC_LANG_TSQL;
    EXPECT_EQ(run(q), ERR_DIV_ZERO);
    EXPECT_EQ(_curr_thd->value_top, 0);
}

// -------------------------------------------------------------------- exits, positions

TEST_F(VmTest, SegmentEndReturnsAndBrokenCodeFails) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_END_CODE_SEGMENT);
    OMVar r{};
    // The result is filled beforehand so that an untouched cell can be told from one set to NULL.
    // The end of a segment leaves the routine without writing any result.
    r.len_word = VAR_NOTNULL | 4;
    r.val.i4 = 77;
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 77);  // not written
    EXPECT_EQ(_curr_thd->frame_idx, 0);

    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.op(11);  // no instruction has this number
    b.op(OP_RET_NULL, 1);
    int h = b.op(OP_CONST_I, 1);
    b.op(OP_RET, 1);
    b.set_handlers(0, b.table({{-1, h}}));
    // The OTHERS handler is present but not consulted: an unknown opcode is reported as an
    // internal error, and a handled one would have given 0.
    EXPECT_EQ(run(b.done()), ERR_INTERNAL);
}

// Code that breaks the discipline of frames and stack (a fault of the compiler) ends the
// process instead of running on over the caller's frames or cells (README F1 to F3).
TEST_F(VmTest, BrokenFrameDisciplineEndsTheProcess) {
    // The messages are regular expressions matched against what the dying process prints, so
    // brackets, dots and plus signs in the asserted expressions are escaped.
    struct Case {
        const char* name;
        void (*emit)(Asm&);
        const char* message;
    } cases[] = {
        {"return past the run's entry frame", [](Asm& a) { a.op(OP_RET_NULL, 2); },
         "assertion failed: cur > E \\? depth >= 1"},
        {"block end without a block", [](Asm& a) { a.op(OP_POP_FRAME); },
         "assertion failed: cur > E \\+ 1 && frames\\[cur\\]\\.kind == FRAME_BLOCK"},
        {"block end below the block's cells",
         [](Asm& a) {
             a.op(OP_PUSH_FRAME, 0);
             a.op(OP_POP);  // the routine's local, pushed before the block
             // The block was opened with one cell on the stack and the POP took it. The recorded
             // push_top is 1 while the top is 0, so push_top <= top fails.
             a.op(OP_POP_FRAME);
         },
         "assertion failed: cur > E \\+ 1 && .*push_top <= top"},
        {"jump out of the routine frame", [](Asm& a) { a.op(OP_GOTO, 2, 1); },
         "assertion failed: cur - n > E"},
        {"segment end with a cell left", [](Asm& a) { a.op(OP_CONST_I, 1); a.op(OP_END_CODE_SEGMENT); },
         "assertion failed: .*== frames\\[E \\+ 1\\]\\.base"},
    };
    for (const Case& c : cases) {
        Asm a;
        a.op(OP_ADJ_SP, 1, 0);  // one local below what the case pushes
        c.emit(a);
        a.op(OP_RET_NULL, 1);
        // EXPECT_DEATH runs the statement in a child process, so the assertion ends that one and
        // the remaining rows still run here.
        EXPECT_DEATH(run(a.done()), c.message) << c.name;
    }
}

TEST_F(VmTest, PositionLookupAnswersTheInnermostEntry) {
    // The first two numbers of an entry are the first and last word it covers, both inclusive, and
    // the entries are ordered by their start. An outer statement may enclose others: word 5 lies
    // in 2..20 and in 4..6, and the narrower entry wins. Word 7 is between the inner ones and
    // falls back to the outer.
    CodeSrcPos tab[] = {{2, 20, 1 << 16, 9 << 16}, {4, 6, 2 << 16, 2 << 16 | 9}, {8, 9, 3 << 16, 3 << 16 | 4},
                        {25, 30, 12 << 16, 12 << 16 | 8}};
    Procedure p{};
    EXPECT_EQ(get_pos_by_ip(&p, 5), nullptr);  // no table
    p.pos_tab = tab;
    p.n_pos = 4;
    struct Case {
        int ip;
        int want;  // index into tab, -1 none
    } cases[] = {{5, 1}, {7, 0}, {8, 2}, {20, 0}, {22, -1}, {1, -1}, {26, 3}, {31, -1}};
    for (const Case& c : cases) {
        const CodeSrcPos* got = get_pos_by_ip(&p, c.ip);
        EXPECT_EQ(got, c.want < 0 ? nullptr : &tab[c.want]) << c.ip;
    }
}

TEST_F(VmTest, FailingStatementPositionIsRecorded) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    int start = a.here();
    a.sys(raise_fn, 0);
    // Registered after the call is emitted, with the index noted before it, so the entry covers
    // the failing instruction. After the run the thread still holds the source range of that
    // statement.
    reg_stmt_info(&a.c, start, 4 << 16 | 2, 4 << 16 | 20);
    a.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(a.done()), ERR_DIV_ZERO);
    EXPECT_EQ(_curr_thd->err_start_pos, 4 << 16 | 2);
    EXPECT_EQ(_curr_thd->err_end_pos, 4 << 16 | 20);
}

}  // namespace

// -------------------------------------------------------------------- sub-queries, packages

namespace {

// The instruction binds its own parameters while the expression is evaluated and must put the
// thread's previous ones back on both paths, on success and when the expression raises an error.
TEST_F(VmTest, SubLinkBindsItsParametersForTheExpressionOnly) {
    Thd* t = _curr_thd;
    OMParam outer[1]{};
    t->params = outer;
    t->n_params = 1;
    for (int number : {1, -1}) {
        SCOPED_TRACE(number);
        // The instruction holds only the address of this node, so it has to stay alive until the
        // run is over.
        ParamVal expr{};
        expr.tag = EVAL_PARAM;
        expr.type = TYPE_I4;
        expr.number = number;  // -1 names no parameter: the expression fails
        Asm a;
        a.op(OP_ADJ_SP, 0, 0);
        // Each parameter takes two cells, its value and then its type. Parameter numbers start at
        // 0, so number 1 is the second value, 20.
        for (int v : {10, 20}) {
            a.op(OP_CONST_I, v);
            a.op(OP_CONST_I, TYPE_I4);
        }
        int32_t more[3] = {TYPE_I4, 2, 16};
        // The node's address takes two words and the three further operands follow it. The middle
        // one, 2, is the number of parameters, which stand for four cells on the stack.
        emit_wide(&a.c, OP_SUB_LINK, reinterpret_cast<uint64_t>(&expr), 3, more);
        a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_RET, 1);
        int h = a.sys(probe_fn, 0);
        a.op(OP_POP);
        a.op(OP_CONST_I, -1);
        a.op(OP_RET, 1);
        a.set_handlers(0, a.table({{-1, h}}));
        OMVar r{};
        probes.clear();
        ASSERT_EQ(run(a.done(), &r), 0);
        ASSERT_EQ(probes.size(), 1u);
        if (number == 1) {
            EXPECT_EQ(r.val.i4, 20);
            EXPECT_EQ(probes[0].value_top, 1);  // four cells in, one out
        } else {
            EXPECT_EQ(r.val.i4, -1);
        }
        EXPECT_EQ(t->params, static_cast<void*>(outer));
        EXPECT_EQ(t->n_params, 1);
    }
    // The array is local to this test, so the thread must not keep pointing at it afterwards.
    t->params = nullptr;
    t->n_params = 0;
}

// The lock is formed from the package, database 4 and object 600, and not from the member's own id
// 601. The second part puts a privilege tree on the package, and its refusal again comes past the
// caller's OTHERS handler.
TEST_F(VmTest, PackageMemberCallLocksAndChecksThePackage) {
    Thd* t = _curr_thd;
    pl_call_lock = record_lock;
    locks.clear();
    PLPackage pkg{};
    pkg.hdr.obj_id = 600;
    pkg.hdr.db_id = 4;
    pkg.hdr.owner_id = 7;
    Asm member_a;
    Procedure* member = probing_callee(member_a, 7, 70, 601);
    member->package = &pkg;
    t->user_id = SYS_USER_INTERNAL;
    Asm a;
    ASSERT_EQ(run(calling(a, OP_PACK_CALL, member), nullptr, 2), 0);
    ASSERT_EQ(locks.size(), 1u);
    EXPECT_EQ(locks[0], (uint64_t(1) << 61) | (uint64_t(4) << 32) | 600);
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].user_id, 7);

    // the package's own privilege trees are checked, in the package's database
    AuthChk deny{};
    deny.op = AUTH_OP_EXECUTE;
    deny.leaf.object_id = 900002;
    deny.leaf.schema_id = 1;
    deny.leaf.owner_id = 9;
    deny.leaf.kind = AUTH_KIND_ROUTINE;
    pkg.auth_list = lappend(nullptr, &deny);
    t->user_id = SYS_USER_INTERNAL;
    Asm b;
    // member runs as its owner 7, who lacks the right the tree asks for
    EXPECT_EQ(run(calling(b, OP_PACK_CALL, member), nullptr, 2), ERR_NO_AUTH);
    EXPECT_EQ(t->user_id, SYS_USER_INTERNAL);
    freeList(pkg.auth_list);
}

// Hands over a new record of one attribute in the result cell, which becomes its owner.
void object_fn(OMVar*, OMVar* r) { pls_cell_own(r, reinterpret_cast<PlsObj*>(make_record(1, false)), false); }
void* callee_object = nullptr;
// Reads slot 0 of the running routine through the thread's frame base and keeps the object's
// address, so the test can compare it with the returned one after the frame is gone.
void note_object_fn(OMVar*, OMVar*) {
    Thd* t = _curr_thd;
    callee_object = static_cast<OMVar*>(t->value_stack)[t->frame_base].val.ptr;
}

// The object is stored in the local, noted, loaded again and returned. The local still owns it
// when its frame is released, so passing the same pointer to the caller would leave a freed object
// in the result. The returned cell therefore holds and owns a different object, which is cleared
// here.
TEST_F(VmTest, FunctionReturningAnObjectVariableGivesAClone) {
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.sys(object_fn, 0);
    a.op(OP_STO_OBJ, 0);
    a.sys(note_object_fn, 0);
    a.op(OP_POP);
    a.op(OP_LOAD_OBJ, 0);
    a.op(OP_RET, 1);
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    ASSERT_TRUE(pls_is_obj(&r));
    EXPECT_NE(r.val.ptr, callee_object);  // the callee's own object went with its frame
    EXPECT_TRUE(r.buf_word & VAR_OWNS_OBJ);
    var_clear(&r);
}

}  // namespace
