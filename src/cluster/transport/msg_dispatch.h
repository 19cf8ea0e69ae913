// msg_dispatch.h: the two dispatchers of delivered messages: msg_handler1 in the
// delivering thread (short, non-blocking work only: it runs under a lane's receive lock)
// and msg_handler2 in a task worker; the ping and pong answers; the InfiniBand stand-ins.
// Routes by type: cluster/DESIGN-transport.md ("Message dispatch").
#pragma once
#include <semaphore.h>
#include <stdint.h>

#include <atomic>

struct MsgBuff;

// Owns buff from the call on: handles it inline or queues it as a task.
void msg_handler1(MsgBuff* buff);
// Task kind 2: the system messages; frees the buffer after the handler (also when the
// handler raises), except a pong handed to a waiting tester.
void msg_handler2(MsgBuff* buff);

// A message handler owned by a subsystem that registers itself at start (remote calls,
// pipes, transactions, ejectors, replica sync...); it owns the buffer it is given. Until
// one registers, messages of that type are dropped with a trace line.
typedef void (*MsgHandler)(MsgBuff* buff);
// Sets (or with null clears) the handler of one message type; a type whose route is a
// task of kind 3, 4 or 5 runs it in a task worker, the others inline. Boot, before the
// transport starts.
void msg_set_handler(int type, MsgHandler handler);

// The stop's service (exit_system): from now on no handler runs for another node's
// message above type 19 (calls, pipes, replica sync, transaction controls); each is
// dropped with a trace line, as from a node that is not alive. Returns once the handlers
// already running have ended, false (traced) when some still ran after wait_ms. Messages
// the handlers queued before (the replica-sync lines) are the caller's to work off.
bool msg_refuse_peer_work(int wait_ms);
// Tests: takes the refusal back.
void test_msg_accept_peer_work();

// The InfiniBand transport is empty: no buffer, and a post reaches only this node.
MsgBuff* alloc_ib_lbuff(int lane);
void ib_post_msg(unsigned short node, MsgBuff* buff, int flags);

// Dispatches a message to this node at once (sequence 0); one to any other node is
// dropped. The path of a post when no transport can carry it.
void msg_post_local(unsigned short node, MsgBuff* buff);

// Installs the transport into the seams of the lower floors (message 20 of SET). Boot.
void install_msg_seams();

// Ping and pong (types 9, 10, 13, 14). A network tester registers a record and puts the
// id it gets into offset 96 of its pings; the answering node echoes it, and the pong
// updates that record. No address ever travels: an unknown id is dropped.
constexpr int PING_SIZE = 104;
struct PingTester {
    sem_t* wake;             // posted when a pong arrives
    bool wants_reply;        // hand the pong buffer over (in reply) instead of freeing it
    std::atomic<MsgBuff*> reply{nullptr};
    // [0] sums, [1] maxima, [2] minima of: remote scheduling, local scheduling, round
    // trip (microseconds)
    int64_t stats[3][3];
};
uint64_t ping_tester_register(PingTester* t);
void ping_tester_unregister(uint64_t id);

