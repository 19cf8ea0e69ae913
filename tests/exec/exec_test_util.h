// exec_test_util.h: plans built by hand for the operators' tests: an in-memory row source
// over rows of value cells, column reads of a source, conditions over them, and running
// a plan to its end into comparable rows.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/base/memctx.h"
#include "exec/init/exec_init.h"
#include "expr_test_util.h"
#include "storage/scan/scan.h"
#include "types/value.h"

namespace exectest {

using exprtest::op;

// A row: cells by value; NUL for NULL.
struct Val {
    bool null = true;
    int64_t i = 0;
    std::string num;  // NUMERIC text when not empty
};
inline Val I(int64_t v) { return Val{false, v, ""}; }
inline Val N(const char* t) { return Val{false, 0, t}; }
inline const Val NUL{};
using TRow = std::vector<Val>;

inline void set_cell(OMVar* c, const Val& v) {
    var_clear(c);
    if (v.null) return;
    if (!v.num.empty()) {
        OMVar n = numtest::cell_num(v.num.c_str());
        var_set_bytes(c, var_data(&n), var_len(&n));
        var_clear(&n);
        return;
    }
    var_set_i8(c, v.i);
}

// Returns its rows in order; counts its begin and next calls in the plan object (tests
// run one execution at a time unless they say otherwise).
struct MemSource : Scan {
    struct State {
        ScanState h;
        int64_t pos;
    };
    std::vector<TRow> rows;
    bool numeric = false;  // column 0.. are NUMERIC
    int begins = 0, nexts = 0, stops = 0;
    std::function<void(int64_t)> on_next;  // called with the row about to be returned, -1 at the end
    MemSource(int cols, std::vector<TRow> r) : Scan(899, cols, sizeof(State)), rows(std::move(r)) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        begins++;
        st(ws)->pos = 0;
        st(ws)->h.at_end = 0;
        return !rows.empty();
    }
    int next(char* ws) override {
        nexts++;
        State* s = st(ws);
        if (on_next) on_next(s->pos < int64_t(rows.size()) ? s->pos : -1);
        if (s->pos >= int64_t(rows.size())) {
            scan_clear_row(this, ws);
            return 0;
        }
        const TRow& r = rows[size_t(s->pos++)];
        for (int i = 0; i < col_num; i++) set_cell(&s->h.row[i], r[size_t(i)]);
        return 1;
    }
    void stop(char*) override { stops++; }
    void clean(char* ws) override { scan_free_row(this, ws); }
};

// A constant BOOLEAN node (927): 1 TRUE, 0 FALSE.
inline Eval* k_bool(int b) {
    OMVar v{};
    var_set_bool(&v, b);
    return exprtest::k(v, TYPE_BOOL);
}
inline Eval* col(Scan* s, int i, TypeID t = TYPE_I8) { return make_scan_data(curr_mem(), s, i, t); }
inline Eval* eq(Eval* a, Eval* b) { return op("=", a, b); }

// Output expressions: every column of each source in turn.
inline Eval** cols_of(std::vector<std::pair<Scan*, TypeID>> srcs) {
    std::vector<Eval*> v;
    for (auto& [s, t] : srcs)
        for (int i = 0; i < s->col_num; i++) v.push_back(col(s, i, t));
    Eval** a = static_cast<Eval**>(mc_alloc(curr_mem(), sizeof(Eval*) * v.size()));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
}

// A cell as text: "N" for NULL, the integer, or the NUMERIC's canonical text.
inline std::string cell_text(const OMVar* c, TypeID t) {
    if (var_is_null(c)) return "N";
    if (t == TYPE_NUM) return numtest::num_text(*c);
    return std::to_string(c->val.i8);
}
// The root's current row as its cells' texts joined by ','.
inline std::string row_text(Scan* root, char* ws, TypeID t = TYPE_I8) {
    std::string s;
    for (int i = 0; i < root->col_num; i++) {
        if (i) s += ',';
        s += cell_text(&root->state(ws)->row[i], t);
    }
    return s;
}
inline char* new_ws(int64_t len) { return static_cast<char*>(mc_alloc0(curr_mem(), size_t(len) + 8)); }
inline std::vector<std::string> sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}
// Runs a plan (init, begin, next to the end, stop, clean) in a fresh workspace.
inline std::vector<std::string> run_plan(Scan* root, int64_t ws_len, TypeID t = TYPE_I8) {
    char* ws = new_ws(ws_len);
    std::vector<std::string> out;
    root->init(ws);
    if (root->begin(ws))
        while (root->next(ws)) out.push_back(row_text(root, ws, t));
    root->stop(ws);
    root->clean(ws);
    return out;
}

}  // namespace exectest
