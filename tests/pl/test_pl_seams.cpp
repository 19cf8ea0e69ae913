// test_pl_seams.cpp: what pl installs into the executor's procedural seam at start: the
// call is pl's interpreter and closing a failed routine's cursors reaches the statement
// layer.
#include <gtest/gtest.h>

#include <vector>

#include "core/base/error.h"
#include "exec/expr/proc_call.h"
#include "pl/init/pl_init.h"
#include "stmt/dispatch/dispatch.h"

namespace {

std::vector<DBC*> closed;
void record_close(DBC* dbc) { closed.push_back(dbc); }

struct PlSeams : ::testing::Test {
    const ProcCallOps* saved_calls = proc_call_ops;
    const StmtOps* saved_stmt = stmt_ops;
    StmtOps fake_stmt{};
    void SetUp() override {
        fake_stmt = *stmt_ops;
        fake_stmt.close_proc_cursors = record_close;
        stmt_ops = &fake_stmt;
        closed.clear();
    }
    void TearDown() override {
        proc_call_ops = saved_calls;
        stmt_ops = saved_stmt;
    }
};

TEST_F(PlSeams, InstallReplacesTheDefault) {
    proc_call_ops = &proc_call_ops_default;
    init_pl_seams();
    ASSERT_NE(proc_call_ops, &proc_call_ops_default);

    // the call reaches pl's interpreter: a routine that was never loaded is refused by it
    Procedure proc{};
    int number = -1;
    try {
        call_user_func(&proc, nullptr, 0);
    } catch (OMEx1& e) {
        number = e.number;
    }
    EXPECT_EQ(number, ERR_PROC_UNUSABLE);

    // the cursors of a failed routine are the session's, closed by the statement layer
    DBC* session = reinterpret_cast<DBC*>(&proc);  // only passed on, never read
    proc_call_ops->close_proc_cursors(session);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_EQ(closed[0], session);
}

}  // namespace
