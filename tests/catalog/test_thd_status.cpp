// test_thd_status.cpp: the status views over thd_list: the wire answers (columns, rows,
// the '.' stop at a 200-row pause), the virtual-table rows, and another session's SQL
// shown masked to an administrator only.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/base/error.h"
#include "core/base/redact.h"
#include "server/request.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "catalog/security/auth_cache.h"
#include "catalog/sysviews/thd_status.h"
#include "net/params.h"
#include "core/session.h"
#include "core/containers/list.h"
#include "nodes/parse_nodes.h"
#include "sql/parser/parse_request.h"
#include "stmt/dispatch/dispatch.h"
#include "storage/block/row.h"
#include "types/charset.h"
#include "txn/trans.h"
#include "server/input_session.h"

namespace {

// A parsed answer: column names, types and precisions, rows of raw values.
struct Answer {
    // names, types and precs share one index per column, and each row holds its values in that
    // same order.
    std::vector<std::string> names;
    std::vector<int32_t> types, precs;
    std::vector<std::vector<std::string>> rows;
};
// Reads a big-endian number and moves at past it, so bytes 00 00 01 2C give 300. Each byte is cast
// to unsigned first, otherwise one above 7F would be sign-extended into the higher bits. Four
// bytes must be left at at.
uint32_t get32(const std::string& s, size_t& at) {
    uint32_t v = uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                 uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]);
    at += 4;
    return v;
}
// The answer is 'A', a column count, then for each column a length-prefixed name, type, precision
// and a zero word. Each row is 'R' followed by one length-prefixed value per column.
Answer parse_answer(const std::string& s) {
    Answer a;
    size_t at = 0;
    EXPECT_EQ(s[at++], 'A');
    uint32_t n = get32(s, at);
    for (uint32_t i = 0; i < n; i++) {
        uint32_t len = get32(s, at);
        a.names.push_back(s.substr(at, len));
        at += len;
        a.types.push_back(int32_t(get32(s, at)));
        a.precs.push_back(int32_t(get32(s, at)));
        EXPECT_EQ(get32(s, at), 0u);
    }
    // No row count is sent, so rows are read until the text ends.
    while (at < s.size()) {
        EXPECT_EQ(s[at++], 'R');
        std::vector<std::string> row;
        for (uint32_t i = 0; i < n; i++) {
            uint32_t len = get32(s, at);
            row.push_back(s.substr(at, len));
            at += len;
        }
        a.rows.push_back(row);
    }
    return a;
}
// Four-byte values are cut to int32_t to restore the sign: FF FF FF FF adds up to 4294967295 and
// comes back as -1. Other sizes are returned as accumulated.
int64_t be_value(const std::string& v) {
    int64_t x = 0;
    for (char c : v) x = x << 8 | uint8_t(c);
    return v.size() == 4 ? int32_t(x) : x;
}

// Fake thread records linked into thd_list for one test.
struct FakeThreads {
    // Both vectors own their records, which the destructor unlinks and frees, so a test must not
    // free them itself.
    std::vector<Thd*> thds;
    std::vector<DBC*> sessions;
    // calloc leaves each field not set here at zero, so a test fills in only what it checks. The
    // record goes in right behind the list head.
    Thd* add(uint8_t kind, int tid) {
        Thd* t = static_cast<Thd*>(calloc(1, sizeof(Thd)));
        pthread_mutex_init(&t->mutex, nullptr);
        t->kind = kind;
        t->tid = tid;
        t->group = -1;
        thds.push_back(t);
        pthread_mutex_lock(&thd_que_lock);
        t->list_next = thd_list.list_next;
        t->list_prev = &thd_list;
        // The old first record is reached through thd_list.list_next, so its back link must be set
        // before the next line overwrites that pointer.
        thd_list.list_next->list_prev = t;
        thd_list.list_next = t;
        pthread_mutex_unlock(&thd_que_lock);
        return t;
    }
    DBC* session_of(Thd* t, const char* user) {
        DBC* d = static_cast<DBC*>(calloc(1, sizeof(DBC)));
        strcpy(d->login_user_name, user);
        d->client_charset = om_charset_utf8_general_ci;
        // Ids count up from 100 in the order of creation, since the size is read before the push.
        d->session_id = 100 + int(sessions.size());
        sessions.push_back(d);
        t->session = d;
        return d;
    }
    // All records leave the list under the lock before any is freed, so whoever walks it with the
    // lock held cannot reach freed memory.
    ~FakeThreads() {
        pthread_mutex_lock(&thd_que_lock);
        for (Thd* t : thds) {
            t->list_prev->list_next = t->list_next;
            t->list_next->list_prev = t->list_prev;
        }
        pthread_mutex_unlock(&thd_que_lock);
        for (Thd* t : thds) free(t);
        for (DBC* d : sessions) free(d);
    }
};

// The packed row's length: the one length its checker accepts (reads stay inside it).
int srow_len(SRow* r) {
    for (int len = 2; len <= ROW_LIMIT; len++)
        if (srow_check(r, len) == 0) return len;
    return ROW_CORRUPT;
}

// The list is circular and its head is no thread, so the walk starts behind the head and ends on
// it. The tests compare with this count because the list can also hold threads they did not add.
int list_size() {
    int n = 0;
    pthread_mutex_lock(&thd_que_lock);
    for (Thd* t = thd_list.list_next; t != &thd_list; t = t->list_next) n++;
    pthread_mutex_unlock(&thd_que_lock);
    return n;
}

struct StatusTest : ::testing::Test {
    InSession s;
};

// One task worker plus 450 clock threads make the listing long enough to cross the pauses after
// rows 200 and 400.
TEST_F(StatusTest, ThdStatusAnswerAndDotStopsAtTheNextPause) {
    FakeThreads f;
    Thd* w = f.add(THD_TASK, 424242);
    f.session_of(w, "SCOTT");
    w->wait_state = 1;
    // The awaited word packs the object type above bit 60 and the id below it, so this must show
    // as type 3 and id 12345.
    w->awaited = (uint64_t(3) << 60) | 12345;
    w->loop_count = 9;
    for (int i = 0; i < 450; i++) f.add(THD_CLOCK, 1000 + i);

    send_thds_state(&s.dbc);
    Answer a = parse_answer(s.sent);
    EXPECT_EQ(a.names, (std::vector<std::string>{"ID", "TYPE", "STATE", "CURR_TID", "WAIT_OBJ_TYPE", "WAIT_OBJ_ID",
                                                 "DB_ID", "USER", "LOOP_NUM", "MEM_SIZE"}));
    EXPECT_EQ(a.types, (std::vector<int32_t>{5, 5, 5, 6, 5, 6, 6, 30, 6, 6}));
    EXPECT_EQ(a.precs[7], 64);
    EXPECT_EQ(a.precs[0], -1);
    EXPECT_EQ(int(a.rows.size()), list_size());
    bool seen = false;
    for (auto& r : a.rows) {
        // Rows are matched by thread id, because the position of a record in the listing is not
        // fixed by the test.
        if (be_value(r[0]) != 424242) continue;
        seen = true;
        EXPECT_EQ(be_value(r[1]), THD_TASK);
        EXPECT_EQ(be_value(r[2]), 1);
        EXPECT_EQ(be_value(r[3]), 0);  // bound to no transaction
        EXPECT_EQ(be_value(r[4]), 3);
        EXPECT_EQ(be_value(r[5]), 12345);
        EXPECT_EQ(r[7], "SCOTT");
        EXPECT_EQ(be_value(r[8]), 9);
    }
    EXPECT_TRUE(seen);

    // The client sends '.': the listing stops after the 200th row.
    s.sent.clear();
    s.in = ".";
    // Input is read from pos on, so it has to be rewound whenever in is replaced.
    s.pos = 0;
    send_thds_state(&s.dbc);
    EXPECT_EQ(parse_answer(s.sent).rows.size(), 200u);
    // Any other byte is read and the listing goes on.
    s.sent.clear();
    s.in = "x";
    s.pos = 0;
    send_thds_state(&s.dbc);
    EXPECT_EQ(int(parse_answer(s.sent).rows.size()), list_size());

    // In character mode the numbers are decimal texts.
    s.sent.clear();
    s.dbc.result_as_char = 1;
    send_thds_state(&s.dbc);
    Answer t = parse_answer(s.sent);
    bool text_seen = false;
    for (auto& r : t.rows)
        if (r[0] == "424242") text_seen = r[5] == "12345";
    EXPECT_TRUE(text_seen);
}

// Calls the two row makers directly, without the wire format. The thread view must give one row
// per list entry, while the session view leaves out 5002 and 5003.
TEST_F(StatusTest, VirtualTableRows) {
    FakeThreads f;
    Thd* busy = f.add(THD_TASK, 5001);
    DBC* d = f.session_of(busy, "ALICE");
    d->db_id = 4;
    d->last_time = 1000;
    busy->cur_sql = "SELECT 1";         // no masked copy published: shown as "***"
    Thd* idle = f.add(THD_TASK, 5002);  // no session
    (void)idle;
    Thd* other = f.add(THD_CLOCK, 5003);
    f.session_of(other, "BOB");  // not a task worker: not a session row
    other->cur_sql = "SELECT 2";

    XVector<SRow*> rows{};
    sys_thd_status_rows_maker(curr_mem(), rows);
    EXPECT_EQ(rows.count, list_size());

    XVector<SRow*> srows{};
    // With an administrator looking, the "***" below can only come from the missing masked copy
    // and not from a missing right.
    _curr_thd->user_id = ADMIN_USER_ID;
    sys_thd_session_rows_maker(curr_mem(), srows);
    _curr_thd->user_id = 0;
    int found = 0;
    for (int i = 0; i < srows.count; i++) {
        const uint8_t* p;
        int n;
        int len = srow_len(srows[i]);
        ASSERT_GT(len, 0);
        ASSERT_EQ(srow_col_count(srows[i], len), 9);
        ASSERT_EQ(srow_get_col(srows[i], len, 1, &p, &n), 1);
        int32_t tid;
        // Copied with memcpy because a column inside a packed row need not be aligned. The bytes
        // are in host order here, unlike the big-endian wire values.
        memcpy(&tid, p, 4);
        EXPECT_NE(tid, 5002);
        EXPECT_NE(tid, 5003);
        if (tid != 5001) continue;
        found++;
        ASSERT_EQ(srow_get_col(srows[i], len, 6, &p, &n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(n)), "ALICE");
        ASSERT_EQ(srow_get_col(srows[i], len, 7, &p, &n), 1);
        int64_t visit;
        memcpy(&visit, p, 8);
        // The row holds last_time multiplied by 1000000, so 1000 becomes 1000000000.
        EXPECT_EQ(visit, 1000 * int64_t(1000000));
        ASSERT_EQ(srow_get_col(srows[i], len, 8, &p, &n), 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), size_t(n)), "***");
    }
    EXPECT_EQ(found, 1);
}

// ---- a request in progress on another thread

std::atomic<int> stage{0};
// Stands in for the parser and marks the 7 characters of 'tiger', both quotes included, as a
// secret. That is why the masked text ends in a bare *** without quotes. The single statement node
// gives the handler something to run.
List* secret_parse(DBC*, const char* text) {
    const char* at = strstr(text, "'tiger'");
    SqlSpan span{int(at - text), int(at - text) + 7};
    set_sql_secrets(text, &span, 1);
    return lappend(nullptr, newNode(sizeof(SelectStmt), T_SelectStmt));
}
// Sets stage to 1 to tell the test that the statement is running, then waits for 2. This keeps the
// request in progress while the other thread lists it.
void blocking_run(Node*) {
    stage = 1;
    while (stage.load() != 2) usleep(1000);
}
void no_close(DBC*) {}
const StmtOps blocking_stmt = {blocking_run, no_close, no_close};
OMParam* no_params(DBC*, int* c, int* r) {
    *c = *r = 0;
    return nullptr;
}

// Holds a real request open on a second thread and lists it as three different users. The hooks
// are global, so they are replaced before the worker starts.
TEST_F(StatusTest, SessionSqlIsMaskedAndOnlyForAdministrators) {
    auto saved_params = net_read_params_fn;
    auto saved_parse = parse_request_fn;
    parse_request_fn = secret_parse;
    stmt_ops = &blocking_stmt;
    net_read_params_fn = no_params;
    stage = 0;

    const std::string sql = "ALTER USER u IDENTIFIED BY 'tiger'";
    InSession client;
    client.dbc.session_id = 31;
    client.dbc.client_charset = om_charset_utf8_general_ci;
    strcpy(client.dbc.login_user_name, "U");
    // The message is a 4-byte big-endian length, the text and a zero byte. The statement has 34
    // characters, so one byte carries the length after three zeros. The count 3 is passed
    // explicitly because the literal would otherwise end at its first zero.
    client.in = std::string("\0\0\0", 3) + char(sql.size()) + sql + std::string(1, '\0');
    // The worker creates and destroys its own thread record around the request. It uses client by
    // reference, so client must live until the join.
    std::thread worker([&] {
        Thd* t = thd_create(THD_TASK, 64 * 1024, true);
        request_handler(&client.dbc);
        thd_destroy(t);
    });
    while (stage.load() != 1) usleep(1000);

    struct Case {
        int user_id;
        std::string shown;
    } cases[] = {{ADMIN_USER_ID, "ALTER USER u IDENTIFIED BY ***"},
                 {106, "ALTER USER u IDENTIFIED BY ***"},
                 {105, "***"}};
    // 106 administers the database through the DB_ADMIN role, 105 holds nothing
    const int db = _curr_thd->db_id;
    // Rights go to role 5 and user 106 only joins it, so 106 passes the administrator check
    // through the role alone.
    cache_add_auth(db, 5, 0, 0, 0x7FFFFF);
    cache_join_role(db, 106, 5);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user_id);
        s.sent.clear();
        _curr_thd->user_id = c.user_id;
        send_conn_sql_cmd(&s.dbc);
        Answer a = parse_answer(s.sent);
        EXPECT_EQ(a.names,
                  (std::vector<std::string>{"THD_ID", "STATE", "TRAN_ID", "SESS_ID", "USER", "VISIT_T", "SQL"}));
        EXPECT_EQ(a.types, (std::vector<int32_t>{5, 5, 6, 5, 30, 13, 30}));
        int rows = 0;
        for (auto& r : a.rows) {
            // Searches the whole answer, not just the SQL column: the password must not reach even
            // an administrator.
            EXPECT_EQ(s.sent.find("tiger"), std::string::npos);
            if (be_value(r[3]) != 31) continue;
            rows++;
            EXPECT_EQ(r[4], "U");
            EXPECT_EQ(r[5].size(), 8u);  // DATETIME bytes: the milliseconds
            EXPECT_EQ(r[6], c.shown);
        }
        // User 105 still gets the session's row; only its SQL text is withheld.
        EXPECT_EQ(rows, 1);
    }
    // Undoes the two cache entries so that 106 does not stay an administrator for later tests.
    cache_disjoin_role(db, 106, 5);
    cache_revoke_auth(db, 5, 0, 0, 0x7FFFFF);
    _curr_thd->user_id = 0;
    // Must come before the join, since the worker polls until it sees 2 and the join would
    // otherwise never return.
    stage = 2;
    worker.join();
    EXPECT_EQ(client.sent, "K");

    // The hooks are restored only after the join, because the worker may use them until it ends.
    parse_request_fn = saved_parse;
    stmt_ops = &stmt_ops_default;
    net_read_params_fn = saved_params;
}

}  // namespace
