// lob_fixture.h: LobAccessTest: the heap fixture plus the global-store manager and one
// chain of LOB lets on this node (the major copy), with helpers that make, read and
// measure large objects.
#pragma once
#include <string>

#include "core/base/cluster_facts.h"
#include "heap_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/lob/lob_access.h"
#include "storage/road/table_lob.h"
#include "storage/space/space_boot.h"

struct LobAccessTest : HeapTest {
    CluNode saved_node = {};
    uint32_t chain = 0;
    void start() override {
        HeapTest::start();
        reg_loblet_appliers();
        saved_node = clu_nodes[1];
        clu_nodes[1].bits = NODE_STORE_SERVER | NODE_STORAGE;
        clu_nodes[1].state = NODE_STATE_ALIVE;
        gstore_clu_ops = &gstore_clu_ops_default;
        create_gsys_spaces();
        init_gstore_mgr();
        init_tmp_gstore_mgr();
        sys_init_gstores();
        chain = create_gstore(uint64_t(1) << 32 | 500, 1, 2, 0, 0);
        ASSERT_NE(chain, 0u);
    }
    void TearDown() override {
        clu_nodes[1] = saved_node;
        HeapTest::TearDown();
    }
    // The main thread's transaction own (bound), which stored the fixture's rows and is
    // older than every other, commits and a new one begins, as a session's next statement
    // would; then the objects that committed deletes let go are purged (until own ends, an
    // older reader might still follow their references). The count purged.
    static int renew_and_purge(TransCtl* own) {
        commit_trans(own);
        begin_command(false);
        return purge_freed_lobs(false);
    }
    static std::string bytes(int n, int seed = 0) {
        std::string v(size_t(n), '\0');
        for (int i = 0; i < n; i++) v[size_t(i)] = char('a' + (i * 7 + seed) % 26);
        return v;
    }
    LobCtlRec make(const std::string& v) {
        LobCtlRec c;
        create_lob(c, chain, v.data(), int(v.size()), 0);
        return c;
    }
    std::string all(long long addr) {
        LobCtlRec c;
        open_lob(c, addr, false);
        std::string out(size_t(c.lob_len), '\0');
        int got = read_lob(c, 0, out.data(), c.lob_len);
        out.resize(size_t(got));
        return out;
    }
    static uint32_t free_in(uint32_t g) {
        uint16_t node;
        uint32_t sto, split;
        get_major_info(g, node, sto, split);
        Buffer* b = heap_lock_blk(get_store(sto), 0, BUF_LATCH_S);
        uint32_t f = get_u32le(reinterpret_cast<uint8_t*>(b->block) + LOB_BMP_FREE_OFF);
        unlock_buff(b, 1, false);
        return f;
    }
};
