// test_bldin_rights.cpp: every entry of the built-in routine table, bound by a user who
// holds nothing but CREATE PROCEDURE and called over the wire against the administrator's
// objects: a routine that reads, writes or lists objects (tables, files, sessions, jobs,
// statistics, plans, stores) answers 168, the others only must not harm the server. A new
// entry missing from the table of cases fails the test until its rights are decided.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "answer_code.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "pl/bldin/bldin.h"
#include "server_session.h"

namespace {

// Turns a table of expectations into one bind-and-call check per built-in routine. The handwritten
// kCases, the job argument setters and the RAW routines are merged by all_cases() into one map
// keyed by entry name. The test walks buildin_funcs, looks each entry up there, declares a routine
// bound to it as the plain user, calls it and compares the answer code. REFUSED demands the
// no-authority code; VALUE accepts every other answer, errors included. The administrator's
// objects must be made before the loop and are counted again after it.
enum Kind { REFUSED, VALUE };

// The strings are SQL text, pasted unchanged into the declaration and the call, so params and args
// must agree in number and order. An OUT parameter needs a variable as its argument: o1, o2 and o3
// (varchar) or ob (binary), which the calling block declares. BLDIN_CLOB_READ, for one, passes
// "NULL, 1, 1, o1" because its fourth parameter is OUT.
struct Case {
    const char* entry;
    Kind kind;
    const char* params;  // the declaration's parameter list ("" none)
    const char* args;    // the call's argument list
    // Null is turned into an empty string when the case is copied into Planned, and from then on
    // emptiness is what tells a procedure from a function.
    const char* ret;     // a function's return type (called by SELECT); null: a procedure
};

const char* const DT = "'2030-01-01 00:00:00'";

// Where the call needs a name, it is the administrator's: table BR_SECRET, table BR_PT
// with a row policy BR_POL, job BR_JOB, user SYSDBA, backup plan BR_P.
const Case kCases[] = {
    {"BLDIN_KILL_TRANS", REFUSED, "n INT, t BIGINT", "1, 1", nullptr},
    {"BLDIN_KILL_SESSION", REFUSED, "n INT, s INT", "1, 1", nullptr},
    {"BLDIN_KILL_SESSION_TRANS", REFUSED, "n INT, s INT", "1, 1", nullptr},
    {"BLDIN_PUTLINE", VALUE, "a VARCHAR", "'x'", nullptr},
    {"BLDIN_PARSE", REFUSED, "s VARCHAR, h OUT VARCHAR, p OUT VARCHAR, c OUT VARCHAR",
     "'select v from sysdba.br_secret', o1, o2, o3", nullptr},
    {"BLDIN_BIND", VALUE, "h VARCHAR, p INT, t INT, v VARCHAR", "'0000000000000001', 1, 2, 'x'", nullptr},
    {"BLDIN_BIND_BY_NAME", VALUE, "h VARCHAR, p VARCHAR, t INT, v VARCHAR", "'0000000000000001', 'A', 2, 'x'", nullptr},
    {"BLDIN_EXECUTE", VALUE, "h VARCHAR", "'0000000000000001'", nullptr},
    {"BLDIN_EXEC_SQL", REFUSED, "s VARCHAR", "'delete from sysdba.br_secret'", nullptr},
    {"BLDIN_DEFINE_COLUMN", VALUE, "h VARCHAR, p INT, t INT, w INT", "'0000000000000001', 1, 2, 0", nullptr},
    {"BLDIN_FETCH", VALUE, "h VARCHAR", "'0000000000000001'", nullptr},
    {"BLDIN_GET", VALUE, "h VARCHAR, p INT, t INT, w INT", "'0000000000000001', 1, 2, 0", nullptr},
    {"BLDIN_CLOSE_STMT", VALUE, "h VARCHAR", "'0000000000000001'", nullptr},
    {"BLDIN_PARA_NAME_CMP", VALUE, "a VARCHAR, b VARCHAR", "'A', 'A'", nullptr},
    {"BLDIN_FILE_LIST", REFUSED, "p VARCHAR", "'/'", nullptr},
    {"BLDIN_TOKENS1", VALUE, "v VARCHAR, d VARCHAR, t VARCHAR, m INT", "NULL, NULL, NULL, 0", nullptr},
    {"BLDIN_TOKENS2", VALUE, "v VARCHAR, d VARCHAR, t VARCHAR, m INT", "NULL, NULL, NULL, 0", nullptr},
    {"BLDIN_CREATE_JOB", REFUSED,
     "n VARCHAR, t VARCHAR, a VARCHAR, c INT, b DATETIME, l VARCHAR, e DATETIME, x VARCHAR, en BOOLEAN, ad BOOLEAN, "
     "cm VARCHAR",
     "'BR_J2', 'PLSQL_BLOCK', 'BEGIN NULL; END;', 0, NULL, 'FREQ=DAILY;', NULL, NULL, FALSE, FALSE, NULL", nullptr},
    {"BLDIN_SET_SET_STR_ATTRIBUTE", REFUSED, "n VARCHAR, a VARCHAR, v VARCHAR", "'BR_JOB', 'COMMENTS', 'x'", nullptr},
    {"BLDIN_SET_SET_I4_ATTRIBUTE", REFUSED, "n VARCHAR, a VARCHAR, v INT", "'BR_JOB', 'X', 1", nullptr},
    {"BLDIN_SET_SET_DT_ATTRIBUTE", REFUSED, "n VARCHAR, a VARCHAR, v DATETIME", "'BR_JOB', 'X', '2030-01-01 00:00:00'",
     nullptr},
    {"BLDIN_SET_SET_BOOL_ATTRIBUTE", REFUSED, "n VARCHAR, a VARCHAR, v BOOLEAN", "'BR_JOB', 'X', TRUE", nullptr},
    {"BLDIN_RUN_JOB", REFUSED, "n VARCHAR, w BOOLEAN", "'BR_JOB', FALSE", nullptr},
    {"BLDIN_GET_NEXT_RUNTIME", VALUE, "c VARCHAR, b DATETIME", "'FREQ=DAILY;', '2030-01-01 00:00:00'", nullptr},
    {"BLDIN_GET_JOB_NEXT_RUNTIME", REFUSED, "n VARCHAR, b DATETIME", "'BR_JOB', '2030-01-01 00:00:00'", nullptr},
    {"BLDIN_ENABLE_JOB", REFUSED, "n VARCHAR", "'BR_JOB'", nullptr},
    {"BLDIN_DISABLE_JOB", REFUSED, "n VARCHAR", "'BR_JOB'", nullptr},
    {"BLDIN_DROP_JOB", REFUSED, "n VARCHAR", "'BR_JOB'", nullptr},
    {"BLDIN_CLOB_GETLENGTH", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_TRIM", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_LTRIM", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_RTRIM", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_INSTR", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_SUBSTR", VALUE, "c CLOB", "NULL", nullptr},
    {"BLDIN_CLOB_READ", VALUE, "c CLOB, a INT, p INT, b OUT VARCHAR", "NULL, 1, 1, o1", nullptr},
    {"BLDIN_BLOB_GETLENGTH", VALUE, "b BLOB", "NULL", nullptr},
    {"BLDIN_BLOB_READ", VALUE, "b BLOB, a INT, p INT, o OUT BINARY", "NULL, 1, 1, ob", nullptr},
    {"BLDIN_ANALYZE_TABLE", REFUSED, "t VARCHAR, c VARCHAR, i INT, x INT", "'SYSDBA.BR_SECRET', NULL, NULL, NULL",
     nullptr},
    {"BLDIN_SET_STAT_INFO", REFUSED, "t VARCHAR, c VARCHAR, mx VARCHAR, mn VARCHAR, r DOUBLE, d DOUBLE",
     "'SYSDBA.BR_SECRET', 'V', 'a', 'b', 0.5, 0.5", nullptr},
    {"BLDIN_SET_ANALYZE_SCHEME", REFUSED, "t VARCHAR, w VARCHAR, o BOOLEAN", "'SYSDBA.BR_SECRET', 'TIME', TRUE",
     nullptr},
    {"BLDIN_SET_ANALYZE_PARAM", REFUSED, "t VARCHAR, m TINYINT, h TINYINT, l TINYINT", "'SYSDBA.BR_SECRET', 1, 1, 1",
     nullptr},
    {"BLDIN_SET_ANALYZE_OPTIMIZE", REFUSED, "t VARCHAR, p SMALLINT, l TINYINT", "'SYSDBA.BR_SECRET', 10, 1", nullptr},
    {"BLDIN_SET_ANALYZE_COLUMNS", REFUSED, "t VARCHAR, c VARCHAR, f TINYINT", "'SYSDBA.BR_SECRET', 'ALL COLUMNS', 1",
     nullptr},
    {"BLDIN_GET_STAT_INFO", REFUSED, "t VARCHAR", "'SYSDBA.BR_SECRET'", nullptr},
    {"BLDIN_TEST_SCHED1", REFUSED, "n INT", "1", nullptr},
    {"BLDIN_TEST_PING_PONG1", REFUSED, "n INT, c INT", "1, 1", nullptr},
    {"BLDIN_TEST_PING_PONG2", REFUSED, "n INT, s INT, c INT", "1, 8, 1", nullptr},
    {"BLDIN_TEST_PING_PONG3", REFUSED, "n INT, s INT, c INT, m INT, w BOOLEAN, l INT", "1, 8, 1, 0, FALSE, 0",
     nullptr},
    {"BLDIN_TEST_MSG_SEND1", REFUSED, "n INT, s INT, c INT", "1, 8, 1", nullptr},
    {"BLDIN_TEST_MSG_SEND2", REFUSED, "n INT, s INT, c INT", "1, 8, 1", nullptr},
    {"BLDIN_TEST_MSG_SEND3", REFUSED, "n INT, s INT, c INT, l INT", "1, 8, 1, 0", nullptr},
    {"BLDIN_TEST_RPC_SEND", REFUSED, "n INT, m INT", "1, 1", nullptr},
    {"BLDIN_TEST_ANY", VALUE, "a VARCHAR, b INT", "'x', 1", nullptr},
    {"BLDIN_TEST_FUNCTION_EXECUTE", REFUSED, "a VARCHAR, f VARCHAR, l VARCHAR", "'x', 'SYSDBA.BR_F', ''", nullptr},
    {"BLDIN_CHECK_INDEX", REFUSED, "t VARCHAR, i VARCHAR", "'SYSDBA.BR_SECRET', NULL", nullptr},
    {"BLDIN_IMPORT_TABLE_FROM_TXT", REFUSED, "t VARCHAR, m INT, s VARCHAR, x VARCHAR", "'SYSDBA.BR_SECRET', 0, ',', 'x'",
     nullptr},
    {"BLDIN_IMPORT_TABLE_FROM_NET", REFUSED, "t VARCHAR, m INT, x VARCHAR", "'SYSDBA.BR_SECRET', 0, 'x'", nullptr},
    {"BLDIN_CREATE_MODIFY_SOURCE", REFUSED, "s VARCHAR, t VARCHAR", "'SYSDBA', 'BR_SECRET'", nullptr},
    {"BLDIN_DROP_MODIFY_SOURCE", REFUSED, "s VARCHAR, t VARCHAR", "'SYSDBA', 'BR_SECRET'", nullptr},
    {"BLDIN_CREATE_SUBSCRIBER", REFUSED, "n VARCHAR, u VARCHAR", "'BR_SUB', 'SYSDBA'", nullptr},
    {"BLDIN_DROP_SUBSCRIBER", REFUSED, "n VARCHAR, u VARCHAR", "'BR_SUB', 'SYSDBA'", nullptr},
    {"BLDIN_POLL_MODIFY_DATA", REFUSED,
     "s VARCHAR, p INT, f VARCHAR, b BIGINT, v BOOLEAN, n INT, o BIGINT, m INT", "'BR_SUB', 0, NULL, 1, FALSE, NULL, "
                                                                                 "NULL, 0",
     nullptr},
    {"BLDIN_GET_DDL", REFUSED, "n VARCHAR", "'SYSDBA.BR_SECRET'", nullptr},
    {"BLDIN_GET_DDL_P3", REFUSED, "w VARCHAR, n VARCHAR, s VARCHAR", "'TABLE', 'BR_SECRET', 'SYSDBA'", nullptr},
    {"BLDIN_GET_DDL_INDEX", REFUSED, "n VARCHAR, s VARCHAR", "'SYSDBA.BR_SECRET', 'ALL'", nullptr},
    {"BLDIN_BAK_CREATE_PLAN", REFUSED, "n VARCHAR, t VARCHAR, f VARCHAR, s DATETIME, p INTERVAL DAY TO MINUTE",
     "'BR_P2', 'BAK', '/BACKUP', '2030-01-01 00:00:00', INTERVAL '5' MINUTE", nullptr},
    {"BLDIN_BAK_MODIFY_PLAN_STATE", REFUSED, "n VARCHAR, e BOOLEAN", "'BR_P', TRUE", nullptr},
    {"BLDIN_BAK_DROP_PLAN", REFUSED, "n VARCHAR", "'BR_P'", nullptr},
    {"BLDIN_BAK_ADD_BAK_ITEM", REFUSED, "n VARCHAR, f VARCHAR, o INTERVAL DAY TO MINUTE",
     "'BR_P', 'f', INTERVAL '5' MINUTE", nullptr},
    {"BLDIN_BAK_ADD_INC_ITEM", REFUSED, "n VARCHAR, o INTERVAL DAY TO MINUTE, p INTERVAL DAY TO MINUTE",
     "'BR_P', INTERVAL '5' MINUTE, INTERVAL '5' MINUTE", nullptr},
    {"BLDIN_BAK_ADD_EXP_ITEM", REFUSED, "n VARCHAR, o VARCHAR, t VARCHAR, f VARCHAR, x INTERVAL DAY TO MINUTE",
     "'BR_P', 'SYSDBA.BR_SECRET', 'TABLE', 'f', INTERVAL '5' MINUTE", nullptr},
    {"BLDIN_BAK_ADD_FILE_ITEM", REFUSED, "n VARCHAR, f VARCHAR, k INT, o VARCHAR, m VARCHAR",
     "'BR_P', 'f', 1, 'DELETE', '/BACKUP'", nullptr},
    {"BLDIN_BAK_DROP_ITEM_BY_NO", REFUSED, "n VARCHAR, i INT", "'BR_P', 1", nullptr},
    {"BLDIN_BAK_DROP_ITEM_BY_OBJNAME", REFUSED, "n VARCHAR, t VARCHAR, o VARCHAR", "'BR_P', 'TABLE', 'X'", nullptr},
    {"BLDIN_BAK_MODIFY_PLAN_CURR_ITEM", REFUSED, "n VARCHAR, i INT", "'BR_P', 1", nullptr},
    {"BLDIN_BAK_MODIFY_ITEM_RUN_TIME", REFUSED, "n VARCHAR, i INT, t DATETIME, s DATETIME",
     "'BR_P', 1, '2030-01-01 00:00:00', '2030-01-01 00:00:00'", nullptr},
    {"BLDIN_ENCRYPT1", VALUE, "d BINARY, m INT, k BINARY, v BINARY", "NULL, 0, NULL, NULL", nullptr},
    {"BLDIN_DECRYPT1", VALUE, "d BINARY, m INT, k BINARY, v BINARY", "NULL, 0, NULL, NULL", nullptr},
    {"BLDIN_MIGRATE_STORE", REFUSED, "s INT, c INT, n INT", "1, 0, 1", nullptr},
    {"BLDIN_INVALID_STORE", REFUSED, "s INT, m INT", "1, 0", nullptr},
    {"BLDIN_GET_OV_BLK", REFUSED, "s INT", "1", nullptr},
    {"BLDIN_INVALID_SPACE", REFUSED, "s INT", "1", nullptr},
    {"BLDIN_SET_CONTEXT", VALUE, "n VARCHAR, a VARCHAR, v VARCHAR", "'BR_NS', 'A', 'V'", nullptr},
    {"BLDIN_ADD_POLICY", REFUSED,
     "os VARCHAR, o VARCHAR, p VARCHAR, fs VARCHAR, f VARCHAR, st VARCHAR, c BOOLEAN, e BOOLEAN",
     "'SYSDBA', 'BR_SECRET', 'BR_POL2', 'SYSDBA', 'BR_F', 'SELECT', FALSE, TRUE", nullptr},
    {"BLDIN_ENABLE_POLICY", VALUE, "s VARCHAR", "NULL", "BOOLEAN"},
    {"BLDIN_DROP_POLICY", REFUSED, "os VARCHAR, o VARCHAR, p VARCHAR", "'SYSDBA', 'BR_PT', 'BR_POL'", nullptr},
    {"BLDIN_GET_TIME", VALUE, "", "", "BIGINT"},
    {"BLDIN_FORMAT_ERROR_BACKTRACE", VALUE, "", "", "VARCHAR(200)"},
    {"BLDIN_DUMP_TABLE", REFUSED, "n VARCHAR, c VARCHAR, p VARCHAR, cl BOOLEAN, d BOOLEAN",
     "'SYSDBA.BR_SECRET', '', '', TRUE, TRUE", nullptr},
};

// The job argument setters: one shape for every type.
const char* const kJobArgTypes[] = {"STR", "I1", "I2", "I4", "I8", "R4", "R8", "NUM", "BOOL", "TIME", "DATE", "DT"};

// The RAW routines read values only.
const char* const kRawEntries[] = {
    "BLDIN_RAW_BIT_AND",     "BLDIN_RAW_COMPLEMENT", "BLDIN_RAW_BIT_OR",        "BLDIN_RAW_BIT_XOR",
    "BLDIN_DOUBLE2RAW",      "BLDIN_FLOAT2RAW",      "BLDIN_INTEGER2RAW",       "BLDIN_NUMERIC2RAW",
    "BLDIN_RAW2DOUBLE",      "BLDIN_RAW2FLOAT",      "BLDIN_RAW2INTEGER",       "BLDIN_RAW2NUMERIC",
    "BLDIN_RAW2NVARCHAR2",   "BLDIN_VARCHAR22RAW",   "BLDIN_RAW2VARCHAE2",      "BLDIN_RAW_COMPARE",
    "BLDIN_RAW_CONCAT",      "BLDIN_RAW_CONVERT",    "BLDIN_RAW_COPYS",         "BLDIN_RAW_LENGTH",
    "BLDIN_RAW_OVERLAY",     "BLDIN_RAW_REVERSE",    "BLDIN_RAW_SUBSTR",        "BLDIN_RAW_TRANSLATE",
    "BLDIN_RAW_TRANSLITERATE", "BLDIN_RAW_XRANGE",
};

// Holds std::string where Case holds pointers, because the RAW routines' lists are built at run
// time and pointers into those local strings would dangle once all_cases() returns.
struct Planned {
    Kind kind;
    // An empty params or args leaves out the parentheses of a procedure; an empty ret makes the
    // routine a procedure.
    std::string params, args, ret;
};

// Every case by entry name, the generated ones included.
std::map<std::string, Planned> all_cases() {
    std::map<std::string, Planned> m;
    // A null ret has to be replaced here, since building a std::string from a null pointer is
    // undefined. Storing through operator[] means a name listed twice keeps only its last case.
    for (const Case& c : kCases) m[c.entry] = {c.kind, c.params, c.args, c.ret ? c.ret : ""};
    // Twelve types with two setters each give 24 cases; "I4" yields BLDIN_SET_JOB_I4_ARG_BY_ORD
    // and BLDIN_SET_JOB_I4_ARG_BY_NAME. The value is declared VARCHAR and passed as NULL whatever
    // the type, which is why a single shape serves them all.
    for (const char* t : kJobArgTypes) {
        // The argument is picked by its position, an INT, here and by its name, a VARCHAR, in the
        // next case; the two forms differ in nothing else.
        m[std::string("BLDIN_SET_JOB_") + t + "_ARG_BY_ORD"] = {REFUSED, "n VARCHAR, p INT, v VARCHAR", "'BR_JOB', 1, NULL", ""};
        m[std::string("BLDIN_SET_JOB_") + t + "_ARG_BY_NAME"] = {REFUSED, "n VARCHAR, p VARCHAR, v VARCHAR",
                                                                "'BR_JOB', 'A', NULL", ""};
    }
    // These cases take only the number of parameters from the routine table, so a RAW routine
    // whose n_args changes needs no edit here.
    for (const char* e : kRawEntries) {
        const BldinEntry* b = nullptr;
        // Entries without a name are passed over, because comparing them would build a string from
        // a null pointer. If nothing matches, b stays null and the loop below does not run.
        for (const BldinEntry& x : buildin_funcs)
            if (x.name && std::string(x.name) == e) b = &x;
        std::string params, args;
        // For n_args = 2 this gives params "a0 BINARY, a1 BINARY" and args "NULL, NULL". With no
        // arguments both stay empty.
        for (int i = 0; b && i < b->n_args; i++) {
            params += (i ? ", " : "") + std::string("a") + std::to_string(i) + " BINARY";
            args += i ? ", NULL" : "NULL";
        }
        // Stored even when the name was not found in buildin_funcs: the map then holds a case that
        // no entry uses, and the comparison of sizes at the end of the test shows it.
        m[e] = {VALUE, params, args, ""};
    }
    return m;
}

// Members are destroyed in reverse order, so the two sessions go first, then the server process,
// and last the instance it was started on. Keep inst declared before proc, and proc before the
// clients.
struct BldinRights : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    SvClient admin, user;

    // Returns the answer whatever its code, for calls that are expected to be refused. EXPECT is
    // used because an ASSERT cannot stand in a function that returns a value; a request that fails
    // is recorded and the caller goes on with the answer as it is.
    ClientAnswer ask(SvClient& c, const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(c.request(sql, &a)) << sql;
        return a;
    }
    // For statements that must succeed. The ASSERT leaves this helper only: the failure is
    // recorded, but the calling test carries on with its next statement.
    void ok(SvClient& c, const std::string& sql) {
        ClientAnswer a = ask(c, sql);
        ASSERT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
    }
    // Any number of rows other than one comes back as text such as "(0 rows)", which cannot equal
    // an expected value and shows the count in the failure message.
    std::string one(SvClient& c, const std::string& sql) {
        std::vector<std::string> rows = answer_rows(ask(c, sql));
        return rows.size() == 1 ? rows[0] : "(" + std::to_string(rows.size()) + " rows)";
    }
};

TEST_F(BldinRights, EveryBoundRoutineChecksTheCallersRights) {
    ASSERT_TRUE(start_server(inst, &proc));
    ASSERT_TRUE(log_in(admin, login_of(inst), *proc));
    // The order matters: the table BR_PT and the function BR_F exist before the policy that names
    // them, each binding before its call, and the user before the grant. Having the named objects
    // in place keeps a refusal below from being confused with a missing object. The one policy and
    // the one plan made here are the "1" expected of each at the end.
    for (const char* sql : {
             "create table br_secret (id int primary key, v varchar(20))",
             "insert into br_secret values (1, 's1'), (2, 's2')",
             "create table br_pt (id int)",
             "create function br_f return varchar as begin return '1 = 1'; end",
             "create procedure br_add_policy(os varchar, o varchar, p varchar, fs varchar, f varchar, st varchar, "
             "c boolean, e boolean) as language c name BLDIN_ADD_POLICY",
             "begin br_add_policy('SYSDBA', 'BR_PT', 'BR_POL', 'SYSDBA', 'BR_F', 'SELECT', false, true); end",
             "create procedure br_job(n varchar, t varchar, a varchar, c int, b datetime, l varchar, e datetime, "
             "x varchar, en boolean, ad boolean, cm varchar) as language c name BLDIN_CREATE_JOB",
             "call br_job('BR_JOB', 'PLSQL_BLOCK', 'BEGIN NULL; END;', 0, NULL, 'FREQ=DAILY;', NULL, NULL, FALSE, "
             "FALSE, NULL)",
             "create procedure br_plan(n varchar, t varchar, f varchar, s datetime, p interval day to minute) as "
             "language c name BLDIN_BAK_CREATE_PLAN",
             "begin br_plan('BR_P', 'BAK', '/BACKUP', '2030-01-01 00:00:00', interval '5' minute); end",
             "create user br_u identified by 'Abc#1234x'",
             "grant create procedure to br_u",
         })
        ok(admin, sql);
    // Taken after BR_JOB is created, so it is included. The count is compared with itself later
    // rather than with a fixed number, so the test does not depend on which other jobs the
    // instance holds.
    const std::string jobs_before = one(admin, "select count(*) from sys_jobs");
    ASSERT_TRUE(log_in(user, login_of(inst, "BR_U", "Abc#1234x"), *proc));

    const std::map<std::string, Planned> cases = all_cases();
    // Read from the server's own error table through ERR_NO_AUTH, so the test follows that table
    // instead of repeating the number.
    const int refused = int(err_info_tab[ERR_NO_AUTH].code);
    int k = 0;
    for (const BldinEntry& e : buildin_funcs) {
        // Checked before the name is used, as both the lookup and the declaration build strings
        // from it.
        ASSERT_NE(e.name, nullptr);
        // Adds the entry's name to each failure reported in this round, those raised inside ok()
        // and ask() included.
        SCOPED_TRACE(e.name);
        auto it = cases.find(e.name);
        // a new binding needs its rights decided (and written in the design document)
        ASSERT_NE(it, cases.end()) << "no rights case for " << e.name;
        const Planned& c = it->second;
        // The running number gives every routine its own name, br_0, br_1 and so on, and leaves in
        // k the number of entries walked.
        const std::string name = "br_" + std::to_string(k++);
        // With k at 7, BLDIN_KILL_SESSION gives "create procedure br_7(n INT, s INT) as language c
        // name BLDIN_KILL_SESSION", and BLDIN_GET_TIME, having no parameters, "create function
        // br_7 return BIGINT as language c name BLDIN_GET_TIME".
        std::string decl = std::string(c.ret.empty() ? "create procedure " : "create function ") + name;
        if (!c.params.empty()) decl += "(" + c.params + ")";
        if (!c.ret.empty()) decl += " return " + c.ret;
        decl += std::string(" as language c name ") + e.name;
        // The declaration must succeed for REFUSED entries too: CREATE PROCEDURE is enough to bind
        // any of them, and the refusal is expected only from the call.
        ok(user, decl);
        // A function is called by SELECT and keeps its parentheses even when empty. A procedure
        // runs in a block, which supplies the variables that OUT parameters write to.
        const std::string call =
            !c.ret.empty() ? "select " + name + "(" + c.args + ")"
                           : "declare o1 varchar(200); o2 varchar(200); o3 varchar(200); ob binary(200); begin " +
                                 name + (c.args.empty() ? "" : "(" + c.args + ")") + "; end";
        ClientAnswer a = ask(user, call);
        // A VALUE case may still fail, for instance on a NULL argument or a statement handle that
        // was not opened; only the no-authority code is wrong for it.
        if (c.kind == REFUSED) EXPECT_EQ(answer_code(a), refused) << call << ": " << error_text(a);
        else EXPECT_NE(answer_code(a), refused) << call << ": " << error_text(a);
        // whatever the answer, the session and the server go on
        ASSERT_EQ(one(user, "select 1"), "1") << call;
    }
    // Each entry walked has found its case, so with distinct names equal totals here and on the
    // next check mean that cases and entries match one to one.
    EXPECT_EQ(k, BLDIN_FUNC_NUM);
    EXPECT_EQ(cases.size(), size_t(BLDIN_FUNC_NUM));  // no case for an entry that is gone

    // nothing of the administrator's changed
    EXPECT_EQ(one(admin, "select count(*) from br_secret"), "2");
    EXPECT_EQ(one(admin, "select count(*) from sys_jobs"), jobs_before);
    // BR_POL alone: a policy added on BR_SECRET, or BR_POL dropped from BR_PT, would change the
    // count.
    EXPECT_EQ(one(admin, "select count(*) from sys_vpd_policies"), "1");
    // BR_P alone: BR_P2 created by the plain user, or BR_P dropped, would change the count.
    EXPECT_EQ(one(admin, "select count(*) from sys_backup_plans"), "1");
}

}  // namespace
