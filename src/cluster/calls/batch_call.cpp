// batch_call.cpp: batched remote calls: the caller's batch (slots per node, flow control,
// the end-of-batch wait), the serving frame of a request, and the answer, error and
// node-death handling. A batch is changed by its caller and, under its mutex, by answers,
// errors and deaths; callbacks run without the mutex, and the caller does not leave its
// wait while one runs.
#include "cluster/calls/batch_call.h"

#include <string.h>
#include <time.h>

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
#include "core/os_clock.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "txn/trans.h"

namespace {

constexpr int WAIT_RUNNING = 1, WAIT_RBC_FLOW = 17, WAIT_RBC_END = 18;
constexpr int TYPE_RBC_REQ = 48, TYPE_RBC_ANSWER = 49, TYPE_RBC_ERR = 50;
constexpr int OFF_COUNT = 24, OFF_TAG = 28;
constexpr int ERR_OFF_TAG = 24, ERR_OFF_LEVEL = 28, ERR_OFF_NO = 30, ERR_OFF_COOKIE = 32, ERR_LEN = 40;
constexpr int CTL_SLOTS = 4096;
constexpr int SEND_MARGIN = 256;  // a request goes out once fewer than this many bytes are left

pthread_mutex_t reg_mu = PTHREAD_MUTEX_INITIALIZER;
RbcCtl* ctls[CTL_SLOTS];  // guarded by: reg_mu
uint32_t ctl_gen[CTL_SLOTS];
std::atomic<uint32_t> tag_gen{0};
std::atomic<RbcHandler> handlers[RBC_ID_MAX + 1];
std::atomic<RbcCallback> callbacks[RBC_CALLBACKS + 1];

uint64_t cookie_of(const RbcCtl* c) { return uint64_t(c->reg_gen) << 32 | uint64_t(c->reg_slot + 1); }

// The batch a cookie names, locked, when its tag matches (reg_mu held by the caller).
RbcCtl* lock_ctl(uint64_t cookie, uint32_t tag) {
    uint64_t slot = (cookie & 0xFFFFFFFFu) - 1;
    if (slot >= uint64_t(CTL_SLOTS)) return nullptr;
    RbcCtl* c = ctls[slot];
    if (!c || c->reg_gen != uint32_t(cookie >> 32)) return nullptr;
    pthread_mutex_lock(&c->mu);
    if (c->tag != 0 && c->tag == tag) return c;
    pthread_mutex_unlock(&c->mu);
    return nullptr;
}

bool node_alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].node_id == node && clu_nodes[node].state == NODE_STATE_ALIVE;
}

void set_wait(RbcCtl* c, int state) {
    if (c->owner) c->owner->wait_state = int16_t(state);
}

bool stopped(const RbcCtl* c) { return c->err_no && !c->cont; }

void record(RbcCtl* c, int level, int number) {
    c->err_level = level;
    c->err_no = number ? number : ERR_NODE_FAILED;  // an error answer always leaves an error
}

// A node's answer (or failure) counted: slot and batch (c->mu held).
void count_answer(RbcCtl* c, RbcCtl::Slot& s) {
    // I13: only a request outstanding is answered, once; a second count would let the
    // end of the batch return while a request is still out
    SV_ASSERT(s.answered != s.sent && c->answered < c->posted);
    s.answered++;
    c->answered++;
    if (s.waits) s.waits = false;
    pthread_cond_broadcast(&c->cond);
}

uint32_t unanswered(const RbcCtl::Slot& s) { return s.sent - s.answered; }

// Waits (c->mu held) while the node has as many unanswered requests as the batch allows;
// false when the slot failed or an error stops the batch meanwhile.
bool wait_flow(RbcCtl* c, RbcCtl::Slot& s, uint32_t limit) {
    while (!s.failed && !stopped(c) && unanswered(s) >= limit) {
        s.waits = true;
        set_wait(c, WAIT_RBC_FLOW);
        pthread_cond_wait(&c->cond, &c->mu);
    }
    set_wait(c, WAIT_RUNNING);
    return !s.failed && !stopped(c);
}

// Takes the slot's request out for sending (c->mu held) and counts it; the caller posts
// it after unlocking: a post may wait for window room, and the acknowledgements that make
// it come through a receiving thread that may be waiting for c->mu.
MsgBuff* take_request(RbcCtl* c, RbcCtl::Slot& s) {
    MsgBuff* head = s.req;
    uint32_t calls = get_u32le(msg_bytes(head) + OFF_COUNT);
    for (MsgBuff* f = head; f; f = f->next_frag) put_u32le(msg_bytes(f) + OFF_COUNT, calls);
    msg_close(s.cur);
    s.req = s.cur = nullptr;
    s.sent++;
    c->posted++;
    return head;
}

// Fails a node's slot: its unanswered requests count as answered, ERR_NODE_FAILED is recorded.
void fail_slot(RbcCtl* c, RbcCtl::Slot& s) {
    s.failed = true;
    while (unanswered(s) > 0) count_answer(c, s);
    record(c, ERR_LVL_ERROR, ERR_NODE_FAILED);
    pthread_cond_broadcast(&c->cond);
}

void send_error(int dst, uint32_t tag, uint64_t cookie, int level, int number) {
    MsgBuff* e = alloc_udp_lbuff(-1);
    uint8_t* m = msg_bytes(e);
    m[MSG_OFF_TYPE] = TYPE_RBC_ERR;
    msg_set_src(e, my_node_id);
    msg_set_dst(e, dst);
    put_u32le(m + ERR_OFF_TAG, tag);
    put_u16le(m + ERR_OFF_LEVEL, uint16_t(int16_t(level)));
    put_u16le(m + ERR_OFF_NO, uint16_t(int16_t(number)));
    put_u64le(m + ERR_OFF_COOKIE, cookie);
    msg_set_len(e, ERR_LEN);
    udp_post_msg(uint16_t(dst), e);
}

// An answer of node src for cookie and tag: the items handed to their callbacks (ok)
// or, for an unsound answer, counted as that node's error.
void take_answer(int src, uint64_t cookie, uint32_t tag, MsgBuff* joined) {
    RbcCtl* c;
    {
        MutexGuard g(&reg_mu);
        c = lock_ctl(cookie, tag);
        if (!c) return;
        // only a node with a request outstanding answers
        if (src < 1 || src > c->node_cnt || unanswered(c->slots[src - 1]) == 0) {
            pthread_mutex_unlock(&c->mu);
            return;
        }
        c->busy++;
        pthread_mutex_unlock(&c->mu);
    }
    int level = 0, number = 0;
    if (!joined) {
        level = ERR_LVL_ERROR;
        number = ERR_RPC_PARAM_BAD;
    } else {
        try {
            msg_set_cursor(joined, 0);
            uint32_t items = get_u32le(msg_bytes(joined) + OFF_COUNT);
            for (uint32_t i = 0; i < items; i++) {
                int id = msg_get_i2(joined);
                int n = 0;
                auto* data = static_cast<uint8_t*>(msg_read_data(joined, &n));
                if (id <= 0 || n < 8) continue;
                uint64_t cb = get_u64le(data);
                RbcCallback f = cb >= 1 && cb <= RBC_CALLBACKS ? callbacks[cb].load() : nullptr;
                if (f) f(src, data, n, id);
            }
        } catch (OMEx&) {
            // a malformed answer or a failing callback: that node's error, not lost
            Thd* t = _curr_thd;
            level = t ? t->err_level : ERR_LVL_ERROR;
            number = t ? t->err_no : ERR_RPC_PARAM_BAD;
            clear_error_slot();
        }
    }
    MutexGuard g(&c->mu);
    c->busy--;
    RbcCtl::Slot& s = c->slots[src - 1];
    if (number) {
        s.failed = true;
        record(c, level, number);
    }
    if (unanswered(s) > 0) count_answer(c, s);
    pthread_cond_broadcast(&c->cond);
}

MsgBuff* tail_of(MsgBuff* b) {
    while (b->next_frag) b = b->next_frag;
    return b;
}

}  // namespace

// ---- registries

void rbc_set_handler(int id, RbcHandler h) {
    if (id >= 1 && id <= RBC_ID_MAX) handlers[id].store(h);
}

int rbc_callback_register(RbcCallback cb) {
    for (int i = 1; i <= RBC_CALLBACKS; i++) {
        RbcCallback none = nullptr;
        if (callbacks[i].compare_exchange_strong(none, cb)) return i;
    }
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

void rbc_callback_unregister(int cb_id) {
    if (cb_id >= 1 && cb_id <= RBC_CALLBACKS) callbacks[cb_id].store(nullptr);
}

void rbc_arg_head(uint8_t* out, int cb_id, uint64_t user) {
    put_u64le(out, uint64_t(cb_id));
    put_u64le(out + 8, user);
}

// ---- the caller's batch

RbcCtl::RbcCtl(bool strict_flag, bool continue_flag) : owner(_curr_thd), strict(strict_flag), cont(continue_flag) {
    int n = clu_node_num > max_node_num ? clu_node_num : max_node_num;
    node_cnt = n < 1 ? 1 : n > CLU_MAX_NODES ? CLU_MAX_NODES : n;
    slots = new Slot[size_t(node_cnt)]();
    tag = ++tag_gen;
    if (tag == 0) tag = ++tag_gen;
    if (owner) {
        owner->wait_state = WAIT_RUNNING;
        clear_error_slot();
    }
    MutexGuard g(&reg_mu);
    for (int i = 0; i < CTL_SLOTS; i++) {
        if (ctls[i]) continue;
        ctls[i] = this;
        reg_slot = i;
        reg_gen = ++ctl_gen[i];
        return;
    }
    g.unlock();
    delete[] slots;
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);  // more batches at once than slots
}

RbcCtl::~RbcCtl() {
    {
        MutexGuard g(&reg_mu);
        ctls[reg_slot] = nullptr;
        ctl_gen[reg_slot]++;
    }
    {
        // an answer already inside its callbacks finishes before the batch goes
        MutexGuard g(&mu);
        tag = 0;
        while (busy > 0) pthread_cond_wait(&cond, &mu);
    }
    for (int i = 0; i < node_cnt; i++)
        if (slots[i].req) free_udp_buff(slots[i].req);
    delete[] slots;
    if (owner) owner->wait_state = WAIT_RUNNING;
}

void rbc_add_call(RbcCtl* c, int node, int id, const void* data, int n) {
    if (n < 0 || n > 65535) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
    MsgBuff* out = nullptr;
    {
        MutexGuard g(&c->mu);
        if (stopped(c)) return;
        if (node < 1 || node > c->node_cnt || !node_alive(node)) {
            if (node >= 1 && node <= c->node_cnt) c->slots[node - 1].failed = true;
            record(c, ERR_LVL_ERROR, ERR_NODE_FAILED);
            return;
        }
        RbcCtl::Slot& s = c->slots[node - 1];
        if (s.failed) return;
        if (!s.req) {
            MsgBuff* b = alloc_udp_lbuff(-1);
            uint8_t* m = msg_bytes(b);
            m[MSG_OFF_TYPE] = TYPE_RBC_REQ;
            msg_set_src(b, my_node_id);
            msg_set_dst(b, node);
            put_u32le(m + OFF_TAG, c->tag);
            put_u64le(m + MSG_OFF_COOKIE, cookie_of(c));
            s.req = s.cur = b;
        }
        put_u32le(msg_bytes(s.req) + OFF_COUNT, get_u32le(msg_bytes(s.req) + OFF_COUNT) + 1);
        msg_put_i2(s.cur, int16_t(id));
        msg_put_data(s.cur, data, n);
        int room = msg_lbuff_room() - MSG_HDR_SIZE;
        int limit = msg_data_size > 0 && msg_data_size < room ? msg_data_size : room;
        if (s.cur == s.req && msg_cursor(s.cur) < limit - SEND_MARGIN) return;
        if (!wait_flow(c, s, c->strict ? 1 : 4)) return;  // left unsent; freed with the batch
        out = take_request(c, s);
    }
    udp_post_msg(uint16_t(node), out);
}

void rbc_call_end(RbcCtl* c) {
    pthread_mutex_lock(&c->mu);
    for (int i = 0; i < c->node_cnt; i++) {
        RbcCtl::Slot& s = c->slots[i];
        if (!s.req || s.failed || stopped(c)) continue;
        if (c->strict && !wait_flow(c, s, 1)) continue;
        MsgBuff* out = take_request(c, s);
        pthread_mutex_unlock(&c->mu);
        udp_post_msg(uint16_t(i + 1), out);
        pthread_mutex_lock(&c->mu);
    }
    // rechecked every 100 ms, so a missed wake-up only delays the end
    while (c->answered < c->posted || c->busy > 0) {
        set_wait(c, WAIT_RBC_END);
        timespec until;
        wall_time(&until);
        until.tv_nsec += 100 * 1000 * 1000;
        if (until.tv_nsec >= 1000000000) {
            until.tv_sec++;
            until.tv_nsec -= 1000000000;
        }
        pthread_cond_timedwait(&c->cond, &c->mu, &until);
    }
    c->tag = 0;
    set_wait(c, WAIT_RUNNING);
    int level = c->err_level, number = c->err_no;
    bool raise = number && !c->cont;
    pthread_mutex_unlock(&c->mu);
    if (raise) om_raise2(level >= ERR_LVL_USEREX && level <= ERR_LVL_MEMER ? level : ERR_LVL_ERROR, number);
}

// ---- serving

static void rbc_req_handler(MsgBuff* buff) {
    Thd* thd = _curr_thd;
    uint8_t head[MSG_HDR_SIZE];
    memcpy(head, msg_bytes(buff), MSG_HDR_SIZE);
    int src = get_u16le(head + MSG_OFF_SRC);
    uint32_t tag = get_u32le(head + OFF_TAG);
    uint64_t cookie = get_u64le(head + MSG_OFF_COOKIE);
    MsgBuff* req = buff;
    if (req->next_frag) {
        req = merge_udp_buffs(buff);
        free_udp_buff(buff);
        if (!req) {
            send_error(src, tag, cookie, ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            return;
        }
    }
    if (thd) {
        thd->wait_state = WAIT_RUNNING;
        thd->awaited = 0;
        thd->remote_service = 1;
        thd_clear_sync_targets(thd);  // the copies this call's changes reach, for its reply
    }
    MsgBuff* answer = alloc_udp_lbuff(-1);
    try {
        uint8_t* m = msg_bytes(answer);
        m[MSG_OFF_TYPE] = TYPE_RBC_ANSWER;
        msg_set_src(answer, my_node_id);
        msg_set_dst(answer, src);
        put_u32le(m + OFF_TAG, tag);
        put_u64le(m + MSG_OFF_COOKIE, cookie);
        MsgBuff* cur = answer;
        auto* work = static_cast<uint8_t*>(mc_alloc(curr_mem(), RBC_ARG_HEAD + RBC_RESULT_MAX));
        msg_set_cursor(req, 0);
        uint32_t calls = get_u32le(msg_bytes(req) + OFF_COUNT), items = 0;
        for (uint32_t i = 0; i < calls; i++) {
            int id = msg_get_i2(req);
            int n = 0;
            auto* data = static_cast<uint8_t*>(msg_read_data(req, &n));
            RbcHandler h = id >= 1 && id <= RBC_ID_MAX ? handlers[id].load() : nullptr;
            if (!h) {
                reg_sys_trace("CLU_MSG", "batched call id %d from node %d has no handler", id, src);
                om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
            }
            if (n < RBC_ARG_HEAD) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);  // no head to echo
            memcpy(work, data, RBC_ARG_HEAD);
            int r = h(src, data, n, work + RBC_ARG_HEAD, RBC_RESULT_MAX);
            if (r < 0 || r > RBC_RESULT_MAX) om_raise2(ERR_LVL_ERROR, ERR_RPC_PARAM_BAD);
            msg_put_i2(cur, int16_t(id));
            msg_put_data(cur, work, RBC_ARG_HEAD + r);
            items++;
        }
        for (MsgBuff* f = answer; f; f = f->next_frag) put_u32le(msg_bytes(f) + OFF_COUNT, items);
        msg_close(tail_of(answer));
        MsgBuff* out = answer;
        answer = nullptr;
        udp_post_msg(uint16_t(src), out);
    } catch (OMEx&) {
        // the boundary of a remote request: release, answer the error, serve on
        int level = thd ? thd->err_level : ERR_LVL_ERROR, number = thd ? thd->err_no : ERR_NO_SUPPORT;
        if (thd) {
            if (thd->own_trans && thd->trans != thd->own_trans) bind_trans(thd->own_trans);
            FreeAllRs(thd);
        }
        if (answer) free_udp_buff(answer);
        send_error(src, tag, cookie, level, number);
        if (level == ERR_LVL_SYSEX) set_signal_handler();
        clear_error_slot();
    }
    free_udp_buff(req);
    if (thd) {
        thd->remote_service = 0;
        if (thd->own_trans) free_trans_locks(thd->own_trans);
    }
}

static void on_msg_rbc_resp(MsgBuff* a) {
    int src = msg_src(a);
    uint32_t tag = get_u32le(msg_bytes(a) + OFF_TAG);
    uint64_t cookie = get_u64le(msg_bytes(a) + MSG_OFF_COOKIE);
    MsgBuff* joined = a->next_frag ? merge_udp_buffs(a) : a;  // null when the fragments disagree
    take_answer(src, cookie, tag, joined);
    if (joined && joined != a) free_udp_buff(joined);
    free_udp_buff(a);
}

static void on_msg_rbc_err(MsgBuff* e) {
    if (msg_len(e) >= uint32_t(ERR_LEN)) {
        const uint8_t* m = msg_bytes(e);
        int src = msg_src(e);
        MutexGuard g(&reg_mu);
        if (RbcCtl* c = lock_ctl(get_u64le(m + ERR_OFF_COOKIE), get_u32le(m + ERR_OFF_TAG))) {
            if (src >= 1 && src <= c->node_cnt && unanswered(c->slots[src - 1]) > 0) {
                RbcCtl::Slot& s = c->slots[src - 1];
                s.failed = true;
                record(c, int16_t(get_u16le(m + ERR_OFF_LEVEL)), int16_t(get_u16le(m + ERR_OFF_NO)));
                count_answer(c, s);
            }
            pthread_mutex_unlock(&c->mu);
        }
    }
    free_udp_buff(e);
}

void rbc_on_node_dead(int node) {
    MutexGuard g(&reg_mu);
    for (RbcCtl* c : ctls) {
        if (!c) continue;
        MutexGuard cg(&c->mu);
        if (node < 1 || node > c->node_cnt || c->tag == 0) continue;
        RbcCtl::Slot& s = c->slots[node - 1];
        if (unanswered(s) > 0 || s.waits) fail_slot(c, s);
    }
}

void abort_rbc_waiter(Thd* thread) {
    MutexGuard g(&reg_mu);
    for (RbcCtl* c : ctls) {
        if (!c || c->owner != thread) continue;
        MutexGuard cg(&c->mu);
        for (int i = 0; i < c->node_cnt; i++) {
            RbcCtl::Slot& s = c->slots[i];
            s.failed = true;
            while (unanswered(s) > 0) count_answer(c, s);
        }
        c->err_level = ERR_LVL_ABORT;
        c->err_no = ERR_ABORT;
        c->cont = false;  // a killed batch ends in the kill's error
        pthread_cond_broadcast(&c->cond);
    }
}

void install_batch_calls() {
    msg_set_handler(TYPE_RBC_REQ, rbc_req_handler);
    msg_set_handler(TYPE_RBC_ANSWER, on_msg_rbc_resp);
    msg_set_handler(TYPE_RBC_ERR, on_msg_rbc_err);
}
