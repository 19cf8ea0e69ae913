// test_vtab_uscan.cpp: the remote virtual-table scan over a real pipe (to this node,
// served by task workers): the rows read through the pipe, each computed by the request's
// expressions on the serving node, are byte for byte those a node without a transport
// serves to itself; an unknown table gives only the end marker; the serving node's error,
// a dead node and malformed requests end in an error at the caller.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "cluster/calls/eval_wire_pipe.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/vtab_uscan.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/thd.h"
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"
#include "storage/table/table.h"
#include "peer_fixture.h"

Eval* wire_test_col(int col_no);
Eval* wire_test_const(const char* text);

namespace {

// The system tables the serving side finds: DUAL (101), SYS_MONITORS (130) and a table
// whose rows nobody makes yet (105); no other.
Table* fake_tables[3];
Table* find_fake(int id) {
    for (Table* t : fake_tables)
        if (t && t->hdr.obj_id == id) return t;
    return nullptr;
}

struct VtabPipes : UdpTest {
    TwoTransports wire;
    TaskPoolScope pool;
    Table* (*saved_open)(int) = nullptr;

    void SetUp() override {
        UdpTest::SetUp();
        clu_nodes[3].node_id = 3;
        clu_nodes[3].state = NODE_STATE_DEAD;
        max_node_num = clu_node_num = 3;
        pool.start(2);
        install_rpc_pipes();
        init_exec_seams();
        install_vtab_uscan();
        int ids[3] = {101, 130, 105};
        for (int i = 0; i < 3; i++) {
            fake_tables[i] = static_cast<Table*>(calloc(1, sizeof(Table)));
            fake_tables[i]->hdr.obj_id = ids[i];
        }
        saved_open = vtab_open_table;
        vtab_open_table = find_fake;
        wire.start();
    }
    void TearDown() override {
        wire.stop();
        pool.stop();
        rpc_set_service(SVC_VTAB_USCAN, nullptr);
        vtab_open_table = saved_open;
        vtab_pipe_ops = &vtab_pipe_ops_default;
        for (Table*& t : fake_tables) free(t), t = nullptr;
        UdpTest::TearDown();
    }
    // The rows of table id from node (each the packed row's bytes); the error number the
    // reader ended with lands in *err. single: as a node without a transport, which
    // serves itself in place.
    std::vector<std::string> rows(int node, int id, std::vector<Eval*> (*targets)(), int* err = nullptr,
                                  bool single = false) {
        std::vector<std::string> out;
        int saved = max_node_num;
        if (single) max_node_num = 1;
        int e = on_thread([&] {
            std::vector<Eval*> t = targets();
            VtabUscanPipe* p = rpc_vtab_uscan(nullptr, uint16_t(node), id, VTAB_KIND_VIRTUAL, int16_t(t.size()),
                                              t.data(), nullptr);
            try {
                for (;;) {
                    uint8_t b[2];
                    rpc_pipe_read(p, b, 2);
                    int n = get_u16le(b);
                    if (n == 0) break;
                    std::string r(size_t(n), '\0');
                    rpc_pipe_read(p, r.data(), n);
                    out.push_back(r);
                }
            } catch (...) {
                rpc_pipe_abort(p);
                throw;
            }
            rpc_pipe_stop(p);
        });
        max_node_num = saved;
        if (err) *err = e;
        else EXPECT_EQ(e, 0);
        EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
        return out;
    }
};

std::vector<Eval*> first_col() { return {wire_test_col(0)}; }
std::vector<Eval*> name_and_const() { return {wire_test_col(1), wire_test_const("computed there, long")}; }
std::vector<Eval*> no_col() { return {}; }

TEST_F(VtabPipes, RowsOverThePipeAreThoseServedInPlace) {
    struct Case {
        const char* what;
        int id;
        std::vector<Eval*> (*targets)();
        size_t rows;
    };
    const Case cases[] = {
        {"one row, one column", 101, first_col, 1},
        {"a column and a constant per row", 130, name_and_const, 41},
        {"rows of no column", 130, no_col, 41},
        {"a table the node does not have: the end marker alone", 999, first_col, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> here = rows(1, c.id, c.targets, nullptr, true);
        std::vector<std::string> there = rows(1, c.id, c.targets);
        EXPECT_EQ(there.size(), c.rows);
        EXPECT_EQ(there, here);
    }
    // the constant was computed into every row by the serving node
    std::vector<std::string> r = rows(1, 130, name_and_const);
    ASSERT_FALSE(r.empty());
    EXPECT_NE(r[0].find("computed there, long"), std::string::npos);
    EXPECT_NE(r[0].find("REQUEST_NUM"), std::string::npos);
}

TEST_F(VtabPipes, ErrorsEndAtTheCaller) {
    int err = 0;
    // the serving node's own failure: a table whose rows are not made
    rows(1, 105, first_col, &err);
    EXPECT_EQ(err, ERR_NO_SUPPORT);
    rows(1, 105, first_col, &err, true);
    EXPECT_EQ(err, ERR_NO_SUPPORT);
    // a dead node: nothing opened
    rows(3, 101, first_col, &err);
    EXPECT_EQ(err, ERR_NODE_FAILED);
    // malformed requests, written raw
    struct Case {
        const char* what;
        uint32_t charset;
        uint16_t count;
    };
    const Case cases[] = {
        {"an unknown character set", 9999, 0},
        {"a negative target count", 0, 0xFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int e = on_thread([&] {
            RpcPipe* p = rpc_begin(1, SVC_VTAB_USCAN);
            try {
                rpc_send_u32(p, c.charset);
                rpc_send_u32(p, 101);
                rpc_send_u32(p, VTAB_KIND_VIRTUAL);
                rpc_send_u16(p, c.count);
                rpc_send_eval(nullptr, p, nullptr, false);
                rpc_flush(p);
                uint8_t b[2];
                rpc_read(p, b, 2);
            } catch (...) {
                rpc_abort(p);
                throw;
            }
            rpc_stop(p);
        });
        EXPECT_EQ(e, ERR_RPC_PARAM_BAD);
    }
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
