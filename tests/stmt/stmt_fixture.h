// stmt_fixture.h: a capturing session on the test thread and recording fakes of the
// transaction operations, the analysers and planner, the DML executors and the
// dispatcher's neighbours, so that a statement's checks, bracket and handler calls can be
// read back in order.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/base/error.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "sql/dml_plan.h"
#include "sql/dml_road.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/dispatch/set_show.h"
#include "stmt/dispatch/stmt_services.h"
#include "stmt/dispatch/sys_vars.h"
#include "txn/trans.h"

struct StmtFixture : ::testing::Test {
    static StmtFixture* cur;
    FakeSession s;
    alignas(TransCtl) char trans_buf[sizeof(TransCtl)];
    TransCtl* trans = reinterpret_cast<TransCtl*>(trans_buf);
    std::vector<std::string> calls;  // every recorded call, in order
    DMLNode* next_plan = nullptr;    // what the fake planner returns
    int sessions = 1;                // what count_active_sessions answers
    bool temp_tables = false;        // the session holds temporary tables
    bool prepares = false;
    const char* good_password = "right";

    Thd* thd = nullptr;
    DBC* saved_session = nullptr;
    TransCtl* saved_trans = nullptr;
    int saved_db = 0, saved_user = 0;
    const TransOps* saved_trans_ops = nullptr;
    const DmlRoadOps* saved_road = nullptr;
    const DmlExecOps* saved_exec = nullptr;
    const StmtServiceOps* saved_services = nullptr;
    const StmtOps* saved_stmt_ops = nullptr;
    const SessParamOps* saved_params = nullptr;

    void SetUp() override;
    void TearDown() override;

    void rec(const std::string& c) { calls.push_back(c); }
    bool called(const std::string& c) const {
        for (const std::string& x : calls)
            if (x == c) return true;
        return false;
    }
    // The statement nodes of a text as the request parser makes them.
    Node* parse(const char* sql);
    // Runs a statement; the error number raised, 0 when none.
    int run(Node* n);
    int run(const char* sql) { return run(parse(sql)); }
};
