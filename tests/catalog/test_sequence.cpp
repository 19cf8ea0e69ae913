// test_sequence.cpp: the sequence catalog on a temporary instance: the SYS_SEQUENCES row,
// object entry and cached record of CREATE, the option values and their checks, values
// served across reserved blocks (two copies standing for two nodes), the limits with
// and without cycle, the top of the 64-bit range, a reservation following the writable
// copy, ALTER, DROP with its checks, opening by name and by id, in-memory sequences, and
// reservations that a rollback keeps.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/cache/cata_cache.h"
#include "catalog/cache/ddl_notify.h"
#include "catalog/cache/listeners.h"
#include "catalog/registry/depends.h"
#include "catalog/registry/obj_depends.h"
#include "catalog/registry/registry.h"
#include "catalog/schema_objects/sequence.h"
#include "catalog/security/security_test_hooks.h"
#include "catalog/systables/sys_tables.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "table_fixture.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"

namespace {

constexpr int DB = 1;
constexpr int USER = 20;  // an ordinary user: no rights unless granted

// Filled by fake_notify and emptied in start(). The ALTER and DROP tests empty it again just
// before the command they look at, so that notices of the earlier CREATE don't mix in.
std::vector<std::pair<int, int>> g_notices;  // (object, action)
// Stands in both notify slots of the listener table, so a recorded pair doesn't tell which of the
// two was called. Returning 0 lets the command under test carry on.
int fake_notify(int, int obj, int action, int, OMVar*) {
    g_notices.push_back({obj, action});
    return 0;
}
int fake_reg(int, int) { return 0; }
const ListenerOps g_fake_listeners = {fake_reg, fake_reg, fake_notify, fake_notify};

// Fixture for sequences on the temporary instance. `c` is the transaction a test has opened itself
// and is null between open_trans and end_trans pairs, which is how TearDown knows whether
// something is left to roll back.
struct SeqTest : TableLoadTest {
    int saved_timeout = 0;
    TransCtl* c = nullptr;

    // The base fixture has to be up first, because the schema rows at the end are written to its
    // catalog. The listener table and the DDL timeout are globals that outlive the test, so
    // TearDown puts both back.
    void start() override {
        TableLoadTest::start();
        init_table_mgr();
        reg_catalog_undo_appliers();
        clear_error_slot();
        g_notices.clear();
        listener_ops = &g_fake_listeners;
        saved_timeout = g_ddl_timeout;
        g_ddl_timeout = 100;
        _curr_thd->db_id = DB;
        _curr_thd->schema_id = 1;
        _curr_thd->user_id = 1;
        // Two schemas with different owners: SYSDBA (1) is the session's own, and APP (7) belongs
        // to USER. That lets a test tell the owner of the schema from the user who runs the
        // command.
        insert_schema(DB, 1, 1, "SYSDBA");
        insert_schema(DB, 7, USER, "APP");
    }
    // `c` is still set when a failed ASSERT or an exception left the test body early. That
    // transaction is rolled back before the base class takes the instance down.
    void TearDown() override {
        if (c) {
            as(own);
            rollback(c);
        }
        listener_ops = &listener_ops_default;
        g_ddl_timeout = saved_timeout;
        test_auth_clear();
        _curr_thd->user_id = 0;
        TableLoadTest::TearDown();
    }
    // A transaction of the test's own, left open.
    void open_trans() {
        // Overwrites `c`, so an earlier transaction must have gone through end_trans first, or its
        // handle is lost and TearDown can't roll it back.
        c = begin();
        as(c);
    }
    // Switches back to the fixture's own transaction before finishing the test's one, and clears
    // `c` so that TearDown doesn't finish it a second time.
    void end_trans(bool ok = true) {
        as(own);
        if (ok) commit(c);
        else rollback(c);
        c = nullptr;
    }
    // Options are given as text because their parsing is part of what is tested. A null means the
    // option was not written, which is different from "0". Value initialisation also clears the
    // flags not listed here, such as no_max.
    static SeqProp props(const char* inc = nullptr, const char* min = nullptr, const char* max = nullptr,
                         const char* start = nullptr, const char* cache = nullptr, uint8_t cycle = 0) {
        SeqProp p{};
        p.increment = inc;
        p.min_value = min;
        p.max_value = max;
        p.start = start;
        p.cache = cache;
        p.cycle = cycle;
        return p;
    }
    // Returns -999 when no row matches, a value none of the tests expects, so a missing row shows
    // up as a failed comparison.
    static int64_t row_i8(int id, const char* col) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_SEQUENCES), "SEQ_ID", &k, false);
        return s.begin() && s.next() ? get_field_i8(&s, col) : -999;
    }
    static int rows(int id) {
        OMVar k = i4(id);
        CScan s(DB, tab(SYSTAB_SEQUENCES), "SEQ_ID", &k, false);
        int n = 0;
        if (s.begin())
            while (s.next()) n++;
        return n;
    }
    // A lock may be registered under its plain id or under the id with the global bit, so both are
    // tried. The answer says that some transaction owns it, not which one.
    static bool holds(uint64_t lock_id) {
        return trans_get_owner(lock_id) != nullptr || trans_get_owner(lock_id | LOCK_GLOBAL_BIT) != nullptr;
    }
    // Builds the lock id from a type byte at the top, the database from bit 32 and the object id
    // in the low half: database 1 with object 0x100001 gives 0x2000000100100001. The cast to 32
    // bits keeps a negative id from spreading into the upper half.
    static uint64_t obj_lock(int id) { return (uint64_t(0x20) << 56) | (uint64_t(DB) << 32) | uint32_t(id); }
    // The next n values.
    static std::vector<int64_t> draw(Sequence* s, int n) {
        // An error raised by one of the calls leaves through here and the values drawn so far are
        // lost, so tests draw up to the limit and make the refused call separately.
        std::vector<int64_t> v;
        for (int i = 0; i < n; i++) v.push_back(get_next_seq_val(s));
        return v;
    }
    // Creates the sequence in a transaction of its own that is committed before returning, so the
    // caller can open, alter or roll back without touching the creation.
    int create(const char* name, SeqProp p) {
        int id = 0;
        committed([&] { id = cmd_create_sequence(name, &p, nullptr); });
        return id;
    }
};

}  // namespace

// ---------------------------------------------------------------- creating
TEST_F(SeqTest, CreateWritesTheRowTheEntryAndTheCachedRecordUnderItsLocks) {
    open_trans();
    SeqProp p = props("5", nullptr, "1000", "10", "20");
    const int id = cmd_create_sequence("APP.S1", &p, "first");
    EXPECT_GE(id, 0x100000);
    // START WITH goes straight into CURR_VAL: before any reservation the row already holds the
    // first value to hand out, here 10. The minimum was not given and takes the ascending default
    // of 1.
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 10);
    EXPECT_EQ(row_i8(id, "STEP_VAL"), 5);
    EXPECT_EQ(row_i8(id, "MIN_VAL"), 1);
    EXPECT_EQ(row_i8(id, "MAX_VAL"), 1000);
    EXPECT_EQ(row_i8(id, "CACHE_VAL"), 20);
    ObjInfo info = get_obj_info(DB, id);
    EXPECT_EQ(info.type, SEQ_TYPE);
    EXPECT_EQ(info.schema_id, 7);
    EXPECT_EQ(info.owner_id, USER) << "a sequence belongs to the owner of its schema";
    EXPECT_STREQ(info.name, "S1");
    EXPECT_TRUE(holds(obj_lock(id)));
    // The shift binds tighter than the bar, so this is type byte 0x12 with the database in the low
    // half and no object id.
    EXPECT_TRUE(holds(uint64_t(0x12) << 56 | DB)) << "creation is serialised per database";
    auto* seq = reinterpret_cast<Sequence*>(cache_get_obj(DB, id));
    ASSERT_NE(seq, nullptr);
    // A block counts as used up when `used` reaches cache_size. A new record starts in that state,
    // which forces the first get_next_seq_val to reserve from the row.
    EXPECT_EQ(seq->used, seq->cache_size) << "no block is held before the first value";
    EXPECT_EQ(open_sequence(DB, 7, "S1", LOCK_NONE), seq);

    // A serial column's sequence: no name, schema 1, a system row never found by name.
    const int sid = cmd_create_sequence(DB, nullptr, 1, false, 1, 1, 2147483647, 1, 100, true, nullptr);
    ObjInfo s = get_obj_info(DB, sid);
    EXPECT_EQ(s.type, SEQ_TYPE);
    EXPECT_EQ(s.schema_id, 1);
    // The generated name contains the sequence's own id, so it can't be known before the id has
    // been assigned.
    EXPECT_EQ(std::string(s.name), "$SYS_SEQ_" + std::to_string(sid));
    EXPECT_TRUE(s.is_sys);
    end_trans();
    cache_remove_obj(DB, sid);  // as a closed table leaves it
    // With the cached record gone, the name lookup can't be answered from it and has to pass over
    // the system row. Opening by id still loads the same sequence.
    EXPECT_EQ(open_sequence(DB, 1, s.name, LOCK_NONE), nullptr);
    Sequence* by_id = open_sequence(DB, sid);
    ASSERT_NE(by_id, nullptr);
    EXPECT_TRUE(by_id->hdr.is_sys);
    EXPECT_EQ(get_next_seq_val(by_id), 1);
}

TEST_F(SeqTest, OptionValuesDefaultsAndChecks) {
    struct Case {
        SeqProp p;
        int error;
        int64_t start, min, max, step;
    };
    // Defaults follow the sign of the step. Ascending runs from 1 to INT64_MAX and starts at the
    // minimum; descending runs from -1 down to INT64_MIN and starts at the maximum.
    const int64_t MAX = INT64_MAX, MIN = INT64_MIN;
    // A bound too big for 64 bits is clamped, while the same text as a step or start is an error.
    // With CYCLE a block may not exceed one round: 1 to 10 holds ten values, so a cache of 10
    // passes and 11 fails. In the last case the width of the range doesn't fit a signed 64-bit
    // number; a step of INT64_MAX still visits three values from INT64_MIN (itself, -1 and
    // INT64_MAX - 1), enough for a cache of 2.
    const Case cases[] = {
        {props(), 0, 1, 1, MAX, 1},
        {props("-2"), 0, -1, MIN, -1, -2},
        {props(nullptr, "-99999999999999999999", "99999999999999999999", "0"), 0, 0, MIN, MAX, 1},
        {props(" +3 "), 0, 1, 1, MAX, 3},
        {props("0"), ERR_SEQ_7013, 0, 0, 0, 0},
        {props("x1"), ERR_DATA_FORMAT, 0, 0, 0, 0},
        {props("1.5"), ERR_DATA_FORMAT, 0, 0, 0, 0},
        {props("99999999999999999999"), ERR_DATA_LEN, 0, 0, 0, 0},
        {props(nullptr, "abc"), ERR_DATA_FORMAT, 0, 0, 0, 0},
        {props(nullptr, nullptr, nullptr, "-99999999999999999999"), ERR_DATA_LEN, 0, 0, 0, 0},
        {props(nullptr, nullptr, nullptr, nullptr, "0"), ERR_DATA_LEN, 0, 0, 0, 0},
        {props(nullptr, nullptr, nullptr, nullptr, "2147483648"), ERR_DATA_LEN, 0, 0, 0, 0},
        {props(nullptr, "10", "5"), ERR_SEQ_MAX_BELOW_MIN, 0, 0, 0, 0},
        {props(nullptr, "5", "10", "11"), ERR_SEQ_START_RANGE, 0, 0, 0, 0},
        {props("-1", nullptr, nullptr, "0"), ERR_SEQ_START_RANGE, 0, 0, 0, 0},
        {props("10", "1", "5"), ERR_SEQ_7015, 0, 0, 0, 0},
        {props(nullptr, nullptr, "10", nullptr, "11", 1), ERR_SEQ_7012, 0, 0, 0, 0},
        {props(nullptr, nullptr, "10", nullptr, "10", 1), 0, 1, 1, 10, 1},
        {props("9223372036854775807", "-9223372036854775808", "9223372036854775807", "0", "2", 1), 0, 0, MIN, MAX, MAX},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        open_trans();
        // The command takes a pointer to modifiable options, and the table of cases is const, so
        // each round works on a copy.
        SeqProp p = k.p;
        int id = 0;
        const std::string name = "OPT" + std::to_string(n++);
        EXPECT_EQ(raised([&] { id = cmd_create_sequence(name.c_str(), &p, nullptr); }), k.error);
        if (!k.error) {
            EXPECT_EQ(row_i8(id, "CURR_VAL"), k.start);
            EXPECT_EQ(row_i8(id, "MIN_VAL"), k.min);
            EXPECT_EQ(row_i8(id, "MAX_VAL"), k.max);
            EXPECT_EQ(row_i8(id, "STEP_VAL"), k.step);
        }
        // Rolled back for good and bad cases alike, so no case depends on what an earlier one
        // left.
        end_trans(false);
    }
}

TEST_F(SeqTest, CreateRefusesNamesTakenUnknownSchemasAndUsersWithoutTheRight) {
    // The name is taken by an object that is not a sequence: names are unique within a schema
    // across object types.
    committed([] { add_obj(DB, 0x100700, "TAKEN"); });  // a table of schema 1
    open_trans();
    SeqProp p{};
    EXPECT_EQ(raised([&] { cmd_create_sequence("TAKEN", &p, nullptr); }), ERR_OBJ_EXIST);
    EXPECT_EQ(raised([&] { cmd_create_sequence("NOPE.S", &p, nullptr); }), ERR_SCHEMA_NOT_EXIST);
    EXPECT_EQ(raised([&] { cmd_create_sequence("A.B.C.D", &p, nullptr); }), ERR_OBJ_NAME_ERR);
    EXPECT_EQ(raised([&] { cmd_create_sequence(std::string(130, 'L').c_str(), &p, nullptr); }), ERR_OBJ_NAME_ERR);
    // the middle part of three names the schema
    const int id = cmd_create_sequence("X.APP.Q", &p, nullptr);
    EXPECT_EQ(get_obj_info(DB, id).schema_id, 7);
    // USER owns schema 7 but not schema 1, so naming SYSDBA makes the rights check refuse. User 1
    // is put back before the transaction ends.
    _curr_thd->user_id = USER;
    EXPECT_EQ(raised([&] { cmd_create_sequence("SYSDBA.S", &p, nullptr); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    end_trans(false);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr) << "a rolled-back creation leaves no cached record";
    EXPECT_EQ(rows(id), 0);
}

// ---------------------------------------------------------------- values
TEST_F(SeqTest, BlocksOfTwoCopiesAreDisjointAndAClosedCopyLeavesAGap) {
    // With a cache of 3 the first copy reserves 1 to 3 and moves the row to 4. The second takes 4
    // to 6 (row 7), the first continues with 3 and then 7 to 9 (row 10), and the second ends with
    // 5, 6 and 10 to 12 (row 13).
    const int id = create("BLK", props(nullptr, nullptr, nullptr, nullptr, "3"));
    Sequence* a = open_sequence(DB, id);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(draw(a, 2), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 4) << "the row holds the first value no copy reserved";
    // A second copy, as another node caches it: it reserves the next block.
    cache_remove_obj(DB, id);
    // Taking the first record out of the cache doesn't close it. It stays usable through `a`, and
    // this open has to build a separate record from the row.
    Sequence* b = open_sequence(DB, id);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(b, a);
    EXPECT_EQ(draw(b, 1), (std::vector<int64_t>{4}));
    EXPECT_EQ(draw(a, 2), (std::vector<int64_t>{3, 7}));
    EXPECT_EQ(draw(b, 3), (std::vector<int64_t>{5, 6, 10}));
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 13);
    // Closing a copy loses the rest of its block, never hands a value twice.
    EXPECT_EQ(close_sequence(b), &b->hdr);
    close_obj(&a->hdr, 0);
    Sequence* again = open_sequence(DB, id);
    ASSERT_NE(again, nullptr);
    // 8, 9, 11 and 12 were reserved but not handed out. They are gone with their copies, and the
    // new copy goes on from the row.
    EXPECT_EQ(get_next_seq_val(again), 13);
}

TEST_F(SeqTest, LimitsWithAndWithoutCycle) {
    struct Case {
        SeqProp p;
        std::vector<int64_t> values;  // then the next call: 1204 when empty `after`
        std::vector<int64_t> after;
    };
    // A round ends at the last value that fits, not necessarily at the limit: with step 4 and
    // maximum 10, 9 is followed by 13, which is out of range, so the cycle goes back to 1. In the
    // same way step -2 with minimum -5 stops after -5.
    const Case cases[] = {
        {props(nullptr, nullptr, "10", nullptr, "5"), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {}},
        {props(nullptr, nullptr, "10", nullptr, "5", 1), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1, 2}},
        {props("-1", "-5", nullptr, nullptr, "2", 1), {-1, -2, -3, -4, -5}, {-1}},
        {props("-2", "-5", nullptr, nullptr, "2"), {-1, -3, -5}, {}},
        {props("4", nullptr, "10", nullptr, "3", 1), {1, 5, 9}, {1, 5}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        const int id = create(("LIM" + std::to_string(n++)).c_str(), k.p);
        Sequence* s = open_sequence(DB, id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(draw(s, int(k.values.size())), k.values);
        if (k.after.empty()) {
            // Read before the refused calls, so that the comparison afterwards shows whether they
            // moved it.
            const int64_t row = row_i8(id, "CURR_VAL");
            EXPECT_EQ(raised([&] { get_next_seq_val(s); }), ERR_SEQ_NEXTVAL_RANGE);
            EXPECT_EQ(raised([&] { get_next_seq_val(s); }), ERR_SEQ_NEXTVAL_RANGE)
                << "the node holds no block after a refusal";
            EXPECT_EQ(row_i8(id, "CURR_VAL"), row) << "a refused reservation leaves the row";
        } else {
            EXPECT_EQ(draw(s, int(k.after.size())), k.after);
        }
    }
}

TEST_F(SeqTest, TheEndsOfThe64BitRangeAreHandedOutOnce) {
    struct Case {
        SeqProp p;
        std::vector<int64_t> values;
    };
    // After the last value the next one has no 64-bit representation, so the addition must not
    // wrap. The second case asks for a block of 10 where three values are left and has to get
    // exactly those three. The last case reaches INT64_MAX exactly in steps of 3 from INT64_MAX -
    // 6.
    const Case cases[] = {
        {props(nullptr, nullptr, nullptr, "9223372036854775806"), {INT64_MAX - 1, INT64_MAX}},
        {props(nullptr, nullptr, nullptr, "9223372036854775805", "10"), {INT64_MAX - 2, INT64_MAX - 1, INT64_MAX}},
        {props("-1", nullptr, "-9223372036854775807", "-9223372036854775807", "4"), {INT64_MIN + 1, INT64_MIN}},
        {props("3", nullptr, nullptr, "9223372036854775801"), {INT64_MAX - 6, INT64_MAX - 3, INT64_MAX}},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(n);
        const int id = create(("TOP" + std::to_string(n++)).c_str(), k.p);
        Sequence* s = open_sequence(DB, id);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(draw(s, int(k.values.size())), k.values);
        EXPECT_EQ(raised([&] { get_next_seq_val(s); }), ERR_SEQ_NEXTVAL_RANGE);
        // another copy (a restart, another node) finds the row used up as well
        close_obj(&s->hdr, 0);
        // The new copy has no block and no memory of the refusal, so the exhausted state must have
        // been kept in the row itself.
        Sequence* again = open_sequence(DB, id);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(raised([&] { get_next_seq_val(again); }), ERR_SEQ_NEXTVAL_RANGE);
    }
}

// The reservation call: a copy that stopped being the writable one sends the call again
// (to the holder read afresh); one that never settles ends in 1132; another node is
// refused until the transport carries the call.
int g_calls = 0, g_not_major = 0;
// Refuses as long as g_not_major is positive and then passes the call to the real operation. The
// counter runs on below zero, so the test sets it again before each phase.
int fake_reserve(int node, uint32_t sto, int16_t blk, int16_t slot, long long& first) {
    g_calls++;
    if (g_not_major-- > 0) return ERR_NOT_MAJOR_COPY;
    return seq_call_ops_default.rfc_alloc_seq_cache(node, sto, blk, slot, first);
}
TEST_F(SeqTest, AReservationFollowsTheWritableCopy) {
    const int id = create("MOVE", props());
    Sequence* s = open_sequence(DB, id);
    ASSERT_NE(s, nullptr);
    const SeqCallOps fake = {fake_reserve};
    // The pointer now refers to a table on this function's stack, so the default must be back in
    // place before the body ends.
    seq_call_ops = &fake;
    g_calls = 0;
    g_not_major = 2;
    EXPECT_EQ(get_next_seq_val(s), 1);
    // Two refusals and one call that goes through.
    EXPECT_EQ(g_calls, 3);
    g_not_major = 1000;
    // The default cache reserves one value at a time, so this second value needs a new call.
    // Refusals outlast the retries, and the last error reaches the caller.
    EXPECT_EQ(raised([&] { get_next_seq_val(s); }), ERR_NOT_MAJOR_COPY);
    g_not_major = 0;
    EXPECT_EQ(get_next_seq_val(s), 2) << "a failed reservation took nothing";
    seq_call_ops = &seq_call_ops_default;
    long long first = 0;
    EXPECT_EQ(raised([&] { seq_call_ops->rfc_alloc_seq_cache(my_node_id + 1, 1, 0, 0, first); }), ERR_NO_SUPPORT);
}

TEST_F(SeqTest, AReservationStaysWhenItsTransactionRollsBack) {
    const int id = create("KEEP", props());
    open_trans();
    Sequence* s = open_sequence(DB, id);
    EXPECT_EQ(get_next_seq_val(s), 1);
    end_trans(false);
    // Value 1 has already been given to a caller. Had the rollback moved the row back to 1, the
    // next reservation would hand it out again.
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 2);
    EXPECT_EQ(get_next_seq_val(s), 2);
}

TEST_F(SeqTest, InMemorySequencesCountWithoutARow) {
    MemCtx* mem = create_bin_mem(g_mem, 1024, false);
    Sequence* t = create_temp_sequence(mem, 5, -2);
    EXPECT_TRUE(t->temporary);
    EXPECT_EQ(draw(t, 3), (std::vector<int64_t>{5, 3, 1}));
    Sequence* top = create_temp_sequence(mem, INT64_MAX, 1);
    EXPECT_EQ(get_next_seq_val(top), INT64_MAX);
    EXPECT_EQ(raised([&] { get_next_seq_val(top); }), ERR_SEQ_NEXTVAL_RANGE) << "never wraps past the 64-bit range";
    // a temporary table's copy starts where the catalog sequence's row stands
    const int id = create("TMPSRC", props("10", nullptr, nullptr, "30"));
    long long cur = 0, step = 0;
    get_sequence_attr(DB, id, cur, step);
    EXPECT_EQ(cur, 30);
    EXPECT_EQ(step, 10);
    // An id without a sequence is not an error here: start and step both come back as 1.
    get_sequence_attr(DB, 0x1fffff, cur, step);
    EXPECT_EQ(cur, 1);
    EXPECT_EQ(step, 1);
    destroy_mem_ctx(mem);
}

// ---------------------------------------------------------------- opening
TEST_F(SeqTest, OpeningByNameTakesTheLockAndLoadsOnce) {
    const int id = create("OPN", props());
    cache_remove_obj(DB, id);
    open_trans();
    Sequence* s = open_sequence(DB, 0, "OPN", LOCK_S);
    // Schema 0 leaves the schema to the name: a bare name is looked up in the session's schema,
    // and "SYSDBA.OPN" below reaches the same record.
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(holds(obj_lock(id)));
    EXPECT_FALSE(holds(uint64_t(0x12) << 56 | DB)) << "the loader lock goes with the load";
    EXPECT_EQ(open_sequence(DB, 0, "SYSDBA.OPN", LOCK_S), s);
    EXPECT_EQ(open_sequence(DB, id), s);
    add_obj(DB, 0x100720, "NOTSEQ");
    // An object of another type and a name that doesn't exist give the same null result, without
    // raising an error.
    EXPECT_EQ(open_sequence(DB, 0, "NOTSEQ", LOCK_S), nullptr);
    EXPECT_EQ(open_sequence(DB, 0, "NONE", LOCK_S), nullptr);
    EXPECT_EQ(open_sequence(DB, 0x100720), nullptr);
    end_trans();
    EXPECT_FALSE(holds(obj_lock(id)));
}

// ---------------------------------------------------------------- changing
TEST_F(SeqTest, AlterAppliesOptionsAndNeverMovesTheRowBack) {
    const int id = create("ALT", props(nullptr, nullptr, "1000", nullptr, "20"));
    Sequence* s = open_sequence(DB, id);
    // With a cache of 20 this reserves 1 to 20 and leaves the row at 21, although just two values
    // are handed out.
    EXPECT_EQ(draw(s, 2), (std::vector<int64_t>{1, 2}));
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 21);
    g_notices.clear();
    open_trans();
    SeqProp inc = props("10");
    EXPECT_EQ(cmd_alt_sequence(DB, "ALT", &inc), id);
    end_trans();
    EXPECT_EQ(row_i8(id, "STEP_VAL"), 10);
    EXPECT_EQ(row_i8(id, "CURR_VAL"), 21) << "12 would hand out values of the reserved block again";
    // The rest of the old block is given up with the change of step. The next block starts at the
    // row's 21 and goes on in steps of 10.
    EXPECT_EQ(draw(s, 2), (std::vector<int64_t>{21, 31}));
    EXPECT_EQ(g_notices, (std::vector<std::pair<int, int>>{{id, 26}}));

    open_trans();
    SeqProp start = props(nullptr, nullptr, nullptr, "500");
    cmd_alt_sequence(DB, "ALT", &start);
    end_trans();
    EXPECT_EQ(get_next_seq_val(s), 500) << "START WITH is this node's next value";

    struct Case {
        SeqProp p;
        int error;
    };
    SeqProp nomax{};
    nomax.no_max = 1;
    // The sequence now stands at 500 with step 10 in 1 to 1000. A maximum of 100 or a minimum of
    // 600 would leave that position outside the range, and one round has 100 values, too few for a
    // cycling cache of 200.
    const Case cases[] = {
        {props(nullptr, nullptr, "100"), ERR_SEQ_START_RANGE},
        {props(nullptr, "600"), ERR_SEQ_START_RANGE},
        {props("0"), ERR_SEQ_7013},
        {props(nullptr, nullptr, nullptr, nullptr, "0"), ERR_DATA_LEN},
        {props(nullptr, "700", "600"), ERR_SEQ_MAX_BELOW_MIN},
        {props(nullptr, nullptr, nullptr, nullptr, "200", 1), ERR_SEQ_7012},
        {nomax, 0},
    };
    for (const Case& k : cases) {
        open_trans();
        SeqProp p = k.p;
        EXPECT_EQ(raised([&] { cmd_alt_sequence(DB, "ALT", &p); }), k.error);
        // Refused changes are rolled back, so each case meets the same sequence. Just the
        // NOMAXVALUE case commits, and the check after the loop reads its effect.
        end_trans(k.error == 0);
    }
    EXPECT_EQ(row_i8(id, "MAX_VAL"), INT64_MAX);
    open_trans();
    SeqProp none{};
    EXPECT_EQ(raised([&] { cmd_alt_sequence(DB, "NO_SUCH", &none); }), ERR_SEQ_NO_EXIST);
    _curr_thd->user_id = USER;
    EXPECT_EQ(raised([&] { cmd_alt_sequence(DB, "ALT", &none); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    end_trans(false);
}

// ---------------------------------------------------------------- dropping
TEST_F(SeqTest, DropChecksThenRemovesEverything) {
    const int id = create("DRP", props());
    const int sys = [&] {
        int v = 0;
        committed([&] { v = cmd_create_sequence(DB, nullptr, 1, false, 1, 1, 100, 1, 100, true, nullptr); });
        return v;
    }();
    // Registers an object of type 7 as depending on the sequence, which is what the plain drop
    // below trips over.
    committed([&] {
        reg_depend(DB, SEQ_TYPE, 1, id, 7, 1, 0x100800);  // a routine
    });
    open_trans();
    EXPECT_EQ(raised([] { drop_sequence(DB, "NONE", 0); }), ERR_SEQ_NO_EXIST);
    EXPECT_EQ(raised([&] { drop_sequence(DB, ("SYSDBA.$SYS_SEQ_" + std::to_string(sys)).c_str(), 1); }),
              ERR_DROP_SYS_SEQUENCE);
    EXPECT_EQ(raised([] { drop_sequence(DB, "DRP", 0); }), ERR_SEQ_HAS_DEPENDENTS);
    _curr_thd->user_id = USER;
    // With CASCADE the routine no longer stands in the way, so it is the missing right that stops
    // this drop.
    EXPECT_EQ(raised([] { drop_sequence(DB, "DRP", 1); }), ERR_NO_AUTH);
    _curr_thd->user_id = 1;
    end_trans(false);

    g_notices.clear();
    open_trans();
    drop_sequence(DB, "DRP", 1);  // CASCADE: a routine depending on it does not stop it
    end_trans();
    EXPECT_EQ(rows(id), 0);
    EXPECT_EQ(get_obj_info(DB, id).type, 0);
    EXPECT_EQ(cache_get_obj(DB, id), nullptr);
    // Checks the first notice and leaves room for others that the drop may send after it.
    EXPECT_EQ(g_notices.front(), (std::pair<int, int>{id, 32}));

    // a table depending on it stops even CASCADE
    const int used = create("USED", props());
    committed([&] { reg_depend(DB, SEQ_TYPE, 1, used, 5, 1, 0x100810); });
    open_trans();
    EXPECT_EQ(raised([] { drop_sequence(DB, "USED", 1); }), ERR_SEQ_HAS_DEPENDENTS);
    end_trans(false);

    // a serial column's sequence goes with its table's rows; the table closes the copy
    close_obj(cache_remove_obj(DB, sys), 0);
    // Dropping this sequence by name was refused above even with CASCADE. This call is the way its
    // row and object entry go.
    committed([&] { cata_drop_serial(DB, sys); });
    EXPECT_EQ(rows(sys), 0);
    EXPECT_EQ(get_obj_info(DB, sys).type, 0);
}
