// test_aggr_ej.cpp: the aggregate ejector in every mode (complete, partial, merge of two
// partial ejectors' states), partial states at their exact size, DISTINCT with its sort
// spilling, the filter, empty input (one row) and errors reaching the consumer.
#include "aggr_ej_fixture.h"
#include "exec/group/aggr_ej.h"

using exprtest::k_i8;
using exprtest::op;

namespace {

using AggrEjTest = AggrEjFixture;

// The five aggregates share one index across ids, targets() and out: entry i of ids runs over
// expression i and its result is read as type i. A change to one list must be made in all three,
// and in the expected rows of the tests, which are written out by position.
struct Plain {
    std::vector<int32_t> ids;
    // These are result types, not argument types: COUNT is looked up with TYPE_I1 but its result
    // is read as TYPE_I8.
    std::vector<TypeID> out = {TYPE_I8, TYPE_R8, TYPE_I8, TYPE_CHAR, TYPE_R8};
    Plain() {
        ids = {agg_no("COUNT", TYPE_I1), agg_no("SUM", TYPE_R8), agg_no("MIN", TYPE_I8), agg_no("MAX", TYPE_CHAR),
               agg_no("VAR", TYPE_R8)};
    }
    Eval** targets() const {
        return arr({col(0, TYPE_I8), col(2, TYPE_R8), col(0, TYPE_I8), col(1, TYPE_CHAR), col(2, TYPE_R8)});
    }
};

TEST_F(AggrEjTest, EveryModeGivesTheSameOneRowAndEmptyInputGivesTheEmptyResults) {
    Plain p;
    const std::string full = "6,28,1,'z',4.66667", empty = "0,N,N,N,N";
    // q is read when the lambda is called, so an ejector belongs to the query id set just before
    // it. senders has to match the number of units fed or run into the step.
    auto aggr = [&](uint16_t step, uint16_t aim_step, int senders, int mode, uint8_t lpu = 0) {
        return made<AggrEj>([&] {
            return ej_new<AggrEj>(q, step, aim_step, lpu, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 5, p.targets(),
                                  nullptr, p.ids.data(), nullptr, senders, mode);
        });
    };
    // complete: one ejector over every row, and over no row
    for (const Rows& rows : {kRows, Rows{}}) {
        // Both rounds reuse steps 5 and 9; the new id keeps the second round's sink and ejector
        // apart from the first's.
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        AggrEj* e = aggr(5, 9, 1, AGGR_EJ_COMPLETE);
        feed(5, rows);
        run(e);
        EXPECT_EQ(drain(s, p.out), std::vector<std::string>{rows.empty() ? empty : full});
    }
    // partial on two units, each over half the rows, merged by a third: the same row, the
    // variance included (its states merge), the text maximum in its transfer form
    q = ej_new_query_id();
    Sink* s = sink(9, 1);
    // The merge sits at step 6, where both partial ejectors aim, and expects 2 senders: units 0
    // and 1 of step 5. It is made before they run, so their target exists when they send, and it
    // runs last, when both states have been sent.
    AggrEj* merge = aggr(6, 9, 2, AGGR_EJ_MERGE);
    AggrEj* a = aggr(5, 6, 1, AGGR_EJ_PARTIAL, 0);
    AggrEj* b = aggr(5, 6, 1, AGGR_EJ_PARTIAL, 1);
    feed(5, kFirstHalf, 0);
    feed(5, kSecondHalf, 1);
    run(a);
    run(b);
    run(merge);
    EXPECT_EQ(drain(s, p.out), std::vector<std::string>{full});
    // merge of no partial rows: the empty results
    q = ej_new_query_id();
    s = sink(9, 1);
    // With 0 senders the merge has no input to wait for and still has to produce its row: 0 for
    // COUNT and NULL for the other four.
    run(aggr(6, 9, 0, AGGR_EJ_MERGE));
    EXPECT_EQ(drain(s, p.out), std::vector<std::string>{empty});
}

TEST_F(AggrEjTest, PartialStatesTravelAtTheirExactSize) {
    Plain p;
    // The sink takes the place of the merge at step 6, so the test sees the partial row just as it
    // is sent.
    Sink* s = sink(6, 1);
    AggrEj* a = made<AggrEj>([&] {
        return ej_new<AggrEj>(q, 5, 6, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 5, p.targets(), nullptr,
                              p.ids.data(), nullptr, 1, AGGR_EJ_PARTIAL);
    });
    feed(5, kFirstHalf);
    run(a);
    // Columns read as TYPE_NONE are compared by length alone, as texts such as len5, because a raw
    // state has no printable value.
    std::vector<TypeID> raw(5, TYPE_NONE);
    std::string want;
    for (int i = 0; i < 5; i++) {
        // An aggregate with to_value is sent in its transfer form: 4 bytes of count plus 1 byte of
        // text gives len5. The 1 holds only while the largest text in kFirstHalf is a single
        // character.
        Aggre* d = get_aggregate(p.ids[size_t(i)]);
        // the text maximum "c" travels as its count and bytes; the others as their states
        want += (i ? "," : "") + std::string("len") + std::to_string(d->to_value ? 4 + 1 : d->state_size);
    }
    EXPECT_EQ(drain(s, raw), std::vector<std::string>{want});
}

TEST_F(AggrEjTest, DistinctAggregatesCountEachValueOnceAlsoWhenTheSortSpills) {
    // SUM appears twice so that one run shows it with and without DISTINCT over the same column:
    // 1, 1, 2, NULL, 2, 3 gives 6 for the distinct values and 9 for all of them.
    std::vector<int32_t> ids = {agg_no("COUNT", TYPE_I1), agg_no("SUM", TYPE_R8), agg_no("SUM", TYPE_R8)};
    bool distinct[] = {true, true, false};
    struct Case {
        const char* name;
        Rows rows;
        std::string want;
        bool spill;
    };
    Rows many;
    // The values 0 to 9999 come twice each, the repeats 10000 rows apart. The distinct count is
    // 10000, the distinct sum 9999 * 10000 / 2 = 49995000, and the plain sum twice that, 99990000.
    for (int i = 0; i < 20000; i++) many.push_back({D(double(i % 10000))});
    std::vector<Case> cases = {
        {"repeats and NULLs", {{D(1)}, {D(1)}, {D(2)}, {Nul()}, {D(2)}, {D(3)}}, "3,6,9", false},
        {"past the work memory", many, "10000,4.9995e+07,9.999e+07", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        if (c.spill) refuse_sga_after(2);
        Sink* s = sink(9, 1);
        AggrEj* e = made<AggrEj>([&] {
            return ej_new<AggrEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 3,
                                  arr({col(0, TYPE_R8), col(0, TYPE_R8), col(0, TYPE_R8)}), nullptr, ids.data(),
                                  distinct, 1, AGGR_EJ_COMPLETE);
        });
        feed(5, c.rows);
        run(e);
        EXPECT_EQ(drain(s, {TYPE_I8, TYPE_R8, TYPE_R8}), std::vector<std::string>{c.want});
    }
}

TEST_F(AggrEjTest, TheFilterDropsTheRowUnlessTrueAndTheOutputStillEnds) {
    int32_t ids[] = {agg_no("COUNT", TYPE_I1), agg_no("MIN", TYPE_I8)};
    struct Case {
        const char* name;
        Eval* filter;
        Rows rows;
        size_t want_rows;
    };
    // The filter's columns are the aggregates' results, not the input's: column 0 is COUNT and
    // column 1 is MIN. Over kRows COUNT is 6, so 6 > 5 keeps the row and 6 > 100 drops it; over no
    // rows MIN is NULL, the comparison is unknown and the row is dropped too.
    std::vector<Case> cases = {
        {"none", nullptr, kRows, 1},
        {"true", op(">", col(0, TYPE_I8), k_i8(5)), kRows, 1},
        {"false", op(">", col(0, TYPE_I8), k_i8(100)), kRows, 0},
        {"NULL (MIN of nothing)", op(">", col(1, TYPE_I8), k_i8(0)), {}, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        AggrEj* e = made<AggrEj>([&] {
            return ej_new<AggrEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 2,
                                  arr({col(0, TYPE_I8), col(0, TYPE_I8)}), c.filter, ids, nullptr, 1, AGGR_EJ_COMPLETE);
        });
        feed(5, c.rows);
        run(e);
        // Starting at -1 makes the later check for 0 prove that drain set it, so a dropped row is
        // told apart from a run that failed.
        int err = -1;
        EXPECT_EQ(drain(s, {TYPE_I8, TYPE_I8}, &err).size(), c.want_rows);
        EXPECT_EQ(err, 0);
    }
}

TEST_F(AggrEjTest, ErrorsEndTheRunAtTheConsumer) {
    int32_t count_sum[] = {agg_no("COUNT", TYPE_I1), agg_no("SUM", TYPE_R8)};
    int32_t bad[] = {0, agg_no("SUM", TYPE_R8)};
    bool dist[] = {true, false};
    struct Case {
        const char* name;
        int mode;
        int32_t* ids;
        bool* distinct;
        Eval* first;
        Rows rows;
        int error;
    };
    // In the last case the first row gives 1 / 1 and puts a value into the DISTINCT sort, then the
    // second divides by 0. Its error of 0 means that any error number will do.
    std::vector<Case> cases = {
        {"DISTINCT in partial mode", AGGR_EJ_PARTIAL, count_sum, dist, col(0, TYPE_R8), kFirstHalf, ERR_NO_SUPPORT},
        {"unknown aggregate", AGGR_EJ_COMPLETE, bad, nullptr, col(0, TYPE_R8), kFirstHalf, ERR_BAD_PARAMETER},
        // a partial column of 3 bytes where SUM's state is expected
        {"unsound partial row",
         AGGR_EJ_MERGE,
         count_sum,
         nullptr,
         col(0, TYPE_R8),
         {{I(1), S("abc")}},
         ERR_RPC_PARAM_BAD},
        // the argument fails on a later row while the DISTINCT sort holds values
        {"argument error",
         AGGR_EJ_COMPLETE,
         count_sum,
         dist,
         op("/", k_i8(1), col(0, TYPE_I8)),
         {{I(1), D(1)}, {I(0), D(2)}},
         0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        q = ej_new_query_id();
        Sink* s = sink(9, 1);
        AggrEj* e = made<AggrEj>([&] {
            return ej_new<AggrEj>(q, 5, 9, 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr, 2,
                                  arr({c.first, col(1, TYPE_R8)}), nullptr, c.ids, c.distinct, 1, c.mode);
        });
        feed(5, c.rows);
        // Nothing here catches an exception, so a case passes only if its error comes out through
        // the sink.
        run(e);
        int err = 0;
        // No row may come before the error, not even one built from the rows read before the
        // failure.
        EXPECT_TRUE(drain(s, {TYPE_I8, TYPE_R8}, &err).empty());
        if (c.error) EXPECT_EQ(err, c.error);
        else EXPECT_NE(err, 0);
    }
}

}  // namespace
