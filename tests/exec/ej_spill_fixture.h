// ej_spill_fixture.h: ejector tests that need work memory and spill files: the operators'
// spill fixture (a temporary space, the SGA pool) with the ejector environment of
// ej_fixture.h inside it; producers of integer rows and their texts.
#pragma once
#include "ej_fixture.h"
#include "spill_fixture.h"

namespace {

using namespace ejtest;

constexpr int64_t NN = INT64_MIN;  // a NULL column of an arriving row

inline std::string text_of(SRow* r, int len, int cols) {
    std::string s;
    for (int i = 0; i < cols; i++) {
        int64_t v = col_i8(r, len, i);
        s += (i ? "," : "") + (v == NN ? std::string("N") : std::to_string(v));
    }
    return s;
}

// Sends each row (its columns NULL where NN) with the row in both slots, as a producer
// evaluating its key expressions over it does; then ends, or fails with `fail`.
inline void feed_rows(DataEj* p, const std::vector<std::vector<int64_t>>& rows, int fail = 0) {
    Thd* t = _curr_thd;
    for (auto& v : rows) {
        std::vector<bool> nulls;
        std::vector<int64_t> vals;
        for (int64_t x : v) {
            nulls.push_back(x == NN);
            vals.push_back(x == NN ? 0 : x);
        }
        int len = 0;
        SRow* r = int_row(vals, &len, nulls);
        t->row_slot1 = t->row_slot2 = r;
        p->eject_srow(nullptr, r, len);
        t->row_slot1 = t->row_slot2 = nullptr;
        mc_free(r);
    }
    if (fail) p->eject_error(3, fail);
    else p->end_eject();
}

struct EjSpillTest : OpSpillFixture {
    struct Env : ejtest::EjTest {
        void TestBody() override {}
    } env;
    void SetUp() override {
        OpSpillFixture::SetUp();
        env.SetUp();
    }
    void TearDown() override {
        env.TearDown();
        OpSpillFixture::TearDown();
    }
    template <class T>
    T* keep(T* e) {
        return env.keep(e);
    }
};

}  // namespace
