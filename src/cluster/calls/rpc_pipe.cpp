// rpc_pipe.cpp: pipe records, the pipe table (buckets under lock stripes), credits,
// reading, writing, closing, errors and the serving frame. The stripe lock guards a
// pipe's bucket links, queue, credits, waiters and error; only the pipe's own thread
// touches its read and write positions. Inline receivers run in the receiving threads:
// they only queue, count and wake, and never send.
#include "cluster/calls/rpc_pipe.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include <atomic>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/trans.h"

static void rpc_msg_handler(MsgBuff* buff);
static void rpc_req_handler(RpcPipe* pipe);
static void on_msg_rpc_receipt(MsgBuff* buff);
static void rpc_err(RpcPipe* pipe, int level, int number);

struct RpcPipe {
    ThdRes res;            // on the opener's clean-up list (cleanup: rpc_abort); first member
    RpcPipe* next;         // bucket list (guarded by: the stripe)
    RpcPipe* prev;
    int stripe;
    int bucket;
    int credits;           // send credits left (guarded by: the stripe)
    int window;            // credits at the start
    bool unopened;         // the next message sent is the open
    bool first_taken;      // the reader has taken its first buffer
    bool in_table;
    int err_level, err_no;  // 0 while healthy (guarded by: the stripe)
    uint16_t key_node;     // the opening side's node
    uint16_t peer;
    uint64_t id;           // even on the opening end, opener's id + 1 on the serving end
    int rpos, wpos;        // read position in cur, write position in out (the pipe's thread)
    MsgBuff* q_head;       // received data not yet read (guarded by: the stripe)
    MsgBuff* q_tail;
    MsgBuff* cur;          // the buffer being read
    MsgBuff* out;          // the buffer being filled
    Thd* writer;           // waiting for a credit (guarded by: the stripe)
    Thd* reader;           // waiting for data (guarded by: the stripe)
    pthread_cond_t cond;   // the waiting thread sleeps here with the stripe held
};

namespace {

constexpr int WAIT_RUNNING = 1, WAIT_PIPE_READ = 19, WAIT_PIPE_WRITE = 20;
constexpr int OFF_KEY = 24, OFF_ID = 32, OFF_WORD = 40, OFF_ERR_LEVEL = 40, OFF_ERR_NO = 44;
constexpr int RECEIPT_LEN = 40, ERR_LEN = 48;
constexpr uint32_t OPEN_WHOLE = 0x80000000u;
constexpr int SINK_BLOCK = 1024;

struct PipeTable {
    int size = 0;
    int stripes = 0;
    pthread_mutex_t* locks = nullptr;
    RpcPipe** buckets = nullptr;
};
PipeTable tab;
pthread_once_t tab_once = PTHREAD_ONCE_INIT;
int tab_size_asked = RPC_HASH_SIZE;
std::atomic<uint64_t> pipe_id_gen{0};
std::atomic<int> pipes_in_table{0};
std::atomic<RpcService> services[RPC_SVC_MAX + 1];

void make_table() {
    int size = tab_size_asked > 0 ? tab_size_asked : RPC_HASH_SIZE;
    int stripes = g_cata_parti_num < 1 ? 1 : g_cata_parti_num > 256 ? 256 : g_cata_parti_num;
    tab.locks = new pthread_mutex_t[size_t(stripes)];
    for (int i = 0; i < stripes; i++) pthread_mutex_init(&tab.locks[i], nullptr);
    tab.buckets = new RpcPipe*[size_t(size)]();
    tab.stripes = stripes;
    tab.size = size;
}

void ensure_table() { pthread_once(&tab_once, make_table); }

int bucket_of(int key, uint64_t id) { return int((id + uint64_t(key) * 65536u) % uint64_t(tab.size)); }
pthread_mutex_t* stripe_of(int bucket) { return &tab.locks[bucket % tab.stripes]; }

// The pipe (key, id) in bucket b (its stripe held), or null.
RpcPipe* find_in(int b, int key, uint64_t id) {
    for (RpcPipe* p = tab.buckets[b]; p; p = p->next)
        if (p->key_node == key && p->id == id) return p;
    return nullptr;
}

// Enters p into its bucket; false (nothing entered) when (key, id) is taken already.
bool enter(RpcPipe* p) {
    ensure_table();
    p->bucket = bucket_of(p->key_node, p->id);
    p->stripe = p->bucket % tab.stripes;
    MutexGuard g(stripe_of(p->bucket));
    if (find_in(p->bucket, p->key_node, p->id)) return false;
    p->prev = nullptr;
    p->next = tab.buckets[p->bucket];
    if (p->next) p->next->prev = p;
    tab.buckets[p->bucket] = p;
    p->in_table = true;
    pipes_in_table++;
    return true;
}

void leave(RpcPipe* p) {
    if (!p->in_table) return;
    MutexGuard g(stripe_of(p->bucket));
    if (p->prev) p->prev->next = p->next;
    else tab.buckets[p->bucket] = p->next;
    if (p->next) p->next->prev = p->prev;
    p->next = p->prev = nullptr;
    p->in_table = false;
    pipes_in_table--;
}

int window_now() {
    int w = rpc_wind_num & 63;  // the credit count has six bits
    return w < 2 ? 2 : w;       // a pipe needs two credits to move at all
}

// Data room of one pipe message.
int data_room() {
    int room = msg_lbuff_room() - RPC_DATA_OFF;
    return msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
}

int lane_of(const RpcPipe* p) {
    int gates = msg_gate_num > 0 ? msg_gate_num : 1;
    return int((p->id / 2) % uint64_t(gates));
}

uint64_t other_id(const RpcPipe* p) { return (p->id & 1) ? p->id - 1 : p->id + 1; }

// A remote error's level as this node raises it (see remote_call.cpp).
int raise_level(int level) { return level >= ERR_LVL_USEREX && level <= ERR_LVL_MEMER ? level : ERR_LVL_ERROR; }

// One thread-cached record per thread, handed back to memory when the thread ends.
struct PipeCache {
    RpcPipe* p = nullptr;
    ~PipeCache() {
        if (!p) return;
        pthread_cond_destroy(&p->cond);
        delete p;
    }
};
thread_local PipeCache pipe_cache;

RpcPipe* new_pipe() {
    RpcPipe* p = pipe_cache.p;
    pipe_cache.p = nullptr;
    if (!p) {
        p = new RpcPipe;
        memset(static_cast<void*>(p), 0, sizeof *p);
        pthread_cond_init(&p->cond, nullptr);
    }
    p->window = p->credits = window_now();
    return p;
}

// Frees what a closed pipe still holds and keeps (or frees) the record.
void release_pipe(RpcPipe* p) {
    leave(p);
    if (p->res.next) {
        p->res.prev->next = p->res.next;
        p->res.next->prev = p->res.prev;
        p->res.prev = p->res.next = nullptr;
    }
    if (p->out) free_udp_buff(p->out);
    if (p->cur) free_udp_buff(p->cur);
    for (MsgBuff* b = p->q_head; b;) {
        MsgBuff* n = b->link;
        b->link = nullptr;
        free_udp_buff(b);
        b = n;
    }
    pthread_cond_t cond = p->cond;
    memset(static_cast<void*>(p), 0, sizeof *p);
    p->cond = cond;
    if (!pipe_cache.p) {
        pipe_cache.p = p;
    } else {
        pthread_cond_destroy(&p->cond);
        delete p;
    }
}

// A control message (receipt or error) of len bytes to the other end.
MsgBuff* control_msg(const RpcPipe* p, int type, int len) {
    MsgBuff* b = alloc_udp_lbuff(lane_of(p));
    uint8_t* m = msg_bytes(b);
    m[MSG_OFF_TYPE] = uint8_t(type);
    msg_set_src(b, my_node_id);
    msg_set_dst(b, p->peer);
    put_u32le(m + OFF_KEY, p->key_node);
    put_u64le(m + OFF_ID, other_id(p));
    msg_set_len(b, uint32_t(len));
    return b;
}

void post(const RpcPipe* p, MsgBuff* b) {
    if (p->peer == my_node_id) {
        switch (msg_type(b)) {
        case MSG_TYPE_RPC_OPEN: create_rpc_pipe(b); return;
        case MSG_TYPE_RPC_DATA: deliver_rpc_data(b); return;
        case MSG_TYPE_RPC_RECEIPT: on_msg_rpc_receipt(b); return;
        default: on_msg_rpc_err(b); return;
        }
    }
    udp_post_msg(p->peer, b);
}

void set_wait(int state) {
    if (Thd* t = _curr_thd) t->wait_state = int16_t(state);
}

// Before a wait (the pipe's stripe held by g) on a pipe to this node: its other end is a
// task here, perhaps still queued behind every busy worker, so the wait counts for the
// pool's growth (core/threads/task_pool.h, I13). The count is taken with the stripe released, as
// it may make workers; the caller's loop looks at the pipe again.
void count_local_wait(const RpcPipe* p, MutexGuard& g, TaskLockWait& w) {
    if (p->peer != my_node_id || w.counted) return;
    g.unlock();
    w.counted = task_lock_wait_begin();
    g.relock();
}

[[noreturn]] void raise_pipe_err(int level, int number) {
    om_raise2(raise_level(level), number);
    throw_ex(ERR_LVL_ERROR, number);  // not reached: om_raise2 throws at these levels
}

// Sends the send buffer: the open or a data message, after taking a credit.
void send_out(RpcPipe* p, bool whole) {
    MsgBuff* b = p->out;
    uint8_t* m = msg_bytes(b);
    m[MSG_OFF_TYPE] = uint8_t(p->unopened ? MSG_TYPE_RPC_OPEN : MSG_TYPE_RPC_DATA);
    put_u32le(m + OFF_WORD, p->unopened && whole ? OPEN_WHOLE : 0);
    msg_set_src(b, my_node_id);
    msg_set_dst(b, p->peer);
    put_u32le(m + OFF_KEY, p->key_node);
    put_u64le(m + OFF_ID, other_id(p));
    msg_set_len(b, uint32_t(p->wpos + RPC_DATA_OFF));
    {
        MutexGuard g(stripe_of(p->bucket));
        TaskLockWait counted(false);
        while (p->credits == 0 && !p->err_no) {
            count_local_wait(p, g, counted);
            if (p->credits != 0 || p->err_no) break;
            p->writer = _curr_thd;
            set_wait(WAIT_PIPE_WRITE);
            pthread_cond_wait(&p->cond, stripe_of(p->bucket));
        }
        p->writer = nullptr;
        set_wait(WAIT_RUNNING);
        if (p->err_no) {
            int level = p->err_level, number = p->err_no;
            g.unlock();
            raise_pipe_err(level, number);  // the buffer stays unsent
        }
        p->credits--;
    }
    p->unopened = false;
    p->out = nullptr;
    p->wpos = 0;
    post(p, b);
}

// A buffer became the current one: every one but this end's first returns a credit.
void on_taken(RpcPipe* p) {
    if (!p->first_taken) {
        p->first_taken = true;
        return;
    }
    post(p, control_msg(p, MSG_TYPE_RPC_RECEIPT, RECEIPT_LEN));
}

// The pipe a received message names, its stripe locked, when the message comes from
// that pipe's peer; null otherwise (nothing locked).
RpcPipe* lock_pipe_of(const MsgBuff* b) {
    ensure_table();
    const uint8_t* m = msg_bytes(b);
    uint32_t key = get_u32le(m + OFF_KEY);
    if (key < 1 || key > CLU_MAX_NODES) return nullptr;
    uint64_t id = get_u64le(m + OFF_ID);
    int bucket = bucket_of(int(key), id);
    pthread_mutex_lock(stripe_of(bucket));
    RpcPipe* p = find_in(bucket, int(key), id);
    if (p && p->peer == msg_src(b)) return p;
    pthread_mutex_unlock(stripe_of(bucket));
    return nullptr;
}

void unlock_pipe(RpcPipe* p) { pthread_mutex_unlock(stripe_of(p->bucket)); }

// A received open or data message is used only whole (one datagram) and with its
// data length inside it.
bool sound_data_msg(const MsgBuff* b) { return !b->next_frag && msg_len(b) >= uint32_t(RPC_DATA_OFF); }

void drop(MsgBuff* b, const char* why) {
    reg_sys_trace("CLU_MSG", "pipe message type %d from node %d dropped: %s", msg_type(b), msg_src(b), why);
    free_udp_buff(b);
}

// A serving pipe for the open message b (queued as its first buffer), entered into the
// table; null (b freed) when the message is unsound or names a pipe that exists.
RpcPipe* serving_pipe(MsgBuff* b, RpcPipe* p) {
    const uint8_t* m = msg_bytes(b);
    p->peer = uint16_t(msg_src(b));
    p->key_node = uint16_t(get_u32le(m + OFF_KEY));
    p->id = get_u64le(m + OFF_ID);
    b->link = nullptr;
    p->q_head = p->q_tail = b;
    if (!enter(p)) {
        p->q_head = p->q_tail = nullptr;
        drop(b, "the pipe exists");
        return nullptr;
    }
    return p;
}

// The serving end create_rpc_pipe entered for the whole-request open b (still its first
// buffer: only the task reads it), or null when b was not entered.
RpcPipe* entered_pipe_of(const MsgBuff* b) {
    ensure_table();
    const uint8_t* m = msg_bytes(b);
    uint32_t key = get_u32le(m + OFF_KEY);
    uint64_t id = get_u64le(m + OFF_ID);
    int bucket = bucket_of(int(key), id);
    MutexGuard g(stripe_of(bucket));
    RpcPipe* p = find_in(bucket, int(key), id);
    return p && p->q_head == b ? p : nullptr;
}

void task_pipe_req(void* d) { rpc_req_handler(static_cast<RpcPipe*>(d)); }
void task_pipe_msg(void* d) { rpc_msg_handler(static_cast<MsgBuff*>(d)); }

// Service 64: i32 lengths, each followed by that many bytes (at most 1,024), until 0.
void rpc_test_sink(RpcPipe* p) {
    auto* block = static_cast<uint8_t*>(mc_alloc(curr_mem(), SINK_BLOCK));
    for (;;) {
        uint8_t w[4];
        rpc_read(p, w, 4);
        int32_t n = int32_t(get_u32le(w));
        if (n == 0) break;
        if (n < 0 || n > SINK_BLOCK) {
            mc_free(block);
            om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
        }
        rpc_read(p, block, n);
    }
    mc_free(block);
}

}  // namespace

void rpc_set_service(int service, RpcService fn) {
    if (service >= 1 && service <= RPC_SVC_MAX) services[service].store(fn);
}

void init_rpc_system(int size) {
    tab_size_asked = size;
    ensure_table();
}

int rpc_pipe_count() { return pipes_in_table.load(); }

int rpc_peer(const RpcPipe* p) { return p->peer; }

bool rpc_has_credit(RpcPipe* p) {
    MutexGuard g(stripe_of(p->bucket));
    return p->credits > 0;
}

RpcPipe* rpc_begin(int node, int service) {
    // a node this one is cut off from counts as failed at once (nothing would answer)
    if (node < 1 || node > CLU_MAX_NODES || clu_nodes[node].node_id != node ||
        clu_nodes[node].state != NODE_STATE_ALIVE || clu_node_silent(node))
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    RpcPipe* p = new_pipe();
    p->peer = uint16_t(node);
    p->key_node = uint16_t(my_node_id);
    p->unopened = true;
    p->id = 2 * pipe_id_gen.fetch_add(1) + 2;
    if (!enter(p)) {  // cannot happen: ids are fresh
        release_pipe(p);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    if (Thd* t = _curr_thd) {
        ThdRes* head = &t->res_list;
        p->res.cleanup = [](ThdRes* r) { rpc_abort(reinterpret_cast<RpcPipe*>(r)); };
        p->res.prev = head;
        p->res.next = head->next;
        head->next->prev = &p->res;
        head->next = &p->res;
    }
    uint8_t svc[2];
    put_u16le(svc, uint16_t(service));
    rpc_send(p, svc, 2);
    return p;
}

void rpc_send(RpcPipe* p, const void* data, int n) {
    auto* src = static_cast<const uint8_t*>(data);
    int room = data_room();
    for (;;) {
        {
            MutexGuard g(stripe_of(p->bucket));
            if (p->err_no) {
                int level = p->err_level, number = p->err_no;
                g.unlock();
                raise_pipe_err(level, number);
            }
        }
        if (!p->out) p->out = alloc_udp_lbuff(lane_of(p));
        uint8_t* at = msg_bytes(p->out) + RPC_DATA_OFF + p->wpos;
        if (p->wpos + n < room) {
            if (n > 0) memcpy(at, src, size_t(n));
            p->wpos += n;
            return;
        }
        int k = room - p->wpos;
        memcpy(at, src, size_t(k));
        p->wpos = room;
        src += k;
        n -= k;
        send_out(p, false);
    }
}

void rpc_flush(RpcPipe* p) {
    {
        MutexGuard g(stripe_of(p->bucket));
        if (p->err_no) {
            int level = p->err_level, number = p->err_no;
            g.unlock();
            raise_pipe_err(level, number);
        }
    }
    if (p->out && (p->wpos > 0 || p->unopened)) send_out(p, true);
}

void rpc_read(RpcPipe* p, void* data, int n) {
    auto* dst = static_cast<uint8_t*>(data);
    while (n > 0) {
        if (p->cur) {
            int end = int(msg_len(p->cur)) - RPC_DATA_OFF;
            int avail = end - p->rpos;
            const uint8_t* at = msg_bytes(p->cur) + RPC_DATA_OFF + p->rpos;
            if (n < avail) {
                memcpy(dst, at, size_t(n));
                p->rpos += n;
                return;
            }
            if (avail > 0) memcpy(dst, at, size_t(avail));
            dst += avail;
            n -= avail;
            MsgBuff* next;
            {
                MutexGuard g(stripe_of(p->bucket));
                next = p->q_head;
                if (next) {
                    p->q_head = next->link;
                    if (!p->q_head) p->q_tail = nullptr;
                    next->link = nullptr;
                }
            }
            free_udp_buff(p->cur);
            p->cur = next;
            p->rpos = 0;
            if (next) on_taken(p);
            continue;
        }
        MsgBuff* head;
        {
            MutexGuard g(stripe_of(p->bucket));
            TaskLockWait counted(false);
            while (!p->q_head && !p->err_no) {
                count_local_wait(p, g, counted);
                if (p->q_head || p->err_no) break;
                p->reader = _curr_thd;
                set_wait(WAIT_PIPE_READ);
                pthread_cond_wait(&p->cond, stripe_of(p->bucket));
            }
            p->reader = nullptr;
            set_wait(WAIT_RUNNING);
            head = p->q_head;
            if (!head) {
                // only a read that finds nothing left raises: data the other end sent
                // before its error is still read
                int level = p->err_level, number = p->err_no;
                g.unlock();
                raise_pipe_err(level, number);
            }
            p->q_head = head->link;
            if (!p->q_head) p->q_tail = nullptr;
            head->link = nullptr;
        }
        p->cur = head;
        p->rpos = 0;
        on_taken(p);
    }
}

void rpc_stop(RpcPipe* p) {
    uint8_t w[4];
    try {
        rpc_flush(p);
        rpc_read(p, w, 4);
    } catch (OMEx&) {
        // the error travels on to the caller; the other end learns of it
        rpc_abort(p);
        throw;
    }
    release_pipe(p);
    if (get_u32le(w) != 0) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);  // the stream lost its place
}

// The serving end's close (the frame calls it).
static void rpc_stop_srv(RpcPipe* p) { release_pipe(p); }

void rpc_abort(RpcPipe* p) {
    bool peer_failed;
    {
        MutexGuard g(stripe_of(p->bucket));
        peer_failed = p->err_no == ERR_NODE_FAILED;
    }
    if (!peer_failed) rpc_err(p, ERR_LVL_ERROR, ERR_ABORT);
    release_pipe(p);
}

void rpc_with_pipe(int node, int service, const std::function<void(RpcPipe*)>& body, bool trans_hdr) {
    RpcPipe* p = rpc_begin(node, service);
    try {
        if (trans_hdr) rpc_pipe_ops->put_trans(p);
        body(p);
    } catch (OMEx&) {
        rpc_abort(p);
        throw;
    }
    rpc_stop(p);
}

// Tells the other end of an error (level, number).
static void rpc_err(RpcPipe* p, int level, int number) {
    MsgBuff* b = control_msg(p, MSG_TYPE_RPC_ERR, ERR_LEN);
    put_u32le(msg_bytes(b) + OFF_ERR_LEVEL, uint32_t(level));
    put_u32le(msg_bytes(b) + OFF_ERR_NO, uint32_t(number));
    post(p, b);
}

// ---- receivers

void create_rpc_pipe(MsgBuff* b) {
    const uint8_t* m = msg_bytes(b);
    // The opener is the key node and sends the open itself; it names the serving end's
    // id, which is odd.
    if (!sound_data_msg(b) || get_u32le(m + OFF_KEY) != uint32_t(msg_src(b)) || (get_u64le(m + OFF_ID) & 1) == 0) {
        drop(b, "malformed open");
        return;
    }
    unsigned seed = unsigned(msg_gate_of(b));
    bool whole = get_u32le(m + OFF_WORD) & OPEN_WHOLE;
    // The serving end enters the table here, in the order the messages came, also for a
    // whole request: an error or abort that the opener sends right after the open must
    // find it, or the service would wait for data that never comes.
    RpcPipe* p = new RpcPipe;
    memset(static_cast<void*>(p), 0, sizeof *p);
    pthread_cond_init(&p->cond, nullptr);
    p->window = p->credits = window_now();
    if (!serving_pipe(b, p)) {
        pthread_cond_destroy(&p->cond);
        delete p;
        return;
    }
    if (whole) add_task(TASK_PIPE_MSG, b, TASK_MODE_INNER, seed);
    else add_task(TASK_PIPE_REQ, p, TASK_MODE_INNER, seed);
}

void deliver_rpc_data(MsgBuff* b) {
    if (!sound_data_msg(b)) {
        drop(b, "malformed data");
        return;
    }
    RpcPipe* p = lock_pipe_of(b);
    if (!p) {
        free_udp_buff(b);  // the pipe is closed: late data goes nowhere
        return;
    }
    b->link = nullptr;
    if (p->q_tail) p->q_tail->link = b;
    else p->q_head = b;
    p->q_tail = b;
    if (p->reader) pthread_cond_broadcast(&p->cond);
    unlock_pipe(p);
}

static void on_msg_rpc_receipt(MsgBuff* b) {
    if (msg_len(b) >= uint32_t(RECEIPT_LEN)) {
        if (RpcPipe* p = lock_pipe_of(b)) {
            // a receipt beyond the window returns nothing that was taken
            if (p->credits < p->window) p->credits++;
            if (p->writer) pthread_cond_broadcast(&p->cond);
            unlock_pipe(p);
        }
    }
    free_udp_buff(b);
}

void on_msg_rpc_err(MsgBuff* b) {
    if (msg_len(b) >= uint32_t(ERR_LEN)) {
        if (RpcPipe* p = lock_pipe_of(b)) {
            const uint8_t* m = msg_bytes(b);
            int number = int32_t(get_u32le(m + OFF_ERR_NO));
            p->err_level = int32_t(get_u32le(m + OFF_ERR_LEVEL));
            p->err_no = number ? number : ERR_NODE_FAILED;  // an error message always leaves an error
            pthread_cond_broadcast(&p->cond);
            unlock_pipe(p);
        }
    }
    free_udp_buff(b);
}

// ---- serving

static void rpc_req_handler(RpcPipe* p) {
    Thd* thd = _curr_thd;
    if (thd) {
        thd->wait_state = WAIT_RUNNING;
        thd->awaited = 0;
        thd->remote_service = 1;
        thd_clear_sync_targets(thd);  // the copies this call's changes reach, for its reply
    }
    try {
        uint8_t w[4];
        rpc_read(p, w, 2);
        int svc = get_u16le(w);
        if (svc >= 1 && svc <= RPC_SVC_MAX) {
            RpcService fn = services[svc].load();
            if (!fn) {
                reg_sys_trace("CLU_MSG", "pipe service %d from node %d has no handler", svc, p->peer);
                om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            }
            fn(p);
        }
        if (thd && thd->own_trans && thd->trans != thd->own_trans) bind_trans(thd->own_trans);
        put_u32le(w, 0);
        rpc_send(p, w, 4);
        rpc_flush(p);
        rpc_stop_srv(p);
    } catch (OMEx&) {
        // the boundary of a served pipe: release, tell the other end, serve on
        int level = thd ? thd->err_level : ERR_LVL_ERROR, number = thd ? thd->err_no : ERR_NO_SUPPORT;
        if (thd) {
            if (thd->own_trans && thd->trans != thd->own_trans) bind_trans(thd->own_trans);
            FreeAllRs(thd);
            free_thd_res_list(thd);
        }
        if (number != ERR_CMD_ENDED_EARLY) rpc_err(p, level, number);
        rpc_stop_srv(p);
        if (level == ERR_LVL_SYSEX) set_signal_handler();
        clear_error_slot();
    }
    if (thd) {
        if (thd->own_trans) free_trans_locks(thd->own_trans);
        thd->remote_service = 0;
    }
}

static void rpc_msg_handler(MsgBuff* b) {
    RpcPipe* p = entered_pipe_of(b);
    if (!p) {
        // not through create_rpc_pipe: the serving end is made here, in the worker's
        // cached record
        p = new_pipe();
        if (!serving_pipe(b, p)) {
            release_pipe(p);
            return;
        }
    }
    rpc_req_handler(p);
}

// ---- node death and kill

void rpc_on_node_dead(int node) {
    ensure_table();
    for (int b = 0; b < tab.size; b++) {
        MutexGuard g(stripe_of(b));
        for (RpcPipe* p = tab.buckets[b]; p; p = p->next) {
            if (p->peer != node) continue;
            p->err_level = ERR_LVL_ERROR;
            p->err_no = ERR_NODE_FAILED;
            p->writer = p->reader = nullptr;
            pthread_cond_broadcast(&p->cond);
        }
    }
}

void abort_rpc_waiter(Thd* thread, uint64_t trans_id) {
    ensure_table();
    for (int b = 0; b < tab.size; b++) {
        MutexGuard g(stripe_of(b));
        for (RpcPipe* p = tab.buckets[b]; p; p = p->next) {
            if (p->writer != thread && p->reader != thread) continue;
            if (!thread->trans || thread->trans->trans_id != trans_id) return;
            p->err_level = ERR_LVL_ABORT;
            p->err_no = ERR_ABORT;
            p->writer = p->reader = nullptr;
            pthread_cond_broadcast(&p->cond);
            return;
        }
    }
}

void install_rpc_pipes() {
    init_rpc_system(RPC_HASH_SIZE);
    msg_set_handler(MSG_TYPE_RPC_OPEN, create_rpc_pipe);
    msg_set_handler(MSG_TYPE_RPC_DATA, deliver_rpc_data);
    msg_set_handler(MSG_TYPE_RPC_RECEIPT, on_msg_rpc_receipt);
    msg_set_handler(MSG_TYPE_RPC_ERR, on_msg_rpc_err);
    task_set_handler(TASK_PIPE_REQ, task_pipe_req);
    task_set_handler(TASK_PIPE_MSG, task_pipe_msg);
    rpc_set_service(RPC_SVC_TEST_SINK, rpc_test_sink);
    rpc_set_service(RPC_SVC_CLUSTER_CFG, rpc_pipe_ops->serve_cluster_cfg);
}
