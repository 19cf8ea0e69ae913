// test_backup_pipes.cpp: the backup and restore pipes and the node-directory pipes.
// Pipes to this node are served by task workers and reach a recording fake of the
// node-local backup work; pipes to node 2 reach a second transport that records the
// request bytes (and whose death can be staged).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <fstream>

#include "catalog/systables/script.h"
#include "cluster/stores/backup_pipes.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/stores/node_dirs.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/byte_order.h"
#include "core/base/thd.h"
#include "harness/fake_session.h"
#include "stmt/ddl/ddl.h"
#include "storage/file/mount.h"
#include "storage/sort/rowpos.h"
#include "txn/trans.h"
#include "types/seams/catalog_lookups.h"
#include "types/value.h"
#include "peer_fixture.h"

// These four stand outside the unnamed namespace because their definitions are elsewhere; declared
// inside it they would name separate functions local to this file.
Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);
Eval* wire_test_unnumbered_oper(Eval* operand);
std::string wire_test_describe(const Eval* e);

namespace {

// What the fake node-local work was given, and what it answers.
struct Seen {
    std::string folder, table, charset, password, entry, path;
    // str() folds a null text into an empty one, so this flag is the one way to tell that a
    // password arrived as null.
    bool password_null = false;
    std::vector<uint32_t> stos;
    std::vector<std::string> exprs;  // what each exported column's expression arrived as
    // The -1 values mean that the fake has not written the field. calls counts runs of the node's
    // work, failed ones included, while results counts row-count reports separately.
    int compression = -1, db = -1, calls = 0, node = -1;
    uint64_t cookie = 0;
    int64_t rows = -1;
    int result_node = -1, result_index = -1, results = 0;
    const char* answer = nullptr;  // the text the fake answers (null: none)
    // An input like answer and raise: the fake index reader hands it back through its reference
    // parameter.
    int count = 0;
    int raise = 0;  // an error number the fake raises
};
// Task workers write this without a lock and the test thread reads it. That works because each
// case resets it before run() and looks at it after run() has joined the opener and waited for the
// pipe count to reach zero.
Seen seen;
std::string str(const char* s) { return s ? s : ""; }
void maybe_raise() {
    // Counted before the raise, so a failing run still shows as one call; the error table relies
    // on this to tell a failure in the work from a refusal ahead of it.
    seen.calls++;
    if (seen.raise) om_raise(ERR_LVL_ERROR, seen.raise, "x");
}
// The caller gets a copy in the current memory context, not the literal itself. Null stays null,
// which is how a missing entry is staged.
char* answer() {
    return seen.answer ? mc_strdup(curr_mem(), seen.answer) : nullptr;
}
// The entries are matched to the members of BackupNodeOps by position, so their order matters. The
// lambdas capture nothing and so record through the global seen.
const BackupNodeOps fake_ops = {
    [](char* folder, uint32_t* stos, int n, Eval** exprs, int c, char* password, int compression) -> int64_t {
        maybe_raise();
        seen.exprs.clear();
        // Each expression is turned into text at once, so the later check holds no pointer into
        // trees that belong to the serving side.
        for (int i = 0; i < c; i++) seen.exprs.push_back(wire_test_describe(exprs[i]));
        seen.folder = str(folder);
        seen.password = str(password);
        seen.password_null = password == nullptr;
        seen.stos.assign(stos, stos + n);
        seen.compression = compression;
        // An arbitrary row count; the first export case expects this same 77 to arrive through the
        // result entry below.
        return 77;
    },
    [](uint64_t cookie, int64_t rows, uint16_t node, int index) {
        // This entry skips maybe_raise(), so it neither fails nor adds to calls, and a successful
        // export gives one call and one result.
        seen.results++;
        seen.cookie = cookie;
        seen.rows = rows;
        seen.result_node = node;
        seen.result_index = index;
    },
    [](const char* folder, char* table, char* charset, char* password) -> int64_t {
        maybe_raise();
        seen.folder = str(folder);
        seen.table = str(table);
        seen.charset = str(charset);
        seen.password = str(password);
        // Read from the session of the thread serving the pipe, so it shows whether the opener's
        // database number was carried across.
        seen.db = _curr_thd->db_id;
        return 5;
    },
    [](char* folder, char* password) {
        maybe_raise();
        seen.folder = str(folder);
        seen.password = str(password);
        seen.db = _curr_thd->db_id;
        return true;
    },
    [](const char* folder, char* entry) {
        maybe_raise();
        seen.folder = str(folder);
        seen.entry = str(entry);
        return answer();
    },
    [](uint16_t node, char* path) {
        maybe_raise();
        seen.node = node;
        seen.path = str(path);
        return answer();
    },
    [](uint16_t node, char* path, int& count) {
        maybe_raise();
        seen.node = node;
        seen.path = str(path);
        // Set even when the text is null, so a count of zero can be checked together with a null
        // answer.
        count = seen.count;
        return answer();
    },
};

// Test threads open pipes through run(), pool workers serve those addressed to node 1, and the
// second transport records what goes to node 2. The mounts point into a scratch directory made
// anew for each test.
struct NodePipes : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    ServerThreads threads;
    std::string root;

    void SetUp() override {
        UdpTest::SetUp();
        // A function-local static runs its initializer once per process, although SetUp runs
        // before each test.
        static bool types = (init_dtype_tab(), true);  // the INTEGER writer of listing rows
        (void)types;
        // The message limits are global and are set before the pool and the transports start, so
        // no thread sees them change.
        max_msg_size = 8192;
        msg_data_size = 7992;
        rpc_wind_num = 8;
        pool.start(4);
        install_rpc_pipes();
        install_backup_pipes();
        install_node_dirs();
        // The fake is in place before the transports start, so no request can reach the default
        // work.
        backup_node_ops = &fake_ops;
        seen = Seen{};
        wire.start();
        // mkdtemp replaces the X characters in place, so the template has to be a writable array
        // and not a literal.
        char tmpl[] = "/tmp/sv-nodedirs-XXXXXX";
        root = mkdtemp(tmpl);
        // BAK gets two folders and a file, the three entries the listing test counts.
        mkdir((root + "/BAK").c_str(), 0700);
        mkdir((root + "/BAK/empty").c_str(), 0700);
        mkdir((root + "/BAK/sub").c_str(), 0700);
        std::ofstream(root + "/BAK/file.dmp") << "x";
        // OUT really exists beside BAK but is never mounted. A path that reaches it is therefore
        // refused because of the mount rules and not because the folder is missing.
        mkdir((root + "/OUT").c_str(), 0700);
        // Starting from an empty mount table leaves /BAK as the one mount point, which is why
        // listing "/" is expected to give one row.
        clear_mount_info();
        add_mount("/BAK", (root + "/BAK").c_str());
    }
    void TearDown() override {
        // Openers are joined while the transport and the pool still run, since they may need both
        // to finish. The services are removed only after the workers have stopped.
        threads.join();
        wire.stop();
        pool.stop();
        for (int s = RPC_SVC_BACKUP_STORE; s <= RPC_SVC_MAX; s++) rpc_set_service(s, nullptr);
        for (int t = 38; t <= 41; t++) msg_set_handler(t, nullptr);
        // These tables are process-wide, so they go back to their defaults for whichever test runs
        // next.
        backup_node_ops = &backup_node_ops_default;
        dir_call_ops = &dir_call_ops_default;
        cata_lookup_ops = &cata_lookup_ops_default;
        clear_mount_info();
        // root is the path mkdtemp returned, so the recursive removal covers just this test's
        // scratch tree.
        std::string cmd = "rm -rf " + root;
        (void)!system(cmd.c_str());
        UdpTest::TearDown();
    }
    // Runs f on a server thread; the error number it ended with (0: none).
    int run(std::function<void()> f) {
        // The opener's end is awaited first, then the pipe count, so that serving sides finish
        // before the caller reads seen. EXPECT is used because ASSERT cannot return from a
        // function with a result. Lambdas may capture the caller's locals by reference, as the
        // thread is joined before this returns.
        Outcome o;
        threads.run(o, std::move(f));
        EXPECT_TRUE(eventually([&] { return o.done.load(); }));
        threads.join();
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
        return o.number;
    }
};

TEST_F(NodePipes, EachRequestReachesTheNodesWorkAndItsAnswerComesBack) {
    // Writable arrays, since the calls take char*. /BAK/b1 is never created on disk: the path has
    // to map into a mount, but the fake opens nothing.
    char folder[] = "/BAK/b1", pw[] = "secret", empty[] = "", table[] = "T1", gbk[] = "GBK", entry[] = "TABLES",
         path[] = "/BAK/file.dmp";
    struct Case {
        const char* what;
        std::function<void()> call;  // on a server thread
        std::function<void()> check;
    };
    // The question mark and the -1 stand for "never assigned", which keeps a call that did not
    // answer apart from one that answered null or zero. These two are not reset between cases.
    std::string got_text = "?";
    int got_count = -1;
    std::vector<Case> cases = {
        {"export of the listed stores",
         [&] {
             XVector<Tablet> tabs;
             for (uint32_t s : {11u, 12u, 13u}) tabs.append(Tablet{1, 0, s});
             // The two numbers after the list are a start index and a count: start 1 and count 2
             // over {11, 12, 13} give stores 12 and 13. The cookie is wider than 32 bits, so a
             // truncated one would show.
             rpc_backup_store(1, tabs, 1, 2, folder, nullptr, 0, empty, 1, 0xABCDEF0123ull, 3);
         },
         [&] {
             EXPECT_EQ(seen.folder, "/BAK/b1");
             EXPECT_TRUE(seen.password_null);  // an empty password travels as length 0
             EXPECT_EQ(seen.stos, (std::vector<uint32_t>{12, 13}));
             EXPECT_EQ(seen.compression, 1);
             // the row count goes back to the opening node with the cookie untouched
             EXPECT_EQ(seen.results, 1);
             EXPECT_EQ(seen.cookie, 0xABCDEF0123ull);
             EXPECT_EQ(seen.rows, 77);
             EXPECT_EQ(seen.result_node, 1);
             EXPECT_EQ(seen.result_index, 3);
         }},
        {"export of computed columns: the expressions reach the node's work",
         [&] {
             XVector<Tablet> tabs;
             tabs.append(Tablet{1, 0, 21});
             // One column reference and one constant, so the check covers both kinds and the order
             // in which they arrive.
             Eval* exprs[2] = {wire_test_col(2), wire_test_const("a constant of some length")};
             rpc_backup_store(1, tabs, 0, 1, folder, exprs, 2, pw, 0, 9, 1);
         },
         [&] {
             EXPECT_EQ(seen.exprs, (std::vector<std::string>{"col 2", "'a constant of some length'"}));
             EXPECT_EQ(seen.stos, (std::vector<uint32_t>{21}));
             EXPECT_EQ(seen.password, "secret");
             EXPECT_EQ(seen.results, 1);
             EXPECT_EQ(seen.result_index, 1);
         }},
        {"export asked without waiting, then closed: the same request",
         [&] {
             XVector<Tablet> tabs;
             for (uint32_t s : {31u, 32u}) tabs.append(Tablet{1, 0, s});
             Eval* exprs[1] = {wire_test_col(1)};
             // The begin form returns with the pipe still open; the caller owns it and rpc_stop
             // closes it. The checks afterwards show that the work ran in full and reported its
             // rows.
             RpcPipe* p = rpc_backup_store_begin(1, tabs, 0, 2, folder, exprs, 1, pw, 2, 44, 5);
             rpc_stop(p);
         },
         [&] {
             EXPECT_EQ(seen.exprs, (std::vector<std::string>{"col 1"}));
             EXPECT_EQ(seen.stos, (std::vector<uint32_t>{31, 32}));
             EXPECT_EQ(seen.password, "secret");
             EXPECT_EQ(seen.compression, 2);
             EXPECT_EQ(seen.results, 1);
             EXPECT_EQ(seen.cookie, 44u);
             EXPECT_EQ(seen.result_index, 5);
         }},
        {"table data in the opener's database",
         [&] {
             // Set on the opener's session, while the fake reads the worker's; seeing 9 there
             // means that the number travelled with the request.
             _curr_thd->db_id = 9;
             rpc_restore_table_data(1, folder, table, 42, 0, gbk, pw);
         },
         [&] {
             EXPECT_EQ(seen.table, "T1");
             EXPECT_EQ(seen.charset, "GBK");
             EXPECT_EQ(seen.password, "secret");
             EXPECT_EQ(seen.db, 9);
             // The 5 returned by the fake load comes back through the same result entry as an
             // export's count, with its own cookie.
             EXPECT_EQ(seen.rows, 5);
             EXPECT_EQ(seen.cookie, 42u);
         }},
        {"table data asked without waiting, then closed",
         [&] {
             _curr_thd->db_id = 7;
             RpcPipe* p = rpc_restore_table_data_begin(1, folder, table, 43, 2, gbk, pw);
             rpc_stop(p);
         },
         [&] {
             EXPECT_EQ(seen.table, "T1");
             EXPECT_EQ(seen.db, 7);
             EXPECT_EQ(seen.cookie, 43u);
             EXPECT_EQ(seen.result_index, 2);
         }},
        {"system tables",
         [&] {
             _curr_thd->db_id = 4;
             rpc_restore_sys_tables(1, folder, pw);
         },
         [&] {
             EXPECT_EQ(seen.folder, "/BAK/b1");
             EXPECT_EQ(seen.db, 4);
             // Restoring system tables yields no row count, so the result entry must not run.
             EXPECT_EQ(seen.results, 0);
         }},
        {"a META.INFO entry",
         [&] {
             // Set inside the call because the loop resets seen just before running it; a value
             // set earlier would be lost.
             seen.answer = "CREATE ...";
             got_text = str(rfc_restore_meta_info(1, folder, entry));
         },
         [&] {
             EXPECT_EQ(seen.entry, "TABLES");
             EXPECT_EQ(got_text, "CREATE ...");
         }},
        {"a missing entry comes back null",
         [&] {
             char* t = rfc_restore_meta_info(1, folder, entry);
             // Null gets its own marker here, since str() would make it look like an empty text.
             got_text = t ? t : "<null>";
         },
         [&] { EXPECT_EQ(got_text, "<null>"); }},
        {"a table definition, read on the node asked",
         [&] {
             seen.answer = "CREATE TABLE x(a int)";
             got_text = str(rpc_restore_table_define(1, path));
         },
         [&] {
             EXPECT_EQ(seen.node, 1);
             EXPECT_EQ(seen.path, "/BAK/file.dmp");
             EXPECT_EQ(got_text, "CREATE TABLE x(a int)");
         }},
        {"index definitions with their count",
         [&] {
             seen.answer = "CREATE INDEX i1\nCREATE INDEX i2";
             seen.count = 2;
             got_text = str(rpc_restore_index_define(1, path, got_count));
         },
         [&] {
             EXPECT_EQ(got_text, "CREATE INDEX i1\nCREATE INDEX i2");
             EXPECT_EQ(got_count, 2);
         }},
        {"no index definitions: null and the count as sent",
         [&] {
             seen.count = 0;
             char* t = rpc_restore_index_define(1, path, got_count);
             got_text = t ? t : "<null>";
         },
         [&] {
             EXPECT_EQ(got_text, "<null>");
             // got_count still holds 2 from the case before, so reading 0 proves that the call
             // wrote it.
             EXPECT_EQ(got_count, 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh record for each case, so no check can pass on values left by an earlier one.
        seen = Seen{};
        EXPECT_EQ(run(c.call), 0);
        c.check();
    }
}

TEST_F(NodePipes, PathsOutsideTheMountsAndTheNodesErrorsReachTheOpener) {
    char out_of_mount[] = "/BAK/../OUT", unmounted[] = "/OUT/x", fine[] = "/BAK/b1", pw[] = "pw", entry[] = "E";
    struct Case {
        const char* what;
        std::function<void()> call;
        int raise;   // what the fake raises
        int error;   // what the opener meets
        int calls;   // runs of the node's work
    };
    std::vector<Case> cases = {
        {"a '..' step out of the mount", [&] { rfc_restore_meta_info(1, out_of_mount, entry); }, 0, ERR_PATH_NOT_MAPPED,
         0},
        {"a folder no mount holds", [&] { rpc_restore_sys_tables(1, unmounted, pw); }, 0, ERR_PATH_NOT_MAPPED, 0},
        {"a dump file outside the mounts", [&] { rpc_restore_table_define(1, unmounted); }, 0, ERR_PATH_NOT_MAPPED, 0},
        {"the node's own failure, and no result message",
         [&] {
             // The path and the request are good here, so the error can come only from the fake,
             // which runs once. The result entry stays unused because there is no row count to
             // report.
             XVector<Tablet> tabs;
             tabs.append(Tablet{1, 0, 5});
             rpc_backup_store(1, tabs, 0, 1, fine, nullptr, 0, pw, 0, 1, 0);
         },
         ERR_EXPORT_FILE_CREATE, ERR_EXPORT_FILE_CREATE, 1},
        {"computed columns named without their expressions",
         [&] {
             XVector<Tablet> tabs;
             // Two columns are claimed with a null array and no stores; the request must fail
             // without the node's work being run.
             rpc_backup_store(1, tabs, 0, 0, fine, nullptr, 2, pw, 0, 1, 0);
         },
         0, ERR_RPC_PARAM_BAD, 0},
        {"an expression the wire cannot carry is refused before it is sent",
         [&] {
             XVector<Tablet> tabs;
             // The tree is a valid constant under an operator that has no wire number, so it is
             // the operator that cannot be encoded.
             Eval* bad = wire_test_unnumbered_oper(wire_test_const("k"));
             rpc_backup_store(1, tabs, 0, 0, fine, &bad, 1, pw, 0, 1, 0);
         },
         0, ERR_RPC_PARAM_BAD, 0},
        {"an expression count past the bound",
         [&] {
             // The request is written by hand because a count like this needs no matching
             // expressions behind it. The count sits at offset 20: 8 bytes for the transaction, 4
             // for each empty text and 4 for the flag.
             RpcPipe* p = rpc_begin(1, RPC_SVC_BACKUP_STORE);
             uint8_t req[8 + 4 + 4 + 4 + 4] = {};  // no transaction, two empty texts, flag, count
             put_u32le(req + 20, 0x7FFFFFFFu);
             rpc_send(p, req, int(sizeof req));
             rpc_flush(p);
             uint8_t w[4];
             // No reply is expected; this read is where the opener waits and meets the service's
             // error.
             rpc_read(p, w, 4);
         },
         0, ERR_RPC_PARAM_BAD, 0},
        {"an export whose expression is missing (tag 0)",
         [&] {
             RpcPipe* p = rpc_begin(1, RPC_SVC_BACKUP_STORE);
             uint8_t req[8 + 4 + 4 + 4 + 4 + 2] = {};
             // The count of 1 passes the bound, so the refusal has to come from the two zero bytes
             // at offset 24, where the expression's tag is read.
             put_u32le(req + 20, 1);  // one expression, then the empty tag
             rpc_send(p, req, int(sizeof req));
             rpc_flush(p);
             uint8_t w[4];
             rpc_read(p, w, 4);
         },
         0, ERR_RPC_PARAM_BAD, 0},
        {"a node not alive", [&] { rpc_restore_sys_tables(3, fine, pw); }, 0, ERR_NODE_FAILED, 0},
        {"a load asked without waiting: the node's failure comes with the close",
         [&] {
             char t[] = "T", cs[] = "";
             // Opening succeeds even though the work will fail; the error surfaces in rpc_stop, so
             // a caller must be ready for it there.
             RpcPipe* p = rpc_restore_table_data_begin(1, fine, t, 1, 0, cs, pw);
             rpc_stop(p);
         },
         ERR_EXPORT_FILE_CREATE, ERR_EXPORT_FILE_CREATE, 1},
        {"a text length past the bound",
         [&] {
             RpcPipe* p = rpc_begin(1, RPC_SVC_RESTORE_META_INFO);
             uint8_t req[12] = {};
             // The length follows the 8 transaction bytes and no text comes after it. Read as a
             // signed number it is -16, so a check against an upper limit alone would miss it if
             // the length were held as an int.
             put_u32le(req + 8, 0xFFFFFFF0u);
             rpc_send(p, req, 12);
             rpc_flush(p);
             uint8_t w[4];
             rpc_read(p, w, 4);
         },
         0, ERR_RPC_PARAM_BAD, 0},
        {"a dump file on another node than the one asked",
         [&] {
             RpcPipe* p = rpc_begin(1, RPC_SVC_RESTORE_TABLE_DEFINE);
             // The layout is 8 transaction bytes, the length 13 at offset 8, the path at 12 and
             // the node number at 25, 29 bytes in all. The path itself is mounted and exists, so
             // the node number 2 on a pipe to node 1 is the one thing wrong.
             uint8_t req[8 + 4 + 13 + 4] = {};
             put_u32le(req + 8, 13);
             memcpy(req + 12, "/BAK/file.dmp", 13);
             put_u32le(req + 25, 2);
             rpc_send(p, req, int(sizeof req));
             rpc_flush(p);
             uint8_t w[4];
             rpc_read(p, w, 4);
         },
         0, ERR_RPC_PARAM_BAD, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen = Seen{};
        // Set after the reset, which would otherwise clear it.
        seen.raise = c.raise;
        EXPECT_EQ(run(c.call), c.error);
        // Zero calls means the request was refused before the node's work; one means the work
        // itself failed.
        EXPECT_EQ(seen.calls, c.calls);
        EXPECT_EQ(seen.results, 0);
    }
}

TEST_F(NodePipes, TransactionHeaderAsNode2ReceivesIt) {
    // Zeroed memory leaves the fields not set below at zero, which the exact byte comparison
    // depends on. It pairs with the free() at the end.
    TransCtl* t = static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
    t->active = 1;
    t->trans_id = 0x1122334455ull;
    // Equal ids and this node as root make it a local root transaction, the case in which its own
    // id is what gets sent.
    t->root_trans_id = t->trans_id;
    t->root_nid = uint16_t(my_node_id);
    t->sp_level = 2;
    t->cmd_id = 7;
    t->iso_level = 1;
    t->defer_begin = 1;
    t->read_only_cmd = 1;
    // The list must be valid before the active pass, in which sending to node 2 records that node
    // as a participant.
    xlist_init(&t->proxy_stubs);
    // The same request is sent without and then with a transaction, so the two messages differ
    // only in the header.
    for (bool active : {false, true}) {
        SCOPED_TRACE(active);
        inbox2().clear();
        Outcome o;
        char folder[] = "/BAK", entry[] = "E";
        threads.run(o, [&] {
            Thd* thd = _curr_thd;
            // The session gets its own transaction back on both ways out, because t belongs to the
            // test and is freed by it. The rethrow lets the thread's outcome still record the
            // error number.
            TransCtl* saved = thd->trans;
            thd->trans = active ? t : nullptr;
            try {
                rfc_restore_meta_info(2, folder, entry);
            } catch (OMEx&) {
                thd->trans = saved;
                throw;
            }
            thd->trans = saved;
        });
        auto open = inbox2().next(MSG_TYPE_RPC_OPEN, 5000);
        ASSERT_FALSE(open.empty());
        rpc_on_node_dead(2);  // node 2 never answers: end the opener
        ASSERT_TRUE(eventually([&] { return o.done.load(); }));
        threads.join();
        EXPECT_EQ(o.number, ERR_NODE_FAILED);
        // What remains after the message's own header is the pipe's data: a two-byte service
        // number, the transaction header, then the texts.
        std::vector<uint8_t> d(open.begin() + RPC_DATA_OFF, open.end());
        ASSERT_GE(d.size(), 2u + 8u);
        EXPECT_EQ(get_u16le(&d[0]), RPC_SVC_RESTORE_META_INFO);
        // A cursor past the service number; the branches advance it by 8 or by the full header,
        // and the text checks then serve both passes.
        size_t at = 2;
        if (!active) {
            EXPECT_EQ(get_u64le(&d[at]), 0u);  // no transaction: eight zero bytes, nothing more
            at += 8;
        } else {
            ASSERT_GE(d.size(), at + TRANS_HDR_LEN);
            EXPECT_EQ(get_u64le(&d[at]), 0x1122334455ull);  // a local root: its own id
            EXPECT_EQ(get_u64le(&d[at + 8]), 0u);
            EXPECT_EQ(get_u16le(&d[at + 16]), 1u);  // home: this node
            EXPECT_EQ(get_u16le(&d[at + 18]), 2u);
            EXPECT_EQ(get_u32le(&d[at + 20]), 7u);
            EXPECT_EQ(get_u16le(&d[at + 24]), 1u);
            EXPECT_EQ(d[at + 26], 1);
            EXPECT_EQ(d[at + 27], 1);
            at += TRANS_HDR_LEN;
        }
        // Two length-prefixed texts, 4 + 4 bytes for "/BAK" and 4 + 1 for "E", make 13 bytes, and
        // the size check below proves that nothing follows them.
        ASSERT_GE(d.size(), at + 4 + 4 + 4 + 1);
        EXPECT_EQ(get_u32le(&d[at]), 4u);
        EXPECT_EQ(std::string(d.begin() + long(at) + 4, d.begin() + long(at) + 8), "/BAK");
        EXPECT_EQ(get_u32le(&d[at + 8]), 1u);
        EXPECT_EQ(d[at + 12], 'E');
        EXPECT_EQ(d.size(), at + 13);
        if (active) {
            // the worked example of the format document, byte for byte
            const std::vector<uint8_t> golden = {
                0x44, 0x00, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                0x00, 0x00, 0x01, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x01, 0x04, 0x00,
                0x00, 0x00, 0x2f, 0x42, 0x41, 0x4b, 0x01, 0x00, 0x00, 0x00, 0x45};
            // Comparing whole messages also fixes the byte order and the gaps between fields: 2
            // bytes of service number, 28 of header and 13 of texts make 43.
            EXPECT_EQ(d, golden);
            // the peer became a participant of the opener's (root) transaction
            EXPECT_TRUE(trans_has_participant(t, 2));
        }
    }
    // The participant stubs hang from t, so they are released while it still exists.
    trans_release_proxy_stubs(t);
    free(t);
}

// ---- node directories

// The SHOW DIRECTORY rows this node writes for its own listing of path.
std::string local_rows(const char* path) {
    // The listing goes straight to a fake session with no pipe involved, which gives the bytes a
    // piped listing has to equal.
    FakeSession s;
    send_dirs_local(path, &s.dbc);
    return s.sent;
}

TEST_F(NodePipes, AListingOverThePipeGivesTheRowsOfTheNodesOwnListing) {
    struct Case {
        const char* path;
        int rows;
    };
    const Case cases[] = {
        {"/", 1},          // the mount points, both flags "T"
        {"/BAK", 3},       // a file and two folders
        {"/BAK/empty", 0}, // nothing
        {"", 0},           // an empty path lists nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FakeSession s;
        EXPECT_EQ(run([&] { rpc_get_dirs(1, c.path, &s.dbc); }), 0);
        // The whole output is compared, so the row counts below are only a second check. The empty
        // path is compared with no output at all instead of a local listing.
        EXPECT_EQ(s.sent, c.path[0] ? local_rows(c.path) : "");
        size_t rows = 0;
        // This counts every letter R, also one inside a name, so the number is a lower bound and
        // is tested with GE.
        for (size_t at = 0; (at = s.sent.find("R", at)) != std::string::npos; at++) rows++;
        EXPECT_GE(rows, size_t(c.rows));
        if (strcmp(c.path, "/") == 0) {
            // Each flag is a four-byte big-endian length of 1 and then T, so two make 10 bytes.
            // The explicit length is needed because a string built from the literal alone would
            // stop at its first zero byte.
            EXPECT_NE(s.sent.find(std::string("\0\0\0\1T\0\0\0\1T", 10)), std::string::npos);
        }
    }
    // the directory statements reach other nodes through this listing
    FakeSession s;
    EXPECT_EQ(run([&] { dir_call_ops->rpc_get_dirs(1, "/BAK/sub", &s.dbc); }), 0);
    EXPECT_EQ(s.sent, local_rows("/BAK/sub"));
}

TEST_F(NodePipes, AListingOutsideTheMountsIsRefused) {
    // The first two begin with a mounted name but step out of it, the third exists on disk without
    // a mount, and the last exists nowhere.
    for (const char* path : {"/BAK/..", "/BAK/../OUT", "/OUT", "/NOWHERE/x"}) {
        SCOPED_TRACE(path);
        FakeSession s;
        EXPECT_EQ(run([&] { rpc_get_dirs(1, path, &s.dbc); }), ERR_PATH);
        // The refusal comes before any output, so the client never sees part of a listing.
        EXPECT_EQ(s.sent, "");
    }
}

TEST_F(NodePipes, InstallationFolderOfANode) {
    // The global folder is saved whole and put back at the end; the checks in between are EXPECTs,
    // so a failed one does not skip the restore.
    char saved[sizeof install_dir];
    memcpy(saved, install_dir, sizeof saved);
    for (const char* dir : {"/opt/sarvik", ""}) {
        SCOPED_TRACE(dir);
        snprintf(install_dir, sizeof install_dir, "%s", dir);
        std::string got = "?";
        EXPECT_EQ(run([&] {
                      char* d = rpc_get_install_dir(1);
                      got = d ? d : "<null>";
                  }),
                  0);
        // An unset folder comes back as null and not as an empty text.
        EXPECT_EQ(got, dir[0] ? dir : "<null>");
    }
    memcpy(install_dir, saved, sizeof saved);
}

// What SHOW INSTALL_PATH / WORK_PATH and their routines ask the catalog for: installed
// with the pipes (the default refuses), the work folder being the installation folder's
// parent.
TEST_F(NodePipes, TheCatalogAnswersANodesFolders) {
    char saved[sizeof install_dir];
    memcpy(saved, install_dir, sizeof saved);
    struct Case {
        const char* install;
        const char* work;
    } cases[] = {
        {"/tmp/inst/BIN", "/tmp/inst"},
        {"/tmp/inst/BIN//", "/tmp/inst"},  // trailing separators name the same folder
        {"/tmp//inst//BIN", "/tmp//inst"},
        {"/BIN", "/"},
        {"/", "/"},
        {"BIN", "."},
        {"./", "./.."},     // a server started as "./sarvik"
        {"/opt/..", "/opt/../.."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.install);
        snprintf(install_dir, sizeof install_dir, "%s", c.install);
        std::string got_install = "?", got_work = "?";
        EXPECT_EQ(run([&] {
                      // The catalog's own lookup is asked, not the pipe function, so this also
                      // shows that SetUp replaced the refusing default.
                      got_install = cata_install_dir(uint16_t(my_node_id));
                      got_work = cata_work_dir(uint16_t(my_node_id));
                  }),
                  0);
        EXPECT_EQ(got_install, c.install);
        // The installation folder comes back as written, while the work folder loses its trailing
        // separators and last name: "/tmp/inst/BIN//" gives "/tmp/inst". A last step of "." or
        // ".." cannot be cut off to reach the parent, so "/.." is added instead.
        EXPECT_EQ(got_work, c.work);
    }
    memcpy(install_dir, saved, sizeof saved);
}

}  // namespace
