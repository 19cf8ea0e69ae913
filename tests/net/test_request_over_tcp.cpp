// test_request_over_tcp.cpp: a request's whole road over a socketpair: the receiver
// queues it, the request handler reads it through tcp_read (the first chunk from io_buf,
// the rest from the socket) and answers through tcp_send/tcp_flush; a client that goes
// away in the middle of a request has its connection closed without an answer. Then the
// client library over loopback TCP against the same road with the statement layer faked:
// bulk parameter rows and OUT parameters with their cursors, plain and encrypted.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <string>
#include <thread>

#include "core/session.h"
#include "core/threads/task_pool.h"
#include "core/threads/task_pool_test_hooks.h"
#include "core/base/thd.h"
#include "net_test_util.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "fake_out_cursor.h"
#include "harness/quiet_trans.h"
#include "net/client.h"
#include "net/login.h"
#include "net/trust.h"
#include "server/request.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "stmt/cursor/out_cursor.h"
#include "types/registry.h"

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
    DBC* dbc = _curr_thd->session;
    if (seen_text == "stream") {
        // a streamed result as the row senders run it: after every 200th row the rows go
        // out, and a waiting '.' ends the result (any other byte is read and dropped)
        for (int row = 1; row <= answer_len; row++) {
            dbc_send(dbc, "r", 1);
            if (row % 200) continue;
            dbc->ops->flush(dbc);
            char b = 0;
            if (dbc->ops->test_in(dbc) > 0 && dbc->ops->read(dbc, &b, 1) == 1 && b == '.') break;
        }
        return;
    }
    std::string rows(size_t(answer_len), 'r');
    dbc_send(dbc, rows.data(), answer_len);
}
void no_cursors(DBC*) {}
const StmtOps fake_stmt = {fake_run, no_cursors, no_cursors};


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
    // The receiver's passes until the request has arrived whole and is queued (none when
    // the receiver closes the session), then the worker's run of the queued request.
    void serve(Conn& c) {
        for (int i = 0; i < 1000 && c.dbc->state != 4; i++) {
            wait_readable(c.dbc->sock);
            test_recv_pass(c.dbc->bucket);
            if (!c.dbc->ring) return;  // closed by its receiver
        }
        ASSERT_EQ(c.dbc->state, 4);
        ASSERT_NE(task_queue_head, nullptr);
        ASSERT_EQ(task_queue_head->data, c.dbc);
        test_task_pool_drain();
        // no catalog here: a login's AFTER LOGON triggers are the SQL scripts' to run
        c.dbc->logon_pending = 0;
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

// A stop sent in the same write as its request lies in io_buf behind the request, not on
// the socket: the row loop must still find it, and it must not outlive its request.
TEST_F(OverTcp, AStopSentWithItsRequestEndsTheStream) {
    struct Case {
        const char* after;  // bytes written with the request
        int rows;           // rows of the result
        size_t sent;        // rows the client gets
    } cases[] = {
        {".", 1000, 200},   // seen at the first look
        {">.", 1000, 400},  // a keep-alive byte first: read and dropped at the first look
        {"", 1000, 1000},   // nothing sent: every row
        {".", 150, 150},    // the result ends before the first look; the '.' stays unread
    };
    Conn c = open_conn(true);
    for (const Case& k : cases) {
        answer_len = k.rows;
        std::string text = "stream";
        std::string req = "?" + be32(uint32_t(text.size())) + text + std::string(1, '\0') + be32(0) + k.after;
        ASSERT_EQ(write(c.peer, req.data(), req.size()), ssize_t(req.size()));
        serve(c);
        std::string reply = drain(c.peer);
        EXPECT_EQ(reply.find_first_not_of('r'), k.sent) << "rows sent; " << k.after << " " << k.rows;
        EXPECT_EQ(reply.substr(std::min(reply.find_first_not_of('r'), reply.size())), "K");
        EXPECT_EQ(c.dbc->alive, 1);
        // the next request starts afresh: nothing left over from this one stops it
        answer_len = 600;
        req = "?" + be32(uint32_t(text.size())) + text + std::string(1, '\0') + be32(0);
        ASSERT_EQ(write(c.peer, req.data(), req.size()), ssize_t(req.size()));
        serve(c);
        reply = drain(c.peer);
        EXPECT_EQ(reply.find_first_not_of('r'), 600u) << "rows sent; " << k.after << " " << k.rows;
        EXPECT_EQ(reply.substr(std::min(reply.find_first_not_of('r'), reply.size())), "K");
    }
    close_conn(c);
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

// ---- the client library against the request road, the statement layer faked

// "echo": the request's parameter rows come back as a result set, a column per
// parameter (named by it, typed as in row 0) and a row per parameter row, each value
// through its type's writer. "out": the OUT parameters get values and go back as a
// procedure call sends them, the cursors being the fakes below.
FakeCursor out_c1{"C1", 3}, out_c2{"C2", 250};
void client_run(Node*) {
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    auto* p = static_cast<OMParam*>(thd->params);
    int n = thd->n_params, rows = thd->n_param_rows;
    if (seen_text == "echo") {
        std::string a = "A" + be32(uint32_t(n));
        for (int i = 0; i < n; i++)
            a += be32(uint32_t(strlen(p[i].name))) + p[i].name + be32(uint32_t(p[i].type)) + be32(uint32_t(-1)) +
                 be32(0);
        dbc_send(dbc, a.data(), int(a.size()));
        for (int r = 0; r < rows; r++) {
            dbc_send(dbc, "R", 1);
            for (int i = 0; i < n; i++) {
                OMParam* v = &p[r * n + i];
                get_sys_type(v->type)->output(&v->value, dbc);
            }
        }
        return;
    }
    ASSERT_EQ(n, 4);
    var_set_fixed(&p[0].value, 4);
    p[0].value.val.i4 = 77;
    var_set_fixed(&p[1].value, 8);
    p[1].value.val.ptr = &out_c1;
    var_set_fixed(&p[3].value, 8);
    p[3].value.val.ptr = &out_c2;
    send_qry_out_params(dbc, p, n);
}
const StmtOps client_stmt = {client_run, no_cursors, no_cursors};

struct ClientRoad : OverTcp {
    int lsock = -1;
    int port = 0;
    const OutCursorOps* saved_cursors = out_cursor_ops;
    void SetUp() override {
        OverTcp::SetUp();
        if (!SysTypeChar) init_dtype_tab();
        stmt_ops = &client_stmt;
        out_cursor_ops = &fake_cursors;
        init_forbid_tab();
        test_trust_reset(nullptr);  // SYSTEM / SYSDBA from 127.0.0.1 passes without a rule
        lsock = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(lsock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        ASSERT_EQ(listen(lsock, 4), 0);
        socklen_t len = sizeof a;
        getsockname(lsock, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    void TearDown() override {
        close(lsock);
        out_cursor_ops = saved_cursors;
        OverTcp::TearDown();
    }
    // The listener's part: the accepted connection pooled and linked in its bucket.
    Conn accept_conn() {
        Conn c;
        int fd = accept(lsock, nullptr, nullptr);
        EXPECT_GE(fd, 0);
        c.dbc = create_tcp_dbc(fd, 0x7F000001);
        MutexGuard g(&net_mutex[c.dbc->bucket]);
        ring_add(&dbc_list[c.dbc->bucket], c.dbc);
        conn_num.fetch_add(1);
        return c;
    }
    // Receiver passes until the login is through (the key exchange takes two).
    void serve_login(Conn& c) {
        for (int i = 0; i < 4 && c.dbc->state != 2; i++) {
            wait_readable(c.dbc->sock);
            test_recv_pass(c.dbc->bucket);
        }
        ASSERT_EQ(c.dbc->state, 2);
    }
    ClientLogin how(bool ssl, int version) const {
        ClientLogin h;
        h.port = port;
        h.user = "SYSDBA";
        h.password = "KOLMEN";
        h.ssl = ssl;
        h.version = version;
        h.timeout_ms = 5000;
        return h;
    }
};

WireParam wire_int(int32_t v) { return {"N", 1, 5, {false, be32(uint32_t(v))}}; }
WireParam wire_char(const std::string& t, bool null = false) { return {"T", 1, 30, {null, t}}; }

// Bulk rows: the client library sends row 0 value by value and the others in a chunk
// (version 301 with a type byte each); the server's reader gives the statement every
// row, and its answer decodes to the same values.
TEST_F(ClientRoad, BulkRowsMakeTheRoundTrip) {
    std::vector<std::vector<WireParam>> rows;
    for (int r = 0; r < 300; r++)
        rows.push_back({wire_int(r * 7), wire_char(r == 5 ? std::string(3000, 'x') : "v" + std::to_string(r), r == 9)});
    rows[2][1] = wire_char("");
    for (bool ssl : {false, true}) {
        for (int version : {301, 100}) {
            ClientAnswer login_a, a;
            bool logged = false, answered = false;
            std::thread client([&] {
                SvClient cl;
                logged = cl.login(how(ssl, version), &login_a);
                if (logged) answered = cl.request("echo", &a, rows);
            });
            Conn c = accept_conn();
            serve_login(c);
            if (c.dbc->state == 2) serve(c);
            client.join();
            ASSERT_TRUE(logged) << ssl << version;
            ASSERT_TRUE(answered) << ssl << version;
            ASSERT_EQ(a.msgs.size(), rows.size() + 2) << ssl << version;
            EXPECT_EQ(a.msgs[0].code, 'A');
            ASSERT_EQ(a.msgs[0].columns.size(), 2u);
            EXPECT_EQ(a.msgs[0].columns[1].name, "T");
            EXPECT_EQ(a.msgs[0].columns[1].type_id, 30u);
            for (size_t r = 0; r < rows.size(); r++) {
                const WireMsg& m = a.msgs[r + 1];
                ASSERT_EQ(m.code, 'R') << r;
                ASSERT_EQ(m.values.size(), 2u) << r;
                EXPECT_EQ(m.values[0].bytes, rows[r][0].value.bytes) << r;
                if (r == 9) {
                    EXPECT_TRUE(m.values[1].is_null);
                } else if (r == 2) {
                    EXPECT_EQ(m.values[1].bytes, std::string(1, '\0'));  // the empty text
                } else {
                    EXPECT_EQ(m.values[1].bytes, rows[r][1].value.bytes) << r;
                }
            }
            EXPECT_EQ(a.msgs.back().code, 'K');
            close_conn(c);
        }
    }
}

// OUT parameters: with RETURN_CURSOR_ID off the two cursors come as two result sets after
// the other 'P' messages, then 'K'; with it on, each is named in its 'P' message.
TEST_F(ClientRoad, OutParametersAndCursorsReachTheClient) {
    std::vector<WireParam> params = {{"A", PARAM_FLAG_OUT, 5, {}},
                                     {"C1", PARAM_FLAG_OUT, 1008, {}},
                                     {"IN", 1, 30, {false, "in"}},
                                     {"C2", PARAM_FLAG_OUT, 1008, {}}};
    for (bool ids : {false, true}) {
        out_c1.sent = out_c2.sent = out_c1.closes = out_c2.closes = 0;
        ClientAnswer login_a, a;
        bool answered = false;
        std::thread client([&] {
            SvClient cl;
            ClientLogin h = how(false, 301);
            if (ids) h.extra = "RETURN_CURSOR_ID=TRUE";
            if (cl.login(h, &login_a)) answered = cl.request("out", &a, {params});
        });
        Conn c = accept_conn();
        serve_login(c);
        if (c.dbc->state == 2) serve(c);
        client.join();
        ASSERT_TRUE(answered) << ids;
        std::string codes;
        for (const WireMsg& m : a.msgs) codes += m.code;
        if (!ids) {
            EXPECT_EQ(codes, "PA" + std::string(3, 'R') + "A" + std::string(250, 'R') + "K");
            EXPECT_EQ(out_c1.closes + out_c2.closes, 2);
        } else {
            EXPECT_EQ(codes, "PPPK");
            EXPECT_EQ(a.msgs[1].type_id, 1008u);
            ASSERT_EQ(a.msgs[2].values.size(), 1u);
            EXPECT_EQ(a.msgs[2].values[0].bytes, std::string("C2\0", 3));
            EXPECT_EQ(out_c1.sent + out_c2.sent, 0);
        }
        EXPECT_EQ(a.msgs[0].count, 0u);  // the index of the INTEGER
        EXPECT_EQ(a.msgs[0].values[0].bytes, be32(77));
        close_conn(c);
    }
}

}  // namespace
