// aggr_ej_fixture.h: what the tests of the aggregate, hash group and grouping-sets
// ejectors share: rows of BIGINT, DOUBLE and CHAR values packed as producers send them,
// column reads of the current row, packed rows shown as text, and a fixture that runs each
// ejector as its task runs it, on the test thread, after producers the test drives have
// sent it everything (work memory and spill space from the operators' spill fixture).
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ej_fixture.h"
#include "expr_test_util.h"
#include "spill_fixture.h"
#include "types/registry.h"

namespace aggrejtest {

using namespace ejtest;

// A value of a test row: NULL, BIGINT, DOUBLE, CHAR or NUMERIC (from its text).
struct V {
    TypeID t;
    int64_t i = 0;
    double d = 0;
    std::string s;
};
inline V Nul() { return {TYPE_NULL, 0, 0, {}}; }
inline V I(int64_t x) { return {TYPE_I8, x, 0, {}}; }
inline V D(double x) { return {TYPE_R8, 0, x, {}}; }
inline V S(std::string x) { return {TYPE_CHAR, 0, 0, std::move(x)}; }
inline V Num(std::string x) { return {TYPE_NUM, 0, 0, std::move(x)}; }
using Rows = std::vector<std::vector<V>>;

inline SRow* pack(const std::vector<V>& row, int* len) {
    std::vector<OMVar> cells(row.size());
    for (size_t c = 0; c < row.size(); c++) {
        const V& v = row[c];
        if (v.t == TYPE_I8) var_set_i8(&cells[c], v.i);
        else if (v.t == TYPE_R8) {
            var_set_fixed(&cells[c], 8);
            cells[c].val.r8 = v.d;
        } else if (v.t == TYPE_CHAR) {
            var_set_bytes(&cells[c], v.s.data(), uint32_t(v.s.size()));
        } else if (v.t == TYPE_NUM) {
            OMVar n = numtest::cell_num(v.s.c_str());
            var_set_bytes(&cells[c], var_data(&n), var_len(&n));
            var_clear(&n);
        }
    }
    SRow* r = make_srow(cells.data(), int(cells.size()), *len);
    for (OMVar& c : cells) var_clear(&c);
    return r;
}

// Column i of the current row (both row slots hold it) as a value of type t.
inline Eval* col(int i, TypeID t) {
    Eval* e = slot_col(i);
    e->type = t;
    return e;
}

// A packed row as text, column c read as types[c]: N for NULL; I4 is the GROUPING bitmask.
inline std::string text_of(SRow* row, int len, const std::vector<TypeID>& types) {
    std::string out;
    for (size_t c = 0; c < types.size(); c++) {
        if (c) out += ',';
        const uint8_t* d = nullptr;
        int n = 0;
        int got = srow_get_col(row, len, int(c), &d, &n);
        if (got != 1) {
            out += got == 0 ? "N" : "?";
            continue;
        }
        char buf[64];
        if (types[c] == TYPE_I8 && n == 8) {
            int64_t x;
            memcpy(&x, d, 8);
            out += std::to_string(x);
        } else if (types[c] == TYPE_R8 && n == 8) {
            double x;
            memcpy(&x, d, 8);
            snprintf(buf, sizeof buf, "%g", x);
            out += buf;
        } else if (types[c] == TYPE_I4 && n == 4) {
            int32_t x;
            memcpy(&x, d, 4);
            out += "g" + std::to_string(x);
        } else if (types[c] == TYPE_CHAR) {
            out += "'" + std::string(reinterpret_cast<const char*>(d), size_t(n)) + "'";
        } else {
            out += "len" + std::to_string(n);
        }
    }
    return out;
}

// Aggregate numbers of the built-in table used here.
inline int32_t agg_no(const char* name, TypeID arg) { return get_aggregate(name, get_sys_type(arg))->number; }

}  // namespace aggrejtest

namespace {

using namespace aggrejtest;

struct AggrEjFixture : OpSpillFixture {
    std::unique_ptr<EjSolo> solo;
    uint64_t q = 0;
    std::vector<DataEj*> owned;
    uint16_t next_feeder_step = 100;
    std::vector<int16_t> one = units(1), two = units(2);

    void SetUp() override {
        OpSpillFixture::SetUp();
        solo = std::make_unique<EjSolo>();
        q = ej_new_query_id();
    }
    void TearDown() override {
        for (DataEj* e : owned) {
            unreg_ejector(e);
            e->clear(nullptr);
            ej_destroy(e);
        }
        owned.clear();
        solo.reset();
        OpSpillFixture::TearDown();
    }
    Sink* sink(uint16_t step, int senders) {
        auto* s = ej_new<Sink>(q, step, 0, senders);
        reg_ejector(s);
        owned.push_back(s);
        return s;
    }
    // Registers an ejector made by make (its workspace reserved from 0), marked running so
    // that the rows fed to it wait for run().
    template <class T, class F>
    T* made(F make) {
        T* e;
        {
            PlanBuild pb;
            e = make();
        }
        e->running = 1;
        reg_ejector(e);
        return e;
    }
    // A producer that sends rows to in-pipe 1 of `to` (unit lpu) and ends; in mode 1 it deals
    // them by the hash of `keys` over `n_units` units (1 or 2), the hash travelling with each
    // row.
    void feed(uint16_t to, const Rows& rows, uint8_t lpu = 0, uint8_t mode = 6, std::vector<Eval*> keys = {},
              int n_units = 2) {
        const bool dealt = mode != 6 && n_units == 2;
        auto* p =
            ej_new<Feeder>(0, q, next_feeder_step++, to, 0, 1, mode, 0, dealt ? 2 : 1, dealt ? two.data() : one.data(),
                           (1 << 16) | lpu, int(keys.size()), keys.empty() ? nullptr : arr(keys), 0, nullptr, nullptr);
        reg_ejector(p);
        owned.push_back(p);
        Thd* t = _curr_thd;
        SRow *s1 = t->row_slot1, *s2 = t->row_slot2;
        for (const auto& r : rows) {
            int len = 0;
            SRow* row = pack(r, &len);
            t->row_slot1 = t->row_slot2 = row;
            p->eject_srow(nullptr, row, len);
            t->row_slot1 = s1, t->row_slot2 = s2;
            mc_free(row);
        }
        p->end_eject();
    }
    // Runs e as its task does: execute, an error sent downstream, clear, destroyed.
    static void run(DataEj* e) { run_ejector_task(e); }
    // The rows of s as texts; the error number that ended them (0 none).
    static std::vector<std::string> drain(Sink* s, const std::vector<TypeID>& types, int* error = nullptr) {
        std::vector<std::string> out;
        if (error) *error = 0;
        try {
            while (SRow* r = s->get_srow(1)) out.push_back(text_of(r, s->row_len, types));
        } catch (OMEx&) {
            if (error) *error = _curr_thd->err_no;
            clear_error_slot();
        }
        return out;
    }
};

// Rows (k, s, d) with NULLs in each column, and their two halves.
inline const Rows kRows = {{I(1), S("b"), D(1)}, {I(2), S("a"), D(2)}, {I(1), S("c"), D(3)},  {Nul(), S("x"), D(4)},
                           {I(2), Nul(), Nul()}, {I(1), S("a"), D(5)}, {Nul(), S("y"), D(6)}, {I(3), S("z"), D(7)}};
inline const Rows kFirstHalf(kRows.begin(), kRows.begin() + 4);
inline const Rows kSecondHalf(kRows.begin() + 4, kRows.end());
}  // namespace
