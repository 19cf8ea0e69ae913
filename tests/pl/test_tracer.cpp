// test_tracer.cpp: the procedure tracer between two threads: the traced run (this thread)
// parks at its statements while a second thread, the tracing session, steps it, runs it
// to a breakpoint, lets it finish, detaches or closes; and the TRACE commands' refusals.
#include <atomic>
#include <thread>

#include "compile_fixture.h"
#include "pl/vm/tracer.h"
#include "vm_fixture.h"

namespace vmtest {
namespace {

constexpr uint32_t TRACED_ID = 7, OWNER_ID = 8, OTHER_ID = 9;

FakeSession* sessions[3];  // traced, owner, another session, by id 7, 8, 9

bool fake_with_session(uint32_t id, void (*fn)(DBC*, void*), void* arg) {
    if (id < TRACED_ID || id > OTHER_ID) return false;
    fn(&sessions[id - TRACED_ID]->dbc, arg);
    return true;
}
const TraceSessionOps fake_sessions = {fake_with_session};

const char* kBlock =
    "BEGIN\n"
    "  x := 1;\n"
    "  x := x + 1;\n"
    "  x := x + 2;\n"
    "  x := x + 3;\n"
    "END";

struct PlTracer : VmTest {
    FakeSession owner, other;
    Unit u;

    void SetUp() override {
        VmTest::SetUp();
        sess.dbc.session_id = TRACED_ID;
        owner.dbc.session_id = OWNER_ID;
        other.dbc.session_id = OTHER_ID;
        sessions[0] = &sess;
        sessions[1] = &owner;
        sessions[2] = &other;
        trace_session_ops = &fake_sessions;
        build(u, std::string("DECLARE x INTEGER; ") + kBlock);
        ASSERT_TRUE(u.codes.empty()) << u.codes[0];
    }
    void TearDown() override {
        trace_stop(&owner.dbc);
        trace_stop(&other.dbc);
        trace_stop(&sess.dbc);
        trace_session_ops = &trace_session_ops_default;
        VmTest::TearDown();
    }
    // Runs the block as a request would: the tracer is unbound when it ends.
    int run_block(int* level = nullptr) {
        int err = run(&u.p, nullptr, 0, level);
        pl_trace_unbind(&sess.dbc);
        return err;
    }
    void attach() {
        trace_begin(&owner.dbc);
        trace_attach(&owner.dbc, TRACED_ID);
    }
    // The 1-based line of the last stop of owner's tracer (0 without a stop).
    static int stop_line(DBC* self, int* status = nullptr) {
        TraceReport r{};
        if (!trace_report(self, &r)) return -1;
        if (status) *status = r.status;
        return r.has_stop ? (r.pos_start >> 16) + 1 : 0;
    }
    // The statement starting on a line (1-based) of the compiled block.
    TraceBrkInfo statement_on(int line) {
        for (int i = 0; i < u.p.n_pos; i++)
            if ((u.p.pos_tab[i].start_pos >> 16) + 1 == line)
                return TraceBrkInfo{&u.p, u.p.pos_tab[i].start_ip, u.p.pos_tab[i].start_pos, u.p.pos_tab[i].end_pos, 1};
        ADD_FAILURE() << "no statement on line " << line;
        return TraceBrkInfo{};
    }
};

TEST_F(PlTracer, TracedRunParksStepsAndContinues) {
    attach();
    std::vector<int> lines, statuses;
    std::thread tracing([&] {
        // BREAK waits for (or answers) the first stop
        for (int mode : {TRACE_MODE_BREAK, TRACE_MODE_STEP, TRACE_MODE_STEP, TRACE_MODE_NEXT, TRACE_MODE_BREAK}) {
            trace_run(&owner.dbc, mode, nullptr);
            int st = 0;
            lines.push_back(stop_line(&owner.dbc, &st));
            statuses.push_back(st);
        }
        // no breakpoint: the run goes to its end and the tracer is idle again
        trace_run(&owner.dbc, TRACE_MODE_CONTINUE, nullptr);
        int st = 0;
        lines.push_back(stop_line(&owner.dbc, &st));
        statuses.push_back(st);
    });
    EXPECT_EQ(run_block(), 0);
    tracing.join();
    EXPECT_EQ(lines, (std::vector<int>{2, 3, 4, 5, 5, 0}));
    std::vector<int> want(5, TRACE_ST_STEP);
    want.push_back(TRACE_ST_IDLE);
    EXPECT_EQ(statuses, want);
    EXPECT_EQ(sess.dbc.traced_by, nullptr);
    // idle again: it can be attached anew
    EXPECT_NO_THROW(trace_attach(&owner.dbc, TRACED_ID));
}

TEST_F(PlTracer, BreakpointsAndRunTo) {
    attach();
    trace_add_break(&owner.dbc, statement_on(4));
    trace_add_break(&owner.dbc, statement_on(4));  // the same statement is kept once
    std::vector<int> lines, statuses;
    std::thread tracing([&] {
        int st = 0;
        trace_run(&owner.dbc, TRACE_MODE_CONTINUE, nullptr);
        lines.push_back(stop_line(&owner.dbc, &st));
        statuses.push_back(st);
        TraceBrkInfo target = statement_on(5);
        trace_run(&owner.dbc, TRACE_MODE_RUN_TO, &target);
        lines.push_back(stop_line(&owner.dbc, &st));
        statuses.push_back(st);
        trace_run(&owner.dbc, TRACE_MODE_RUN, nullptr);
    });
    EXPECT_EQ(run_block(), 0);
    tracing.join();
    EXPECT_EQ(lines, (std::vector<int>{4, 5}));
    EXPECT_EQ(statuses, (std::vector<int>{TRACE_ST_BREAK, TRACE_ST_TARGET}));
    trace_drop_break(&owner.dbc, statement_on(4));
    try {
        trace_drop_break(&owner.dbc, statement_on(4));
        ADD_FAILURE() << "a breakpoint not set was dropped";
    } catch (OMEx& e) {
        EXPECT_EQ(e.number, ERR_NO_BREAKPOINT);
    }
}

TEST_F(PlTracer, ParkedRunCallStack) {
    attach();
    int n = 0;
    TraceFrame frames[8];
    std::thread tracing([&] {
        trace_run(&owner.dbc, TRACE_MODE_BREAK, nullptr);
        trace_run(&owner.dbc, TRACE_MODE_STEP, nullptr);
        n = trace_call_stack(&owner.dbc, frames, 8);
        trace_run(&owner.dbc, TRACE_MODE_RUN, nullptr);
    });
    EXPECT_EQ(run_block(), 0);
    tracing.join();
    ASSERT_EQ(n, 1);
    EXPECT_STREQ(frames[0].name, "_StartUp");
    EXPECT_EQ(frames[0].line, 3);
}

// RUN BREAK whose block ends before any breakpoint: the run command returns on the unbind
// and the call stack it then reports has no executor (-1, sent as one empty row), not 550.
TEST_F(PlTracer, RunBreakToTheEndHasNoCallStack) {
    attach();
    int n = 0;
    int err_no = 0;
    TraceFrame frames[8];
    std::thread tracing([&] {
        try {
            trace_run(&owner.dbc, TRACE_MODE_BREAK, nullptr);
            trace_run(&owner.dbc, TRACE_MODE_RUN_BREAK, nullptr);
            n = trace_call_stack(&owner.dbc, frames, 8);
        } catch (OMEx& e) {
            err_no = e.number;
        }
    });
    EXPECT_EQ(run_block(), 0);
    tracing.join();
    EXPECT_EQ(err_no, 0);
    EXPECT_EQ(n, -1);
    EXPECT_EQ(sess.dbc.traced_by, nullptr);
}

// Ending the trace while the traced run is parked aborts that run with ERR_ABORT at level 4; closing the
// traced session lets it go on without error; either way the tracer is released.
TEST_F(PlTracer, DetachOrCloseWhileParked) {
    struct Case {
        const char* what;
        int want_err;
    } cases[] = {{"trace end", ERR_ABORT}, {"owner closes", ERR_ABORT}, {"traced closes", 0}, {"trace stop", ERR_ABORT}};
    for (const Case& k : cases) {
        attach();
        std::atomic<bool> parked{false};
        std::thread tracing([&] {
            trace_run(&owner.dbc, TRACE_MODE_STEP, nullptr);
            parked = true;
            std::string w = k.what;
            if (w == "trace end") trace_end(&owner.dbc);
            else if (w == "owner closes") trace_stop(&owner.dbc);
            else if (w == "traced closes") trace_stop(&sess.dbc);
            else trace_stop_run(&owner.dbc);
        });
        int level = 0;
        int err = run_block(&level);
        tracing.join();
        EXPECT_TRUE(parked) << k.what;
        EXPECT_EQ(err, k.want_err) << k.what;
        if (k.want_err) {
            EXPECT_EQ(level, ERR_LVL_ABORT) << k.what;
        }
        EXPECT_EQ(sess.dbc.traced_by, nullptr) << k.what;
        trace_end(&owner.dbc);
        EXPECT_EQ(owner.dbc.tracer, nullptr) << k.what;
    }
}

TEST_F(PlTracer, CommandsAreRefusedClearly) {
    auto err = [](auto fn) {
        try {
            fn();
        } catch (OMEx& e) {
            return e.number;
        }
        return 0;
    };
    // no tracer
    EXPECT_EQ(err([&] { trace_attach(&owner.dbc, TRACED_ID); }), ERR_DEBUGGER_NOT_STARTED);
    EXPECT_EQ(err([&] { trace_run(&owner.dbc, TRACE_MODE_STEP, nullptr); }), ERR_DEBUGGER_NOT_STARTED);
    EXPECT_EQ(err([&] { trace_add_break(&owner.dbc, statement_on(2)); }), ERR_DEBUGGER_NOT_STARTED);
    trace_begin(&owner.dbc);
    // a tracer not attached cannot run anything
    EXPECT_EQ(err([&] { trace_run(&owner.dbc, TRACE_MODE_STEP, nullptr); }), ERR_DEBUGGER_NOT_STARTED);
    EXPECT_FALSE(trace_is_stopped(&owner.dbc));
    EXPECT_EQ(err([&] { trace_attach(&owner.dbc, 4242); }), ERR_SESSION_NOT_FOUND);
    EXPECT_EQ(err([&] { trace_attach(&owner.dbc, OWNER_ID); }), ERR_SESSION_NOT_DEBUGGABLE);
    trace_attach(&owner.dbc, TRACED_ID);
    EXPECT_EQ(err([&] { trace_attach(&owner.dbc, OTHER_ID); }), ERR_DEBUGGEE_RUNNING);  // already bound
    trace_begin(&other.dbc);
    EXPECT_EQ(err([&] { trace_attach(&other.dbc, TRACED_ID); }), ERR_SESSION_BEING_DEBUGGED);
    // breakpoints: at most 200
    TraceBrkInfo at = statement_on(2);
    for (int i = 0; i < TRACE_MAX_BREAKS; i++) {
        at.start_ip = 1000 + i;
        trace_add_break(&owner.dbc, at);
    }
    at.start_ip = 5000;
    EXPECT_EQ(err([&] { trace_add_break(&owner.dbc, at); }), ERR_TOO_MANY_BREAKPOINTS);
    // TRACE STOP of a bound session that is not running just lets it go
    trace_stop_run(&owner.dbc);
    EXPECT_EQ(sess.dbc.traced_by, nullptr);
}

}  // namespace
}  // namespace vmtest
