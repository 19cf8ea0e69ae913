// test_remote_scan.cpp: the scan of a table read through a database link, over a fake
// link session: the statement sent and the login it uses, the filter applied to the
// answer's rows, a failed login or an empty answer giving no rows, and no session or
// answer left open after stop.
#include <string>
#include <vector>

#include "exec/leaf/remote_scan.h"
#include "link_fake.h"
#include "scan_fixture.h"
#include "types/composite/composite.h"

namespace {


struct RemoteScanTest : ScanTest {
    void start() override {
        ScanTest::start();
        link_session_ops = &fake_ops;
        Fake::sessions = Fake::results = 0;
        Fake::sent.clear();
        Fake::login.clear();
        Fake::login_ok = true;
        Fake::rows.clear();
    }
    void TearDown() override {
        link_session_ops = &link_session_ops_default;
        ScanTest::TearDown();
    }
    static RemoteTable* table(const std::string& name = "SYSDBA.T", int kind = LINK_KIND_OMBU) {
        return fake_remote_table(name, kind);
    }
    // The rows of one pass; the scan is stopped and cleaned afterwards.
    std::vector<int> pass(RemoteTable* t, Eval* filter = nullptr) {
        auto p = plan<RemoteScan>(curr_mem(), t, arr({make_field_val(curr_mem(), t, 0, 0, 0)}), 1, filter,
                                  uint16_t(0), uint8_t(0));
        char* ws = p.ws();
        std::vector<int> out;
        p.scan->init(ws);
        if (p.scan->begin(ws))
            while (p.scan->next(ws)) out.push_back(p.scan->state(ws)->row[0].val.i4);
        p.scan->stop(ws);
        EXPECT_EQ(Fake::sessions, 0) << "stop closes the link";
        EXPECT_EQ(Fake::results, 0);
        p.scan->clean(ws);
        return out;
    }
    static Eval* id_above(RemoteTable* t, int v) {
        TType* i4 = get_sys_type(TYPE_I4);
        return make_oper_node(curr_mem(), get_operator(">", i4, i4), make_field_val(curr_mem(), t, 0, 0, 0),
                              konst_i4(v));
    }
};

TEST_F(RemoteScanTest, RowsOfTheAnswerThroughTheFilter) {
    Fake::rows = {1, 5, 2, 8};
    RemoteTable* t = table();
    EXPECT_EQ(pass(t), (std::vector<int>{1, 5, 2, 8}));
    EXPECT_EQ(Fake::login, "10.0.0.9:5200/SYSTEM U1/open:sealed") << "the stored password is opened for the login";
    ASSERT_EQ(Fake::sent.size(), 1u);
    EXPECT_EQ(Fake::sent[0], "SELECT * FROM SYSDBA.T");
    // a filter that rejects every row reads the whole answer and returns nothing
    EXPECT_EQ(pass(t, id_above(t, 100)), std::vector<int>{});
    EXPECT_EQ(pass(t, id_above(t, 1)), (std::vector<int>{5, 2, 8}));
}

TEST_F(RemoteScanTest, NoRowsWithoutAnAnswer) {
    // an empty remote table
    EXPECT_TRUE(pass(table()).empty());
    EXPECT_EQ(Fake::sent.size(), 1u);
    // a login the linked server refuses: the request gives no answer
    Fake::login_ok = false;
    Fake::rows = {1};
    EXPECT_TRUE(pass(table()).empty());
    // a constant false filter asks nothing of the link
    Fake::login_ok = true;
    Fake::sent.clear();
    EXPECT_TRUE(pass(table(), konst_bool(false)).empty());
    EXPECT_TRUE(Fake::sent.empty());
    // a link kind without a session class
    EXPECT_TRUE(pass(table("T", 3)).empty());
    EXPECT_TRUE(Fake::sent.empty());
}

TEST_F(RemoteScanTest, LongRemoteNamesFormWholeStatements) {
    Fake::rows = {4};
    for (size_t n : {241u, 242u, 1000u}) {
        Fake::sent.clear();
        std::string name(n, 'N');
        EXPECT_EQ(pass(table(name)), std::vector<int>{4});
        ASSERT_EQ(Fake::sent.size(), 1u);
        EXPECT_EQ(Fake::sent[0], "SELECT * FROM " + name) << n;
    }
}

}  // namespace
