// dist_recorder.h: a recording stand-in for the ejector calls (`dist_calls`), capturing
// every call with its arguments in order and answering the counting calls, and a leaf source whose `run` records what
// its parent asked of it and answers a given producer count, for the tests of the operators' distributed forms.
#pragma once
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "exec/ejector/dist_calls.h"
#include "storage/scan/scan.h"

namespace disttest {

// The members of DistCallOps, in order.
inline const char* const kCallNames[] = {
    "rfc_cre_aggr_ej",         "rmc_cre_aggr_ej",       "rfc_cre_grping_ej",   "rfc_cre_hashgrp_ej",
    "rmc_cre_hashgrp_ej",      "rfc_cre_ltree_ej",      "rfc_cre_order_ej",    "rfc_cre_subqry_ej",
    "rmc_cre_subqry_chain",    "rfc_cre_window_ej",     "rmc_cre_distinct_ej", "rmc_cre_hashjoin_ej",
    "rmc_cre_hashlink_ej",     "rmc_cre_idxjoin_ej",    "rmc_cre_idxlink_ej",  "rmc_cre_nestjoin_ej",
    "rmc_cre_setoper_ej",      "rmc_cre_sort_grp_ej",   "rmc_cre_with_qry_ej", "rmc_cre_with_ref_ej",
    "rmc_prepare_with_qry_ej", "rmc_clean_with_qry_ej", "fire_ejectors",       "cancel_ejectors",
    "rpc_cre_seqscan_ej",      "rfc_cre_filt_ej",       "rpc_cre_idxscan_ej",
    "rpc_cre_bt_rpos_ej",      "rfc_cre_bt_scan_ej",    "rpc_get_bt_rowposs",  "rpc_get_bt_rowposs_keys",
    "rfc_cre_nestjoin_ej",     "rpc_cre_iotiscan_ej",   "rpc_cre_iotsscan_ej",
};

// One call: its name and every argument in order (integers by value, pointers by address,
// a PE packed as pe_pack does).
struct Call {
    std::string name;
    std::vector<int64_t> a;
    // The creation calls share a head: [ws, target,] query, step, consumer step, consumer
    // input, mode, npe, pes, consumer, key count, keys; then each call's own arguments.
    // The target of an rpc_ call is a node number.
    int head() const { return name.rfind("rfc_", 0) == 0 || name.rfind("rpc_", 0) == 0 ? 2 : 1; }
    int node() const { return int(a[1]); }
    PE target() const { return pe_unpack(int(a[1])); }
    int step() const { return int(a[size_t(head() + 1)]); }
    int cons_step() const { return int(a[size_t(head() + 2)]); }
    int cons_input() const { return int(a[size_t(head() + 3)]); }
    int mode() const { return int(a[size_t(head() + 4)]); }
    int npe() const { return int(a[size_t(head() + 5)]); }
    PE consumer() const { return pe_unpack(int(a[size_t(head() + 7)])); }
    int key_num() const { return int(a[size_t(head() + 8)]); }
    // The call's own argument j after the shared head.
    int64_t own(int j) const { return a[size_t(head() + 10 + j)]; }
    int64_t last() const { return a.back(); }
};

inline bool same_pe(PE x, PE y) { return x.node == y.node && x.unit == y.unit; }

// A container passed by reference is recorded by its address (valid during the call).
template <class T>
int64_t as_arg(const T& v) {
    if constexpr (std::is_same_v<T, PE>) return pe_pack(v);
    else if constexpr (std::is_pointer_v<T>) return int64_t(reinterpret_cast<intptr_t>(v));
    else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) return int64_t(v);
    else return int64_t(reinterpret_cast<intptr_t>(&v));
}

// Installs itself as the call table for its lifetime. A call named `fail_at` raises
// (3, 1125), as a node that is not live does. The calls that answer a count answer what
// `answer` gives for the call just recorded (1 when it is not set).
struct Recorder {
    std::vector<Call> calls;
    std::string fail_at;
    std::function<int(const Call&)> answer;
    // Looks at each call while its arguments are alive (what they point at may be freed
    // when the operator's run returns).
    std::function<void(const Call&)> on_call;
    // The bytes another node answers to a position lookup (the call just recorded); an
    // empty answer (count 0) when it is not set.
    std::function<std::vector<uint8_t>(const Call&)> pos_answer;
    DistCallOps ops{};
    const DistCallOps* saved;
    static Recorder*& cur() {
        static Recorder* r = nullptr;
        return r;
    }
    template <int I>
    struct Rec {
        template <class... A>
        static void call(A... args) {
            Recorder* r = cur();
            r->calls.push_back(Call{kCallNames[I], {as_arg(args)...}});
            if (r->on_call) r->on_call(r->calls.back());
            if (r->fail_at == kCallNames[I]) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        }
        template <class... A>
        static int count(A... args) {
            call<A...>(args...);
            Recorder* r = cur();
            return r->answer ? r->answer(r->calls.back()) : 1;
        }
    };
    Recorder() : saved(dist_calls) {
        cur() = this;
        install();
        dist_calls = &ops;
    }
    ~Recorder() {
        dist_calls = saved;
        cur() = nullptr;
    }
    void install();
    static const uint8_t* give_answer(int i, std::vector<int64_t> args, int* len) {
        Recorder* r = cur();
        r->calls.push_back(Call{kCallNames[i], std::move(args)});
        if (r->fail_at == kCallNames[i]) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
        std::vector<uint8_t> b = r->pos_answer ? r->pos_answer(r->calls.back()) : std::vector<uint8_t>(4, 0);
        auto* p = static_cast<uint8_t*>(mc_alloc(curr_mem(), b.size() + 1));
        if (!b.empty()) memcpy(p, b.data(), b.size());
        *len = int(b.size());
        return p;
    }
    std::vector<Call> named(const std::string& n) const {
        std::vector<Call> v;
        for (const Call& c : calls)
            if (c.name == n) v.push_back(c);
        return v;
    }
};

inline void Recorder::install() {
    ops.rfc_cre_aggr_ej = &Rec<0>::call;
    ops.rmc_cre_aggr_ej = &Rec<1>::call;
    ops.rfc_cre_grping_ej = &Rec<2>::call;
    ops.rfc_cre_hashgrp_ej = &Rec<3>::call;
    ops.rmc_cre_hashgrp_ej = &Rec<4>::call;
    ops.rfc_cre_ltree_ej = &Rec<5>::call;
    ops.rfc_cre_order_ej = &Rec<6>::call;
    ops.rfc_cre_subqry_ej = &Rec<7>::call;
    ops.rmc_cre_subqry_chain = &Rec<8>::call;
    ops.rfc_cre_window_ej = &Rec<9>::call;
    ops.rmc_cre_distinct_ej = &Rec<10>::call;
    ops.rmc_cre_hashjoin_ej = &Rec<11>::call;
    ops.rmc_cre_hashlink_ej = &Rec<12>::call;
    ops.rmc_cre_idxjoin_ej = &Rec<13>::call;
    ops.rmc_cre_idxlink_ej = &Rec<14>::call;
    ops.rmc_cre_nestjoin_ej = &Rec<15>::call;
    ops.rmc_cre_setoper_ej = &Rec<16>::call;
    ops.rmc_cre_sort_grp_ej = &Rec<17>::call;
    ops.rmc_cre_with_qry_ej = &Rec<18>::call;
    ops.rmc_cre_with_ref_ej = &Rec<19>::call;
    ops.rmc_prepare_with_qry_ej = &Rec<20>::call;
    ops.rmc_clean_with_qry_ej = &Rec<21>::call;
    ops.fire_ejectors = &Rec<22>::call;
    ops.cancel_ejectors = &Rec<23>::call;
    ops.rpc_cre_seqscan_ej = &Rec<24>::count;
    ops.rfc_cre_filt_ej = &Rec<25>::call;
    ops.rpc_cre_idxscan_ej = &Rec<26>::count;
    ops.rpc_cre_bt_rpos_ej = &Rec<27>::call;
    ops.rfc_cre_bt_scan_ej = &Rec<28>::call;
    // args: node, store, low, high, key columns, filter
    ops.rpc_get_bt_rowposs = [](uint16_t node, uint32_t sto, Key* lo, Key* hi, int n, Eval* f, int* len) {
        return give_answer(29, {node, sto, as_arg(lo), as_arg(hi), n, as_arg(f)}, len);
    };
    // args: node, entries, first, count, key columns
    ops.rpc_get_bt_rowposs_keys = [](uint16_t node, XVector<KeyEx*>& e, int first, int count, int n, int* len) {
        return give_answer(30, {node, as_arg(&e), first, count, n}, len);
    };
    ops.rfc_cre_nestjoin_ej = &Rec<31>::call;
    ops.rpc_cre_iotiscan_ej = &Rec<32>::call;
    ops.rpc_cre_iotsscan_ej = &Rec<33>::call;
}

// What a parent asked of a leaf's run.
struct LeafRun {
    int cons_step, cons_pe, mode, key_num;
    Eval** keys;
    XList* started;
    XList* placed;
};

// A leaf whose run records its arguments, appends `places` entries {pe i, step 7} to a
// placed list when given one (and to the started list when `starts`), and answers
// `producers`. `rows` is its estimate.
struct LeafSrc : Scan {
    int producers;
    int places = 0;
    bool starts = false;
    std::vector<LeafRun> runs;
    LeafSrc(int cols, int producers_, double rows = 1000) : Scan(899, cols, sizeof(ScanState)), producers(producers_) {
        result_num = rows;
    }
    int run(char*, uint64_t, int, const int16_t* pes, int cons_step, int cons_pe, int mode, int key_num, Eval** keys,
            XList* started, XList* placed) override {
        runs.push_back(LeafRun{cons_step, cons_pe, mode, key_num, keys, started, placed});
        for (int i = 0; i < places; i++) {
            eje_append(placed, pe_at(pes, i), 7);
            if (starts) eje_append(started, pe_at(pes, i), 7);
        }
        return producers;
    }
};

// Entries of an EjeNode list as (node, step, unit) triples.
inline std::vector<std::vector<int>> entries(XList* l) {
    std::vector<std::vector<int>> v;
    for (XListLink* e = l->first(); e != l; e = e->next) {
        auto* n = static_cast<EjeNode*>(e);
        v.push_back({n->node, n->step, n->unit});
    }
    return v;
}

}  // namespace disttest
