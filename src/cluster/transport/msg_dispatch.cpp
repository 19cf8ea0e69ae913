// msg_dispatch.cpp: routing of delivered messages by type: inline in the delivering
// thread, or queued to the task pool (kind 2 here, kinds 3 to 5 for the call handlers).
// Inline work runs under a lane's receive lock: it only wakes, queues or appends.
#include "cluster/transport/msg_dispatch.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/threads/task_pool.h"
#include "core/base/utils.h"
#include "stmt/dispatch/set_show.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/store/gstore_seam.h"
#include "txn/trans.h"


namespace {

// How a type travels: handled inline, or queued as a task of that kind.
enum Route : uint8_t { R_DROP, R_INLINE, R_TASK2, R_TASK3, R_TASK4, R_TASK5, R_MSGERR };

Route route_of(int t) {
    switch (t) {
    case 0: case 37: case 63: case 66: return R_MSGERR;
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: return R_INLINE;
    case 5: case 16: case 17: case 18: case 19: case 20: case 22: case 49: case 57: case 59:
    case 64: case 65: case 67: return R_TASK2;
    case 11: case 12: return R_DROP;
    case 42: return R_TASK3;
    case 45: return R_TASK4;
    case 48: return R_TASK5;
    default: break;
    }
    if (t >= 68) return R_MSGERR;
    return R_INLINE;  // 9, 10, 13, 14, 15 are decided below; 21, 23-36, 38-41, 43, 44, 46, 47, 50-56, 58, 60-62
}

std::atomic<MsgHandler> handlers[256];

// Frees a message when the scope ends, a raise included, unless released.
struct BuffGuard {
    MsgBuff* b;
    ~BuffGuard() { free_udp_buff(b); }
    MsgBuff* release() {
        MsgBuff* r = b;
        b = nullptr;
        return r;
    }
};

void drop_unserved(MsgBuff* b) {
    // a type no owner registered on this node (66 has none): nothing can serve it
    reg_sys_trace("CLU_MSG", "message type %d from node %d dropped: no handler", msg_type(b), msg_src(b));
    free_udp_buff(b);
}

// Handlers of other nodes' work (types above 19) now running, and whether the stop
// refuses more of it (msg_refuse_peer_work). A handler counts itself before it looks at
// the refusal, and the stop sets the refusal before it reads the count, so no handler
// starts unseen once the stop waits.
std::atomic<int> peer_work{0};
std::atomic<bool> peer_work_refused{false};

bool is_peer_work(const MsgBuff* b) { return msg_type(b) > 19 && msg_src(b) != my_node_id; }

void run_registered(MsgBuff* b) {
    const bool peer = is_peer_work(b);
    if (peer) {
        peer_work.fetch_add(1);
        if (peer_work_refused.load()) {
            peer_work.fetch_sub(1);
            reg_sys_trace("CLU_MSG", "message type %d from node %d dropped: this node is stopping", msg_type(b),
                          msg_src(b));
            free_udp_buff(b);
            return;
        }
    }
    struct Done {
        bool peer;
        ~Done() {
            if (peer) peer_work.fetch_sub(1);
        }
    } done{peer};
    MsgHandler h = handlers[msg_type(b)].load(std::memory_order_acquire);
    if (h) h(b);
    else drop_unserved(b);
}

void msg_err(MsgBuff* b) {
    printf("MsgErr(%d) \r\n", msg_type(b));
    free_udp_buff(b);
}

int task_seed(const MsgBuff* b) { return msg_gate_of(b); }

// ---- ping and pong

constexpr int PING_OFF_WAKE = 24, PING_OFF_FLAGS = 32, PING_OFF_SEQ_REPLY = 36, PING_OFF_SENT = 40;
constexpr int PING_OFF_ARRIVED = 48, PING_OFF_DEPARTED = 56, PING_OFF_BACK = 64, PING_OFF_STATS = 72;
constexpr int PING_OFF_TESTER = 96;
constexpr int PING_FLAG_INLINE = 1, PING_FLAG_WAKE_INLINE = 2;
constexpr int PING_TESTERS = 64;

pthread_mutex_t tester_mu = PTHREAD_MUTEX_INITIALIZER;
struct TesterSlot {
    PingTester* t;
    uint32_t gen;
};
TesterSlot testers[PING_TESTERS];

void answer_ping(MsgBuff* ping) {
    const uint8_t* p = msg_bytes(ping);
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    int lane = msg_gate_of(ping) % gates;
    MsgBuff* a = alloc_udp_lbuff(lane);
    uint8_t* m = msg_bytes(a);
    memset(m, 0, PING_SIZE);
    m[MSG_OFF_TYPE] = p[PING_OFF_SEQ_REPLY] ? 14 : 10;
    msg_set_src(a, my_node_id);
    msg_set_dst(a, msg_src(ping));
    memcpy(m + MSG_OFF_SEQ, p + MSG_OFF_SEQ, 4);
    memcpy(m + PING_OFF_WAKE, p + PING_OFF_WAKE, PING_OFF_DEPARTED - PING_OFF_WAKE);  // echoed, arrival
    memcpy(m + PING_OFF_STATS, p + PING_OFF_STATS, PING_SIZE - PING_OFF_STATS);
    put_u64le(m + PING_OFF_DEPARTED, uint64_t(get_sys_time()));
    m[MSG_OFF_LANE] = uint8_t(lane | lane << 4);
    msg_set_len(a, PING_SIZE);
    udp_post_msg(uint16_t(msg_src(ping)), a);
}

void add_stat(PingTester* t, int word, int64_t v) {
    t->stats[0][word] += v;
    if (v > t->stats[1][word]) t->stats[1][word] = v;
    if (t->stats[2][word] == 0 || v < t->stats[2][word]) t->stats[2][word] = v;
}

// The tester a pong names (under tester_mu), or null.
PingTester* tester_of(const MsgBuff* b) {
    uint64_t id = get_u64le(msg_bytes(b) + PING_OFF_TESTER);
    uint32_t slot = uint32_t(id & 0xFFFF), gen = uint32_t(id >> 16);
    if (slot == 0 || slot > PING_TESTERS || testers[slot - 1].gen != gen) return nullptr;
    return testers[slot - 1].t;
}

// Wakes the tester of a pong; true when the tester took the buffer.
bool wake_tester(MsgBuff* b) {
    MutexGuard g(&tester_mu);
    PingTester* t = tester_of(b);
    if (!t) return false;
    if (t->wants_reply) {
        MsgBuff* old = t->reply.exchange(b);
        if (old) free_udp_buff(old);
        sem_post(t->wake);
        return true;
    }
    sem_post(t->wake);
    int64_t back = int64_t(get_u64le(msg_bytes(b) + PING_OFF_BACK));
    add_stat(t, 1, get_sys_time() - back);
    return false;
}

void on_pong(MsgBuff* b) {
    uint8_t* m = msg_bytes(b);
    put_u64le(m + PING_OFF_BACK, uint64_t(get_sys_time()));
    {
        MutexGuard g(&tester_mu);
        PingTester* t = tester_of(b);
        if (!t) {
            g.unlock();
            free_udp_buff(b);
            return;
        }
        int64_t sent = int64_t(get_u64le(m + PING_OFF_SENT)), arrived = int64_t(get_u64le(m + PING_OFF_ARRIVED));
        int64_t departed = int64_t(get_u64le(m + PING_OFF_DEPARTED)), back = int64_t(get_u64le(m + PING_OFF_BACK));
        add_stat(t, 0, departed - arrived);
        add_stat(t, 2, back - sent);
    }
    if (get_u32le(m + PING_OFF_FLAGS) & PING_FLAG_WAKE_INLINE) {
        if (!wake_tester(b)) free_udp_buff(b);
    } else {
        add_task(TASK_SYS_MSG, b, TASK_MODE_INNER, unsigned(task_seed(b)));
    }
}

void queue_task(int kind, MsgBuff* b) {
    if (kind != TASK_SYS_MSG && !handlers[msg_type(b)].load(std::memory_order_acquire)) {
        drop_unserved(b);
        return;
    }
    add_task(kind, b, TASK_MODE_INNER, unsigned(task_seed(b)));
}

void task_sys_msg(void* d) { msg_handler2(static_cast<MsgBuff*>(d)); }
void task_call(void* d) { run_registered(static_cast<MsgBuff*>(d)); }

// Message 20 of SET: built by the statement layer as 96 bytes whose first 24 the
// transport fills.
bool post_setup(int node, const uint8_t* msg, int len, bool ib) {
    MsgBuff* b = ib ? alloc_ib_lbuff(-1) : alloc_udp_lbuff(-1);
    if (!b) return false;
    if (len < MSG_MIN_SIZE || len > msg_lbuff_room()) {
        free_udp_buff(b);
        return false;
    }
    uint8_t* m = msg_bytes(b);
    memcpy(m + MSG_MIN_SIZE, msg + MSG_MIN_SIZE, size_t(len - MSG_MIN_SIZE));
    m[MSG_OFF_TYPE] = MSG_SETUP_TYPE;
    msg_set_len(b, uint32_t(len));
    if (ib) ib_post_msg(uint16_t(node), b, 0);
    else udp_post_msg(uint16_t(node), b);
    return true;
}
const SetupMsgOps setup_msg_ops_udp = {post_setup, node_by_addr};

// The address a delivered message came from: the send port of the gate it names (the
// transport took it only from there).
void sender_addr(const MsgBuff* b, uint32_t* ip, uint16_t* port) {
    int src = msg_src(b), gate = msg_gate_of(b);
    *ip = 0;
    *port = 0;
    if (src < 1 || src > CLU_MAX_NODES || gate >= CLU_MAX_GATES) return;
    const CluGate& g = clu_nodes[src].gates[gate];
    *ip = uint32_t(g.ip);
    *port = htons(uint16_t(ntohs(g.port) + 20));
}

}  // namespace

bool msg_refuse_peer_work(int wait_ms) {
    peer_work_refused.store(true);
    for (int waited = 0; peer_work.load() > 0; waited++) {
        if (waited >= wait_ms) {
            reg_sys_trace("CLU_MSG", "%d handlers of other nodes' messages still running at the stop",
                          peer_work.load());
            return false;
        }
        sleep_ms(1);
    }
    return true;
}

void test_msg_accept_peer_work() { peer_work_refused.store(false); }

void msg_set_handler(int type, MsgHandler handler) {
    if (type < 0 || type > 255) return;
    handlers[type].store(handler, std::memory_order_release);
}

void msg_handler1(MsgBuff* b) {
    int t = msg_type(b);
    uint32_t len = msg_len(b);
    switch (t) {
    case 7:
        on_msg_slip(b);
        free_udp_buff(b);
        return;
    case 9:
    case 13:
        if (len < PING_SIZE) break;
        put_u64le(msg_bytes(b) + PING_OFF_ARRIVED, uint64_t(get_sys_time()));
        // A sequenced answer may wait for window room, which the receiving thread must
        // never do (the acknowledgements that make room arrive through it): a worker
        // sends those.
        if ((get_u32le(msg_bytes(b) + PING_OFF_FLAGS) & PING_FLAG_INLINE) && !msg_bytes(b)[PING_OFF_SEQ_REPLY]) {
            answer_ping(b);
            free_udp_buff(b);
        } else {
            add_task(TASK_SYS_MSG, b, TASK_MODE_INNER, unsigned(task_seed(b)));
        }
        return;
    case 10:
    case 14:
        if (len < PING_SIZE) break;
        on_pong(b);
        return;
    case 15:
        if (len >= 32 && int32_t(get_u32le(msg_bytes(b) + 28)) == 3) run_registered(b);
        else queue_task(TASK_SYS_MSG, b);
        return;
    case 22:
        count_gsto_notice(msg_bytes(b), int(len));  // repair waits from arrival on
        break;
    default: break;
    }
    if (t == 9 || t == 10 || t == 13 || t == 14) {
        free_udp_buff(b);  // shorter than a ping
        return;
    }
    switch (route_of(t)) {
    case R_DROP: free_udp_buff(b); return;
    case R_INLINE: run_registered(b); return;
    case R_TASK3: queue_task(TASK_RFC, b); return;
    case R_TASK4: queue_task(TASK_RMC, b); return;
    case R_TASK5: queue_task(TASK_RBC, b); return;
    case R_TASK2:
    case R_MSGERR: queue_task(TASK_SYS_MSG, b); return;
    }
}

void msg_handler2(MsgBuff* buff) {
    int t = msg_type(buff);
    uint32_t len = msg_len(buff);
    if ((t >= 1 && t <= 4) || t == 7) {
        msg_handler1(buff);
        return;
    }
    if (route_of(t) == R_MSGERR) {
        msg_err(buff);
        return;
    }
    switch (t) {
    case 5: case 15: case 16: case 17: case 18: case 19: case 49: case 57: case 59: case 64: case 65: case 67:
        run_registered(buff);
        return;
    default: break;
    }
    BuffGuard g{buff};
    const uint8_t* m = msg_bytes(buff);
    switch (t) {
    case 9:
    case 13:
        if (len >= PING_SIZE) answer_ping(buff);
        return;
    case 10:
    case 14:
        if (len >= PING_SIZE && wake_tester(buff)) g.release();
        return;
    case 20: {
        uint32_t ip;
        uint16_t port;
        sender_addr(buff, &ip, &port);
        on_msg_setup(m, int(len), ip, port);
        return;
    }
    case 22:
        bind_worker_trans();  // the group lock of each mark is taken in the worker's own transaction
        on_msg_gsto_not(msg_src(buff), m, int(len));
        return;
    default:
        // a type routed inline that reached a worker
        run_registered(g.release());
        return;
    }
}

MsgBuff* alloc_ib_lbuff(int) { return nullptr; }

void ib_post_msg(unsigned short node, MsgBuff* buff, int) {
    if (buff) msg_post_local(node, buff);
}

void msg_post_local(unsigned short node, MsgBuff* buff) {
    if (node != my_node_id) {
        free_udp_buff(buff);
        return;
    }
    buff->send_cnt = 1;
    msg_set_dst(buff, node);
    msg_set_src(buff, my_node_id);
    msg_set_seq(buff, 0);
    msg_handler1(buff);
}

void install_msg_seams() {
    task_set_handler(TASK_SYS_MSG, task_sys_msg);
    task_set_handler(TASK_RFC, task_call);
    task_set_handler(TASK_RMC, task_call);
    task_set_handler(TASK_RBC, task_call);
    setup_msg_ops = &setup_msg_ops_udp;
}

uint64_t ping_tester_register(PingTester* t) {
    MutexGuard g(&tester_mu);
    for (int i = 0; i < PING_TESTERS; i++) {
        if (testers[i].t) continue;
        testers[i].t = t;
        testers[i].gen++;
        return uint64_t(testers[i].gen) << 16 | uint64_t(i + 1);
    }
    return 0;
}

void ping_tester_unregister(uint64_t id) {
    MutexGuard g(&tester_mu);
    uint32_t slot = uint32_t(id & 0xFFFF);
    if (slot == 0 || slot > PING_TESTERS || testers[slot - 1].gen != uint32_t(id >> 16)) return;
    testers[slot - 1].t = nullptr;
    testers[slot - 1].gen++;
}
