// test_ddl_disassemble.cpp: DISASSEMBLE through run_command on a real catalog: the one-row,
// one-column answer, the privilege checks, and names that give no compiled routine.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "catalog/seams/schema_objs.h"
#include "ddl_fixture.h"
#include "pl/init/pl_init.h"
#include "pl/vm/opcodes.h"
#include "types/value.h"

namespace {

// ADJ_SP 0 0; RET_NULL 1, with one position entry.
uint32_t code_words[] = {0, 0, OP_ADJ_SP, 0, 0, OP_RET_NULL, 1, 0, 0};
CodeSrcPos positions[] = {{2, 6, 0, 0}};
Procedure routine{};
int opened = 0;

Procedure* open_fake_proc(int, int, const char* name, int) {
    opened++;
    return strcmp(name, "P1") == 0 ? &routine : nullptr;
}

std::string be32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}

struct DisassembleTest : DdlCataTest {
    SchemaObjOps ops{};
    const SchemaObjOps* saved = nullptr;
    void start() override {
        DdlCataTest::start();
        init_pl_seams();  // the procedural statements are the procedural folder's
        saved = schema_obj_ops;
        ops = *schema_obj_ops;
        ops.open_procedure = open_fake_proc;
        schema_obj_ops = &ops;
        routine = Procedure{};
        routine.name = const_cast<char*>("P1");
        routine.valid = 1;
        routine.code = code_words;
        routine.n_code = int(sizeof code_words / 4);
        routine.pos_tab = positions;
        routine.n_pos = 1;
        opened = 0;
        committed([] {
            add_obj(DB, 9100, "P1", 7);
            add_obj(DB, 9101, "T1", 5);
        });
    }
    void TearDown() override {
        schema_obj_ops = saved;
        DdlCataTest::TearDown();
    }
};

TEST_F(DisassembleTest, AnswersOneRowOfOneColumnWithTheListing) {
    fs.sent.clear();
    ASSERT_EQ(run("DISASSEMBLE P1"), 0);
    std::string listing =
        "\r\nProcedure P1 \r\nVarriables:\r\nCodes:\r\n\t2\tADJ_SP LVAR_NUM(0) ARG_NUM(0)\r\n\t5\tRET_NULL(1)\r\n"
        "\t7\tNULLOP\r\n\t8\tNULLOP\r\n";
    std::string expect = "A" + be32(1) + be32(11) + "DISASSEMBLE" + be32(TYPE_CHAR) + be32(0xFFFFFFFFu) + be32(0) +
                         "R" + be32(uint32_t(listing.size())) + listing;
    EXPECT_EQ(fs.sent, expect);
}

TEST_F(DisassembleTest, RefusesOtherKindsMissingRoutinesAndUsersWithoutTheRight) {
    EXPECT_EQ(run("DISASSEMBLE T1"), ERR_PROC_NO_EXIST);     // a table
    EXPECT_EQ(run("DISASSEMBLE NOPE"), ERR_PROC_NO_EXIST);   // nothing of that name
    EXPECT_EQ(opened, 0);
    // a user who holds no right on SYSDBA's routine
    _curr_thd->user_id = 77;
    fs.dbc.curr_user_id = 77;
    EXPECT_EQ(run("DISASSEMBLE P1"), ERR_NO_AUTH);
    EXPECT_EQ(opened, 0);
}

}  // namespace
