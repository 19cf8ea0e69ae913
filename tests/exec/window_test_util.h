// window_test_util.h: window groups as the window tests write them (functions, keys,
// arguments) built into the operator's records.
#pragma once
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "exec/window/window.h"
#include "mixed_source.h"
#include "types/registry.h"

namespace wintest {

// Negated for a frame's start and used as is for its end, so the sign gives the direction of the
// unbounded side.
constexpr int32_t W = WFRAME_UNBOUNDED;

// Matches the name and the argument type text together. A miss records a non-fatal test failure
// and returns 0, so the calling test runs on with that number.
inline int aggr_no(const char* name, const char* arg) {
    for (int i = 0; i < AGGR_COUNT; i++)
        if (!strcmp(buildin_aggrs[i]->name, name) && !strcmp(buildin_aggrs[i]->arg_name, arg))
            return buildin_aggrs[i]->number;
    ADD_FAILURE() << name << "(" << arg << ")";
    return 0;
}

// One function as a test writes it; arg is an index into the group's arguments.
struct Fn {
    int kind;
    int arg = -1;
    int aggr = 0;
    int start = -W, end = W;  // the whole partition unless said otherwise
    int flags = 0;
    bool peer = false;
    int dist = 1;
    int buckets = 1;
    OMVar def{};
    Eval* start_expr = nullptr;
    Eval* end_expr = nullptr;
    bool distinct = false;
};
struct Key {
    Eval* e;
    int dir = 1;
    bool nulls_first = false;
};
struct Grp {
    std::vector<Eval*> part;
    std::vector<Key> order;
    std::vector<Eval*> args;
    std::vector<Fn> funs;
};

inline CmpItem* make_item(int col, Eval* e, int dir, bool nulls_first) { return mixtest::item(col, e->type, dir, nulls_first); }

// Lays all expressions out in one array, partition keys, then order keys, then arguments; the
// records refer to them by column numbers counted from 1.
inline WindGrp build(const Grp& g) {
    WindGrp w{};
    int P = int(g.part.size()), O = int(g.order.size());
    std::vector<Eval*> ex = g.part;
    for (const Key& k : g.order) ex.push_back(k.e);
    for (Eval* a : g.args) ex.push_back(a);
    w.exprs = mixtest::arr(ex);
    w.n_expr = int(ex.size());
    w.n_part = P;
    w.n_sort = P + O;
    CmpItem* head = nullptr;
    CmpItem** link = &head;
    // Only the partition and order keys become sort items, partition first; partition keys take a
    // fixed direction because a test gives them none.
    for (int i = 0; i < P + O; i++) {
        bool part = i < P;
        *link = make_item(i + 1, ex[size_t(i)], part ? 1 : g.order[size_t(i - P)].dir,
                          part ? false : g.order[size_t(i - P)].nulls_first);
        // Moving the link to the new item's next field appends at the tail, which keeps the items
        // in key order.
        link = &(*link)->next;
    }
    w.items = head;
    w.n_fun = int(g.funs.size());
    // One zeroed record beyond n_fun, so the size is not zero for a group without functions.
    w.funs = static_cast<WindFun*>(mc_alloc0(curr_mem(), sizeof(WindFun) * (g.funs.size() + 1)));
    for (size_t j = 0; j < g.funs.size(); j++) {
        const Fn& f = g.funs[j];
        WindFun& o = w.funs[j];
        // With one partition key and one order key, argument 0 is column 1 + 1 + 1 + 0 = 3, that
        // is ex[2]; 0 stands for no argument.
        o.arg_col = f.arg >= 0 ? P + O + 1 + f.arg : 0;
        // Set even without order keys, when this number is that of the first argument, if there is
        // one.
        o.first_order_col = P + 1;
        o.kind = f.kind;
        o.aggr_no = f.aggr;
        o.start_off = f.start;
        o.end_off = f.end;
        o.peer_ext = f.peer;
        o.row_dist = f.dist;
        o.n_buckets = f.buckets;
        o.def_value = f.def;
        o.start_expr = f.start_expr;
        o.end_expr = f.end_expr;
        o.distinct = f.distinct;
        o.frame_flags = f.flags;
    }
    return w;
}


}  // namespace wintest
