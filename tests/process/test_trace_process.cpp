// test_trace_process.cpp: the procedure debugger over the wire between two sessions of
// one real server: the traced session's block parks at its statements while the tracing
// session asks for its position, steps it, reads values and lets it finish; ending the
// trace while the block is parked aborts the block with ERR_ABORT at level 4 (code 19001).
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "answer_code.h"
#include "server_session.h"

namespace {

constexpr int CODE_ABORT = 19001;  // 1

const char* kBlock =
    "DECLARE x INT := 0;\n"
    "BEGIN\n"
    "  x := 1;\n"
    "  x := x + 1;\n"
    "  x := x + 2;\n"
    "END";

std::set<std::string> session_ids(SvClient& c) {
    ClientAnswer a;
    EXPECT_TRUE(c.request("select session_id from sys_sessions", &a));
    std::vector<std::string> rows = answer_rows(a);
    return {rows.begin(), rows.end()};
}

struct TraceServer : ::testing::Test {
    TestInstance inst{InstanceSetup::Made};
    std::unique_ptr<ServerProc> proc;
    SvClient tracing, traced;
    std::string traced_id;

    void SetUp() override {
        ASSERT_TRUE(start_server(inst, &proc));
        ASSERT_TRUE(log_in(tracing, login_of(inst), *proc));
        std::set<std::string> before = session_ids(tracing);
        ASSERT_TRUE(log_in(traced, login_of(inst), *proc));
        for (const std::string& id : session_ids(tracing))
            if (!before.count(id)) traced_id = id;
        ASSERT_NE(traced_id, "");
    }
    ClientAnswer ask(const std::string& sql) {
        ClientAnswer a;
        EXPECT_TRUE(tracing.request(sql, &a)) << sql;
        return a;
    }
    ClientAnswer block;  // the traced session's answer to its block
    bool sent = false;
    std::thread run;
    // Attaches the tracer (made first when asked) and sends the block from the traced
    // session, which parks at its first statement (the declaration's default).
    void park_block(bool begin) {
        if (begin) {
            ASSERT_EQ(answer_code(ask("TRACE BEGIN")), 0);
        }
        ASSERT_EQ(answer_code(ask("TRACE SESSION " + traced_id)), 0);
        run = std::thread([this] { sent = traced.request(kBlock, &block); });
        EXPECT_EQ(position("TRACE BREAK"), "7|0|1|9|1|19|2");
    }
    // Waits for the block's answer: its error code.
    int block_code() {
        run.join();
        EXPECT_TRUE(sent);
        return answer_code(block);
    }
    // The traced session goes on serving requests.
    void traced_still_serves() {
        ClientAnswer after;
        ASSERT_TRUE(traced.request("BEGIN NULL; END", &after));
        EXPECT_EQ(answer_code(after), 0) << error_text(after);
    }
    void TearDown() override {
        // a test that stopped early leaves a parked block: the tracer's close lets it go
        if (run.joinable()) {
            if (tracing.is_open()) tracing.close();
            run.join();
        }
    }
    // The position report of a run command: "OBJTYPE|OBJID|L1|C1|L2|C2|STATUS".
    std::string position(const std::string& sql) {
        ClientAnswer a = ask(sql);
        EXPECT_EQ(answer_code(a), 0) << sql << ": " << error_text(a);
        std::vector<std::string> rows = answer_rows(a);
        return rows.size() == 1 ? rows[0] : "rows: " + std::to_string(rows.size());
    }
};

TEST_F(TraceServer, StepReadAndFinishThenAbort) {
    park_block(true);
    // each STEP moves one statement on
    EXPECT_EQ(position("TRACE STEP"), "7|0|3|3|3|10|2");
    // values of stand-alone expressions: the type's name and the text; one that does not
    // analyse gives two empty texts
    ClientAnswer got = ask("TRACE GET 1 + 1, 'ab', no_such_name");
    EXPECT_EQ(answer_code(got), 0) << error_text(got);
    std::vector<std::string> values = answer_rows(got);
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].substr(values[0].find('|') + 1), "2") << values[0];
    EXPECT_NE(values[0].substr(0, values[0].find('|')), "") << values[0];
    EXPECT_EQ(values[1].substr(values[1].find('|') + 1), "ab");
    EXPECT_EQ(values[2], "NULL|NULL");  // empty texts read back as NULL
    // no breakpoint: CONTINUE waits until the block ends and reports the idle tracer
    EXPECT_EQ(position("TRACE CONTINUE"), "0|0|0|0|0|0|8");
    EXPECT_EQ(block_code(), 0) << error_text(block);

    // attached again: ending the trace while the block is parked aborts the block
    park_block(false);
    EXPECT_EQ(answer_code(ask("TRACE END")), 0);
    EXPECT_EQ(block_code(), CODE_ABORT) << error_text(block);
    traced_still_serves();
}

// The tracing client goes away while the traced block is parked: the session's close
// releases its tracer and the block is aborted.
TEST_F(TraceServer, TracingSessionClosesWhileParked) {
    park_block(true);
    tracing.close();
    EXPECT_EQ(block_code(), CODE_ABORT) << error_text(block);
    traced_still_serves();
}

}  // namespace
