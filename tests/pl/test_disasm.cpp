// test_disasm.cpp: the routine listing: header and variables, one line per code index
// reached, handlers through their tables, sub-procedures, jumps without lines, loops
// listed once, texts as written, built-ins by name, and reads that stay inside the code.
#include <string.h>

#include <string>

#include "catalog/seams/schema_objs.h"
#include "core/containers/list.h"
#include "pl/vm/disasm.h"
#include "types/registry.h"
#include "types/registry_setup.h"
#include "vm_fixture.h"

using namespace vmtest;

namespace {

std::string listing(Procedure* p) {
    char* out = nullptr;
    int n = disassemble_proc(p, &out);
    std::string s(out, size_t(n));
    EXPECT_EQ(strlen(out), size_t(n));
    mc_free(out);
    return s;
}

// A routine with one position entry covering its code (the listing needs one).
Procedure* finish(Asm& a, const char* name) {
    reg_stmt_info(&a.c, 2, 0, 0);
    Procedure* p = a.done();
    p->name = const_cast<char*>(name);
    return p;
}

TEST(Disasm, InvalidOrCodelessRoutinesSayWhy) {
    Asm a;
    a.op(OP_RET_NULL, 1);
    Procedure* p = a.done();
    p->name = const_cast<char*>("P1");
    EXPECT_EQ(listing(p), "\r\nProcedure P1: No code\r\n");  // no position entries
    p->valid = 0;
    EXPECT_EQ(listing(p), "\r\nProcedure P1: Invalid\r\n");
    p->name = nullptr;
    EXPECT_EQ(listing(p), "\r\nProcedure: Invalid\r\n");
    p->valid = 1;
    EXPECT_EQ(listing(p), "\r\nProcedure: No code\r\n");
}

TEST(Disasm, ListsEachIndexOnceFollowingJumpsAndHandlers) {
    Asm a;
    a.op(OP_ADJ_SP, 1, 0);                                            // 2
    int loop = a.op(OP_CONST_STR, make_const_str(&a.c, "it's", 4));  // 5
    a.op(OP_STO, 0);                                                  // 7
    int jump = a.op(OP_JUMP, 0);                                      // 9: no line
    a.op(OP_CONST_I, 99);                                             // 11: never reached
    int target = a.op(OP_CMPJLI, loop, 0);                            // 13: back to 5, once
    a.op(OP_RET_NULL, 1);                                             // 16
    int h = a.op(OP_CONST_BOOL, -1);                                  // 18: the handler
    a.op(OP_THROW, 0);                                                // 20
    a.patch(jump + 1, target);
    a.patch(target + 2, target + 3);
    a.set_handlers(0, a.table({{19005, h}}));                         // 22
    Procedure* p = finish(a, "P2");
    VarInfo v{const_cast<char*>("X"), TYPE_I4, -1, 2, 20, 0, 0};
    p->var_tab = &v;
    p->n_var = 1;
    std::string expect =
        "\r\nProcedure P2 \r\nVarriables:\r\n"
        "\taddr:[0,0] tid:[5] name:[X]\r\n"
        "Codes:\r\n"
        "\t2\tADJ_SP LVAR_NUM(1) ARG_NUM(0)\r\n"
        "\t5\tCONST_STR 'it's'\r\n"
        "\t7\tSTO 0\r\n"
        "\t13\tCMPJLI 5 ELSE 16\r\n"
        "\t16\tRET_NULL(1)\r\n"
        "\t18\tCONST_BOOL UNKNOW\r\n"
        "\t20\tTHROW 0 \r\n"
        "\t22\tEXTAB: SIZE(1)\r\n"
        "\t23\tWHEN EX 19005 THEN 18\r\n";
    EXPECT_EQ(listing(p), expect);
}

TEST(Disasm, SubProceduresBlocksAndTheirTablesAreListed) {
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);                   // 2
    int push = a.op(OP_PUSH_FRAME, 0);       // 5
    int call = a.op(OP_LCALL, 0, 1);         // 7
    a.op(OP_POP_FRAME);                      // 10
    a.op(OP_END_CODE_SEGMENT);               // 11
    int bh = a.op(OP_CLR_EX);                // 12: the block's handler
    a.op(OP_RET_NULL, 2);                    // 13, then falls onto the sub-procedure's header
    int sub = reserve_code(&a.c, 2);         // 15
    a.op(OP_ADJ_SP, 0, 0);                   // 17
    a.op(OP_RET_NULL, 1);                    // 20, then falls onto the tables
    a.patch(call + 1, sub);
    a.patch(push + 1, a.table({{-1, bh}}));  // 22
    int tab = reserve_code(&a.c, 4);         // 25: one triple
    a.patch(tab, 1);
    a.patch(tab + 1, 1);
    a.patch(tab + 2, sub);
    a.patch(tab + 3, make_const_str(&a.c, "INNER", 5));
    a.c.code[1] = uint32_t(tab);
    std::string s = listing(finish(a, "P3"));
    std::string expect =
        "\r\nProcedure P3 \r\nVarriables:\r\nCodes:\r\n"
        "\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
        "\t5\tPUSH_FRAME XP(22)\r\n"
        "\t7\tLCALL  ADDR[15]  PROC_NO[1]\r\n"
        "\t10\tPOP_FRAME\r\n"
        "\t11\tEND_CODE_SEGMENT\r\n\r\n"
        "\t12\tCLR_EX\r\n"
        "\t13\tRET_NULL(2)\r\n"
        "\t15\tSUBPROC[1]:INNER\r\n"
        "\t17\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n"
        "\t20\tRET_NULL(1)\r\n"
        "\t22\tEXTAB: SIZE(1)\r\n"
        "\t23\tWHEN EX -1 THEN 12\r\n"
        "\t25\tSUBPROC_TAB: SIZE(1)\r\n"
        "\t26\tSUBPROC[1]:15 INNER\r\n"
        "\t28\tSUBPROC_TAB: END\r\n\r\n";
    EXPECT_EQ(s, expect);
}

TEST(Disasm, BuiltInsAreNamedAndReadsStayInsideTheCode) {
    ensure_type_registry();
    Asm a;
    a.op(OP_ADJ_SP, 0, 0);
    Method& m = buildin_mthd_recs[0];
    a.sys(m.function, 1);
    a.op(OP_CONST_I);  // cut off: its operand would lie past the code
    Procedure* p = finish(a, "P4");
    p->n_code = a.c.code_len - 2;  // without the two zero words after the code
    std::string s = listing(p);
    EXPECT_NE(s.find(std::string("SYS_CALL ") + m.name + " PN(1)"), std::string::npos) << s;
    EXPECT_EQ(s.find("0x"), std::string::npos) << s;
    EXPECT_EQ(s.find("CONST_I"), std::string::npos) << s;
}

}  // namespace

// A package lists its initialisation routine first, then its members in order; an
// uncompiled member says so in its place.
TEST(Disasm, APackageListsItsInitialisationThenEveryMemberInOrder) {
    Asm a1, a2, a3;
    a1.op(OP_RET_NULL, 1);
    a2.op(OP_RET_NULL, 1);
    a3.op(OP_RET_NULL, 1);
    Procedure* init = finish(a1, "$INIT");
    Procedure* first = finish(a2, "FIRST");
    Procedure* broken = finish(a3, "BROKEN");
    broken->valid = 0;
    PLPackage pkg{};
    pkg.members = lappend(lappend(nullptr, first), broken);
    pkg.init = init;
    char* out = nullptr;
    int n = disassemble_package(&pkg, &out);
    std::string s(out, size_t(n));
    const size_t i = s.find("Procedure $INIT"), f = s.find("Procedure FIRST"), b = s.find("Procedure BROKEN: Invalid");
    ASSERT_NE(i, std::string::npos);
    ASSERT_NE(f, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(i, f);
    EXPECT_LT(f, b);
    EXPECT_EQ(s, listing(init) + listing(first) + listing(broken));
    mc_free(out);
    // without an initialisation routine the members alone
    pkg.init = nullptr;
    n = disassemble_package(&pkg, &out);
    s.assign(out, size_t(n));
    EXPECT_EQ(s, listing(first) + listing(broken));
    mc_free(out);
}
