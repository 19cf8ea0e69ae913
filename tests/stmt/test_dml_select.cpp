// test_dml_select.cpp: SELECT execution over hand-built plans: LIMIT and OFFSET, a SELECT
// without FROM, the column descriptions, the '.' cancel every 200 rows, a wire writer
// failing inside a row, and the snapshot scan.
#include "dml_fixture.h"
#include "storage/scan/scan.h"
#include "types/composite/composite.h"

using namespace exectest;

namespace {

// The rows hold 1 to n in order, so a test can tell from the values received which rows were
// skipped or cut off. With n of 0 the source is empty.
std::vector<TRow> numbered(int n) {
    std::vector<TRow> rows;
    for (int i = 1; i <= n; i++) rows.push_back({I(i)});
    return rows;
}

struct SelectTest : DmlTest {
    // Source of the latest plan. over() replaces it on each call, so the fetch and stop counts
    // checked after a run belong to that run.
    MemSource* src = nullptr;
    // SELECT c FROM (rows 1..n) with the given LIMIT and OFFSET.
    SelectNode* over(int n, int limit, int offset) {
        PlanBuild pb;
        src = own(new MemSource(1, numbered(n)));
        return select(src, {target("T.C", col(src, 0), TYPE_I8)}, pb.done(), limit, offset);
    }
    // Turns the first column of each 'R' message back into a number by encoding 1, 2, 3 and so on
    // until the bytes match. A value outside 1 to 9999 matches nothing and is left out, which
    // shows up as a short list.
    std::vector<int64_t> row_values() {
        std::vector<int64_t> v;
        for (const WireMsg& m : messages())
            if (m.code == 'R') {
                for (int64_t x = 1; x < 10000; x++)
                    if (m.values[0].bytes == wire_of(TYPE_I8, numtest::cell_i8(x))) {
                        v.push_back(x);
                        break;
                    }
            }
        return v;
    }
};

TEST_F(SelectTest, LimitAndOffsetDecideTheRowsAndTheSessionCount) {
    struct Case {
        int rows, limit, offset;
        std::vector<int64_t> want;
        // With 5 rows and no LIMIT this is 6: five rows and the call that reports the end. With
        // LIMIT 2 OFFSET 1 it is 3: one row skipped and two sent. It is a lower bound, so reading
        // further ahead also passes.
        int min_fetches;  // the source's next calls at least
    } cases[] = {
        {5, -1, 0, {1, 2, 3, 4, 5}, 6},
        {5, 2, 1, {2, 3}, 3},
        {5, 0, 0, {}, 0},           // LIMIT 0: 'A' alone, nothing fetched
        {5, -1, 10, {}, 6},         // OFFSET past the end: every row still fetched
        {0, -1, 0, {}, 0},          // begin says empty
        {3, 5, 0, {1, 2, 3}, 4},
    };
    for (const Case& c : cases) {
        s.sent.clear();
        // Stale values from an earlier statement: a run that sends no rows must overwrite both,
        // leaving a count of 0 and found at 0.
        s.dbc.row_count = 99;
        s.dbc.found = 1;
        SelectNode* p = over(c.rows, c.limit, c.offset);
        do_select(p, true);
        std::vector<WireMsg> m = messages();
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m[0].code, 'A');
        EXPECT_EQ(row_values(), c.want) << c.rows << " " << c.limit << " " << c.offset;
        EXPECT_EQ(s.dbc.row_count, c.want.size());
        EXPECT_EQ(s.dbc.found, c.want.empty() ? 0 : 1);
        EXPECT_GE(src->nexts, c.min_fetches);
        if (c.limit == 0) {
            EXPECT_EQ(src->nexts, 0);
        }
        // A source whose begin reports no rows is not stopped, while LIMIT 0 over existing rows
        // still stops it once although nothing was fetched.
        EXPECT_EQ(src->stops, c.rows ? (c.limit == 0 ? 1 : 1) : 0);
    }
}

TEST_F(SelectTest, WithoutFromOneRowUnlessLimitZero) {
    // -1 means no limit and counts as true in the checks below, so that pass expects the
    // description plus one row and the LIMIT 0 pass the description alone.
    for (int limit : {-1, 0}) {
        s.sent.clear();
        SelectNode* p = select(nullptr, {target("EXPR1", exprtest::k_i8(7), TYPE_I8)}, 0, limit);
        do_select(p, true);
        std::vector<WireMsg> m = messages();
        ASSERT_EQ(m.size(), limit ? 2u : 1u);
        if (limit) {
            EXPECT_EQ(m[1].values[0].bytes, wire_of(TYPE_I8, numtest::cell_i8(7)));
        }
        EXPECT_EQ(s.dbc.row_count, limit ? 1u : 0u);
    }
}

TEST_F(SelectTest, ColumnDescriptions) {
    // The expressions are null because describing a column needs just its name, type, modifier and
    // flags. The '%' in the first name must arrive unchanged.
    Target t[] = {
        target("T.A%X", nullptr, TYPE_NUM, -1, 0x1 | 0x2 | 0x4),  // NUMERIC without precision
        target("N2", nullptr, TYPE_NUM, 39 << 16, 0),            // precision 39
        target("N3", nullptr, TYPE_NUM, (10 << 16) | 2, 0x400),   // kept
        target("O", nullptr, TYPE_OBJECT, 5, 0),
        target("V", nullptr, TYPE_VARRAY, 5, 0),
        target("NT", nullptr, TYPE_NESTTAB, 5, 0),
        target("ROWID", nullptr, TYPE_ROWID, 24, 0xC3),
        target("R", nullptr, TYPE_RECORD2, 5, 0),  // not one of the three: unchanged
    };
    send_field_descri(t, 8);
    std::vector<WireMsg> m = messages();
    ASSERT_EQ(m.size(), 1u);
    ASSERT_EQ(m[0].columns.size(), 8u);
    struct Want {
        // NUMERIC keeps its precision in the upper 16 bits: -1 and 39 << 16 both go out as
        // 0x00260006, which is 38 and 6, while (10 << 16) | 2 passes through. The object, varray
        // and nested table types are sent as type 30 with their modifier untouched.
        const char* name;
        uint32_t type, prec, flags;
    } want[] = {{"T.A%X", 7, 0x00260006, 7}, {"N2", 7, 0x00260006, 0}, {"N3", 7, (10 << 16) | 2, 0x400},
                {"O", 30, 5, 0},           {"V", 30, 5, 0},           {"NT", 30, 5, 0},
                {"ROWID", 45, 24, 0xC3},   {"R", 1003, 5, 0}};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(m[0].columns[size_t(i)].name, want[i].name);
        EXPECT_EQ(m[0].columns[size_t(i)].type_id, want[i].type) << i;
        EXPECT_EQ(m[0].columns[size_t(i)].prec, want[i].prec) << i;
        EXPECT_EQ(m[0].columns[size_t(i)].flags, want[i].flags) << i;
    }
}

// Output is flushed and the input polled after each 200 rows, so 450 rows give two flushes, at 200
// and 400. A '.' found there ends the run normally: the count equals the rows sent and the source
// is stopped once.
TEST_F(SelectTest, DotStopsTheRowsAtTheNextMultipleOf200) {
    struct Case {
        int rows;
        const char* input;
        int ready_after;  // flushes before the byte is waiting
        size_t want_rows;
        int want_flushes;
    } cases[] = {
        {1000, ".", 0, 200, 1},  // waiting from the first check on
        {1000, ".", 3, 600, 3},  // arriving after the second check
        {450, "x", 0, 450, 2},   // any other byte is read and dropped
        {199, ".", 0, 199, 0},   // fewer rows than one batch: never polled
    };
    for (const Case& c : cases) {
        s.sent.clear();
        s.input = c.input;
        s.ready_after = c.ready_after;
        // ready_after is measured against this count, so it has to start at 0 for each case.
        s.flushes = 0;
        SelectNode* p = over(c.rows, -1, 0);
        do_select(p, true);
        EXPECT_EQ(row_values().size(), c.want_rows) << c.rows << c.input;
        EXPECT_EQ(s.dbc.row_count, c.want_rows);
        EXPECT_EQ(s.flushes, c.want_flushes);
        EXPECT_EQ(src->stops, 1);
        if (c.want_flushes) {
            // A polled byte must be consumed even when it does not cancel, or it would be taken as
            // the start of the client's next message. The 199-row case never polls, so it is
            // exempt.
            EXPECT_TRUE(s.input.empty());
        }
    }
}

int failing_writes = 0;
void fail_on_three(OMVar* v, DBC* c) {
    // The null test comes first because val means nothing in a null variable; nulls go on to the
    // ordinary writer.
    if (!var_is_null(v) && v->val.i8 == 3) {
        failing_writes++;
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    get_sys_type(TYPE_I8)->output(v, c);
}

TEST_F(SelectTest, AWriterFailingInsideARowLeavesAWellFormedMessageAndTheCountSoFar) {
    PlanBuild pb;
    // The third row is sent as A = 30, then B = 3 raises. C would also have been 30, so a null
    // there shows that the rest of the row was padded and not evaluated.
    src = own(new MemSource(2, {{I(1), I(10)}, {I(2), I(20)}, {I(3), I(30)}, {I(4), I(40)}}));
    Target a = target("A", col(src, 1), TYPE_I8);
    Target b = target("B", col(src, 0), TYPE_I8);
    b.writer = fail_on_three;
    Target c = target("C", col(src, 1), TYPE_I8);
    SelectNode* p = select(src, {a, b, c}, pb.done());
    thd->err_level = 0;
    EXPECT_EQ(numtest::raised([&] { do_select(p, true); }), ERR_NO_SUPPORT);
    // The counter is never reset, so this holds while a single test uses the writer. It also shows
    // that the value 3 is not offered to the writer again during clean-up.
    EXPECT_EQ(failing_writes, 1);
    std::vector<WireMsg> m = messages();
    ASSERT_EQ(m.size(), 4u);  // 'A', two rows, the broken third
    EXPECT_EQ(m[3].values[0].bytes, wire_of(TYPE_I8, numtest::cell_i8(30)));
    EXPECT_TRUE(m[3].values[1].is_null);
    EXPECT_TRUE(m[3].values[2].is_null);
    // The broken third row reached the client but is not counted, and the fourth is never sent.
    EXPECT_EQ(s.dbc.row_count, 2u);
    EXPECT_EQ(s.dbc.found, 1);
    EXPECT_EQ(src->stops, 1);
    EXPECT_EQ(thd->err_no, ERR_NO_SUPPORT);  // the clean-up left the slot as it was
}

// ---------------------------------------------------------------- snapshot scan
struct SyncSource : TabScan {
    // The position lives in the workspace, not in the operator, and sizeof(State) is passed to
    // both the constructor and scan_init_state so that there is room for it behind the common scan
    // state.
    struct State {
        ScanState h;
        int64_t pos;
    };
    std::vector<std::pair<int64_t, bool>> rows;  // value, deleted
    SyncSource(std::vector<std::pair<int64_t, bool>> r) : TabScan(899, 1, sizeof(State)), rows(std::move(r)) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = 0;
        return !rows.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(rows.size())) return 0;
        var_set_i8(&s->h.row[0], rows[size_t(s->pos++)].first);
        return 1;
    }
    // next has already moved pos past the current row, hence the - 1. Calling this before a
    // successful next would index below the first row.
    int isdel(char* ws) override { return rows[size_t(st(ws)->pos - 1)].second; }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

// The extra first column is '+' for a live row and '-' for a deleted one. Deleted rows count
// towards LIMIT and OFFSET like the others: LIMIT 1 OFFSET 1 over live, deleted, live gives "-".
TEST_F(SelectTest, SnapshotRowsCarryTheirFlagFirst) {
    struct Case {
        std::vector<std::pair<int64_t, bool>> rows;
        int limit, offset;
        std::string flags;
    } cases[] = {
        {{{1, false}, {2, true}, {3, false}}, -1, 0, "+-+"},
        {{{1, false}, {2, true}, {3, false}}, 1, 1, "-"},
        {{{1, false}}, 0, 0, ""},
        {{}, -1, 0, ""},
    };
    for (const Case& c : cases) {
        s.sent.clear();
        s.dbc.row_count = 42;
        PlanBuild pb;
        auto* sync = own(new SyncSource(c.rows));
        SelectNode* p = select(sync, {target("T.N", col(sync, 0), TYPE_NUM, -1, 1)}, pb.done(), c.limit, c.offset);
        p->is_snapshot = 1;
        do_snapshot_scan(p);
        std::vector<WireMsg> m = messages();
        ASSERT_FALSE(m.empty());
        ASSERT_EQ(m[0].columns.size(), 2u);
        EXPECT_EQ(m[0].columns[0].name, "#F");
        EXPECT_EQ(m[0].columns[0].type_id, 30u);
        EXPECT_EQ(m[0].columns[0].prec, 1u);
        EXPECT_EQ(m[0].columns[1].prec, 0xFFFFFFFFu);  // no NUMERIC correction here
        std::string flags;
        for (size_t i = 1; i < m.size(); i++) {
            // The flag travels as two bytes, the sign and a terminating zero, although the column
            // is described with a precision of 1.
            ASSERT_EQ(m[i].values[0].bytes.size(), 2u);
            EXPECT_EQ(m[i].values[0].bytes[1], '\0');
            flags += m[i].values[0].bytes[0];
        }
        EXPECT_EQ(flags, c.flags);
        EXPECT_EQ(s.dbc.row_count, 42u);  // the snapshot leaves the session's count
    }
}

}  // namespace
