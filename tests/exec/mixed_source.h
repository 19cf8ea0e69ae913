// mixed_source.h: the shared in-memory row source (cell_source.h) under the names the
// hierarchy and window tests use, and the reading of an operator's output row as text.
#pragma once
#include <string>
#include <vector>

#include "cell_source.h"
#include "exec_test_util.h"
#include "storage/raise_util.h"
#include "storage/sort/sort.h"

namespace mixtest {

// A cell: NULL, a BIGINT, a text (CHAR) or a NUMERIC given by its text.
using MVal = celltest::Cell;
inline MVal mi(int64_t v) { return MVal{MVal::INT, v, ""}; }
inline MVal mt(const std::string& s) { return MVal{MVal::TEXT, 0, s}; }
inline MVal mn(const std::string& s) { return MVal{MVal::NUM, 0, s}; }
inline const MVal MN{};
using MRow = celltest::CellRow;

// Returns its rows in order, integers as BIGINT; a hook runs before each row (to raise the
// kill flag).
using MixSource = celltest::CellSource;

// A cell as text: "N" for NULL, a text as it is, integers of 1, 2, 4 or 8 bytes.
inline std::string cell_str(const OMVar* c, TypeID t) {
    if (var_is_null(c)) return "N";
    if (t == TYPE_CHAR) return std::string(static_cast<const char*>(var_data(c)), var_len(c));
    if (t == TYPE_NUM) return numtest::num_text(*c);
    switch (var_len(c)) {
    case 1: return std::to_string(c->val.i1);
    case 2: return std::to_string(c->val.i2);
    case 4: return std::to_string(c->val.i4);
    default: return std::to_string(c->val.i8);
    }
}
// The output row, cells joined by ',', each read by its type.
inline std::string out_row(Scan* s, char* ws, const std::vector<TypeID>& types) {
    std::string r;
    for (int i = 0; i < s->col_num; i++) {
        if (i) r += ',';
        r += cell_str(&s->state(ws)->row[i], types[size_t(i)]);
    }
    return r;
}
// init, begin, every row, stop, clean.
inline std::vector<std::string> run_all(Scan* s, int64_t ws_len, const std::vector<TypeID>& types) {
    char* ws = exectest::new_ws(ws_len);
    std::vector<std::string> out;
    s->init(ws);
    if (s->begin(ws))
        while (s->next(ws)) out.push_back(out_row(s, ws, types));
    s->stop(ws);
    s->clean(ws);
    return out;
}
inline Eval** arr(std::vector<Eval*> v) {
    Eval** a = static_cast<Eval**>(mc_alloc0(curr_mem(), sizeof(Eval*) * (v.size() + 1)));
    for (size_t i = 0; i < v.size(); i++) a[i] = v[i];
    return a;
}
// A sort item on a packed-row column with the type's raw comparator.
inline CmpItem* item(int col, TypeID t, int dir = 1, bool nulls_first = false, CmpItem* next = nullptr) {
    CmpItem* k = static_cast<CmpItem*>(mc_alloc0(curr_mem(), sizeof(CmpItem)));
    k->col = col;
    k->dir = dir;
    k->cmp = get_sys_type(t)->cmp;
    k->nulls_first = nulls_first;
    k->next = next;
    return k;
}

}  // namespace mixtest
