// group_test_util.h: plans for the aggregation, grouping, DISTINCT and set-operation
// tests: an in-memory source over rows of typed texts (BIGINT, NUMERIC, CHAR; null pointer
// for NULL), aggregate descriptors by name, and running a plan into rows of texts.
#pragma once
#include <stdlib.h>

#include <string>
#include <vector>

#include "exec_test_util.h"
#include "types/registry.h"

namespace grouptest {

using exectest::new_ws;

using Cells = std::vector<const char*>;

inline void set_typed(OMVar* c, const char* v, TypeID t) {
    var_clear(c);
    if (!v) return;
    if (t == TYPE_I8) var_set_i8(c, strtoll(v, nullptr, 10));
    else if (t == TYPE_NUM) {
        OMVar n = numtest::cell_num(v);
        var_set_bytes(c, var_data(&n), var_len(&n));
        var_clear(&n);
    } else var_set_bytes(c, v, uint32_t(strlen(v)));
}

inline std::string typed_text(const OMVar* c, TypeID t) {
    if (var_is_null(c)) return "N";
    if (t == TYPE_I8) return std::to_string(var_len(c) == 8 ? c->val.i8 : c->val.i4);
    if (t == TYPE_NUM) return numtest::num_text(*c);
    return std::string(static_cast<const char*>(var_data(c)), var_len(c));
}

// Rows of typed texts in order; counts its begin calls.
struct TypedSource : Scan {
    struct State {
        ScanState h;
        int64_t pos;
    };
    std::vector<TypeID> types;
    std::vector<Cells> rows;
    int begins = 0;
    TypedSource(std::vector<TypeID> t, std::vector<Cells> r)
        : Scan(899, int(t.size()), sizeof(State)), types(std::move(t)), rows(std::move(r)) {}
    State* st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }
    void init(char* ws) override { scan_init_state(this, ws, sizeof(State)); }
    int begin(char* ws) override {
        begins++;
        st(ws)->pos = 0;
        return !rows.empty();
    }
    int next(char* ws) override {
        State* s = st(ws);
        if (s->pos >= int64_t(rows.size())) {
            scan_clear_row(this, ws);
            return 0;
        }
        const Cells& r = rows[size_t(s->pos++)];
        for (int i = 0; i < col_num; i++) set_typed(&s->h.row[i], r[size_t(i)], types[size_t(i)]);
        return 1;
    }
    void stop(char*) override {}
    void clean(char* ws) override { scan_free_row(this, ws); }
    Eval* col(int i) { return make_scan_data(curr_mem(), this, i, types[size_t(i)]); }
};

template <typename T>
T* arr(std::vector<T> v) {
    T* a = static_cast<T*>(mc_alloc0(curr_mem(), sizeof(T) * (v.size() ? v.size() : 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
}

inline Aggre* agg(const char* name, TType* arg) {
    Aggre* a = get_aggregate(name, arg);
    EXPECT_NE(a, nullptr) << name;
    return a;
}

// The root's current row, column i in types[i] (the last type repeats).
inline std::string row_of(Scan* root, char* ws, const std::vector<TypeID>& types) {
    std::string s;
    for (int i = 0; i < root->col_num; i++) {
        if (i) s += ',';
        TypeID t = types[size_t(i) < types.size() ? size_t(i) : types.size() - 1];
        s += typed_text(&root->state(ws)->row[i], t);
    }
    return s;
}

// Delivers the rows of one begin .. next pass (begin's result in *begun).
inline std::vector<std::string> pass(Scan* root, char* ws, const std::vector<TypeID>& types, int* begun = nullptr) {
    std::vector<std::string> out;
    int b = root->begin(ws);
    if (begun) *begun = b;
    if (b)
        while (root->next(ws)) out.push_back(row_of(root, ws, types));
    return out;
}

// init, one pass, stop, clean in a fresh workspace.
inline std::vector<std::string> run_rows(Scan* root, int64_t ws_len, const std::vector<TypeID>& types) {
    char* ws = new_ws(ws_len);
    root->init(ws);
    std::vector<std::string> out;
    try {
        out = pass(root, ws, types);
    } catch (...) {
        root->stop(ws);
        root->clean(ws);
        throw;
    }
    root->stop(ws);
    root->clean(ws);
    return out;
}

}  // namespace grouptest
