// test_stmt_seams.cpp: what the statement layer installs into the executor's cursor-read
// seam at start: a cursor's position tables, the cursor WHERE CURRENT OF names, and the
// target column read, still refused with ERR_NO_SUPPORT.
#include <gtest/gtest.h>

#include "core/base/error.h"
#include "exec/expr/cursor_read.h"
#include "nodes/eval_nodes.h"
#include "stmt/cursor/cursor.h"
#include "stmt/stmt_init.h"

namespace {

int raised_number(void (*fn)()) {
    try {
        fn();
    } catch (OMEx1& e) {
        return e.number;
    }
    return -1;
}

TEST(StmtSeams, InstallReplacesTheDefaultWithTheCursorsPositions) {
    const CursorReadOps* saved = cursor_read_ops;
    cursor_read_ops = &cursor_read_ops_default;
    init_stmt_seams();
    EXPECT_NE(cursor_read_ops, &cursor_read_ops_default);
    // a cursor holds positions only of the tables its plan listed
    Table* listed = reinterpret_cast<Table*>(0x1000);
    EvalConst rid{};
    EvalConst* rids[1] = {&rid};
    Cursor c{};
    c.n_pos_tabs = 1;
    c.pos_tabs = &listed;
    c.pos_rowids = rids;
    struct Case {
        Cursor* cursor;
        int index;
        bool found;
    } cases[] = {{nullptr, 0, false}, {&c, 0, true}, {&c, 1, false}, {&c, -1, false}};
    for (const Case& k : cases) {
        Table* t = nullptr;
        Eval* e = nullptr;
        EXPECT_EQ(cursor_table(k.cursor, k.index, &t, &e), k.found) << k.index;
        EXPECT_EQ(t, k.found ? listed : nullptr);
        EXPECT_EQ(e, k.found ? static_cast<Eval*>(&rid) : nullptr);
    }
    // outside a session no cursor is found: the name is not defined
    EXPECT_EQ(raised_number([] { current_of_named("C1"); }), ERR_CURSOR_NO_EXIST);
    // nor the row a procedural cursor value names
    OMVar gen{};
    var_set_fixed(&gen, 8);
    gen.val.i8 = 1;
    EXPECT_EQ(cursor_target(&gen, 0), nullptr);
    cursor_read_ops = saved;
}

}  // namespace
