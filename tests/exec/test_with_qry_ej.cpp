// test_with_qry_ej.cpp: the WITH query ejectors over the loop-back send seam: a part
// materialised from two producers and read by two references on its unit (filters, a
// NULL filter dropping a row), an empty part, a reference without a part; a part that
// spills (rows already held first, in order), read back by interleaved readers after the
// preparing thread has gone, and nothing left behind once the part is destroyed.
#include <algorithm>

#include "ej_fixture.h"
#include "exec/subquery/with_qry_ej.h"
#include "exec_test_util.h"
#include "spill_fixture.h"
#include "core/threads/sga_test_hooks.h"

using namespace ejtest;
using exprtest::k_i8;
using exprtest::op;

namespace {

// The parts keep their rows in work memory: a pool of its own for each test.
struct WithEjTest : EjTest {
    void SetUp() override {
        EjTest::SetUp();
        ensure_type_registry();
        init_sga_mgr(16);
    }
    void TearDown() override {
        EjTest::TearDown();
        test_sga_destroy();
    }
    Feeder* feeder(uint8_t lpu, uint16_t to_step) {
        auto one = units(1);
        return keep(ej_new<Feeder>(0, q, 2, to_step, lpu, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0,
                                   nullptr, nullptr));
    }
    // A reference (step `step`, unit 0) to the WITH query of step 3, sending to step + 1.
    WithRefEj* ref(uint16_t step, std::vector<Eval*> targets, Eval* filter, uint16_t with_step = 3) {
        auto one = units(1);
        return ej_new<WithRefEj>(q, step, uint16_t(step + 1), 0, 1, 6, 0, 1, one.data(), 1 << 16, 0, nullptr,
                                 int(targets.size()), arr(targets), filter, with_step);
    }
};

TEST_F(WithEjTest, TwoReferencesEachReadTheWholePart) {
    auto* part = keep(ej_new<WithQryEj>(q, 3, 0, 0));
    part->setup(2, arr({slot_col(0), op("*", slot_col(1), k_i8(2))}), 2);
    // two producers, rows {i, i} for i = 0..9 with column 1 NULL in row 7
    IntRows a, b;
    for (int i = 0; i < 5; i++) a.push_back({i, i});
    for (int i = 5; i < 10; i++) b.push_back({i, i == 7 ? ej_null : i});
    feed_rows(feeder(0, 3), a);
    feed_rows(feeder(1, 3), b);
    part->prepare();
    EXPECT_EQ(part->prepared, 1);
    EXPECT_EQ(part->row_total, 10u);
    EXPECT_EQ(part->spilled, 0);

    start_pool(3);
    // reference 1: {c0, c1} where c1 > 8 (NULL for row 7: dropped); reference 2: every c0
    auto* r1 = ref(5, {slot_col(0, 0), slot_col(1, 0)}, op(">", slot_col(1, 0), k_i8(8)));
    auto* r2 = ref(7, {slot_col(0, 0)}, nullptr);
    reg_ejector(r1);
    reg_ejector(r2);
    Sink* s1 = keep(ej_new<Sink>(q, 6, 0, 1));
    Sink* s2 = keep(ej_new<Sink>(q, 8, 0, 1));
    on_fire_ejector(q, 5, 0);
    on_fire_ejector(q, 7, 0);
    IntRows got1 = collect_rows(s1, 2), got2 = collect_rows(s2, 1);
    EXPECT_EQ(got1, (IntRows{{5, 10}, {6, 12}, {8, 16}, {9, 18}}));
    IntRows want2;
    for (int i = 0; i < 10; i++) want2.push_back({i});
    EXPECT_EQ(got2, want2);
    // the part is still there for more readers
    OMVar cell{};
    long long cursor = -1;
    int n = 0;
    while (part->next_row(cell, cursor)) n++;
    EXPECT_EQ(n, 10);
    var_clear(&cell);
}

TEST_F(WithEjTest, AnEmptyPartAndAMissingPart) {
    auto* part = keep(ej_new<WithQryEj>(q, 3, 0, 0));
    part->setup(1, arr({slot_col(0)}), 1);
    feed_rows(feeder(0, 3), {});
    part->prepare();
    OMVar cell{};
    long long cursor = -1;
    EXPECT_EQ(part->next_row(cell, cursor), nullptr);
    EXPECT_EQ(cursor, -1);
    EXPECT_EQ(part->row_total, 0u);

    start_pool(3);
    auto* r = ref(5, {slot_col(0, 0)}, nullptr);
    reg_ejector(r);
    Sink* s = keep(ej_new<Sink>(q, 6, 0, 1));
    on_fire_ejector(q, 5, 0);
    EXPECT_TRUE(collect_rows(s, 1).empty());

    // no part of step 9 on this unit: the reference fails instead of reading nothing
    auto* lost = ref(10, {slot_col(0, 0)}, nullptr, 9);
    reg_ejector(lost);
    Sink* s2 = keep(ej_new<Sink>(q, 11, 0, 1));
    on_fire_ejector(q, 10, 0);
    int number = 0;
    try {
        collect_rows(s2, 1);
    } catch (OMEx&) {
        number = _curr_thd->err_no;
        clear_error_slot();
    }
    EXPECT_EQ(number, 1138);
}

TEST_F(WithEjTest, AProducersErrorFailsThePrepareAndLeavesThePartEmpty) {
    auto* part = keep(ej_new<WithQryEj>(q, 3, 0, 0));
    part->setup(1, arr({slot_col(0)}), 1);
    Feeder* p = feeder(0, 3);
    feed_rows(p, {{1}, {2}}, false);
    p->eject_error(3, 1040);
    int number = 0;
    try {
        part->prepare();
    } catch (OMEx&) {
        number = _curr_thd->err_no;
        clear_error_slot();
    }
    EXPECT_EQ(number, 1040);
    EXPECT_EQ(part->prepared, 0);
    OMVar cell{};
    long long cursor = -1;
    EXPECT_EQ(part->next_row(cell, cursor), nullptr);
}

// A part that counts its destructions.
struct CountedPart : WithQryEj {
    static inline int gone = 0;
    using WithQryEj::WithQryEj;
    ~CountedPart() override { gone++; }
};

TEST_F(WithEjTest, ThePrepareFailsWhenTheIssuingNodeDies) {
    q = (uint64_t(3) << 48) | 77;  // a query issued by node 3
    CountedPart::gone = 0;
    auto* part = ej_new<CountedPart>(q, 3, 0, 0);
    reg_ejector(part);
    part->setup(1, arr({slot_col(0)}), 2);
    feed_rows(feeder(0, 3), {{1}});  // one producer ends, the other never sends
    Runner prep;
    prep.start([&] { with_part_prepare(q, 3, 0); });
    // waiting for node 3's rows (its in-pipe's waiter is the ejector's, under its mutex)
    EXPECT_TRUE(eventually([&] { return prep.done || prep.thd.load()->wait_state == EJ_WAIT_ROWS; }));
    eje_on_node_dead(3);
    prep.join();
    EXPECT_EQ(prep.number, 1125);
    // nobody is left to clean it: unregistered, and destroyed once the prepare let go
    EXPECT_EQ(get_data_ej(q, 3, 0), nullptr);
    EXPECT_EQ(CountedPart::gone, 1);
}

// The issuing node's death and the clean call drop a part, but one that a reader holds
// goes only when that reader lets go; parts of other nodes' queries stay.
TEST_F(WithEjTest, ADroppedPartOutlivesItsLastReader) {
    for (bool by_death : {true, false}) {
        SCOPED_TRACE(by_death ? "issuing node died" : "clean call");
        q = (uint64_t(3) << 48) | (by_death ? 80 : 81);
        uint64_t other = (uint64_t(2) << 48) | 80;
        CountedPart::gone = 0;
        auto* part = ej_new<CountedPart>(q, 3, 0, 0);
        auto* kept = ej_new<CountedPart>(other, 3, 0, 0);
        for (CountedPart* p : {part, kept}) {
            reg_ejector(p);
            p->setup(1, arr({slot_col(0)}), 0);
        }
        with_part_prepare(q, 3, 0);
        with_part_prepare(other, 3, 0);
        ASSERT_EQ(part->prepared, 1);
        WithQryEj* held = with_part_pin(q, 3, 0);
        ASSERT_EQ(held, part);
        if (by_death) eje_on_node_dead(3);
        else with_part_drop(q, 3, 0);
        EXPECT_EQ(get_data_ej(q, 3, 0), nullptr);
        EXPECT_EQ(with_part_pin(q, 3, 0), nullptr) << "no new reader finds it";
        EXPECT_EQ(CountedPart::gone, 0) << "its reader still holds it";
        OMVar cell{};
        long long cursor = -1;
        EXPECT_EQ(held->next_row(cell, cursor), nullptr);
        with_part_unpin(held);
        EXPECT_EQ(CountedPart::gone, 1);
        EXPECT_EQ(get_data_ej(other, 3, 0), kept);
        with_part_drop(other, 3, 0);
        EXPECT_EQ(CountedPart::gone, 2);
        with_part_drop(other, 3, 0);  // a second clean finds nothing
    }
}

// The ejector environment inside the spill fixture (a temporary space for the spill file).
struct EjEnv : EjTest {
    void TestBody() override {}
};

// Column 0 of a packed row as a number (8 or 4 bytes).
int64_t num(SRow* r, int len) {
    const uint8_t* d = nullptr;
    int n = 0;
    if (srow_get_col(r, len, 0, &d, &n) != 1) return ej_null;
    if (n == 8) return col_i8(r, len, 0);
    int32_t v = 0;
    memcpy(&v, d, 4);
    return v;
}

struct WithEjSpill : OpSpillFixture {
    EjEnv env;
    void SetUp() override {
        OpSpillFixture::SetUp();
        env.SetUp();
    }
    void TearDown() override {
        env.TearDown();
        OpSpillFixture::TearDown();
    }
};

TEST_F(WithEjSpill, APartThatSpillsKeepsItsOrderAndOutlivesThePreparingThread) {
    struct Case {
        const char* name;
        int blocks;         // work-memory blocks the part may hold
        bool wide;          // a 1,000-byte text beside the number
        int rows;
    };
    std::vector<Case> cases = {
        {"spills after a block of rows", 1, true, 600},
        {"spills from the first row, rows of 8 bytes", 0, false, 40},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t q = ej_new_query_id();
        refuse_sga_after(c.blocks);
        auto* part = ej_new<WithQryEj>(q, 3, 0, 0);
        reg_ejector(part);
        // wide: {i, a 1,000-byte text}; narrow: the 4-byte constant 7, a packed row of 8 bytes
        std::vector<Eval*> outs;
        if (c.wide) outs = {slot_col(0), exprtest::k_text(std::string(1000, 'x'))};
        else outs = {exprtest::k_i4(7)};
        part->setup(int(outs.size()), arr(outs), 1);
        auto one = units(1);
        auto* p = ej_new<Feeder>(0, q, 2, 3, 0, 1, uint8_t(6), 0, 1, one.data(), 1 << 16, 0, nullptr, 0, nullptr,
                                 nullptr);
        reg_ejector(p);
        Runner prep;
        prep.start([&] { part->prepare(); });
        IntRows in;
        for (int i = 0; i < c.rows; i++) in.push_back({i});
        feed_rows(p, in);
        prep.join();
        EXPECT_EQ(prep.number, 0);
        ASSERT_EQ(part->prepared, 1);
        EXPECT_EQ(part->spilled, 1);
        EXPECT_EQ(part->row_total, uint64_t(c.rows));
        // two readers in turn: each sees every row once, in arrival order
        OMVar c1{}, c2{};
        long long k1 = -1, k2 = -1;
        std::vector<int64_t> r1, r2;
        for (;;) {
            SRow* a = part->next_row(c1, k1);
            if (a) r1.push_back(num(a, int(var_len(&c1))));
            SRow* b = part->next_row(c2, k2);
            if (b) r2.push_back(num(b, int(var_len(&c2))));
            if (!a && !b) break;
        }
        if (!c.wide) {
            EXPECT_EQ(var_len(&c1), 8u);
        }
        var_clear(&c1);
        var_clear(&c2);
        std::vector<int64_t> want;
        for (int i = 0; i < c.rows; i++) want.push_back(c.wide ? i : 7);
        EXPECT_EQ(r1, want);
        EXPECT_EQ(r2, want);
        unreg_ejector(p);
        p->clear(nullptr);
        ej_destroy(p);
        unreg_ejector(part);
        ej_destroy(part);  // what the clean call does
        EXPECT_EQ(sga_blocks_held(), 0);
    }
}

}  // namespace
