// ej_registry.cpp: the registry of this node's ejectors by (query id, step, unit), the
// handlers of the ejector messages, the start of an ejector as a task of kind 8, cancel
// with receipts, node death, the kill of a waiting thread, and the send seam's default
// (this node only). Lock order: one stripe mutex alone, or cancel_recpt_spin alone; the
// task pool's lock may be taken under a stripe mutex; nothing is posted under either.
#include <string.h>

#include <new>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "core/base/utils.h"
#include "core/xlist.h"
#include "exec/ejector/dist_calls.h"
#include "exec/ejector/ej_collector.h"
#include "exec/ejector/ejector.h"
#include "exec/ejector/ejector_int.h"
#include "txn/trans.h"
#include "txn/trans/trans_hdr.h"
#include "types/charset.h"

static int eje_para_num = 32;
pthread_mutex_t eje_hash_spins[EJ_STRIPE_MAX];
pthread_mutex_t eje_mutex;

namespace {

DataEj* ej_hash_tab[EJ_HASH_SIZE];
bool eject_ready = false;
pthread_mutex_t init_mu = PTHREAD_MUTEX_INITIALIZER;

// One running cancel (cancel_ejectors); linked in cancel_recpt_list while it waits.
struct CancelRecpt {
    CancelRecpt* next;
    CancelRecpt* prev;
    int32_t expected;  // receipts expected in all
    Thd* waiter;
    uint8_t answers_in;  // the expected counts are known
    uint64_t query_id;
    int32_t node_expected[CLU_MAX_NODES + 1];  // by node id
    int32_t node_received[CLU_MAX_NODES + 1];
};
// Circular, with this head: linked to itself from the start, so a cancel or a node death
// before init_eject_system (a process that never ran an ejector) finds it empty.
CancelRecpt cancel_recpt_list = {&cancel_recpt_list, &cancel_recpt_list, 0, nullptr, 0, 0, {}, {}};
pthread_mutex_t cancel_recpt_spin = PTHREAD_MUTEX_INITIALIZER;

uint32_t bucket_of(uint64_t q, uint16_t step, uint8_t lpu) {
    return (uint32_t(q) * 256u + uint32_t(step) * 16u + lpu) & (EJ_HASH_SIZE - 1);
}
pthread_mutex_t* stripe_mu(uint32_t bucket) { return &eje_hash_spins[bucket % uint32_t(eje_para_num)]; }

// The newest ejector of the key in its bucket (the stripe mutex held).
DataEj* find_locked(uint32_t bucket, uint64_t q, uint16_t step, uint8_t lpu) {
    for (DataEj* e = ej_hash_tab[bucket]; e; e = e->next)
        if (e->query_id == q && e->step == step && e->lpu == lpu) return e;
    return nullptr;
}

// Starts the ejector as a task unless it runs (the stripe mutex held).
void start_locked(DataEj* e) {
    if (e->running) return;
    e->running = 1;
    add_task(TASK_EJECTOR, e, TASK_MODE_INNER, e->stripe);
}



// Length of a received message, 0 when its bytes cannot hold `need`.
bool msg_holds(MsgBuff* b, uint32_t need) { return get_u32le(ej_msg_ops->bytes(b) + EJ_OFF_LEN) >= need; }

// ---- the default send seam: this node only, buffers from the process memory
struct LocalBuf {
    MsgBuff* link;
    MsgBuff* next;
    uint8_t kind;  // 0 a large buffer, 1 a joined message of a memory context
    uint8_t bytes[1];
};
LocalBuf* lb(MsgBuff* b) { return reinterpret_cast<LocalBuf*>(b); }
int local_room() { return max_msg_size > 0 ? max_msg_size : 8192; }

MsgBuff* local_alloc(int) {
    auto* b = static_cast<LocalBuf*>(mc_alloc0(g_mem, sizeof(LocalBuf) + size_t(local_room())));
    return reinterpret_cast<MsgBuff*>(b);
}
uint8_t* local_bytes(MsgBuff* b) { return lb(b)->bytes; }
MsgBuff** local_link(MsgBuff* b) { return &lb(b)->link; }
MsgBuff** local_next(MsgBuff* b) { return &lb(b)->next; }
void local_release(MsgBuff* b) {
    while (b) {
        MsgBuff* n = lb(b)->next;
        mc_free(b);
        b = n;
    }
}
MsgBuff* local_join(MsgBuff* head) {
    int hdr = EJ_DATA_HDR;
    uint64_t total = get_u32le(local_bytes(head) + EJ_OFF_LEN);
    if (total < uint64_t(hdr) || total > uint64_t(local_room())) return nullptr;
    for (MsgBuff* f = lb(head)->next; f; f = lb(f)->next) {
        uint32_t n = get_u32le(local_bytes(f) + EJ_OFF_LEN);
        if (n < uint32_t(hdr) || n > uint32_t(local_room())) return nullptr;
        total += n - uint32_t(hdr);
    }
    auto* j = static_cast<LocalBuf*>(mc_alloc0(curr_mem(), sizeof(LocalBuf) + total));
    j->kind = 1;
    uint32_t first = get_u32le(local_bytes(head) + EJ_OFF_LEN);
    memcpy(j->bytes, local_bytes(head), first);
    uint64_t at = first;
    for (MsgBuff* f = lb(head)->next; f; f = lb(f)->next) {
        uint32_t n = get_u32le(local_bytes(f) + EJ_OFF_LEN) - uint32_t(hdr);
        memcpy(j->bytes + at, local_bytes(f) + hdr, n);
        at += n;
    }
    put_u32le(j->bytes + EJ_OFF_LEN, uint32_t(total));
    return reinterpret_cast<MsgBuff*>(j);
}
void local_post(uint16_t node, MsgBuff* b) {
    if (node != my_node_id) {
        local_release(b);
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    int type = local_bytes(b)[EJ_OFF_TYPE];
    if (type == EJ_MSG_DATA) return deliver_eje_data(b);
    switch (type) {
    case EJ_MSG_END: on_msg_eje_end(b); break;
    case EJ_MSG_RECPT: on_msg_eje_recpt(b); break;
    case EJ_MSG_SIGNAL: on_msg_eje_signal(b); break;
    case EJ_MSG_CANCEL_RESP: on_msg_eje_cancel_resp(b); break;
    case EJ_MSG_ERROR: on_msg_eje_error(b); break;
    default: break;
    }
    local_release(b);
}
void local_cancel_call(const uint16_t* nodes, int n, uint64_t q, uint64_t cookie, uint8_t* counts) {
    for (int i = 0; i < n; i++) {
        int c = nodes[i] == my_node_id ? on_cancel_ejector(q, uint16_t(my_node_id), cookie) : 0;
        // a count is one byte, as on the wire: one past it counts as no answer, never wrapped
        counts[i] = c > 255 ? 0 : uint8_t(c);
    }
}

// Posts a message built on a handler's thread: to this node at once, else through a worker.
void post_from_handler(uint16_t node, MsgBuff* b) {
    try {
        if (node == my_node_id) ej_msg_ops->post(node, b);
        else ej_msg_ops->post_later(node, b);
    } catch (OMEx&) {
        clear_error_record();  // nobody to tell: the sender is out of reach
    }
}

// Runs f; an error it raises is dropped with its record (used where nobody is left to
// hear it: the consumer of a failed ejector out of reach).
template <class F>
void quietly(F f) {
    try {
        f();
    } catch (OMEx&) {
        clear_error_record();
    }
}

// A cancel's receipts are all in (cancel_recpt_spin held).
bool receipts_in(const CancelRecpt* r) {
    int64_t sum = 0;
    for (int n = 1; n <= CLU_MAX_NODES; n++)
        if (r->node_expected[n]) sum += r->node_received[n];
    return sum >= r->expected;
}

}  // namespace

const EjMsgOps ej_msg_ops_default = {local_alloc,   local_bytes,   local_link, local_next,       local_post,
                                     local_post,    local_release, local_join, local_cancel_call};
const EjMsgOps* ej_msg_ops = &ej_msg_ops_default;

void init_eject_system() {
    pthread_mutex_lock(&init_mu);
    if (!eject_ready) {
        int n = g_cata_parti_num;
        eje_para_num = n < 1 ? 1 : n > EJ_STRIPE_MAX ? EJ_STRIPE_MAX : n;
        for (auto& m : eje_hash_spins) pthread_mutex_init(&m, nullptr);
        pthread_mutex_init(&eje_mutex, nullptr);
        cancel_recpt_list.next = cancel_recpt_list.prev = &cancel_recpt_list;
        eject_ready = true;
    }
    pthread_mutex_unlock(&init_mu);
    task_set_handler(TASK_EJECTOR, run_ejector_task);
}

void reg_ejector(DataEj* e) {
    uint32_t b = bucket_of(e->query_id, e->step, e->lpu);
    e->stripe = b % uint32_t(eje_para_num);
    pthread_mutex_lock(stripe_mu(b));
    e->next = ej_hash_tab[b];
    ej_hash_tab[b] = e;
    pthread_mutex_unlock(stripe_mu(b));
}

void unreg_ejector(DataEj* e) {
    uint32_t b = bucket_of(e->query_id, e->step, e->lpu);
    pthread_mutex_lock(stripe_mu(b));
    for (DataEj** at = &ej_hash_tab[b]; *at; at = &(*at)->next)
        if (*at == e) {
            *at = e->next;
            e->next = nullptr;
            break;
        }
    pthread_mutex_unlock(stripe_mu(b));
}

DataEj* get_data_ej(uint64_t q, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(q, step, lpu);
    pthread_mutex_lock(stripe_mu(b));
    DataEj* e = find_locked(b, q, step, lpu);
    pthread_mutex_unlock(stripe_mu(b));
    return e;
}

void on_fire_ejector(uint64_t q, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(q, step, lpu);
    pthread_mutex_lock(stripe_mu(b));
    if (DataEj* e = find_locked(b, q, step, lpu)) start_locked(e);
    pthread_mutex_unlock(stripe_mu(b));
}

void fire_ejectors(XList* list, uint64_t q) {
    if (!list) return;
    for (XListLink* l = list->first(); l != list; l = l->next) {
        auto* en = static_cast<EjeNode*>(l);
        MsgBuff* b = ej_msg_ops->alloc(-1);
        uint8_t* m = ej_msg_ops->bytes(b);
        ej_put_header(m, EJ_MSG_SIGNAL, en->node, EJ_SIGNAL_LEN);
        put_u64le(m + EJ_OFF_QID, q);
        put_u16le(m + 32, en->step);
        m[36] = en->unit;
        put_u32le(m + 40, EJ_SIG_START);
        ej_msg_ops->post(en->node, b);
    }
}

// ---- message handlers (receiving threads; never post under a stripe mutex)
void deliver_eje_data(MsgBuff* buff) {
    const uint8_t* m = ej_msg_ops->bytes(buff);
    if (!msg_holds(buff, EJ_DATA_HDR)) return ej_msg_ops->release(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint16_t step = get_u16le(m + 34);
    uint8_t lpu = m[39];
    int pipe = get_u16le(m + 40);
    uint32_t b = bucket_of(q, step, lpu);
    Thd* reader = nullptr;
    pthread_mutex_lock(stripe_mu(b));
    DataEj* e = find_locked(b, q, step, lpu);
    if (e && pipe >= 1 && pipe <= e->in_num) {
        start_locked(e);
        EjInPipe& ip = e->in_pipes[pipe - 1];
        *ej_msg_ops->link(buff) = nullptr;
        if (ip.tail) *ej_msg_ops->link(ip.tail) = buff;
        else ip.head = buff;
        ip.tail = buff;
        reader = ej_take_waiter(ip.waiter);
        pthread_mutex_unlock(stripe_mu(b));
        return ej_wake(reader);
    }
    pthread_mutex_unlock(stripe_mu(b));
    // nobody reads this: a gone receipt closes the sender's out-pipe
    uint16_t src = get_u16le(m + EJ_OFF_SRC);
    MsgBuff* r = ej_receipt_for(m, true);
    ej_msg_ops->release(buff);
    post_from_handler(src, r);
}

void on_msg_eje_end(MsgBuff* buff) {
    if (!msg_holds(buff, EJ_END_LEN)) return;
    const uint8_t* m = ej_msg_ops->bytes(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint16_t step = get_u16le(m + 34);
    uint8_t lpu = m[37];
    int pipe = get_u16le(m + 38);
    uint32_t b = bucket_of(q, step, lpu);
    Thd* reader = nullptr;
    pthread_mutex_lock(stripe_mu(b));
    if (DataEj* e = find_locked(b, q, step, lpu)) {
        start_locked(e);
        if (m[40]) e->ended_early = 1;
        if (pipe >= 1 && pipe <= e->in_num) {
            EjInPipe& ip = e->in_pipes[pipe - 1];
            if (ip.pending > 0 && --ip.pending == 0) reader = ej_take_waiter(ip.waiter);
        }
    }
    pthread_mutex_unlock(stripe_mu(b));
    ej_wake(reader);
}

void on_msg_eje_recpt(MsgBuff* buff) {
    if (!msg_holds(buff, EJ_RECPT_LEN)) return;
    const uint8_t* m = ej_msg_ops->bytes(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint16_t step = get_u16le(m + 32);
    int pipe = get_u16le(m + 34);
    uint8_t lpu = m[36];
    uint32_t b = bucket_of(q, step, lpu);
    Thd* writer = nullptr;
    pthread_mutex_lock(stripe_mu(b));
    DataEj* e = find_locked(b, q, step, lpu);
    if (e && pipe < e->out_num) {
        EjOutPipe& op = e->out_pipes[pipe];
        if (m[37]) op.closed = 1;
        writer = ej_take_waiter(op.waiter);  // the credit passes to the waiting writer
        if (!writer && op.credits < 255) op.credits++;
    }
    pthread_mutex_unlock(stripe_mu(b));
    ej_wake(writer);
}

void on_msg_eje_signal(MsgBuff* buff) {
    if (!msg_holds(buff, EJ_SIGNAL_LEN)) return;
    const uint8_t* m = ej_msg_ops->bytes(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint16_t step = get_u16le(m + 32);
    uint8_t lpu = m[36];
    int signal = int(get_u32le(m + 40));
    uint32_t b = bucket_of(q, step, lpu);
    pthread_mutex_lock(stripe_mu(b));
    if (DataEj* e = find_locked(b, q, step, lpu)) {
        if (signal == EJ_SIG_START) start_locked(e);
        else if (signal != EJ_SIG_NONE) e->on_signal(signal);
    }
    pthread_mutex_unlock(stripe_mu(b));
}

void on_msg_eje_error(MsgBuff* buff) {
    if (!msg_holds(buff, EJ_ERROR_LEN)) return;
    const uint8_t* m = ej_msg_ops->bytes(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint16_t step = get_u16le(m + 34);
    uint8_t lpu = m[36];
    int level = int8_t(m[37]);
    int code = int16_t(get_u16le(m + 38));
    uint32_t b = bucket_of(q, step, lpu);
    Thd* t = nullptr;
    pthread_mutex_lock(stripe_mu(b));
    DataEj* e = find_locked(b, q, step, lpu);
    // an error without a known number would pass for none (or index past the error
    // table), and a level that does not unwind would let the consumer go on: both are
    // read as a malformed message from the producer
    if (code <= 0 || code >= ERR_TAB_SIZE) code = ERR_RPC_PARAM_BAD;
    if (level < ERR_LVL_USEREX || level > ERR_LVL_MEMER) level = ERR_LVL_ERROR;
    if (e) {
        start_locked(e);
        if (e->err_code != ERR_CMD_ENDED_EARLY) {
            e->err_level = int8_t(level);
            e->err_code = int16_t(code);
        }
        t = ej_take_any_waiter(e);
    }
    pthread_mutex_unlock(stripe_mu(b));
    ej_wake(t);
}

void on_msg_eje_cancel_resp(MsgBuff* buff) {
    if (!msg_holds(buff, EJ_CANCEL_RESP_LEN)) return;
    const uint8_t* m = ej_msg_ops->bytes(buff);
    uint64_t q = get_u64le(m + EJ_OFF_QID);
    uint64_t cookie = get_u64le(m + 32);
    int src = get_u16le(m + EJ_OFF_SRC);
    if (src < 1 || src > CLU_MAX_NODES) return;
    Thd* t = nullptr;
    pthread_mutex_lock(&cancel_recpt_spin);
    // the cookie is compared with the records that wait, never followed
    for (CancelRecpt* r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) {
        if (uint64_t(uintptr_t(r)) != cookie || r->query_id != q) continue;
        r->node_received[src]++;
        if (r->answers_in && r->waiter && receipts_in(r)) t = ej_take_waiter(r->waiter);
        break;
    }
    pthread_mutex_unlock(&cancel_recpt_spin);
    ej_wake(t);
}

static void send_cancel_receipt(uint16_t node, uint64_t q, uint64_t cookie) {
    MsgBuff* b = ej_msg_ops->alloc(-1);
    uint8_t* m = ej_msg_ops->bytes(b);
    ej_put_header(m, EJ_MSG_CANCEL_RESP, node, EJ_CANCEL_RESP_LEN);
    put_u64le(m + EJ_OFF_QID, q);
    put_u64le(m + 32, cookie);
    ej_msg_ops->post(node, b);
}

// ---- cancel
int on_cancel_ejector(uint64_t q, uint16_t canceller, uint64_t cookie) {
    // only the node that issued the query (its collector) cancels it; another node's
    // request is answered with no receipts to wait for
    if (canceller != ej_query_node(q)) return 0;
    int count = 0;
    for (uint32_t b = 0; b < EJ_HASH_SIZE; b++) {
        DataEj* dead = nullptr;  // never ran: destroyed after the lock
        pthread_mutex_lock(stripe_mu(b));
        for (DataEj** at = &ej_hash_tab[b]; *at;) {
            DataEj* e = *at;
            if (e->query_id != q || e->tag == EJ_TAG_RESULT || e->tag == EJ_TAG_WITH_QRY || e->err_code) {
                at = &e->next;
                continue;
            }
            if (!e->running) {
                *at = e->next;
                e->next = dead;
                dead = e;
                continue;
            }
            e->home_node = canceller;
            e->cancel_cookie = cookie;
            e->err_level = ERR_LVL_ERROR;
            e->err_code = ERR_CMD_ENDED_EARLY;
            ej_wake(ej_take_any_waiter(e));  // a semaphore post, not a message
            if (e->tag != EJ_TAG_CHAINED_SUBQRY) count++;
            at = &e->next;
        }
        pthread_mutex_unlock(stripe_mu(b));
        while (dead) {
            DataEj* n = dead->next;
            dead->clear(nullptr);
            ej_destroy(dead);
            dead = n;
        }
    }
    return count;
}

void cancel_ejectors(XList* list, int npe, const int16_t* pes, uint64_t q) {
    Thd* t = _curr_thd;
    uint16_t nodes[CLU_MAX_NODES];
    int n = 0;
    auto add = [&](int id) {
        if (id <= 0 || id > CLU_MAX_NODES || clu_nodes[id].state != NODE_STATE_ALIVE) return;
        for (int i = 0; i < n; i++)
            if (nodes[i] == id) return;
        nodes[n++] = uint16_t(id);
    };
    if (list)
        for (XListLink* l = list->first(); l != list; l = l->next) add(static_cast<EjeNode*>(l)->node);
    for (int i = 0; i < npe && pes; i++) add(pes[2 * i]);
    auto* rec = static_cast<CancelRecpt*>(mc_alloc0(g_mem, sizeof(CancelRecpt)));
    rec->query_id = q;
    pthread_mutex_lock(&cancel_recpt_spin);
    rec->next = cancel_recpt_list.next;
    rec->prev = &cancel_recpt_list;
    cancel_recpt_list.next->prev = rec;
    cancel_recpt_list.next = rec;
    pthread_mutex_unlock(&cancel_recpt_spin);
    uint8_t counts[CLU_MAX_NODES] = {};
    if (n > 0) ej_msg_ops->cancel_call(nodes, n, q, uint64_t(uintptr_t(rec)), counts);
    pthread_mutex_lock(&cancel_recpt_spin);
    for (int i = 0; i < n; i++) {
        rec->node_expected[nodes[i]] = counts[i];
        rec->expected += counts[i];
        // a node that died after it answered sends nothing more
        if (clu_nodes[nodes[i]].state != NODE_STATE_ALIVE) rec->node_received[nodes[i]] = counts[i];
    }
    rec->answers_in = 1;
    if (t && !receipts_in(rec)) {
        rec->waiter = t;
        t->wait_state = EJ_WAIT_CANCEL;
        ej_wait_taken(t, rec->waiter, &cancel_recpt_spin);
    }
    rec->prev->next = rec->next;
    rec->next->prev = rec->prev;
    pthread_mutex_unlock(&cancel_recpt_spin);
    mc_free(rec);
}

// ---- WITH query parts
// A part lives from its creation call to its clean call, but readers and the prepare
// call use it from other threads meanwhile: the pins, taken and given back under its
// stripe, let whoever unregisters it leave its destruction to the last user.

PinnedEj* ej_part_pin(uint64_t q, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(q, step, lpu);
    pthread_mutex_lock(stripe_mu(b));
    DataEj* e = find_locked(b, q, step, lpu);
    PinnedEj* part = e && e->tag == EJ_TAG_WITH_QRY ? static_cast<PinnedEj*>(e) : nullptr;
    if (part) part->users++;
    pthread_mutex_unlock(stripe_mu(b));
    return part;
}

void ej_part_unpin(PinnedEj* part) {
    uint32_t b = bucket_of(part->query_id, part->step, part->lpu);
    pthread_mutex_lock(stripe_mu(b));
    bool last = --part->users == 0 && part->dropped;
    pthread_mutex_unlock(stripe_mu(b));
    if (last) ej_destroy(part);
}

namespace {
// Unlinks the part at *at (the stripe mutex held); true when nobody uses it, so that the
// caller destroys it once the mutex is released.
bool unlink_part_locked(DataEj** at) {
    auto* part = static_cast<PinnedEj*>(*at);
    *at = part->next;
    part->next = nullptr;
    part->dropped = 1;
    return part->users == 0;
}
}  // namespace

void ej_part_drop(uint64_t q, uint16_t step, uint8_t lpu) {
    uint32_t b = bucket_of(q, step, lpu);
    DataEj* gone = nullptr;
    pthread_mutex_lock(stripe_mu(b));
    for (DataEj** at = &ej_hash_tab[b]; *at; at = &(*at)->next) {
        DataEj* e = *at;
        if (e->query_id != q || e->step != step || e->lpu != lpu) continue;
        if (e->tag == EJ_TAG_WITH_QRY && unlink_part_locked(at)) gone = e;
        break;
    }
    pthread_mutex_unlock(stripe_mu(b));
    if (gone) ej_destroy(gone);
}

// ---- node death and kills
void eje_on_node_dead(uint16_t node) {
    DataEj* gone = nullptr;  // parts nobody uses, chained through next
    for (uint32_t b = 0; b < EJ_HASH_SIZE; b++) {
        pthread_mutex_lock(stripe_mu(b));
        for (DataEj** at = &ej_hash_tab[b]; *at;) {
            DataEj* e = *at;
            if (e->tag == EJ_TAG_WITH_QRY && ej_query_node(e->query_id) == node) {
                // its clean call will never come: a prepare still reading fails, and the
                // part goes with its last user
                if (!e->err_code) {
                    e->err_level = ERR_LVL_ERROR;
                    e->err_code = ERR_NODE_FAILED;
                }
                ej_wake(ej_take_any_waiter(e));
                if (unlink_part_locked(at)) {
                    e->next = gone;
                    gone = e;
                }
                continue;
            }
            at = &e->next;
            bool hit = false;
            if (e->tag == EJ_TAG_RESULT) {
                hit = ej_result_depends_on(e, node);
            } else if (ej_query_node(e->query_id) == node && e->tag != EJ_TAG_WITH_QRY) {
                hit = true;  // nobody is left to collect this query's rows
            } else {
                hit = e->depends_on_node(node);
            }
            if (!hit || e->err_code == ERR_CMD_ENDED_EARLY) continue;
            e->err_level = ERR_LVL_ERROR;
            e->err_code = ERR_NODE_FAILED;
            ej_wake(ej_take_any_waiter(e));
            if (e->tag != EJ_TAG_RESULT) start_locked(e);
        }
        pthread_mutex_unlock(stripe_mu(b));
    }
    while (gone) {
        DataEj* e = gone;
        gone = e->next;
        e->next = nullptr;
        ej_destroy(e);
    }
    if (node < 1 || node > CLU_MAX_NODES) return;
    pthread_mutex_lock(&cancel_recpt_spin);
    for (CancelRecpt* r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next) {
        r->node_received[node] = r->node_expected[node];
        if (r->answers_in && r->waiter && receipts_in(r)) ej_wake(ej_take_waiter(r->waiter));
    }
    pthread_mutex_unlock(&cancel_recpt_spin);
}

void abort_eje_waiter(Thd* thd, uint64_t) {
    for (uint32_t b = 0; b < EJ_HASH_SIZE; b++) {
        pthread_mutex_lock(stripe_mu(b));
        for (DataEj* e = ej_hash_tab[b]; e; e = e->next) {
            Thd* t = nullptr;
            for (int i = 0; i < e->in_num; i++)
                if (e->in_pipes[i].waiter == thd) t = ej_take_waiter(e->in_pipes[i].waiter);
            for (int i = 0; i < e->out_num; i++)
                if (e->out_pipes[i].waiter == thd) t = ej_take_waiter(e->out_pipes[i].waiter);
            if (!t) continue;
            e->err_level = ERR_LVL_ABORT;
            e->err_code = ERR_ABORT;
            ej_wake(t);
        }
        pthread_mutex_unlock(stripe_mu(b));
    }
}

void abort_eje_cancel_waiter(Thd* thd, uint64_t trans_id) {
    pthread_mutex_lock(&cancel_recpt_spin);
    for (CancelRecpt* r = cancel_recpt_list.next; r != &cancel_recpt_list; r = r->next)
        if (r->waiter == thd && thd->trans && thd->trans->trans_id == trans_id) ej_wake(ej_take_waiter(r->waiter));
    pthread_mutex_unlock(&cancel_recpt_spin);
}

// ---- the task of kind 8
void run_ejector_task(void* data) {
    auto* e = static_cast<DataEj*>(data);
    Thd* t = _curr_thd;
    clear_error_slot();
    char* ws = e->work_len > 0 ? static_cast<char*>(mc_alloc0(curr_mem(), size_t(e->work_len))) : nullptr;
    CharSet* saved_cs = t->client_charset;
    CharSet* saved_db_cs = t->db_charset;
    // A worker that never made a block of its own goes back to none: left bound, it kept
    // the statement's request waiting for the transaction's threads after a cancel.
    auto back_home = [t] {
        if (t->trans != t->own_trans) bind_trans(t->own_trans);
    };
    try {
        back_home();
        // An ejector of another node's transaction joins this node's proxy of it, made
        // here when no earlier request of the statement made one (the creation calls
        // record this node as a participant, so the root's end reaches the proxy).
        if (e->trans_id && e->home_node != uint16_t(my_node_id))
            touch_proxy_trans(e->home_node, e->trans_id, e->parent_trans_id, e->sp_level, e->cmd_id, e->iso_level,
                              e->defer_begin != 0, e->read_only != 0);
        else if (e->trans_id && !try_touch_proxy_trans(e->home_node, e->trans_id, e->sp_level, e->cmd_id,
                                                        e->iso_level, e->defer_begin != 0, e->read_only != 0))
            om_raise2(ERR_LVL_ABORT, ERR_ABORT);  // its transaction is gone: nothing to read in
        if (CharSet* cs = e->charset_id > 0 ? get_charset_by_id(e->charset_id) : nullptr) t->client_charset = cs;
        // texts sort and compare as in the statement's thread: an index build's sorted
        // keys in the order its B-tree keeps them
        if (e->db_charset) t->db_charset = e->db_charset;
        if (e->chain) reg_ejector(e->chain);
        e->execute(ws);
        unreg_ejector(e);
        if (e->err_code == ERR_CMD_ENDED_EARLY) send_cancel_receipt(e->home_node, e->query_id, e->cancel_cookie);
        e->clear(ws);
        ej_destroy(e);
        t->client_charset = saved_cs;
        t->db_charset = saved_db_cs;
        back_home();
        return;
    } catch (OMEx& x) {
        int level = t->err_no ? t->err_level : x.level;
        int code = t->err_no ? t->err_no : x.number;
        FreeAllRs(t);
        back_home();
        unreg_ejector(e);
        // the boundary of the task: what cannot be told or cleared any more is left
        quietly([&] {
            if (code != ERR_CMD_ENDED_EARLY) e->eject_error(level, code);
        });
        quietly([&] {
            if (e->err_code == ERR_CMD_ENDED_EARLY) send_cancel_receipt(e->home_node, e->query_id, e->cancel_cookie);
        });
        quietly([&] { e->clear(ws); });
        ej_destroy(e);
        free_thd_res_list(t);
        t->client_charset = saved_cs;
        t->db_charset = saved_db_cs;
        if (level == ERR_LVL_SYSEX) set_signal_handler();
        clear_error_slot();
    }
}
