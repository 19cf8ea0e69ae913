// test_stmt_seams.cpp: what the statement layer installs into the executor's cursor-read
// seam at start: until session cursors exist, both reads are refused with 3/245.
#include <gtest/gtest.h>

#include "core/error.h"
#include "exec/expr/cursor_read.h"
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

TEST(StmtSeams, InstallReplacesTheDefaultAndRefusesReads) {
    const CursorReadOps* saved = cursor_read_ops;
    cursor_read_ops = &cursor_read_ops_default;
    init_stmt_seams();
    EXPECT_NE(cursor_read_ops, &cursor_read_ops_default);
    EXPECT_EQ(raised_number([] {
                  Table* t = nullptr;
                  Eval* e = nullptr;
                  cursor_table(nullptr, 0, &t, &e);
              }),
              ERR_NO_SUPPORT);
    EXPECT_EQ(raised_number([] { cursor_target(nullptr, 0); }), ERR_NO_SUPPORT);
    cursor_read_ops = saved;
}

}  // namespace
