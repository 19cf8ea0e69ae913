// test_job_calls.cpp: the job-queue calls to a database's job master (one-node codes 117
// to 122): what each sender writes after the job's identity, errors and dead targets,
// and the handlers on this node changing its queue.
#include <gtest/gtest.h>

#include "cluster/services/job_calls.h"
#include "pl/job/job_catalog.h"
#include "pl/job/job_sched.h"
#include "many_node_fixture.h"

namespace {

using B = std::vector<uint8_t>;

struct JobCalls : PeerCalls<> {
    void SetUp() override {
        PeerCalls<>::SetUp();
        init_job_scheduler();
    }
    void TearDown() override {
        sched_queue_remove_job(5, 9);
        PeerCalls<>::TearDown();
    }
};

constexpr int64_t T = 1800000000LL * 1000000;  // microseconds

TEST_F(JobCalls, SendersWriteTheJobAndItsAttribute) {
    struct Case {
        const char* what;
        std::function<void()> send;
        int code;
        B tail;  // after i32 database id 5, i32 job id 9
    };
    const Case cases[] = {
        {"add", [] { rfc_add_job(2, 5, 9); }, 117, B()},
        {"remove", [] { rfc_sched_queue_remove_job(2, 5, 9); }, 118, B()},
        {"begin", [] { rfc_sched_queue_set_job_begin_t(2, 5, 9, T); }, 119, Bytes().u8(uint64_t(T)).b},
        {"end: none", [] { rfc_sched_queue_set_job_end_t(2, 5, 9, -1); }, 120, Bytes().u8(uint64_t(-1)).b},
        {"calendar", [] { rfc_sched_queue_set_job_sched_str(2, 5, 9, "FREQ=DAILY;"); }, 121,
         Bytes().text32("FREQ=DAILY;").b},
        {"calendar: null", [] { rfc_sched_queue_set_job_sched_str(2, 5, 9, nullptr); }, 121, Bytes().i4(0).b},
        {"calendar: empty", [] { rfc_sched_queue_set_job_sched_str(2, 5, 9, ""); }, 121, Bytes().i4(1).u1(0).b},
        {"auto drop", [] { rfc_sched_queue_set_job_auto_drop(2, 5, 9, true); }, 122, Bytes().u1(1).b},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int err = -1;
        auto q = serve2(c.send, B(), &err, 0, 0, 42);
        EXPECT_EQ(err, 0);
        ASSERT_FALSE(q.empty());
        EXPECT_EQ(get_u16le(&q[MSG_OFF_CODE]), c.code);
        B want = Bytes().i4(5).i4(9).b;
        want.insert(want.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(B(q.begin() + 48, q.end()), want);
    }
    // the target's error is raised with its number; a dead master is refused at once
    int err = -1;
    serve2([] { rfc_add_job(2, 5, 9); }, B(), &err, ERR_LVL_ERROR, ERR_NO_AUTH, 42);
    EXPECT_EQ(err, ERR_NO_AUTH);
    clu_nodes[2].state = NODE_STATE_DEAD;
    EXPECT_TRUE(serve2([] { rfc_sched_queue_remove_job(2, 5, 9); }, B(), &err, 0, 0, 42).empty());
    EXPECT_EQ(err, ERR_NODE_FAILED);
    // the job code reaches these senders through its seam
    EXPECT_NE(job_queue_call_ops, &job_queue_call_ops_default);
}

TEST_F(JobCalls, HandlersChangeThisNodesQueue) {
    sched_queue_add_job(5, 9, nullptr, nullptr, T, -1, "FREQ=SECONDLY;INTERVAL=10;", true, true, false);
    ASSERT_NE(sched_queue_find(5, 9), nullptr);
    auto ok = [](const B& r) { return r.size() >= MSG_HDR_SIZE && r[MSG_OFF_TYPE] == 43; };
    EXPECT_TRUE(ok(ask1(119, Bytes().i4(5).i4(9).u8(uint64_t(T + 3600LL * 1000000)).b, 42)));
    EXPECT_EQ(sched_queue_find(5, 9)->begin_t, T / 1000000 + 3600);
    EXPECT_TRUE(ok(ask1(122, Bytes().i4(5).i4(9).u1(1).b, 42)));
    EXPECT_EQ(sched_queue_find(5, 9)->auto_drop, 1);
    EXPECT_TRUE(ok(ask1(121, Bytes().i4(5).i4(9).text32("FREQ=MINUTELY;INTERVAL=5;").b, 42)));
    EXPECT_EQ(sched_queue_find(5, 9)->sched.interval, 5);
    // a calendar without its zero byte, or a count past the message, is refused unread
    EXPECT_EQ(err_number(ask1(121, Bytes().i4(5).i4(9).i4(3).raw("abc", 3).b, 42)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(121, Bytes().i4(5).i4(9).i4(1 << 30).b, 42)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(err_number(ask1(119, Bytes().i4(5).i4(9).b, 42)), ERR_RPC_PARAM_BAD);
    EXPECT_EQ(sched_queue_find(5, 9)->sched.interval, 5);
    // a job this queue does not hold is left alone
    EXPECT_TRUE(ok(ask1(118, Bytes().i4(5).i4(77).b, 42)));
    EXPECT_NE(sched_queue_find(5, 9), nullptr);
    EXPECT_TRUE(ok(ask1(118, Bytes().i4(5).i4(9).b, 42)));
    EXPECT_EQ(sched_queue_find(5, 9), nullptr);
}

}  // namespace
