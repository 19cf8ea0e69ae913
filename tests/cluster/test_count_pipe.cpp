// test_count_pipe.cpp: the row counts and statistics figures of another node's stores over
// real pipes (to this node): each service answers what storage's handler answers for the
// same request in place, the serving side reads exactly one request whatever it carries,
// a request whose store count the stream does not carry ends in an error at the requester,
// and a node that cannot be reached gives no pipe.
#include <gtest/gtest.h>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/rows/count_pipe.h"
#include "rrow_fixture.h"
#include "storage/table/table_rownum.h"

namespace {

struct CountPipeNet : RrowTest {
    void start() override {
        RrowTest::start();
        install_rpc_pipes();
        install_count_pipe();
    }
    void TearDown() override {
        table_count_ops = &table_count_ops_default;
        rpc_set_service(SVC_COUNT_ROWNUM, nullptr);
        rpc_set_service(SVC_COUNT_STATIS, nullptr);
        RrowTest::TearDown();
    }
    // The answer of service svc to req through the installed pipe to node 1.
    static std::vector<uint8_t> over_pipe(int svc, const std::vector<uint8_t>& req, int answer_len) {
        const TableCountOps& o = *table_count_ops;
        CountPipe* p = o.begin(1, svc);
        EXPECT_NE(p, nullptr);
        std::vector<uint8_t> ans(static_cast<size_t>(answer_len));
        try {
            o.send(p, req.data(), int(req.size()));
            o.flush(p);
            o.read(p, ans.data(), answer_len);
        } catch (OMEx&) {
            o.abort(p);
            throw;
        }
        o.stop(p);
        return ans;
    }
};

TEST_F(CountPipeNet, EachServiceAnswersOverThePipeWhatItsHandlerAnswersInPlace) {
    TransCtl* w = begin();
    as(w);
    for (int i = 0; i < 40; i++) insert(st, {"row" + std::to_string(i), "v"});
    as(own);
    commit(w);
    Bytes stores;
    stores.u4(2).u4(st->STORE_NO).u4(999999);  // a store this node does not have adds nothing
    struct Case {
        const char* what;
        int svc;
        std::vector<uint8_t> req;
        int answer_len;
    };
    const Case cases[] = {
        {"committed rows", SVC_COUNT_ROWNUM, Bytes().u1(0).raw(stores.b.data(), stores.b.size()).b, 8},
        {"own changes of no transaction", SVC_COUNT_ROWNUM, Bytes().u1(1).u8(0).raw(stores.b.data(), stores.b.size()).b,
         8},
        {"statistics", SVC_COUNT_STATIS, stores.b, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint8_t here[COUNT_ANSWER_MAX];
        int n = c.svc == SVC_COUNT_ROWNUM ? _rpc_count_rownum(1, c.req.data(), int(c.req.size()), here)
                                          : _rpc_count_statis_info(1, c.req.data(), int(c.req.size()), here);
        ASSERT_EQ(n, c.answer_len);
        std::vector<uint8_t> there;
        ASSERT_EQ(on_thread([&] { there = over_pipe(c.svc, c.req, c.answer_len); }), 0);
        EXPECT_EQ(there, std::vector<uint8_t>(here, here + n));
    }
    EXPECT_EQ(get_u64le(over_pipe(SVC_COUNT_ROWNUM, cases[0].req, 8).data()), 40u);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

TEST_F(CountPipeNet, AStoreCountTheStreamDoesNotCarryAndAnUnreachableNodeEndInErrors) {
    // a count far above what the request holds is refused before anything is read
    std::vector<uint8_t> req = Bytes().u4(0x7FFFFFFF).b;
    EXPECT_EQ(on_thread([&] { over_pipe(SVC_COUNT_STATIS, req, 16); }), ERR_RPC_PARAM_BAD);
    // a dead node gives no pipe, and no error is left behind
    CountPipe* p = reinterpret_cast<CountPipe*>(1);
    EXPECT_EQ(on_thread([&] {
                  p = table_count_ops->begin(3, SVC_COUNT_ROWNUM);
                  EXPECT_LE(_curr_thd->err_level, 1);
              }),
              0);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(eventually([] { return rpc_pipe_count() == 0; }));
}

}  // namespace
