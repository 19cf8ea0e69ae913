// test_bldin_diag.cpp: the diagnostic and store-maintenance routines called as SYS_CALL
// calls them, on tables made with SQL: argument passing, the B-tree index check by name,
// a function's value as a predicate text, the administrator check, and the refusals and
// effects of the store routines on this node's stores.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"
#include "stmt/ddl_alter_fixture.h"
#include "core/base/cluster_facts.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/store/store.h"
#include "storage/space/tablespace.h"
#include "storage/table/table_row.h"
#include "core/threads/thd_entry.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

// Drives the built-in routines through one calling convention: a test lists arguments as A values,
// and the fixture's call() turns them into OMVar cells, runs the routine inside a transaction and
// folds the outcome into one string to compare. The tests change process-wide state such as
// _curr_thd, g_cata_caps, the node table and the two operation tables, then set it back before the
// next step or test relies on it. The migration and node-traffic tests swap in fake operations
// that record what was asked, so a refusal can be told from an action by the recorded calls as
// well as by the result.
struct A {
    enum Kind { Null, Text, I4 } kind = Null;
    std::string text;
    int num = 0;
};
A N() { return A{}; }
A S(const std::string& s) { return A{A::Text, s, 0}; }
A I(int v) { return A{A::I4, "", v}; }

struct BldinDiagTest : AlterDdlTest {
    // "E<number>", "NULL", "I<n>" for a 4-byte result, else the text.
    std::string call(BldinRoutine fn, const std::vector<A>& args) {
        std::string out;
        int err = in_trans([&] {
            // Cells start zeroed and a Null argument leaves its cell untouched, so arguments a
            // test omits reach the routine just like an explicit N(). The vector has eight cells,
            // so args may hold at most eight values.
            std::vector<OMVar> cells(8);
            for (size_t i = 0; i < args.size(); i++) {
                if (args[i].kind == A::Text) var_set_bytes(&cells[i], args[i].text.data(), uint32_t(args[i].text.size()));
                else if (args[i].kind == A::I4) set_res_i4(&cells[i], args[i].num);
            }
            OMVar res{};
            fn(cells.data(), &res);
            // NULL is tested before the length. A text of exactly four bytes held inside the cell
            // would look like an INTEGER to the next test, so bldin_test_function_execute, whose
            // value is text, is excluded from it.
            if (var_is_null(&res)) out = "NULL";
            else if (var_len(&res) == 4 && !(res.len_word & VAR_INDIRECT) && fn != bldin_test_function_execute)
                out = "I" + std::to_string(arg_i4(&res));
            else out.assign(static_cast<const char*>(var_data(&res)), var_len(&res));
            // The bytes were copied into out above, so the result and the argument cells can now
            // be released.
            var_clear(&res);
            for (OMVar& c : cells) var_clear(&c);
        });
        // An error number from in_trans wins over whatever out holds, so a raised error is never
        // mistaken for a result.
        return err ? "E" + std::to_string(err) : out;
    }
    // Returns void because ASSERT_EQ expands to a plain return. T1 gets two indexes and T2 none,
    // which is where the expected counts 2 and 0 of the index check come from.
    void make_tables() {
        ASSERT_EQ(run("CREATE TABLE T1 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I1 ON T1(B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE INDEX I2 ON T1(A, B)"), 0) << _curr_thd->err_text;
        ASSERT_EQ(run("CREATE TABLE T2 (A INTEGER, B INTEGER)"), 0) << _curr_thd->err_text;
    }
};

TEST_F(BldinDiagTest, TestAnyAndCheckIndex) {
    make_tables();
    // Five rows against two indexes: the expected "I2" can then only be the number of indexes
    // checked, not a row count.
    committed([] {
        for (int i = 1; i <= 5; i++) put("T1", i, i * 10);
    });
    // The first two rows sit on either side of a length limit: 30 bytes give NULL and 31 give 0.
    // For the index check, an unknown table, an unknown index and a NULL name are all a result of
    // 0, not an error.
    struct Case {
        const char* what;
        BldinRoutine fn;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"any: kept as the call made it", bldin_test_any, {S(std::string(30, 'x')), I(1)}, "NULL"},
        {"any: a first argument of 31 bytes", bldin_test_any, {S(std::string(31, 'x')), I(1)}, "I0"},
        {"any: a NULL", bldin_test_any, {N(), I(1)}, "I0"},
        {"check: every B-tree index", bldin_check_index, {S("SYSDBA.T1"), N()}, "I2"},
        {"check: one, in other letters", bldin_check_index, {S("T1"), S("i1")}, "I1"},
        {"check: no such index", bldin_check_index, {S("T1"), S("I9")}, "I0"},
        {"check: a table without indexes", bldin_check_index, {S("T2"), N()}, "I0"},
        {"check: no such table", bldin_check_index, {S("NOPE"), N()}, "I0"},
        {"check: NULL", bldin_check_index, {N(), N()}, "I0"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.want) << c.what;
    // With folding off, "i1" no longer finds I1, so the same call that gave 1 in the table above
    // gives 0. The flag must be true again for names in other letters to match.
    g_cata_caps = false;
    EXPECT_EQ(call(bldin_check_index, {S("T1"), S("i1")}), "I0");
    g_cata_caps = true;
    // the check reads the table's rows: a caller needs some privilege on it
    const int saved = _curr_thd->user_id;
    _curr_thd->user_id = 77;
    // A missing privilege is raised as an error, unlike an unknown table, which merely counts 0.
    EXPECT_EQ(call(bldin_check_index, {S("SYSDBA.T1"), N()}), "E168");
    _curr_thd->user_id = saved;
}

TEST_F(BldinDiagTest, FunctionExecuteTakesOnlyARoutineName) {
    // The second argument is the routine name and the third its argument text. UPPER('a = a')
    // gives A = A, which reads as a predicate and is returned; UPPER('a b c') gives A B C, which
    // does not, hence error 90. The last row has no expected text: a null want accepts any error
    // number.
    struct Case {
        const char* what;
        std::vector<A> args;
        const char* want;
    } cases[] = {
        {"the value as text", {N(), S("UPPER"), S("'a = a'")}, "A = A"},
        {"short values too", {N(), S("LOWER"), S("'X'")}, "x"},
        {"no predicate: refused after", {N(), S("UPPER"), S("'a b c'")}, "E90"},
        {"a name that is no identifier", {N(), S("UPPER('x') || LOWER"), S("'y'")}, "E90"},
        {"a second statement", {N(), S("UPPER"), S("'x'); DROP TABLE T1; SELECT UPPER('y'")}, "E90"},
        {"no name", {N(), N(), S("1")}, "E90"},
        {"a qualified name of an unknown routine", {N(), S("SYSDBA.NOPE"), N()}, nullptr},
    };
    for (const Case& c : cases) {
        const std::string got = call(bldin_test_function_execute, c.args);
        if (c.want) {
            EXPECT_EQ(got, c.want) << c.what;
        } else {
            // Only the leading E is compared, so the message prints the whole outcome to show
            // which error came.
            EXPECT_EQ(got.substr(0, 1), "E") << c.what << ": " << got;
        }
    }
}

TEST_F(BldinDiagTest, MaintenanceRoutinesAreForTheAdministrator) {
    const int saved_user = _curr_thd->user_id, saved_db = _curr_thd->db_id;
    // Some of these arguments are ones the routines turn down quietly for the administrator: space
    // id 0 gives NULL in the next test. Getting an error here shows that the caller is checked
    // before the arguments.
    struct Try {
        BldinRoutine fn;
        std::vector<A> args;
    } tries[] = {
        {bldin_migrate_store, {I(500), I(0), I(1)}}, {bldin_invalid_store, {I(100), I(3)}},
        {bldin_get_ov_blk, {I(10)}},                 {bldin_invalid_space, {I(0)}},
        {bldin_test_sched1, {I(1)}},                 {bldin_test_function_execute, {N(), S("UPPER"), S("'x'")}},
    };
    for (const Try& t : tries) {
        _curr_thd->user_id = 77;
        EXPECT_EQ(call(t.fn, t.args), "E168");
        // The user is put back before the database changes, so one condition fails at a time: user
        // 77 gives error 168, and the saved user in database 5 gives 188.
        _curr_thd->user_id = saved_user;
        _curr_thd->db_id = 5;
        EXPECT_EQ(call(t.fn, t.args), "E188");
        _curr_thd->db_id = saved_db;
    }
}

TEST_F(BldinDiagTest, StoreRoutinesRefuseAndAct) {
    make_tables();
    uint32_t sto = 0;
    committed([&] { sto = heap_major_store(table("T1")->gsto_no)->STORE_NO; });
    // The cases below use 34 as a system store, which is refused with NULL. The table's own store
    // must lie above it, or the mode 3 and empty-chain rows would get their NULL for the wrong
    // reason.
    ASSERT_GT(sto, 34u);
    const std::string refused = "ERR:para error.";
    const uint32_t gsto = table("T1")->gsto_no;
    // The routines refuse in different ways. Migration returns a fixed text for every bad
    // argument, even an unknown store. The store and overflow-chain routines return NULL for a
    // refused argument but raise 847 when the store does not exist. The space routine returns NULL
    // even for an id that has no space.
    struct Case {
        const char* what;
        BldinRoutine fn;
        std::vector<A> args;
        std::string want;
    } cases[] = {
        {"migrate: NULL", bldin_migrate_store, {N(), I(0), I(1)}, refused},
        {"migrate: node 0", bldin_migrate_store, {I(int(gsto)), I(0), I(0)}, refused},
        {"migrate: beyond the node table", bldin_migrate_store, {I(int(gsto)), I(0), I(2)}, refused},
        {"migrate: copy index 3", bldin_migrate_store, {I(int(gsto)), I(3), I(1)}, refused},
        {"migrate: copy index -1", bldin_migrate_store, {I(int(gsto)), I(-1), I(1)}, refused},
        {"migrate: the target holds a copy", bldin_migrate_store, {I(int(gsto)), I(0), I(1)}, refused},
        {"migrate: no such store", bldin_migrate_store, {I(0x7FFFFFF0), I(0), I(1)}, refused},
        {"invalid store: mode 3", bldin_invalid_store, {I(int(sto)), I(3)}, "NULL"},
        {"invalid store: a system store", bldin_invalid_store, {I(34), I(0)}, "NULL"},
        {"invalid store: NULL", bldin_invalid_store, {N(), I(0)}, "NULL"},
        {"invalid store: no such store", bldin_invalid_store, {I(0x7FFFFFF0), I(0)}, "E847"},
        {"overflow chain: a system store", bldin_get_ov_blk, {I(34)}, "NULL"},
        {"overflow chain: none", bldin_get_ov_blk, {I(int(sto))}, "NULL"},
        {"overflow chain: no such store", bldin_get_ov_blk, {I(0x7FFFFFF0)}, "E847"},
        {"space: id 0", bldin_invalid_space, {I(0)}, "NULL"},
        {"space: id 1025", bldin_invalid_space, {I(1025)}, "NULL"},
        {"space: not a data space", bldin_invalid_space, {I(sys_space_id)}, "NULL"},
        {"space: none of that id", bldin_invalid_space, {I(1000)}, "NULL"},
    };
    for (const Case& c : cases) EXPECT_EQ(call(c.fn, c.args), c.want) << c.what;
    // NULL is also what these routines return after acting, so the result alone does not prove a
    // refusal; the space's mark has to be looked at.
    EXPECT_FALSE(sys_space->media_err);

    // mode 1 lowers the change number by one, mode 2 sets the media-error mark, and the
    // record is saved either way
    Store* s = get_store(sto);
    const uint64_t lsn = s->LSN;
    EXPECT_EQ(call(bldin_invalid_store, {I(int(sto)), I(1)}), "NULL");
    EXPECT_EQ(s->LSN, lsn - 1);
    // Mode 1 must leave the media-error mark clear, otherwise the check after mode 2 would prove
    // nothing.
    EXPECT_EQ(s->flags_b & STO_MEDIA_ERROR, 0);
    EXPECT_EQ(call(bldin_invalid_store, {I(int(sto)), I(2)}), "NULL");
    EXPECT_NE(s->flags_b & STO_MEDIA_ERROR, 0);
    // Clears just this bit and keeps the other flags. The complement is computed as an int, so it
    // is cast back to the width of the flag byte.
    __atomic_fetch_and(&s->flags_b, uint8_t(~STO_MEDIA_ERROR), __ATOMIC_RELAXED);
}

// Node 2 joins as a storage node behind a fake cluster: a copy of a movable global store
// goes there and the record names it; the first 200 records of a group, a copy that could
// not be made and a target that already holds a copy leave the record as it was.
std::vector<std::string> mig_calls;
// The fake operations are lambdas without captures, so the switch and the call log they use have
// to live at namespace scope.
bool mig_copy_fails = false;

TEST_F(BldinDiagTest, MigrateStoreMovesOneCopy) {
    const int saved_num = clu_node_num;
    const CluNode saved_node = clu_nodes[2];
    const GStoreCluOps* saved_ops = gstore_clu_ops;
    static GStoreCluOps ops;
    // Starts from the installed table, so operations not replaced below keep their current
    // behaviour.
    ops = *gstore_clu_ops;
    ops.node_alive = [](int n) { return n == 1 || n == 2; };
    ops.group_backup = [](int) { return 0; };
    // Success is reported through copied; the return value is the new store's number. The 900
    // given here is what the record must name after a successful move.
    ops.replicate = [](int node, uint32_t sto, int target, uint32_t, bool& copied) -> uint32_t {
        mig_calls.push_back("copy:" + std::to_string(node) + ":" + std::to_string(sto) + ">" + std::to_string(target));
        copied = !mig_copy_fails;
        return mig_copy_fails ? 0 : 900;
    };
    ops.reg_modify = [](const GStore&) -> uint32_t { return 7; };
    ops.rereg_modify = [](uint32_t, const GStore&) {};
    ops.unreg_oper = [](uint32_t id) { mig_calls.push_back("unreg:" + std::to_string(id)); };
    ops.notify_alter = [](GStore&) {};
    ops.set_store_mirror = [](int, uint32_t, int, const uint16_t*, const uint32_t*, uint64_t) {};
    ops.delay_drop_store = [](int node, uint32_t sto) {
        mig_calls.push_back("delay:" + std::to_string(node) + ":" + std::to_string(sto));
    };
    gstore_clu_ops = &ops;
    // Raising the node count brings target 2 into range; the refusal test above gets it rejected
    // as beyond the node table.
    clu_node_num = 2;
    clu_nodes[2].node_id = 2;
    clu_nodes[2].state = NODE_STATE_ALIVE;
    clu_nodes[2].bits = NODE_STORAGE;
    const int groups = gstore_group_num();
    // Builds a record with a single major copy in slot 0: store 4242 on node 1, change number 20.
    // The key is derived from n, so the two records saved below have different keys.
    auto save = [](uint32_t n) {
        GStore r = {};
        r.GSTO_NO = n;
        r.HEAD_TAIL_NO = n;
        gsto_set_head(r, true);
        gsto_set_key(r, 0x70000000ull + n);
        r.LSN = 20;
        gsto_set_store_num(r, 1);
        gsto_set_state(r, 0, GSTA_MAJOR);
        r.NODE_ID[0] = 1;
        r.STORE_NO[0] = 4242;
        sys_save_gstore(r, false);
    };
    // Numbers that differ by the group count fall in the same group, so these are the 200th and
    // 201st records of one group. With 4 groups they would be 797 and 801, on either side of the
    // limit.
    const uint32_t fixed = uint32_t(1 + 199 * groups), movable = uint32_t(1 + 200 * groups);
    save(fixed);
    save(movable);
    const std::string refused = "ERR:para error.";
    auto slot0 = [](uint32_t n) {
        GStore r = {};
        EXPECT_TRUE(cache_get_gstore(n, r));
        return std::to_string(r.NODE_ID[0]) + ":" + std::to_string(r.STORE_NO[0]) + ":" + std::to_string(r.LSN);
    };

    EXPECT_EQ(call(bldin_migrate_store, {I(int(fixed)), I(0), I(2)}), refused);
    EXPECT_TRUE(mig_calls.empty());

    mig_copy_fails = true;
    EXPECT_EQ(call(bldin_migrate_store, {I(int(movable)), I(0), I(2)}), refused);
    // The modification registered as 7 is released even though the copy failed, and no drop of the
    // old store is asked for.
    EXPECT_EQ(mig_calls, (std::vector<std::string>{"copy:1:4242>2", "unreg:7"}));
    EXPECT_EQ(slot0(movable), "1:4242:20");

    // another transaction holds the group: refused at once, nothing asked of the cluster
    mig_copy_fails = false;
    mig_calls.clear();
    std::atomic<int> phase{0};
    // This must be the same key the routine locks for the record's group; with another key the
    // call below would not be held up.
    const uint64_t group_lock = 0xB000000000000000ull | uint64_t(gsto_group(movable, master_grp_num));
    // The lock needs a rival owner, so the thread gets its own Thd and transaction. Phase 1 says
    // the lock is held and phase 2 asks for its release.
    std::thread holder([&] {
        Thd* t = thd_create(20, 64 * 1024, true);
        TransCtl* tr = alloc_trans_ctl();
        tr->iso_level = 1;
        t->own_trans = tr;
        bind_trans(tr);
        lock(group_lock, LOCK_X, -1);
        phase = 1;
        while (phase.load() != 2) usleep(1000);
        unlock(group_lock, LOCK_X);
        clean_trans(tr);
        bind_trans(nullptr);
        release_trans_ctl(tr);
        t->own_trans = nullptr;
        thd_destroy(t);
    });
    while (phase.load() != 1) usleep(1000);
    // The holder lets go only after phase becomes 2, which is set after this call. The routine
    // must therefore give up by itself; waiting without end would hang the test.
    EXPECT_EQ(call(bldin_migrate_store, {I(int(movable)), I(0), I(2)}),
              "gsto_no(" + std::to_string(movable) + ") lock timeout ");
    phase = 2;
    // After the join the group lock is free, so the next migration cannot meet it.
    holder.join();
    EXPECT_TRUE(mig_calls.empty());
    EXPECT_EQ(slot0(movable), "1:4242:20");

    EXPECT_EQ(call(bldin_migrate_store, {I(int(movable)), I(0), I(2)}),
              "Migrate store gsto=" + std::to_string(movable) + " src_nid=1 src_sto=4242 targ_nid=2 ");
    // The order matters: the old store on node 1 is handed over for dropping only after the new
    // copy exists and the registration is released. The record's change number goes from 20 to 21.
    EXPECT_EQ(mig_calls, (std::vector<std::string>{"copy:1:4242>2", "unreg:7", "delay:1:4242"}));
    EXPECT_EQ(slot0(movable), "2:900:21");

    // node 2 now holds the copy
    mig_calls.clear();
    EXPECT_EQ(call(bldin_migrate_store, {I(int(movable)), I(0), I(2)}), refused);
    EXPECT_TRUE(mig_calls.empty());

    gstore_clu_ops = saved_ops;
    clu_nodes[2] = saved_node;
    clu_node_num = saved_num;
}

// The transport as the tests see it: what was asked, and fixed answers.
struct NetCall {
    std::string what;
    // The fields are shared between call kinds: type_or_mode is the message type of a send and the
    // mode of a ping, and count carries the megabytes of a pipe call.
    int node, type_or_mode, size, count, lane;
    bool wait;
};
std::vector<NetCall> net_calls;
bool net_time_out = false;
int64_t net_pipe_us = 5000;
// This is the upper limit for a message size: the case with 1001 bytes must be refused without any
// transport call.
int fake_room() { return 1000; }
// Times are in microseconds and the routines report whole milliseconds, cut off: 2500 here becomes
// "I2".
int64_t fake_send(int node, int type, int size, int count, int lane) {
    net_calls.push_back({"send", node, type, size, count, lane, false});
    return 2500;
}
int64_t fake_ping(int node, int size, int count, int mode, bool wait, int lane, int64_t (*st)[3], bool* timed_out) {
    net_calls.push_back({st ? "ping stats" : "ping", node, mode, size, count, lane, wait});
    if (st) {
        // For three exchanges the report prints minimum, average and maximum of each column. The
        // last column gives rtt (10,30,60), as 90 / 3 = 30; the first gives the remote figures
        // (10,10,20) and the middle one the local figures (10,20,40). The leading rtt of 2333 is
        // the 7000 elapsed divided by 3.
        const int64_t v[3][3] = {{30, 60, 90}, {20, 40, 60}, {10, 10, 10}};  // sums, maxima, minima
        memcpy(st, v, sizeof v);
    }
    *timed_out = net_time_out;
    return 7000;
}
int64_t fake_pipe(int node, int mb) {
    net_calls.push_back({"pipe", node, 0, 0, mb, 0, false});
    return net_pipe_us;
}
// Initialised by position, so the order must follow the members of BldinNetOps.
const BldinNetOps fake_net = {fake_room, fake_send, fake_ping, fake_pipe};

TEST_F(BldinDiagTest, NodeTrafficTestsRefuseBadArgumentsAndReportTheirTimes) {
    const BldinNetOps* saved_ops = bldin_net_ops;
    const int saved_state = clu_nodes[1].state, saved_num = clu_node_num;
    bldin_net_ops = &fake_net;
    clu_node_num = 2;
    clu_nodes[1].state = NODE_STATE_ALIVE;
    // Node 2 is within the table but dead, so its case is refused for its state and not for its
    // number.
    clu_nodes[2].state = NODE_STATE_DEAD;
    // Refusals follow the result type: the routines with a text result give "0", the others the
    // INTEGER 0. Size limits are tested close to the edge where possible: a send takes 32 bytes
    // but not 31. An empty asked means the refusal came before the transport was touched.
    struct Case {
        const char* what;
        BldinRoutine fn;
        std::vector<A> args;
        std::string want;
        const char* asked;  // the transport call made, "" none
    } cases[] = {
        {"ping1", bldin_test_ping_pong1, {I(1), I(3)}, "I7", "ping 1 0 0 3 0"},
        {"ping1 NULL", bldin_test_ping_pong1, {I(1), N()}, "I0", ""},
        {"ping1 node 0", bldin_test_ping_pong1, {I(0), I(3)}, "I0", ""},
        {"ping1 node beyond the table", bldin_test_ping_pong1, {I(3), I(3)}, "I0", ""},
        {"ping1 a dead node", bldin_test_ping_pong1, {I(2), I(3)}, "I0", ""},
        {"ping2 size 20", bldin_test_ping_pong2, {I(1), I(20), I(3)}, "I0", ""},
        {"ping2 size 50", bldin_test_ping_pong2, {I(1), I(50), I(3)}, "I7", "ping 1 0 50 3 0"},
        {"ping2 size above the room", bldin_test_ping_pong2, {I(1), I(1001), I(3)}, "I0", ""},
        {"ping3", bldin_test_ping_pong3, {I(1), I(64), I(3), I(3), A{A::I4, "", 1}, I(2)},
         " rtt = 2333 (10,30,60) remote_schedule(10,10,20)  local_schedule(10,20,40)", "ping stats 1 3 64 3 2"},
        {"ping3 mode 4", bldin_test_ping_pong3, {I(1), I(64), I(3), I(4), I(0), N()}, "0", ""},
        {"ping3 no exchange", bldin_test_ping_pong3, {I(1), I(64), I(0), I(0), I(0), N()}, "0", ""},
        {"ping3 wait NULL", bldin_test_ping_pong3, {I(1), I(64), I(1), I(0), N(), N()}, "0", ""},
        {"sched NULL", bldin_test_sched1, {N()}, "0", ""},
        {"send1", bldin_test_msg_send1, {I(1), I(32), I(5)}, "I2", "send 1 8 32 5 0"},
        {"send2", bldin_test_msg_send2, {I(1), I(100), I(5)}, "I2", "send 1 12 100 5 0"},
        {"send3 on lane 2", bldin_test_msg_send3, {I(1), I(100), I(5), I(2)}, "I2", "send 1 12 100 5 2"},
        {"send size 31", bldin_test_msg_send1, {I(1), I(31), I(5)}, "I0", ""},
        {"pipe", bldin_test_rpc_send, {I(1), I(2)}, "I5", "pipe 1 0 0 2 0"},
        {"pipe 0 MB", bldin_test_rpc_send, {I(1), I(0)}, "I0", ""},
        {"pipe too many MB", bldin_test_rpc_send, {I(1), I(1000001)}, "I0", ""},
    };
    for (const Case& c : cases) {
        net_calls.clear();
        EXPECT_EQ(call(c.fn, c.args), c.want) << c.what;
        // Stays empty when the routine made no call; otherwise it ends up describing the last one
        // recorded.
        std::string asked;
        for (const NetCall& n : net_calls)
            asked = n.what + " " + std::to_string(n.node) + " " + std::to_string(n.type_or_mode) + " " +
                    std::to_string(n.size) + " " + std::to_string(n.count) + " " + std::to_string(n.lane);
        EXPECT_EQ(asked, c.asked) << c.what;
    }
    net_time_out = true;
    // The NULL lane is accepted here, since the call gets as far as the timeout; a NULL wait flag
    // in the table above is refused.
    EXPECT_EQ(call(bldin_test_ping_pong3, {I(1), I(64), I(3), I(0), I(0), N()}), "timeout");
    EXPECT_EQ(call(bldin_test_ping_pong1, {I(1), I(3)}), "I7") << "the elapsed time all the same";
    net_time_out = false;
    // A negative time stands for a pipe that could not be opened and becomes NULL, distinct from
    // the 0 of a refused argument.
    net_pipe_us = -1;
    EXPECT_EQ(call(bldin_test_rpc_send, {I(1), I(1)}), "NULL") << "no pipe opened";
    net_pipe_us = 5000;
    clu_nodes[1].state = saved_state;
    clu_node_num = saved_num;
    bldin_net_ops = saved_ops;
}

}  // namespace
