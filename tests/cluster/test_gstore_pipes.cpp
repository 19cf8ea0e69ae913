// test_gstore_pipes.cpp: the global-store tables over real pipes (to this node): what the
// asking side of the table copy hands storage is what the serving half writes in place,
// the serving node waits for the acknowledgement, and the chain service ends with the zero
// record.
#include <gtest/gtest.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/stores/gstore_pipes.h"
#include "rrow_fixture.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_pipe.h"

namespace {

struct GstorePipes : RrowTest {
    void start() override {
        RrowTest::start();
        install_rpc_pipes();
        install_gstore_pipes();
    }
    void TearDown() override {
        gsto_table_ops = &gsto_table_ops_default;
        for (int s : {SVC_SYNC_GSTORES, SVC_GET_GSTORES, SVC_LOAD_GSTORES}) rpc_set_service(s, nullptr);
        RrowTest::TearDown();
    }
};

struct Got {
    int chunks = -1;
    std::vector<uint8_t> recs;  // the images, as they came
};

TEST_F(GstorePipes, TheTableCopyHandsOverWhatTheServingHalfWritesAndTheChainEndsWithAZeroRecord) {
    for (uint32_t gi : {0u, 5u}) {
        SCOPED_TRACE(gi);
        std::vector<uint8_t> here;
        int finished = 0;
        struct Ctx {
            std::vector<uint8_t>* b;
            int* f;
        } ctx{&here, &finished};
        ASSERT_EQ(on_thread([&] {
                      gstore_serve_sync(gi, GstoOut{[](void* c, const void* d, int n) {
                                                        auto* x = static_cast<Ctx*>(c);
                                                        x->b->insert(x->b->end(), static_cast<const uint8_t*>(d),
                                                                     static_cast<const uint8_t*>(d) + n);
                                                    },
                                                    [](void* c) { (*static_cast<Ctx*>(c)->f)++; }, &ctx});
                  }),
                  0);
        Got got;
        bool pulled = false;
        GstoTableSink sink{[](void* c, int n) { static_cast<Got*>(c)->chunks = n; },
                           [](void* c, GStore& g) {
                               uint8_t b[GSTO_REC_SIZE];
                               gstore_encode(g, b);
                               auto* x = static_cast<Got*>(c);
                               x->recs.insert(x->recs.end(), b, b + GSTO_REC_SIZE);
                           },
                           &got};
        ASSERT_EQ(on_thread([&] { pulled = gsto_table_ops->pull(1, gi, sink); }), 0);
        EXPECT_TRUE(pulled);
        ASSERT_GE(here.size(), 4u + GSTO_REC_SIZE);
        EXPECT_EQ(got.chunks, int(get_u32le(here.data())));
        EXPECT_EQ(got.recs, std::vector<uint8_t>(here.begin() + 4, here.end() - GSTO_REC_SIZE));
    }
    // a node that cannot be reached: the group is skipped, no error left
    Got none;
    bool pulled = true;
    ASSERT_EQ(on_thread([&] {
                  pulled = gsto_table_ops->pull(3, 0, GstoTableSink{[](void*, int) {}, [](void*, GStore&) {}, &none});
              }),
              0);
    EXPECT_FALSE(pulled);
    // the chain of a record without copies: the zero record alone
    std::vector<uint8_t> chain;
    ASSERT_EQ(on_thread([&] {
                  rpc_with_pipe(
                      1, SVC_LOAD_GSTORES,
                      [&](RpcPipe* p) {
                          rpc_send_u32(p, 999999);
                          rpc_flush(p);
                          chain.resize(GSTO_REC_SIZE);
                          rpc_read(p, chain.data(), GSTO_REC_SIZE);
                      },
                      false);
              }),
              0);
    EXPECT_EQ(chain, std::vector<uint8_t>(GSTO_REC_SIZE, 0));
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
