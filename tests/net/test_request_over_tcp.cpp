// test_request_over_tcp.cpp: a request's whole road over a socketpair: the receiver
// queues it, the request handler reads it through tcp_read (the first chunk from io_buf,
// the rest from the socket) and answers through tcp_send/tcp_flush; a client that goes
// away in the middle of a request has its connection closed without an answer.
#include <gtest/gtest.h>

#include <string>

#include "core/session.h"
#include "core/task_pool.h"
#include "core/task_pool_test_hooks.h"
#include "core/thd.h"
#include "net_test_util.h"
#include "nodes/list.h"
#include "nodes/parse_nodes.h"
#include "server/request.h"
#include "sql/parse_request.h"
#include "stmt/dispatch.h"

namespace {

int no_workers(int) { return 0; }

std::string be32(uint32_t v) {
    char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return std::string(b, 4);
}

std::string seen_text;  // the request text the parser was given
int answer_len = 0;     // bytes the statement sends

List* fake_parse(DBC*, const char* text) {
    seen_text = text;
    return lappend(nullptr, newNode(sizeof(SelectStmt), T_SelectStmt));
}
void fake_run(Node*) {
    std::string rows(size_t(answer_len), 'r');
    dbc_send(_curr_thd->session, rows.data(), answer_len);
}
void no_cursors(DBC*) {}
const StmtOps fake_stmt = {fake_run, no_cursors, no_cursors};

void t_none(bool, bool) {}
void t_trans(TransCtl*) {}
void t_name(const char*) {}
void t_int(int) {}
void t_void() {}
void t_cmd(bool) {}
const TransOps quiet_trans = {t_none,  t_trans, t_trans, t_name,  t_name, t_int,
                              t_trans, t_void,  t_trans, t_trans, t_cmd,  t_void};

struct OverTcp : NetTest {
    List* (*saved_parse)(DBC*, const char*) = parse_request_fn;
    void SetUp() override {
        NetTest::SetUp();
        parse_request_fn = fake_parse;
        stmt_ops = &fake_stmt;
        trans_ops = &quiet_trans;
        task_thd_maker = no_workers;
        init_task_pool();
    }
    void TearDown() override {
        test_task_pool_drain();
        test_task_pool_stop();
        parse_request_fn = saved_parse;
        stmt_ops = &stmt_ops_default;
        trans_ops = &trans_ops_default;
        _curr_thd->trans = nullptr;
        NetTest::TearDown();
    }
    // The receiver's pass, then the worker's run of the queued request.
    void serve(Conn& c) {
        wait_readable(c.dbc->sock);
        test_recv_pass(c.dbc->bucket);
        ASSERT_EQ(c.dbc->state, 4);
        ASSERT_NE(task_queue_head, nullptr);
        ASSERT_EQ(task_queue_head->data, c.dbc);
        test_task_pool_drain();
        request_handler(c.dbc);
    }
};

TEST_F(OverTcp, RequestsOfEverySizeAreReadWholeAndAnsweredWithK) {
    struct Case {
        int text_len;
        int answer;
    } cases[] = {{8, 10}, {5000, 3000}, {2030, 1600}};
    for (const Case& k : cases) {
        Conn c = open_conn(true);
        answer_len = k.answer;
        std::string text(size_t(k.text_len), 's');
        std::string req = "..?" + be32(uint32_t(text.size())) + text + std::string(1, '\0') + be32(0);
        ASSERT_EQ(write(c.peer, req.data(), req.size()), ssize_t(req.size()));
        serve(c);
        EXPECT_EQ(seen_text, text) << k.text_len;
        std::string reply = drain(c.peer);
        EXPECT_EQ(reply, std::string(size_t(k.answer), 'r') + "K") << k.text_len;
        EXPECT_EQ(c.dbc->state, 2);
        EXPECT_EQ(c.dbc->alive, 1);
        EXPECT_EQ(conn_num.load(), 1);
        close_conn(c);
    }
}

TEST_F(OverTcp, AClientGoneInTheMiddleOfARequestIsClosedWithoutAnAnswer) {
    Conn c = open_conn(true);
    int64_t free_before = test_free_records();
    std::string part = "?" + be32(100) + "only ten b";
    ASSERT_EQ(write(c.peer, part.data(), part.size()), ssize_t(part.size()));
    shutdown(c.peer, SHUT_WR);
    serve(c);
    EXPECT_EQ(conn_num.load(), 0);
    EXPECT_EQ(test_free_records(), free_before + 1);
    EXPECT_EQ(pool.returned, 1);
    EXPECT_EQ(drain(c.peer), "");  // no error and no 'K' on a dead connection
}

}  // namespace
