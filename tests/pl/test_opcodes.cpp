// The instruction set's numbering and word counts, which the compiler, the interpreter
// and the disassembler all read from the one generated table.
#include <gtest/gtest.h>

#include <string>

#include "pl/vm/opcodes.h"

TEST(PlOpcodes, NumbersLengthsAndMnemonics) {
    struct Case {
        uint32_t op;
        const char* mnemonic;
        int length;
    } cases[] = {
        {OP_NULLOP, "NULLOP", 1},          {OP_TRANS_RB_TO, "TRANS_RB_TO", 2},
        {OP_CONST_L, "CONST_L", 3},        {OP_CONST_D, "CONST_D", 3},
        {OP_TYPE_CONVERT, "TYPE_CONVERT", 5}, {OP_CONST_CURSOR, "CONST_CURSOR", 5},
        {OP_SYS_CALL, "SYS_CALL", 5},      {OP_SUB_LINK, "SUB_LINK", 6},
        {OP_JTRUE, "JTRUE", 3},            {OP_JZ, "JZ", 2},
        {OP_IF_NULL_NOPOP, "IF NULL (NO POP)", 3}, {OP_TEST_IN, "TEST IN", 3},
        {OP_BUILD_OBJCET, "BUILD_OBJCET", 2}, {OP_SET_OBJ_MEMBER, "SET_OBJ_MEMBER", 3},
        {OP_THROW, "THROW", 2},            {OP_END_CODE_SEGMENT, "END_CODE_SEGMENT", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mnemonic);
        EXPECT_EQ(pl_op_len(c.op), c.length);
        ASSERT_NE(pl_op_mnemonic(c.op), nullptr);
        EXPECT_EQ(std::string(pl_op_mnemonic(c.op)), c.mnemonic);
    }
}

TEST(PlOpcodes, ComparisonFamiliesFollowTheirRule) {
    // CMP: 108 + 6 x condition (G L E NE GE LE) + type (I L F D N S).
    EXPECT_EQ(OP_CMPGI, 108u);
    EXPECT_EQ(OP_CMPEI, 120u);
    EXPECT_EQ(OP_CMPLES, 143u);
    // CMPJ: one block per condition; B, LOB, GUID and UDT only for = and <>.
    EXPECT_EQ(OP_CMPJGI1, 145u);
    EXPECT_EQ(OP_CMPJGDTZ, 154u);
    EXPECT_EQ(OP_CMPJEB, 165u);
    EXPECT_EQ(OP_CMPJEUDT, 178u);
    EXPECT_EQ(OP_CMPJNEB, 179u);
    EXPECT_EQ(OP_CMPJGEI1, 193u);
    EXPECT_EQ(OP_CMPJLEDTZ, 212u);
    for (uint32_t op = OP_CMPGI; op <= OP_CMPLES; ++op) EXPECT_EQ(pl_op_len(op), 1) << op;
    for (uint32_t op = OP_JTRUE; op <= OP_CMPJLEDTZ; ++op) EXPECT_EQ(pl_op_len(op), 3) << op;
}

TEST(PlOpcodes, UnassignedNumbersNameNoInstruction) {
    for (uint32_t op : {11u, 25u, 33u, 42u, 53u, 54u, 55u, 214u, 221u, 231u, 233u, 236u, 242u, 261u, 315u, 316u,
                        354u, 355u, 357u, 1000u}) {
        EXPECT_EQ(pl_op_len(op), 0) << op;
        EXPECT_EQ(pl_op_mnemonic(op), nullptr) << op;
    }
}
