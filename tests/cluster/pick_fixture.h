// pick_fixture.h: what the tests of the index-build picking and preparation streams share:
// a two-column (CHAR, CHAR) table over the stores st and st2 with little sort memory, its
// rows as the local index-source scan gives them, and the tablet lists of requests.
#pragma once
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/calls/rpc_pipe.h"
#include "core/threads/sga.h"
#include "core/threads/sga_test_hooks.h"
#include "core/settings.h"
#include "exec/init/exec_init.h"
#include "rrow_fixture.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/table/table.h"

Eval* pick_test_col(Table* table, int col);

// In the unnamed namespace as its base is: each test file gets its own copy.
namespace {
struct PickTableTest : RrowTest {
    Table tab{};
    TField fields[2]{};
    Store* st2 = nullptr;
    int saved_hash = 0;

    void start() override {
        RrowTest::start();
        // a sort work memory this small spills the streams' sorts
        saved_hash = g_max_hash_mem;
        g_max_hash_mem = 1;
        init_sga_mgr(64);
        init_exec_seams();
        install_rpc_pipes();
        fields[0].type = SysTypeChar;
        fields[1].type = SysTypeChar;
        tab.fields = fields;
        tab.field_num = 2;
        st2 = new_store();
    }
    void TearDown() override {
        RrowTest::TearDown();
        test_sga_destroy();
        g_max_hash_mem = saved_hash;
    }
    Eval* col(int c) { return pick_test_col(&tab, c); }
    Eval* rowpos() { return pick_test_col(&tab, PSEUDO_ROWPOS); }

    // The rows inserted into s and committed by a transaction of their own.
    void fill(Store* s, const std::vector<std::pair<std::string, std::string>>& rows) {
        TransCtl* w = begin();
        as(w);
        for (auto& r : rows) insert(s, {r.first, r.second});
        as(own);
        commit(w);
    }
    // What the index-source scan of the stores gives here, in store order: row(v) with the
    // values of outs for each row.
    static void scan_here(std::vector<Eval*> outs, const std::vector<uint32_t>& stores,
                          const std::function<void(OMVar* v)>& row) {
        PlanBuild pb;
        UISrcScan s(outs.data(), int(outs.size()), nullptr);
        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(pb.done() + 32)));
        s.init(ws);
        for (uint32_t sto : stores) {
            s.us(ws)->node_id = uint16_t(my_node_id);
            s.us(ws)->sto_no = sto;
            if (s.begin(ws))
                while (s.next(ws)) row(s.us(ws)->h.row);
            s.stop(ws);
        }
        s.clean(ws);
    }
    // The stores as the tablets of a request to this node.
    static XVector<Tablet>& tablets_of(XVector<Tablet>& v, const std::vector<uint32_t>& stores) {
        for (uint32_t s : stores) v.append(Tablet{1, 0, s});
        return v;
    }
    // body(p) on the pipe, which is stopped after it, or aborted when body raises.
    static void on_pipe(RpcPipe* p, const std::function<void(RpcPipe*)>& body) {
        try {
            body(p);
        } catch (OMEx&) {
            rpc_abort(p);
            throw;
        }
        rpc_stop(p);
    }
};
}  // namespace
