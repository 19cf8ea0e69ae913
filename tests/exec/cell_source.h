// cell_source.h: the in-memory row source the operator and planner tests read: rows of
// cells that are NULL, integers, texts or NUMERICs given by their text. Integers are
// written as BIGINT unless the source was given column types and the column is INTEGER.
#pragma once
#include <stdint.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "storage/scan/scan.h"
#include "types/numeric_test_util.h"
#include "types/value.h"

namespace celltest {

// A cell: NULL, an integer, a text (CHAR) or a NUMERIC given by its text (in s).
struct Cell {
    enum Kind { NUL, INT, TEXT, NUM } kind = NUL;
    int64_t i = 0;
    std::string s;
};
using CellRow = std::vector<Cell>;

// Returns its rows in order. It counts its next calls in the row count ROWNUM reads, as the
// table scans do; on_next runs before each row (to raise the kill flag); stops counts stop.
struct CellSource : Scan {
    struct State {
        ScanState h;
        int64_t pos;
    };
    std::vector<TypeID> types;  // the columns' types; empty: every integer as BIGINT
    std::vector<CellRow> rows;
    std::function<void(int64_t)> on_next;
    int stops = 0;
    CellSource(int cols, std::vector<CellRow> r) : Scan(899, cols, sizeof(State)), rows(std::move(r)) {}
    CellSource(std::vector<TypeID> t, std::vector<CellRow> r)
        : Scan(899, int(t.size()), sizeof(State)), types(std::move(t)), rows(std::move(r)) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        st(ws)->pos = 0;
        return !rows.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        s->h.n_rows++;
        if (on_next) on_next(s->pos);
        if (s->pos >= int64_t(rows.size())) {
            scan_clear_row(this, ws);
            return 0;
        }
        const CellRow& r = rows[size_t(s->pos++)];
        for (int i = 0; i < col_num; i++) {
            OMVar* c = &s->h.row[i];
            var_clear(c);
            const Cell& v = r[size_t(i)];
            switch (v.kind) {
            case Cell::NUL: break;
            case Cell::TEXT: var_set_bytes(c, v.s.data(), uint32_t(v.s.size())); break;
            case Cell::NUM: {
                OMVar n = numtest::cell_num(v.s.c_str());
                var_set_bytes(c, var_data(&n), var_len(&n));
                var_clear(&n);
                break;
            }
            case Cell::INT:
                if (!types.empty() && types[size_t(i)] == TYPE_I4) {
                    var_set_fixed(c, 4);
                    c->val.i8 = 0;
                    c->val.i4 = int32_t(v.i);
                } else var_set_i8(c, v.i);
                break;
            }
        }
        return 1;
    }
    void stop(char*) override { stops++; }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

}  // namespace celltest
