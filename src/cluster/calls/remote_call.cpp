// remote_call.cpp: the one-node and many-node call mechanisms: callers registered by
// slot and generation (the id that travels as the cookie), the wait and its three ends
// (reply, error, target death), and the request handlers' frame (join, run, answer or
// answer the error). A call counter advances exactly once per finished call, so a late
// reply or error carries an old call sequence and is dropped.
#include "cluster/calls/remote_call.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>

#include <vector>

#include "cluster/calls/call_worker.h"
#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_codec.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/transport/udp_comm.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/trans.h"

namespace {

constexpr int WAIT_RUNNING = 1, WAIT_RFC = 15, WAIT_RMC = 16;
constexpr int CALLER_SLOTS = 4096;
constexpr int TYPE_RFC_REQ = 42, TYPE_RFC_REPLY = 43, TYPE_RFC_ERR = 44;
constexpr int TYPE_RMC_REQ = 45, TYPE_RMC_REPLY = 46, TYPE_RMC_ERR = 47;
constexpr int ERR_OFF_LEVEL = 32, ERR_OFF_NUMBER = 34;

// A calling thread's call state (guarded by: mu).
struct Caller {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    sem_t sem;
    int slot = -1;
    uint32_t gen = 0;
    uint32_t call_cnt = 0;
    int wait_state = WAIT_RUNNING;
    int await_node = 0;
    MsgBuff* reply = nullptr;
    int err_level = 0, err_no = 0;
    Receipt* receipt = nullptr;
    Thd* thd = nullptr;  // the thread record of the call being awaited, for a kill
    Caller() { sem_init(&sem, 0, 0); }
    ~Caller() { sem_destroy(&sem); }
    uint64_t cookie() const { return uint64_t(gen) << 32 | uint64_t(slot + 1); }
};

// Registered callers by slot; a reply finds its caller only here (guarded by: reg_mu).
pthread_mutex_t reg_mu = PTHREAD_MUTEX_INITIALIZER;
Caller* callers[CALLER_SLOTS];
uint32_t slot_gen[CALLER_SLOTS];

struct CallerHandle {
    Caller* c = nullptr;
    ~CallerHandle() {
        if (!c) return;
        {
            MutexGuard g(&reg_mu);
            callers[c->slot] = nullptr;
            slot_gen[c->slot]++;
        }
        // no reply can be pending: every call takes its reply before it returns
        delete c;
    }
};
thread_local CallerHandle my_caller;
thread_local MsgBuff* pending_reply = nullptr;  // the reply a handler is building

Caller* caller() {
    if (my_caller.c) return my_caller.c;
    MutexGuard g(&reg_mu);
    for (int i = 0; i < CALLER_SLOTS; i++) {
        if (callers[i]) continue;
        auto* c = new Caller();
        c->slot = i;
        c->gen = ++slot_gen[i];
        callers[i] = c;
        my_caller.c = c;
        return c;
    }
    g.unlock();
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // more calling threads than slots
    return nullptr;
}

// The registered caller a message's cookie names, locked; null when none (reg_mu held
// by the guard the caller passes while the caller record is used).
Caller* lock_caller_of(const MsgBuff* b) {
    uint64_t cookie = get_u64le(msg_bytes(b) + MSG_OFF_COOKIE);
    uint64_t slot = (cookie & 0xFFFFFFFFu) - 1;
    if (slot >= uint64_t(CALLER_SLOTS)) return nullptr;
    Caller* c = callers[slot];
    if (!c || c->gen != uint32_t(cookie >> 32)) return nullptr;
    pthread_mutex_lock(&c->mu);
    return c;
}

void wake(Caller* c) {
    c->wait_state = WAIT_RUNNING;
    sem_post(&c->sem);
}

// A remote error's level as this node raises it: levels that would not unwind (or are
// unknown) become ordinary errors, so a caller never goes on without its result.
int raise_level(int level) { return level >= ERR_LVL_USEREX && level <= ERR_LVL_MEMER ? level : ERR_LVL_ERROR; }

MsgBuff* tail_of(MsgBuff* b) {
    while (b->next_frag) b = b->next_frag;
    return b;
}

void wait_sem(sem_t* s) {
    while (sem_wait(s) != 0 && errno == EINTR) {
    }
}

void set_thd_wait(int state) {
    if (Thd* t = _curr_thd) t->wait_state = int16_t(state);
}

// Answers the caller of the request whose header is q with an error message (48 bytes).
void send_call_error(const uint8_t* q, int type, int level, int number) {
    MsgBuff* e = alloc_udp_lbuff(-1);
    uint8_t* m = msg_bytes(e);
    m[MSG_OFF_TYPE] = uint8_t(type);
    m[MSG_OFF_TAG] = q[MSG_OFF_TAG];
    memcpy(m + MSG_OFF_CODE, q + MSG_OFF_CODE, 8);  // code, index, call sequence
    memcpy(m + MSG_OFF_COOKIE, q + MSG_OFF_COOKIE, 8);
    put_u16le(m + ERR_OFF_LEVEL, uint16_t(int16_t(level)));
    put_u16le(m + ERR_OFF_NUMBER, uint16_t(int16_t(number)));
    msg_set_src(e, my_node_id);
    msg_set_len(e, MSG_HDR_SIZE);
    udp_post_msg(get_u16le(q + MSG_OFF_SRC), e);
}

CallHandler rfc_handlers[RFC_CODE_MAX + 1];
CallHandler rmc_handlers[RMC_CODE_MAX + 1];

// The frame around every request handler (task kinds 3 and 4).
void serve_request(MsgBuff* buff, bool many) {
    Thd* thd = _curr_thd;
    int err_type = many ? TYPE_RMC_ERR : TYPE_RFC_ERR;
    MsgBuff* req = buff;
    if (req->next_frag) {
        req = merge_udp_buffs(buff);
        if (!req) {
            send_call_error(msg_bytes(buff), err_type, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            free_udp_buff(buff);
            return;
        }
        free_udp_buff(buff);
    }
    if (thd) {
        thd->wait_state = WAIT_RUNNING;
        thd->awaited = 0;
        thd->remote_service = 1;
        thd_clear_sync_targets(thd);  // the copies this call's changes reach, for its reply
        // A handler that joins no caller's transaction works in the worker's own: stores
        // made or dropped for another node take their locks there.
        bind_worker_trans();
    }
    pending_reply = nullptr;
    uint8_t head[MSG_HDR_SIZE];  // the handler may take the request over
    memcpy(head, msg_bytes(req), MSG_HDR_SIZE);
    int code = get_u16le(head + MSG_OFF_CODE);
    try {
        CallHandler h = nullptr;
        if (many) h = code <= RMC_CODE_MAX ? rmc_handlers[code] : nullptr;
        else h = code >= 1 && code <= RFC_CODE_MAX ? rfc_handlers[code] : nullptr;
        if (!h) {
            // answered, so that the caller does not wait for ever
            reg_sys_trace("CLU_MSG", "%s call code %d from node %d has no handler", many ? "many-node" : "one-node", code,
                          msg_src(req));
            om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
        }
        msg_set_cursor(req, 0);
        h(req);
    } catch (OMEx&) {
        // the boundary of a remote request: release, answer the error, serve on
        int level = thd ? thd->err_level : ERR_LVL_ERROR, number = thd ? thd->err_no : ERR_NO_SUPPORT;
        if (thd) {
            if (thd->own_trans && thd->trans != thd->own_trans) bind_trans(thd->own_trans);
            FreeAllRs(thd);
        }
        if (pending_reply) free_udp_buff(pending_reply);
        pending_reply = nullptr;
        send_call_error(head, err_type, level, number);
        if (level == ERR_LVL_SYSEX) set_signal_handler();
        clear_error_slot();
    }
    if (req) free_udp_buff(req);
    pending_reply = nullptr;
    if (thd) {
        thd->remote_service = 0;
        if (thd->own_trans) free_trans_locks(thd->own_trans);
    }
}

// Matches a many-node reply or error to its waiting caller (c->mu held); the receipt
// entry it answers, or -1.
int rmc_entry_of(Caller* c, const MsgBuff* b) {
    Receipt* r = c->receipt;
    if (!r || r->owner != c || c->call_cnt != get_u32le(msg_bytes(b) + MSG_OFF_CALL_SEQ)) return -1;
    int index = get_u16le(msg_bytes(b) + MSG_OFF_INDEX);
    // only the node the entry was sent to answers for it, and only once
    if (index >= r->live || r->entries[index].node == 0 || r->entries[index].node != msg_src(b)) return -1;
    return index;
}

void rmc_count(Caller* c, int index) {
    Receipt* r = c->receipt;
    r->entries[index].node = 0;
    r->entries[index].tag = 0;
    if (++r->answered < r->live) return;
    c->call_cnt++;
    c->receipt = nullptr;
    wake(c);
}

}  // namespace

bool call_target_alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node && clu_nodes[node].state == NODE_STATE_ALIVE;
}

// ---- one-node calls

MsgBuff* rfc_new_request() {
    Caller* c = caller();
    MsgBuff* b = alloc_udp_lbuff(-1);
    msg_set_type(b, TYPE_RFC_REQ);
    put_u64le(msg_bytes(b) + MSG_OFF_COOKIE, c->cookie());
    msg_set_src(b, my_node_id);
    return b;
}

MsgBuff* rfc_call(int node, int code, MsgBuff* head) {
    Caller* c = caller();
    msg_close(tail_of(head));
    {
        MutexGuard g(&c->mu);
        if (c->reply) free_udp_buff(c->reply);
        c->reply = nullptr;
    }
    // A node this one is cut off from would be waited on until the cut's next tick ends the
    // wait: refused at once.
    if (!call_target_alive(node) || clu_node_silent(node)) {
        free_udp_buff(head);
        om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    }
    {
        MutexGuard g(&c->mu);
        for (MsgBuff* f = head; f; f = f->next_frag) {
            put_u16le(msg_bytes(f) + MSG_OFF_CODE, uint16_t(code));
            put_u32le(msg_bytes(f) + MSG_OFF_CALL_SEQ, c->call_cnt);
            put_u64le(msg_bytes(f) + MSG_OFF_COOKIE, c->cookie());
        }
        c->err_level = c->err_no = 0;
        c->wait_state = WAIT_RFC;
        c->await_node = node;
        c->thd = _curr_thd;
    }
    set_thd_wait(WAIT_RFC);
    // A call to this node is served by a task here, which may be queued behind every busy
    // worker: the wait counts for the pool's growth (core/threads/task_pool.h, I13).
    {
        TaskLockWait counted(node == my_node_id);
        udp_post_msg(uint16_t(node), head);
        wait_sem(&c->sem);
    }
    set_thd_wait(WAIT_RUNNING);
    MsgBuff* reply;
    int level, number;
    {
        MutexGuard g(&c->mu);
        reply = c->reply;
        c->reply = nullptr;
        level = c->err_level;
        number = c->err_no;
    }
    if (reply && !number) {
        if (reply->next_frag) {
            MsgBuff* joined = merge_udp_buffs(reply);
            free_udp_buff(reply);
            if (!joined) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            reply = joined;
        }
        msg_set_cursor(reply, 0);
        return reply;
    }
    if (reply) free_udp_buff(reply);
    if (number) om_raise2(raise_level(level), number);
    while (sem_trywait(&c->sem) == 0) {
    }
    om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    return nullptr;
}

// Inline receivers of replies and errors (types 43, 44, 46, 47).
static void deliver_rfc_res(MsgBuff* reply) {
    MutexGuard g(&reg_mu);
    Caller* c = lock_caller_of(reply);
    if (!c) {
        g.unlock();
        free_udp_buff(reply);
        return;
    }
    bool match = c->wait_state == WAIT_RFC && c->await_node == msg_src(reply) &&
                 c->call_cnt == get_u32le(msg_bytes(reply) + MSG_OFF_CALL_SEQ);
    if (match) {
        c->reply = reply;
        c->await_node = 0;
        c->call_cnt++;
        wake(c);
    }
    pthread_mutex_unlock(&c->mu);
    if (!match) free_udp_buff(reply);
}

static void on_msg_rfc_err(MsgBuff* err) {
    {
        MutexGuard g(&reg_mu);
        Caller* c = lock_caller_of(err);
        if (c) {
            if (msg_len(err) >= uint32_t(MSG_HDR_SIZE) && c->wait_state == WAIT_RFC && c->await_node == msg_src(err) &&
                c->call_cnt == get_u32le(msg_bytes(err) + MSG_OFF_CALL_SEQ)) {
                c->err_level = int16_t(get_u16le(msg_bytes(err) + ERR_OFF_LEVEL));
                c->err_no = int16_t(get_u16le(msg_bytes(err) + ERR_OFF_NUMBER));
                if (!c->err_no) c->err_no = ERR_NODE_FAILED;  // an error answer always ends in an error
                c->await_node = 0;
                c->call_cnt++;
                wake(c);
            }
            pthread_mutex_unlock(&c->mu);
        }
    }
    free_udp_buff(err);
}

void rfc_on_node_dead(int node) {
    MutexGuard g(&reg_mu);
    for (Caller* c : callers) {
        if (!c) continue;
        MutexGuard cg(&c->mu);
        if (c->wait_state != WAIT_RFC || c->await_node != node) continue;
        c->call_cnt++;
        c->err_level = ERR_LVL_ERROR;
        c->err_no = ERR_NODE_FAILED;
        c->await_node = 0;
        wake(c);
    }
}

// ---- many-node calls

Receipt* rmc_begin(const uint16_t* nodes, int n, uint32_t bytes, uint32_t stride, void* results, bool raise_dead,
                   MsgBuff** req) {
    Caller* c = caller();
    auto* r = static_cast<Receipt*>(mc_alloc0(curr_mem(), sizeof(Receipt) + sizeof(Receipt::Entry) * size_t(n > 0 ? n : 1)));
    {
        MutexGuard g(&c->mu);
        c->err_level = c->err_no = 0;
        for (int i = 0; i < n; i++) {
            if (!call_target_alive(nodes[i])) {
                c->err_level = ERR_LVL_ERROR;
                c->err_no = ERR_NODE_FAILED;
                continue;
            }
            r->entries[r->live++].node = nodes[i];
        }
    }
    r->bytes = bytes;
    r->stride = stride;
    r->results = static_cast<uint8_t*>(results);
    if (raise_dead && c->err_no) om_raise2(ERR_LVL_ERROR, ERR_NODE_FAILED);
    MsgBuff* b = alloc_udp_lbuff(-1);
    msg_set_type(b, TYPE_RMC_REQ);
    msg_set_src(b, my_node_id);
    put_u64le(msg_bytes(b) + MSG_OFF_COOKIE, c->cookie());
    *req = b;
    return r;
}

void rmc_call(Receipt* r, int code, MsgBuff* req) {
    Caller* c = caller();
    if (req->next_frag) {
        free_udp_buff(req);
        om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);  // every target gets one copy of one buffer
    }
    msg_close(req);
    if (r->live == 0) {
        free_udp_buff(req);
        if (c->err_no) om_raise2(raise_level(c->err_level), c->err_no);
        return;
    }
    uint8_t* m = msg_bytes(req);
    put_u16le(m + MSG_OFF_CODE, uint16_t(code));
    put_u64le(m + MSG_OFF_COOKIE, c->cookie());
    // Once the receipt is published, a reply or a node's death clears its entry under the
    // caller's mutex: the targets are sent from a copy taken before that.
    std::vector<Receipt::Entry> to(r->entries, r->entries + r->live);
    {
        MutexGuard g(&c->mu);
        put_u32le(m + MSG_OFF_CALL_SEQ, c->call_cnt);
        r->owner = c;
        r->answered = 0;
        c->receipt = r;
        c->wait_state = WAIT_RMC;
        c->thd = _curr_thd;
    }
    set_thd_wait(WAIT_RMC);
    for (size_t i = 1; i < to.size(); i++) {
        MsgBuff* copy = alloc_udp_lbuff(req->send_lane);
        memcpy(msg_bytes(copy), m, msg_len(req));
        put_u16le(msg_bytes(copy) + MSG_OFF_INDEX, uint16_t(i));
        msg_bytes(copy)[MSG_OFF_TAG] = to[i].tag;
        udp_post_msg(to[i].node, copy);
    }
    put_u16le(m + MSG_OFF_INDEX, 0);
    m[MSG_OFF_TAG] = to[0].tag;
    // as a one-node call's: this node's part is served by a task here (I13)
    bool here = false;
    for (const Receipt::Entry& e : to) here = here || e.node == my_node_id;
    {
        TaskLockWait counted(here);
        udp_post_msg(to[0].node, req);
        wait_sem(&c->sem);
    }
    set_thd_wait(WAIT_RUNNING);
    int level, number;
    {
        MutexGuard g(&c->mu);
        level = c->err_level;
        number = c->err_no;
    }
    if (number) om_raise2(raise_level(level), number);
}

static void on_msg_rmc_resp(MsgBuff* reply) {
    {
        MutexGuard g(&reg_mu);
        if (Caller* c = lock_caller_of(reply)) {
            int i = rmc_entry_of(c, reply);
            if (i >= 0) {
                Receipt* r = c->receipt;
                if (msg_len(reply) < MSG_HDR_SIZE + r->bytes) {
                    // a reply shorter than its result: counted as that node's error
                    c->err_level = ERR_LVL_ERROR;
                    c->err_no = ERR_RPC_PARAM_BAD;
                } else if (r->results) {
                    memcpy(r->results + size_t(i) * r->stride, msg_bytes(reply) + MSG_HDR_SIZE, r->bytes);
                }
                rmc_count(c, i);
            }
            pthread_mutex_unlock(&c->mu);
        }
    }
    free_udp_buff(reply);
}

static void on_msg_rmc_err(MsgBuff* err) {
    {
        MutexGuard g(&reg_mu);
        if (Caller* c = lock_caller_of(err)) {
            int i = msg_len(err) >= uint32_t(MSG_HDR_SIZE) ? rmc_entry_of(c, err) : -1;
            if (i >= 0) {
                c->err_level = int16_t(get_u16le(msg_bytes(err) + ERR_OFF_LEVEL));
                c->err_no = int16_t(get_u16le(msg_bytes(err) + ERR_OFF_NUMBER));
                if (!c->err_no) c->err_no = ERR_NODE_FAILED;
                rmc_count(c, i);
            }
            pthread_mutex_unlock(&c->mu);
        }
    }
    free_udp_buff(err);
}

void rmc_on_node_dead(int node) {
    MutexGuard g(&reg_mu);
    for (Caller* c : callers) {
        if (!c) continue;
        MutexGuard cg(&c->mu);
        Receipt* r = c->receipt;
        if (c->wait_state != WAIT_RMC || !r) continue;
        for (int i = 0; i < r->live && c->receipt; i++) {
            if (r->entries[i].node != node) continue;
            c->err_level = ERR_LVL_ERROR;
            c->err_no = ERR_NODE_FAILED;
            rmc_count(c, i);
        }
    }
}

// ---- kills

namespace {
// Ends the wait of the thread's call in the given state as a kill does: the call counter
// moves on (so the late answer is dropped), the error is the kill's, the thread wakes.
void abort_waiter(Thd* thread, int state) {
    if (!thread) return;
    MutexGuard g(&reg_mu);
    for (Caller* c : callers) {
        if (!c || c->thd != thread) continue;
        MutexGuard cg(&c->mu);
        if (c->wait_state != state) return;  // answered meanwhile: the answer stands
        c->call_cnt++;
        c->err_level = ERR_LVL_ABORT;
        c->err_no = ERR_ABORT;
        c->await_node = 0;
        c->receipt = nullptr;  // a many-node call's collector takes no further answer
        wake(c);
        return;
    }
}
}  // namespace

void abort_rfc_waiter(Thd* thread) { abort_waiter(thread, WAIT_RFC); }
void abort_rmc_waiter(Thd* thread) { abort_waiter(thread, WAIT_RMC); }

// ---- handler side

void rfc_set_handler(int code, CallHandler h) {
    if (code >= 1 && code <= RFC_CODE_MAX) rfc_handlers[code] = h;
}
void rmc_set_handler(int code, CallHandler h) {
    if (code >= 0 && code <= RMC_CODE_MAX) rmc_handlers[code] = h;
}

MsgBuff* call_reply_begin(const MsgBuff* req) {
    MsgBuff* r = alloc_udp_lbuff(-1);
    uint8_t* m = msg_bytes(r);
    const uint8_t* q = msg_bytes(req);
    m[MSG_OFF_TYPE] = q[MSG_OFF_TYPE] == TYPE_RMC_REQ ? TYPE_RMC_REPLY : TYPE_RFC_REPLY;
    m[MSG_OFF_TAG] = q[MSG_OFF_TAG];
    memcpy(m + MSG_OFF_CODE, q + MSG_OFF_CODE, 8);  // code, index, call sequence
    memcpy(m + MSG_OFF_COOKIE, q + MSG_OFF_COOKIE, 8);
    msg_set_src(r, my_node_id);
    msg_set_dst(r, msg_src(req));
    pending_reply = r;
    return r;
}

void rfc_reply_send(MsgBuff* reply) {
    msg_close(tail_of(reply));
    pending_reply = nullptr;
    udp_post_msg(uint16_t(msg_dst(reply)), reply);
}

void rmc_reply_send(MsgBuff* reply, uint32_t size) {
    if (uint64_t(size) + MSG_HDR_SIZE > uint64_t(msg_lbuff_room())) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    msg_set_len(reply, MSG_HDR_SIZE + size);
    msg_set_cursor(reply, 0);
    pending_reply = nullptr;
    udp_post_msg(uint16_t(msg_dst(reply)), reply);
}

void rfc_req_handler(MsgBuff* buff) { serve_request(buff, false); }
void rmc_req_handler(MsgBuff* buff) { serve_request(buff, true); }

void install_call_handlers() {
    msg_set_handler(TYPE_RFC_REQ, rfc_req_handler);
    msg_set_handler(TYPE_RFC_REPLY, deliver_rfc_res);
    msg_set_handler(TYPE_RFC_ERR, on_msg_rfc_err);
    msg_set_handler(TYPE_RMC_REQ, rmc_req_handler);
    msg_set_handler(TYPE_RMC_REPLY, on_msg_rmc_resp);
    msg_set_handler(TYPE_RMC_ERR, on_msg_rmc_err);
}

void rmc_reply_error(const MsgBuff* req, int level, int number) {
    send_call_error(msg_bytes(req), TYPE_RMC_ERR, level, number);
}
