// test_vm_txn.cpp: transaction control inside routines (refused while a trigger runs),
// autonomous routines, and raising, re-raising and clearing exceptions.
#include <string.h>

#include <string>
#include <vector>

#include "pl/vm/vm_txn.h"
#include "txn/trans.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

constexpr int CODE_DIV_ZERO = 19005;
constexpr int CODE_TRIG_TCL = 11013;

std::vector<std::string> txn_log;

void rec_begin(bool, bool) { txn_log.push_back("begin"); }
void rec_commit(TransCtl*) { txn_log.push_back("commit"); }
void rec_rollback_to(const char* name) { txn_log.push_back(std::string("rollback to ") + name); }
void rec_savepoint(const char* name) { txn_log.push_back(std::string("savepoint ") + name); }
void rec_rollback(TransCtl*) { txn_log.push_back("rollback"); }
void rec_atran_begin() { txn_log.push_back("autonomous"); }
bool rec_atran_pop() {
    txn_log.push_back("pop");
    return true;
}
const PlTxnOps rec_txn_ops = {rec_rollback, rec_atran_begin, rec_atran_pop};

// What a handler saw of the thread's error slot.
struct SeenError {
    int level, code;
    std::string text;
};
std::vector<SeenError> seen;
void see_error_fn(OMVar*, OMVar*) {
    Thd* t = _curr_thd;
    seen.push_back({t->err_level, t->err_code, t->err_text});
}

struct VmTxn : VmTest {
    TransOps ops{};
    const TransOps* saved_ops = nullptr;
    const PlTxnOps* saved_pl_ops = nullptr;
    void SetUp() override {
        VmTest::SetUp();
        saved_ops = trans_ops;
        saved_pl_ops = pl_txn_ops;
        ops = *trans_ops;
        ops.begin_trans = rec_begin;
        ops.commit_trans = rec_commit;
        ops.rollback_trans_to = rec_rollback_to;
        ops.create_savepoint = rec_savepoint;
        trans_ops = &ops;
        pl_txn_ops = &rec_txn_ops;
        txn_log.clear();
        seen.clear();
        _curr_thd->trig_depth = 0;
    }
    void TearDown() override {
        trans_ops = saved_ops;
        pl_txn_ops = saved_pl_ops;
        _curr_thd->trig_depth = 0;
        VmTest::TearDown();
    }
};

TEST_F(VmTxn, TransactionControlLeavesAFreshTransactionOpen) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    int sp = make_const_str(&a.c, "SP1", 3);
    a.op(OP_TRANS_SAVEPOINT, sp);
    a.op(OP_TRANS_RB_TO, sp);
    a.op(OP_TRANS_COMMIT);
    a.op(OP_TRANS_ABORT);
    a.op(OP_TRANS_BEGIN);
    a.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(a.done()), 0);
    EXPECT_EQ(txn_log, (std::vector<std::string>{"savepoint SP1", "rollback to SP1", "commit", "begin", "rollback",
                                                 "begin", "begin"}));
}

TEST_F(VmTxn, TransactionControlInsideATriggerIsRefusedAndCatchable) {
    _curr_thd->trig_depth = 1;
    // caught by the routine's own handler
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_TRANS_COMMIT);
    a.op(OP_CONST_I, 1);
    a.op(OP_RET, 1);
    int h = a.sys(see_error_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_I, 2);
    a.op(OP_RET, 1);
    a.set_handlers(0, a.table({{CODE_TRIG_TCL, h}}));
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 2);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].code, CODE_TRIG_TCL);
    // without a handler the run fails; no transaction operation ran in either case
    for (uint32_t op : {OP_TRANS_BEGIN, OP_TRANS_ABORT, OP_TRANS_SAVEPOINT}) {
        Asm b;
        b.op(OP_ADJ_SP, 0, 0);
        if (op == OP_TRANS_SAVEPOINT) b.op(op, make_const_str(&b.c, "S", 1));
        else b.op(op);
        b.op(OP_RET_NULL, 1);
        EXPECT_EQ(run(b.done()), ERR_TRIG_NO_DDL) << op;
    }
    EXPECT_TRUE(txn_log.empty());
}

void probe_in_func(OMVar*, OMVar* r) {
    OMVar v{};
    var_set_fixed(&v, 4);
    v.val.i4 = _curr_thd->in_func;
    *r = v;
}

// The sub-procedure the LCALL at call runs: its segment header, then the start of an
// autonomous body.
void autonomous_sub(Asm& a, int call) {
    a.patch(call + 1, reserve_code(&a.c, 2));
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_ATRAN_BEGIN);
}

TEST_F(VmTxn, AutonomousRoutineCommitsOrIsUndoneWhenItFails) {
    // the normal end: commit, then the pop; the body runs with the function flag off
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);
    a.op(OP_ATRAN_BEGIN);
    a.sys(probe_in_func, 0);
    a.op(OP_STO, 0);
    a.op(OP_TRANS_COMMIT);
    a.op(OP_ATRAN_POP);
    a.sys(probe_in_func, 0);
    a.op(OP_LOAD_VAR, 0);
    a.op(OP_ADD_I);
    a.op(OP_RET, 1);
    Procedure* f = a.done();
    TType* int_type = get_sys_type(TYPE_I4);
    f->ret_type = int_type;
    OMVar r{};
    ASSERT_EQ(run(f, &r), 0);
    EXPECT_EQ(r.val.i4, 1);  // 0 inside the autonomous body, 1 after it
    EXPECT_EQ(txn_log, (std::vector<std::string>{"autonomous", "commit", "begin", "pop"}));

    // a called autonomous routine that fails: its work is undone and ended before the
    // caller's handler runs in the caller's own transaction
    txn_log.clear();
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    int call = b.op(OP_LCALL, 0, 1);
    b.op(OP_RET_NULL, 1);
    int h = b.sys(see_error_fn, 0);
    b.op(OP_RET_NULL, 1);
    autonomous_sub(b, call);
    b.sys(raise_fn, 0);
    b.op(OP_TRANS_COMMIT);
    b.op(OP_ATRAN_POP);
    b.op(OP_RET_NULL, 1);
    b.set_handlers(0, b.table({{CODE_DIV_ZERO, h}}));
    ASSERT_EQ(run(b.done()), 0);
    EXPECT_EQ(txn_log, (std::vector<std::string>{"autonomous", "rollback", "pop"}));
    EXPECT_EQ(seen.size(), 1u);

    // the same when no handler takes the error: the caller of the run is back in its own
    txn_log.clear();
    Asm c;
    c.op(OP_ADJ_SP, 0, 0);
    c.op(OP_ATRAN_BEGIN);
    c.sys(raise_fn, 0);
    c.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(c.done()), ERR_DIV_ZERO);
    EXPECT_EQ(txn_log, (std::vector<std::string>{"autonomous", "rollback", "pop"}));
    EXPECT_EQ(_curr_thd->err_code, CODE_DIV_ZERO);  // the routine's error, not the clean-up's

    // a called autonomous routine that returns early ends its transaction as its end would
    txn_log.clear();
    Asm d;
    d.op(OP_ADJ_SP, 0, 0);
    int dcall = d.op(OP_LCALL, 0, 1);
    d.op(OP_TRANS_COMMIT);  // the caller's own
    d.op(OP_RET_NULL, 1);
    autonomous_sub(d, dcall);
    d.op(OP_RET_NULL, 1);
    ASSERT_EQ(run(d.done()), 0);
    EXPECT_EQ(txn_log, (std::vector<std::string>{"autonomous", "pop", "commit", "begin"}));
}

// Raises: a user exception with a message, caught by the outer block; the handler
// re-raises it and the routine's own handler sees the same code and text.
TEST_F(VmTxn, RaiseCarriesItsTextAndReRaiseReachesTheEnclosingBlock) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    int outer = a.op(OP_PUSH_FRAME, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, "quota exceeded", 14));
    a.op(OP_THROW, 50010);
    a.op(OP_RET_NULL, 2);
    int h1 = a.sys(see_error_fn, 0);
    a.op(OP_POP);
    a.op(OP_CONST_NULL);
    a.op(OP_THROW, 0);  // RAISE; inside the handler
    a.op(OP_RET_NULL, 2);
    int h2 = a.sys(see_error_fn, 0);
    a.op(OP_POP);
    a.op(OP_CLR_EX);
    a.op(OP_CONST_NULL);
    a.op(OP_THROW, 0);  // nothing held any more: execution goes on
    a.op(OP_CONST_I, 7);
    a.op(OP_RET, 1);
    a.patch(outer + 1, a.table({{50010, h1}}));
    a.set_handlers(0, a.table({{50010, h2}}));
    OMVar r{};
    ASSERT_EQ(run(a.done(), &r), 0);
    EXPECT_EQ(r.val.i4, 7);
    ASSERT_EQ(seen.size(), 2u);
    for (const SeenError& e : seen) {
        EXPECT_EQ(e.level, ERR_LVL_USEREX);
        EXPECT_EQ(e.code, 50010);
        EXPECT_EQ(e.text, "quota exceeded");
    }
    EXPECT_EQ(_curr_thd->err_level, 0);
}

TEST_F(VmTxn, RaiseWithoutMessageCarriesTheHeldTextAndReRaisedWarningsAreErrors) {
    // a NULL message: the text of the error the thread holds (division by zero)
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.sys(raise_fn, 0);
    a.op(OP_RET_NULL, 1);
    int h = a.op(OP_CONST_NULL);
    a.op(OP_THROW, 50020);
    a.op(OP_RET_NULL, 1);
    a.set_handlers(0, a.table({{CODE_DIV_ZERO, h}}));
    set_error(ERR_LVL_ERROR, ERR_DIV_ZERO);
    std::string div_text = _curr_thd->err_text;
    clear_error_slot();
    int level = 0;
    EXPECT_EQ(run(a.done(), nullptr, 0, &level), 50020);
    EXPECT_EQ(level, ERR_LVL_USEREX);
    EXPECT_EQ(std::string(_curr_thd->err_text), div_text);

    // a warning caught by its own frame and raised again leaves as an error of level 3
    Asm b;
    b.op(OP_ADJ_SP, 0, 0);
    b.sys(warn_fn, 0);
    b.op(OP_RET_NULL, 1);
    int hw = b.op(OP_CONST_NULL);
    b.op(OP_THROW, 0);
    b.op(OP_RET_NULL, 1);
    b.set_handlers(0, b.table({{CODE_DIV_ZERO, hw}}));
    EXPECT_EQ(run(b.done(), nullptr, 0, &level), ERR_DIV_ZERO);
    EXPECT_EQ(level, ERR_LVL_ERROR);
}

TEST_F(VmTxn, RaiseMessageIsCutAtTheErrorTextSizeOnACharacterBoundary) {
    std::string msg = "a";
    for (int i = 0; i < 100; i++) msg += "\xE4\xB8\xAD";  // then 300 bytes of three-byte characters
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    a.op(OP_CONST_STR, make_const_str(&a.c, msg.data(), int(msg.size())));
    a.op(OP_THROW, 50030);
    a.op(OP_RET_NULL, 1);
    EXPECT_EQ(run(a.done()), 50030);
    EXPECT_EQ(std::string(_curr_thd->err_text), msg.substr(0, 253));  // 84 whole characters after "a"
}

}  // namespace
