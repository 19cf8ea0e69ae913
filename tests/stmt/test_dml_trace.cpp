// test_dml_trace.cpp: the TRACE statement through run_command on a real catalog: the
// privilege at BEGIN, breakpoint positions resolved to a statement of a named routine (the
// name forms and their errors, a line without a statement), the breakpoint report, and
// the refusals of commands that need an attached tracer.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "catalog/seams/schema_objs.h"
#include "core/session.h"
#include "ddl_fixture.h"
#include "pl/init/pl_init.h"
#include "harness/wire_bytes.h"
#include "pl/vm/opcodes.h"
#include "types/value.h"

namespace {

// Two statements: lines 3 and 5 (0-based 2 and 4), columns 3.
uint32_t code_words[] = {0, 0, OP_ADJ_SP, 0, 0, OP_NULLOP, OP_RET_NULL, 1, 0, 0};
CodeSrcPos positions[] = {{5, 5, 2 << 16 | 2, 2 << 16 | 7}, {6, 7, 4 << 16 | 2, 4 << 16 | 9}};
Procedure routine{};
int opened_schema = 0;

Procedure* open_fake_proc(int, int schema, const char* name, int) {
    opened_schema = schema;
    return strcmp(name, "P1") == 0 ? &routine : nullptr;
}
PLPackage* no_package(int, int, const char*, int) { return nullptr; }

struct TraceStmtTest : DdlCataTest {
    SchemaObjOps ops{};
    const SchemaObjOps* saved = nullptr;
    void start() override {
        DdlCataTest::start();
        init_pl_seams();  // the procedural statements are the procedural folder's
        saved = schema_obj_ops;
        ops = *schema_obj_ops;
        ops.open_procedure = open_fake_proc;
        ops.open_package = no_package;
        schema_obj_ops = &ops;
        routine = Procedure{};
        routine.name = const_cast<char*>("P1");
        routine.valid = 1;
        routine.obj_id = 9100;
        routine.code = code_words;
        routine.n_code = int(sizeof code_words / 4);
        routine.pos_tab = positions;
        routine.n_pos = 2;
    }
    void TearDown() override {
        trace_end_quietly();
        schema_obj_ops = saved;
        DdlCataTest::TearDown();
    }
    void trace_end_quietly() { run("TRACE END"); }
};

TEST_F(TraceStmtTest, BreakpointsResolveToAStatementAndAreReported) {
    ASSERT_EQ(run("TRACE BEGIN"), 0);
    fs.sent.clear();
    ASSERT_EQ(run("TRACE ADD BREAK 3 OF P1"), 0);
    EXPECT_EQ(opened_schema, 1);  // without a schema: the user's own
    std::string head = "A" + wire_u32(7);
    for (const char* c : {"OBJTYPE", "OBJID", "L1", "C1", "L2", "C2", "STATUS"})
        head += wire_text(c) + wire_u32(strcmp(c, "OBJID") == 0 ? TYPE_I8 : TYPE_I4) +
                wire_u32(0xFFFFFFFFu) + wire_u32(0);
    ASSERT_GE(fs.sent.size(), head.size());
    EXPECT_EQ(fs.sent.substr(0, head.size()), head);
    EXPECT_EQ(fs.sent[head.size()], 'R');
    // any line inside a statement's range finds it; the schema may be written
    EXPECT_EQ(run("TRACE ADD BREAK 5:9 OF S2.P1"), 0);
    EXPECT_EQ(opened_schema, 200);
    EXPECT_EQ(run("TRACE DROP BREAK 5 OF P1"), 0);
    EXPECT_EQ(run("TRACE DROP BREAK 5 OF P1"), ERR_NO_BREAKPOINT);
    struct Case {
        const char* sql;
        int error;
    } cases[] = {
        {"TRACE ADD BREAK 4 OF P1", ERR_TARGET_ROW_NOT_LOCATED},    // no statement on that line
        {"TRACE ADD BREAK 3 OF NOPE", ERR_TARGET_ROW_NOT_LOCATED},  // no such routine
        {"TRACE ADD BREAK 3 OF NOSCHEMA.P1", ERR_SCHEMA_NOT_EXIST},
        {"TRACE ADD BREAK 3 OF A.B.P1", ERR_OBJ_NAME_ERR},       // three parts, the first not the database
        {"TRACE RUN TO 3 OF P1", ERR_DEBUGGER_NOT_STARTED},  // not attached
    };
    for (const Case& k : cases) EXPECT_EQ(run(k.sql), k.error) << k.sql;
}

TEST_F(TraceStmtTest, CommandsNeedATracerAndBeginNeedsThePrivilege) {
    for (const char* sql : {"TRACE STEP", "TRACE GET 1", "TRACE RUN BREAK", "TRACE ADD BREAK 3 OF P1"})
        EXPECT_EQ(run(sql), ERR_DEBUGGER_NOT_STARTED) << sql;
    // nothing to stop, nothing to end, SET is accepted
    EXPECT_EQ(run("TRACE STOP"), 0);
    EXPECT_EQ(run("TRACE END"), 0);
    ASSERT_EQ(run("TRACE BEGIN"), 0);
    EXPECT_EQ(run("TRACE SET x TO 1"), 0);
    EXPECT_EQ(run("TRACE SESSION 4242"), ERR_SESSION_NOT_FOUND);  // no session manager: no session is found
    EXPECT_EQ(run("TRACE END"), 0);
    EXPECT_EQ(fs.dbc.tracer, nullptr);
    // a user without the TRACE privilege
    _curr_thd->user_id = 77;
    fs.dbc.curr_user_id = 77;
    EXPECT_EQ(run("TRACE BEGIN"), ERR_NO_AUTH);
    EXPECT_EQ(fs.dbc.tracer, nullptr);
}

}  // namespace
