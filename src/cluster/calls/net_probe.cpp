// net_probe.cpp: the cluster's side of the node-traffic measurements of the built-in
// test routines: one-way test messages, question-and-answer exchanges through a
// registered ping tester (the answers name it by id; no address travels), and a pipe
// to the sink service. Installed into bldin_net_ops with the transport's seams.
#include "cluster/calls/net_probe.h"

#include <errno.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/os_clock.h"
#include "core/base/utils.h"
#include "pl/bldin/bldin.h"

namespace {

// Times traffic to one node and offers its functions to the built-in routines through one table.
// The one-way sender posts its messages without waiting, while ping posts one, sleeps on a
// semaphore, takes the reply out of its registered tester and only then sends the next. The pipe
// test streams length-prefixed chunks and closes with a zero length. These three return the
// elapsed get_sys_time difference, or -1 for a pipe that cannot be opened.
constexpr int OFF_EXCHANGE = 20, OFF_FLAGS = 32, OFF_WAIT = 36, OFF_SENT = 40, OFF_BACK = 64, OFF_TESTER = 96;
constexpr int ANSWER_WAIT_S = 30;
constexpr int MIN_START = 10000;  // the minima start here
constexpr int PIPE_CHUNK = 1024;

// At least 1, because the senders take a remainder by it.
int lanes() { return msg_gate_num > 0 ? msg_gate_num : 1; }

int msg_room() { return msg_lbuff_room(); }

int64_t msg_send(int node, int type, int size, int count, int lane) {
    const int64_t start = get_sys_time();
    for (int i = 0; i < count; i++) {
        // Lane 0 means take turns: with 4 lanes, messages 0 to 5 use 0, 1, 2, 3, 0, 1. Another
        // value pins them to one lane, so 6 goes to 2.
        MsgBuff* b = alloc_udp_lbuff((lane ? lane : i) % lanes());
        uint8_t* m = msg_bytes(b);
        m[MSG_OFF_TYPE] = uint8_t(type);
        msg_set_src(b, my_node_id);
        msg_set_dst(b, node);
        msg_set_len(b, uint32_t(size));
        udp_post_msg(uint16_t(node), b);
    }
    return get_sys_time() - start;
}

// Waits for the tester's semaphore: without limit, or until the absolute deadline.
bool wait_answer(sem_t* s, bool forever) {
    if (forever) {
        while (sem_wait(s) != 0 && errno == EINTR) {}
        return true;
    }
    timespec until;
    wall_time(&until);
    until.tv_sec += ANSWER_WAIT_S;
    // The deadline is fixed before the loop, so signals that interrupt the wait cannot lengthen
    // it.
    for (;;) {
        if (sem_timedwait(s, &until) == 0) return true;
        if (errno != EINTR) return false;
    }
}

int64_t ping(int node, int size, int count, int mode, bool wait, int lane, int64_t (*stats)[3], bool* timed_out) {
    *timed_out = false;
    sem_t wake;
    sem_init(&wake, 0, 0);
    PingTester t;
    t.wake = &wake;
    t.wants_reply = stats != nullptr;
    memset(t.stats, 0, sizeof t.stats);
    if (stats)
        for (int w = 0; w < 3; w++) t.stats[2][w] = MIN_START;
    const uint64_t id = ping_tester_register(&t);
    if (!id) {
        // The raise leaves the function, so the semaphore is destroyed first.
        sem_destroy(&wake);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // every tester slot in use
    }
    // A smaller size is raised to PING_SIZE so that the fixed fields fit.
    const int len = std::max(PING_SIZE, size);
    const int64_t start = get_sys_time();
    for (int i = 0; i < count; i++) {
        MsgBuff* b = alloc_udp_lbuff((lane ? lane : i) % lanes());
        uint8_t* m = msg_bytes(b);
        memset(m + MSG_OFF_SEQ, 0, size_t(PING_SIZE - MSG_OFF_SEQ));
        m[MSG_OFF_TYPE] = uint8_t(wait ? 13 : 9);
        msg_set_src(b, my_node_id);
        msg_set_dst(b, node);
        put_u32le(m + OFF_EXCHANGE, uint32_t(i));
        put_u32le(m + OFF_FLAGS, uint32_t(mode));
        m[OFF_WAIT] = wait ? 1 : 0;
        if (stats) put_u64le(m + OFF_SENT, uint64_t(get_sys_time()));
        put_u64le(m + OFF_TESTER, id);
        msg_set_len(b, uint32_t(len));
        udp_post_msg(uint16_t(node), b);
        if (!wait_answer(&wake, wait)) {
            *timed_out = true;
            break;
        }
        // Taking the reply empties the tester's slot, so the buffer is freed once. Local times of
        // 250 and 400 leave 650, 400 and 250 in column 1 of the sum, maximum and minimum rows.
        if (MsgBuff* r = t.reply.exchange(nullptr)) {
            const int64_t local = get_sys_time() - int64_t(get_u64le(msg_bytes(r) + OFF_BACK));
            t.stats[0][1] += local;
            t.stats[1][1] = std::max(t.stats[1][1], local);
            t.stats[2][1] = std::min(t.stats[2][1], local);
            free_udp_buff(r);
        }
    }
    const int64_t elapsed = get_sys_time() - start;
    // Unregistered, the tester is never touched again: a late answer finds no tester.
    ping_tester_unregister(id);
    // A reply that came in after the wait gave up is still held by the tester and is released
    // here.
    if (MsgBuff* r = t.reply.exchange(nullptr)) free_udp_buff(r);
    sem_destroy(&wake);
    if (stats) memcpy(stats, t.stats, sizeof t.stats);
    return elapsed;
}

int64_t pipe_send(int node, int mb) {
    RpcPipe* p = nullptr;
    try {
        p = rpc_begin(node, RPC_SVC_TEST_SINK);
    } catch (const OMEx&) {
        return -1;
    }
    if (!p) return -1;
    const int64_t start = get_sys_time();
    uint8_t chunk[4 + PIPE_CHUNK];
    put_u32le(chunk, PIPE_CHUNK);
    memset(chunk + 4, 0x5a, PIPE_CHUNK);
    // Each mb is 1024 chunks of 1024 data bytes, so 2 sends 2048 chunks, with a 4-byte prefix on
    // each. The product is taken in 64 bits so that a large mb cannot overflow.
    for (int64_t i = 0; i < int64_t(mb) * 1024; i++) rpc_send(p, chunk, int(sizeof chunk));
    uint8_t end[4] = {0, 0, 0, 0};
    rpc_send(p, end, 4);
    rpc_flush(p);
    rpc_stop(p);
    return get_sys_time() - start;
}

// The initialiser is positional: its order must match the fields of BldinNetOps.
const BldinNetOps net_ops_transport = {msg_room, msg_send, ping, pipe_send};

}  // namespace

void install_net_probes() { bldin_net_ops = &net_ops_transport; }
