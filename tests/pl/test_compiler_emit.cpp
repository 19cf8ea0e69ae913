// test_compiler_emit.cpp: the compiler's emission rules: code growth, constant entries and
// their alignment, positions, variables, privilege leaves, scope levels and their guard,
// forward-jump write-backs and the position-table sort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "catalog/registry/auth_chk.h"
#include "core/base/error.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/compiler/compiler.h"
#include "pl/const_sql.h"
#include "pl/vm/opcodes.h"

namespace {

struct Emit : ::testing::Test {
    Compiler c;
    void SetUp() override { compiler_init(&c, nullptr, PL_CODE_STEP, PL_DATA_STEP); }
};

TEST_F(Emit, CodeGrowsWhenTheMarginIsReached) {
    // fill to exactly 32 bytes left: the next instruction grows the array first
    c.code_len = (c.code_cap - 32) / 4;
    int at = emit(&c, OP_CONST_I, 7);
    EXPECT_EQ(c.code_cap, 2 * PL_CODE_STEP);
    EXPECT_EQ(c.code[at], uint32_t(OP_CONST_I));
    EXPECT_EQ(c.code[at + 1], 7u);

    // 36 bytes left: no growth
    compiler_init(&c, nullptr, PL_CODE_STEP, PL_DATA_STEP);
    c.code_len = (c.code_cap - 36) / 4;
    emit(&c, OP_JUMP, 3);
    EXPECT_EQ(c.code_cap, PL_CODE_STEP);

    // a wide operand is two words, low word first
    at = emit_wide(&c, OP_CONST_L, 0x0000000500000009ull);
    EXPECT_EQ(c.code[at + 1], 9u);
    EXPECT_EQ(c.code[at + 2], 5u);
    EXPECT_EQ(c.code_len, at + pl_op_len(OP_CONST_L));
}

TEST_F(Emit, ReservationLongerThanAGrowthStepIsCovered) {
    // a handler table of 2000 pairs needs more than one step of growth
    int x = reserve_code(&c, 4001);
    EXPECT_GE(int64_t(c.code_cap), int64_t(c.code_len) * 4 + 32);
    c.code[x + 4000] = 1;  // the last reserved word is inside the array
    for (int i = 0; i < 4000; i++) ASSERT_EQ(c.code[x + i], 0u);
}

TEST_F(Emit, ConstantEntriesAreAlignedAndTerminated) {
    int a = make_const_str(&c, "hello", 5);
    EXPECT_EQ(a, 0);
    EXPECT_EQ(c.data_len, 11);
    int b = make_const_utfstr(&c, "naïve", 0);  // length taken from the text
    EXPECT_EQ(b, 12);
    int32_t len;
    memcpy(&len, c.data + b, 4);
    EXPECT_EQ(len, int32_t(strlen("naïve")));
    EXPECT_EQ(c.data[b + 4 + len], 0);
    EXPECT_EQ(c.data[b + 5 + len], 0);

    const char* sql = "SELECT 1 FROM DUAL";
    int s = make_const_sql(&c, sql, int(strlen(sql)));
    EXPECT_EQ(s % 4, 0);
    int32_t tag, sql_len;
    memcpy(&tag, c.data + s, 4);
    memcpy(&sql_len, c.data + s + CSQL_LEN_OFF, 4);
    EXPECT_EQ(tag, PL_SQL_ENTRY_TAG);
    EXPECT_EQ(sql_len, int32_t(strlen(sql)));
    EXPECT_EQ(memcmp(c.data + s + CSQL_TEXT_OFF, sql, strlen(sql)), 0);

    // a long entry grows the area by its length and more
    std::vector<char> big(20000, 'x');
    int g = make_const_str(&c, big.data(), int(big.size()));
    EXPECT_GT(c.data_cap, c.data_len);
    EXPECT_EQ(c.data[g + 4 + 19999], 'x');
    EXPECT_EQ(c.data[g + 4 + 20000], 0);
    EXPECT_EQ(memcmp(c.data + a + 4, "hello", 5), 0);  // earlier entries moved with the area
}

TEST_F(Emit, PositionsAndVariablesAreRegistered) {
    int start = emit(&c, OP_CONST_I, 1);
    emit(&c, OP_POP);
    reg_stmt_info(&c, start, 3 << 16 | 4, 3 << 16 | 12);
    ASSERT_EQ(c.pos_count, 1);
    EXPECT_EQ(c.pos_tab[0].start_ip, start);
    EXPECT_EQ(c.pos_tab[0].end_ip, c.code_len - 1);
    EXPECT_EQ(c.pos_cap, PL_POS_STEP);

    ParseNode node{};
    node.span.start_pos = 7 << 16;
    node.span.end_pos = 8 << 16 | 2;
    reg_stmt_info(&c, start, reinterpret_cast<Node*>(&node));
    EXPECT_EQ(c.pos_tab[1].start_pos, 7 << 16);
    EXPECT_EQ(c.pos_tab[1].end_pos, 8 << 16 | 2);

    char name[] = "V_COUNT";
    reg_var_info(&c, name, 5, -1, start, 3, 0);
    reg_var_info(&c, "V_OTHER", 7, 10 << 16 | 2, start, 4, 1);
    name[0] = 'X';  // the table keeps its own copy
    ASSERT_EQ(c.var_count, 2);
    EXPECT_STREQ(c.var_tab[0].name, "V_COUNT");
    EXPECT_EQ(c.var_tab[0].slot, 3);
    EXPECT_EQ(c.var_tab[1].routine_no, 1);
    EXPECT_EQ(c.var_tab[1].end_ip, c.code_len - 1);
}

TEST_F(Emit, DependItemsKeepEveryAccessKind) {
    add_depend_item(&c, 2, 3, 900, AUTH_KIND_TYPE, 0);
    add_depend_item(&c, 2, 3, 900, AUTH_KIND_TYPE, 0);
    EXPECT_EQ(length(c.auth_list), 1);
    // declared, then constructed: the construction's EXECUTE check is kept as well
    add_depend_item(&c, 2, 3, 900, AUTH_KIND_TYPE, 4);
    ASSERT_EQ(length(c.auth_list), 2);
    auto* leaf = static_cast<AuthChk*>(nth(1, c.auth_list));
    EXPECT_EQ(leaf->op, 4);
    EXPECT_EQ(leaf->leaf.object_id, 900);
    EXPECT_EQ(leaf->leaf.schema_id, 2);
    EXPECT_EQ(leaf->leaf.owner_id, 3);
    EXPECT_EQ(int8_t(leaf->leaf.kind), AUTH_KIND_TYPE);
    // a combination node in the list is never taken for a duplicate
    AuthChk both{};
    both.op = AUTH_CHK_AND;
    c.auth_list = lappend(c.auth_list, &both);
    add_depend_item(&c, 0, 0, 0, 0, AUTH_CHK_AND);
    EXPECT_EQ(length(c.auth_list), 4);
}

TEST_F(Emit, ScopeGuardRestoresDepthsWhenAnErrorPasses) {
    Node owner{T_ProcDef};
    {
        SmartSp sp(&c);
        open_scope(&c, &owner, false);
        try {
            SmartSp inner(&c);
            open_scope(&c, &owner, true);
            add_scope_decl(&c, &owner);
            EXPECT_EQ(c.frame_depth, 1);
            om_raise2(ERR_LVL_ERROR, ERR_DIV_ZERO);
        } catch (OMEx1&) {
        }
        EXPECT_EQ(c.scope_depth, 1);
        EXPECT_EQ(c.frame_depth, 0);
        EXPECT_EQ(c.scope_decls[1], nullptr);
    }
    EXPECT_EQ(c.scope_depth, 0);

    // the 101st level is refused; the guard still leaves the stack as it found it
    int number = 0;
    try {
        SmartSp sp(&c);
        for (int i = 0; i <= PL_MAX_SCOPE; i++) open_scope(&c, &owner, true);
    } catch (OMEx1& e) {
        number = e.number;
    }
    EXPECT_EQ(number, ERR_DODEV_NEST_LEVEL);
    EXPECT_EQ(c.scope_depth, 0);
    EXPECT_EQ(c.frame_depth, 0);
}

TEST_F(Emit, WriteBacksFillOnlyOpenOperandsBySense) {
    // a condition: CMPJ with both exits open, negated once by NOT
    int j = emit(&c, OP_CMPJEI, 0, 0);
    List* exits = make_write_back_list(c.code_len);
    auto* t_exit = static_cast<WriteBack*>(nth(0, exits));
    auto* f_exit = static_cast<WriteBack*>(nth(1, exits));
    EXPECT_EQ(t_exit->index, j + 1);
    EXPECT_EQ(f_exit->index, j + 2);
    t_exit->negated = f_exit->negated = 1;
    write_back_true(&c, exits, 100);  // NOT: the false exit now means true
    EXPECT_EQ(c.code[j + 2], 100u);
    EXPECT_EQ(c.code[j + 1], 0u);

    // an exit already resolved by an inner AND keeps its target
    c.code[j + 1] = 40;
    write_back_cond(&c, t_exit, 200, 300);
    EXPECT_EQ(c.code[j + 1], 40u);

    // owned entries are left to their owner
    int g = emit(&c, OP_GOTO, 0, 0);
    List* owned = add_write_back(nullptr, &c, WB_OWNED, g + 1);
    write_back_true(&c, owned, 9);
    write_back_false(&c, owned, 9);
    write_back_cond(&c, static_cast<WriteBack*>(nth(0, owned)), 9, 9);
    EXPECT_EQ(c.code[g + 1], 0u);
}

TEST_F(Emit, PositionSortOrdersByStart) {
    std::vector<CodeSrcPos> tab;
    uint32_t seed = 12345;
    for (int i = 0; i < 500; i++) {
        seed = seed * 1103515245u + 12345u;
        int s = int(seed >> 16) % 300;
        tab.push_back({s, s + 3, i, i});
    }
    tab.push_back({5, 5, 0, 0});
    tab.push_back({5, 5, 1, 1});
    int rotation = 2;
    QuickSort(tab.data(), 0, int(tab.size()) - 1, rotation);
    EXPECT_TRUE(std::is_sorted(tab.begin(), tab.end(),
                               [](const CodeSrcPos& a, const CodeSrcPos& b) { return a.start_ip < b.start_ip; }));
    EXPECT_EQ(tab.size(), 502u);
}

}  // namespace
