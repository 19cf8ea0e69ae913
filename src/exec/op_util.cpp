// op_util.cpp: the operators' shared kill-flag test and condition tests.
#include "exec/op_util.h"

#include "core/base/error.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "nodes/eval_nodes.h"
#include "types/value.h"

void op_check_kill(Scan* op, char* ws) {
    // O5: rows are asked for only between init and clean, while the output row they are
    // written into exists. Most operators' next passes here first, so an operator read
    // before its init or after its clean stops here rather than writing through a null row.
    SV_ASSERT(op->col_num == 0 || op->state(ws)->row != nullptr);
    Thd* t = _curr_thd;
    int k = t->kill_flag;
    if (!k) return;
    t->kill_flag = 0;
    if (k != 101) return;
    op->stop(ws);
    om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

void op_build_check_kill() { check_stmt_cancel(); }

void op_set_i4(OMVar* c, int32_t v) {
    var_set_fixed(c, 4);
    c->val.i8 = 0;
    c->val.i4 = v;
}

bool op_cond_true(Eval* cond, char* ws) {
    if (!cond) return true;
    OMVar r{};
    compute_expr(cond, &r, ws);
    bool yes = !var_is_null(&r) && static_cast<int8_t>(r.val.b[0]) > 0;
    var_clear(&r);
    return yes;
}

bool op_const_not_true(Eval* cond, char* ws) { return cond && cond->tag == EVAL_CONST && !op_cond_true(cond, ws); }
