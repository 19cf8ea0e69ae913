// join_ej_fixture.h: what the join and link ejectors' tests share: the ejector under test
// is fed whole by two producers the test thread drives (in-pipe 2, then in-pipe 1), runs
// on the test thread, and its rows are collected by a sink. Spill files and work memory
// come from the spill fixture, which checks that none is left behind.
#pragma once
#include "core/err_names.h"
#include "ej_fixture.h"
#include "expr_test_util.h"
#include "spill_fixture.h"

namespace {

using ejtest::arr;
using ejtest::slot_col;
using Rows = std::vector<std::vector<int64_t>>;
constexpr int64_t NUL = INT64_MIN;  // a NULL column in Rows

struct JoinEjTest : OpSpillFixture {
    ejtest::EjLoop loop;
    uint64_t q = 0;
    std::vector<int16_t> one = ejtest::units(1);
    ejtest::Sink* sink = nullptr;
    DataEj* feed[3] = {};  // the producers of in-pipes 1 and 2
    std::vector<DataEj*> owned;

    void SetUp() override {
        OpSpillFixture::SetUp();
        loop.enter();
        fresh();
    }
    // A new query with its sink and producers (those of the last one released).
    void fresh() {
        release();
        q = ej_new_query_id();
        sink = keep(ej_new<ejtest::Sink>(q, 6, 0, 1));
        for (int p = 1; p <= 2; p++)
            feed[p] = keep(ej_new<ejtest::Feeder>(0, q, uint16_t(2 + p), 5, 0, uint16_t(p), uint8_t(6), 0, 1,
                                                  one.data(), 1 << 16, 0, nullptr, 0, nullptr, nullptr));
    }
    void release() {
        for (DataEj* e : owned) {
            unreg_ejector(e);
            e->clear(nullptr);
            ej_destroy(e);
        }
        owned.clear();
    }
    void TearDown() override {
        release();
        loop.leave();
        OpSpillFixture::TearDown();
    }
    // Registers e (not started by messages: the test runs it) and frees it at the end.
    template <class T>
    T* keep(T* e) {
        e->running = 1;
        reg_ejector(e);
        owned.insert(owned.begin(), e);  // the ejector under test is cleared first
        return e;
    }
    // A row of integer columns (NUL for NULL) into in-pipe `pipe`, with a hash when asked.
    void send(int pipe, const std::vector<int64_t>& v, const uint32_t* hash = nullptr) {
        std::vector<bool> null;
        for (int64_t x : v) null.push_back(x == NUL);
        int len = 0;
        SRow* r = ejtest::int_row(v, &len, null);
        if (hash) feed[pipe]->eject_data(0, *hash, r, len);
        else feed[pipe]->eject_srow(nullptr, r, len);
        mc_free(r);
    }
    void send_all(int pipe, const Rows& rows) {
        for (auto& r : rows) send(pipe, r);
        feed[pipe]->end_eject();
    }
    // Runs e on this thread and returns the rows the sink got; an error is raised.
    Rows run(DataEj* e) {
        e->execute(nullptr);
        return collected();
    }
    // The sink's rows, every column (NUL for NULL).
    Rows collected() {
        Rows out;
        while (SRow* r = sink->get_srow(1)) {
            int len = sink->row_len;
            std::vector<int64_t> row;
            for (int i = 0, n = srow_col_count(r, len); i < n; i++) row.push_back(ejtest::col_i8(r, len, i));
            out.push_back(row);
        }
        return out;
    }
    // The error number e's run ended with (0: none); the thread's error is cleared.
    int run_error(DataEj* e) {
        try {
            e->execute(nullptr);
        } catch (OMEx&) {
            int n = _curr_thd->err_no;
            clear_error_slot();
            return n;
        }
        return 0;
    }
};

// NVL(e, v).
inline Eval* nvl(Eval* e, Eval* v) {
    auto* n = static_cast<EvalNvl*>(mc_alloc0(curr_mem(), sizeof(EvalNvl)));
    n->tag = EVAL_NVL;
    n->type = e->type;
    n->tested = e;
    n->if_null = v;
    return n;
}
// Columns 0 and 1 of the outer row (slot 1), then of the inner row (slot 2).
inline Eval** both_sides() { return arr({slot_col(0, 1), slot_col(1, 1), slot_col(0, 2), slot_col(1, 2)}); }
// outer.a = inner.a.
inline Eval* keys_equal() { return exprtest::op("=", slot_col(0, 1), slot_col(0, 2)); }
// NVL(inner.b, 0) <> v: rejects the pairs with inner.b = v, keeps NULL-extended rows.
inline Eval* inner_b_not(int64_t v) { return exprtest::op("<>", nvl(slot_col(1, 2), exprtest::k_i8(0)), exprtest::k_i8(v)); }
// NVL(outer.b, 0) <> v.
inline Eval* outer_b_not(int64_t v) { return exprtest::op("<>", nvl(slot_col(1, 1), exprtest::k_i8(0)), exprtest::k_i8(v)); }

}  // namespace
