// deadlock.cpp: the deadlock checker: reporting long lock waits, the master's waiter and
// resource tables, the check that peels waiters off the wait-for graph and kills the
// oldest report left on a cycle, and ending a victim's wait. chk_tab_lock is a leaf:
// nothing is sent or woken while it is held (txn/lock/DESIGN-locks.md "Deadlocks").
#include "txn/lock/deadlock.h"

#include <semaphore.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/console/exit.h"
#include "core/base/log.h"
#include "core/threads/maint_thds.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "txn/lock/deadlock_test_hooks.h"
#include "txn/lock/glock.h"
#include "txn/lock/lock_int.h"
#include "txn/trans.h"
#include "txn/txn_init.h"

static void on_msg_wait_res(const uint8_t* msg, uint32_t len);
static void on_msg_cancel_gdl(const uint8_t* msg, uint32_t len);
static void dead_lock_check_daem();

BinMem* dlock_chk_mem = nullptr;

namespace {

struct GdlRes;

// A reported waiter on the master.
struct ResWaiter {
    XListLink link;        // waiter_queue, in order of first report
    ResWaiter* hash_next;  // waiter index bucket
    uint16_t node;         // waiter node
    uint16_t res_node;     // node of the awaited resource (0 cluster-wide)
    int32_t thd_no;        // waiter thread
    uint64_t res_id;       // awaited lock id; 0 until its wait is reported
    int64_t report_time;   // server clock (s) of the last wait report
    int32_t depend;        // blocked waiters waiting for what this one owns
    uint16_t blocked;      // its awaited resource has known owners
    GdlRes* wait_rec;      // its awaited resource during a check
    ResWaiter* peel_next;  // work list of a peel
};

struct GdlOwner {
    GdlOwner* next;
    ResWaiter* w;
};

struct GdlRes {
    GdlRes* next;  // chain of its chk_table bucket (new records at the head)
    GdlOwner* owners;
    uint16_t node;  // 0 for a cluster-wide id
    uint64_t id;
};

pthread_mutex_t chk_tab_lock = PTHREAD_MUTEX_INITIALIZER;
XList waiter_queue = {{&waiter_queue, &waiter_queue}};
GdlRes** chk_table = nullptr;
int chk_tab_size = 0;
// Waiters by (node, thread): the master looks a waiter up for every message, so the
// queue is not searched.
ResWaiter** waiter_index = nullptr;

std::atomic<int> dlchk_live{0};
std::atomic<bool> dlchk_stop{false};

inline ResWaiter* waiter_of(XListLink* l) { return reinterpret_cast<ResWaiter*>(l); }

int res_bucket(uint16_t node, uint64_t id) {
    uint64_t h = uint64_t(uint32_t(id) ^ uint32_t(id >> 32)) * uint64_t(node + 1u);
    return int(h % uint64_t(chk_tab_size));
}

int waiter_bucket(uint16_t node, int thd_no) {
    return int(((uint64_t(node) << 32) | uint32_t(thd_no)) % uint64_t(chk_tab_size));
}

uint16_t res_node_of(uint64_t id, uint16_t holder) { return (id & LOCK_GLOBAL_BIT) ? 0 : holder; }

// --- master tables (caller holds chk_tab_lock)

ResWaiter* find_waiter(uint16_t node, int thd_no) {
    for (ResWaiter* w = waiter_index[waiter_bucket(node, thd_no)]; w; w = w->hash_next)
        if (w->node == node && w->thd_no == thd_no) return w;
    return nullptr;
}

ResWaiter* append_waiter(uint16_t node, int thd_no) {
    ResWaiter* w = static_cast<ResWaiter*>(mc_alloc0(dlock_chk_mem, sizeof(ResWaiter)));
    w->node = node;
    w->thd_no = thd_no;
    xlist_append(&waiter_queue, &w->link);
    ResWaiter** head = &waiter_index[waiter_bucket(node, thd_no)];
    w->hash_next = *head;
    *head = w;
    return w;
}

GdlRes* find_res(uint16_t node, uint64_t id) {
    for (GdlRes* r = chk_table[res_bucket(node, id)]; r; r = r->next)
        if (r->node == node && r->id == id) return r;
    return nullptr;
}

// Removes w as owner from every resource; a record left without owners is freed.
void gdl_remove_owners(ResWaiter* w) {
    for (int b = 0; b < chk_tab_size; b++) {
        GdlRes** pr = &chk_table[b];
        while (GdlRes* r = *pr) {
            for (GdlOwner** po = &r->owners; *po; po = &(*po)->next)
                if ((*po)->w == w) {
                    GdlOwner* o = *po;
                    *po = o->next;
                    mc_free(o);
                    break;
                }
            if (!r->owners) {
                *pr = r->next;
                mc_free(r);
            } else {
                pr = &r->next;
            }
        }
    }
}

// Unlinks w from the queue and the index and frees it.
void free_waiter(ResWaiter* w) {
    xlist_remove(&w->link);
    for (ResWaiter** p = &waiter_index[waiter_bucket(w->node, w->thd_no)]; *p; p = &(*p)->hash_next)
        if (*p == w) {
            *p = w->hash_next;
            break;
        }
    mc_free(w);
}

// Clears w's blocked mark and takes its wait off the counts of the owners of what it
// awaits; an owner whose count reaches 0 while blocked is peeled the same way. A work
// list instead of recursion, so a chain of any length is peeled in constant stack.
void clear_depend_num(ResWaiter* w) {
    w->blocked = 0;
    ResWaiter* work = w;
    w->peel_next = nullptr;
    while (work) {
        ResWaiter* x = work;
        work = x->peel_next;
        if (!x->wait_rec) continue;
        for (GdlOwner* o = x->wait_rec->owners; o; o = o->next) {
            ResWaiter* ow = o->w;
            if (ow->depend <= 0) continue;
            if (--ow->depend == 0 && ow->blocked) {
                ow->blocked = 0;
                ow->peel_next = work;
                work = ow;
            }
        }
    }
}

struct Victim {
    uint16_t node;
    int32_t thd_no;
};

// Removes the victim from the tables; its notice is sent once chk_tab_lock is released.
void kill_dead_waiter(ResWaiter* w, std::vector<Victim>& notices) {
    notices.push_back({w->node, w->thd_no});
    gdl_remove_owners(w);
    free_waiter(w);
}

// --- messages

void put_head(uint8_t* m, uint8_t type, uint32_t len) {
    memset(m, 0, GDL_MSG_HEAD);
    m[2] = type;
    put_u16le(m + 6, uint16_t(my_node_id));
    put_u32le(m + 16, len);
}

void drop_msg(const char* why, int type, int from) {
    reg_sys_trace("GDL_MSG", "dropped message type %d from node %d: %s", type, from, why);
}

void send_victim_notice(const Victim& v) {
    uint8_t m[GDL_VICTIM_SIZE];
    put_head(m, MSG_GDL_VICTIM, GDL_VICTIM_SIZE);
    put_u32le(m + 24, uint32_t(v.thd_no));
    gdl_send_msg(v.node, m, GDL_VICTIM_SIZE);
}

inline uint64_t load_wait_res(Thd* t) { return __atomic_load_n(&t->wait_res, __ATOMIC_RELAXED); }
inline uint8_t load_in_gdl(Thd* t) { return __atomic_load_n(&t->in_gdl_check, __ATOMIC_RELAXED); }

}  // namespace

void init_global_dead_lock_checker(int size) {
    // Called once by the boot; tests call it again for empty tables (no checker running).
    MutexGuard g(&chk_tab_lock);
    if (dlock_chk_mem) destroy_mem_ctx(dlock_chk_mem);
    dlock_chk_mem = create_bin_mem(g_mem, 1 << 20, true);
    chk_tab_size = size < 1 ? 1 : size;
    chk_table = static_cast<GdlRes**>(mc_alloc0(dlock_chk_mem, sizeof(GdlRes*) * size_t(chk_tab_size)));
    waiter_index = static_cast<ResWaiter**>(mc_alloc0(dlock_chk_mem, sizeof(ResWaiter*) * size_t(chk_tab_size)));
    xlist_init(&waiter_queue);
    dlchk_stop = false;
    thd_register_body(THD_DLOCK_CHECK, dead_lock_check_daem);
}

uint16_t gdl_master_node() {
    int m = masters[0].master;
    if (m > 0 && m <= CLU_MAX_NODES && (clu_nodes[m].bits & NODE_DOWN) && masters[0].backup > 0) m = masters[0].backup;
    return uint16_t(m);
}

void gdl_send_msg(uint16_t node, uint8_t* msg, uint32_t len) {
    if (node == uint16_t(my_node_id)) {
        deliver_gdl_msg(msg, len);
        return;
    }
    glock_net_ops->post(node, msg, len);
}

void deliver_gdl_msg(const uint8_t* msg, uint32_t len) {
    if (len < GDL_MSG_HEAD || get_u32le(msg + 16) != len) {
        drop_msg("bad length", len >= 3 ? msg[2] : -1, len >= 8 ? get_u16le(msg + 6) : -1);
        return;
    }
    int type = msg[2];
    uint16_t from = get_u16le(msg + 6);
    bool to_master = type >= MSG_GDL_OWN_RES && type <= MSG_GDL_CANCEL;
    if (to_master && gdl_master_node() != uint16_t(my_node_id)) {
        drop_msg("this node is not the deadlock master", type, from);
        return;
    }
    switch (type) {
    case MSG_GDL_OWN_RES:
        // the locks are reported by the node that holds them
        if (len < GDL_OWN_RES_HEAD + 4 || uint16_t(get_u32le(msg + 32)) != from)
            return drop_msg("bad owned-lock report", type, from);
        on_msg_own_res(msg, len);
        return;
    case MSG_GDL_WAIT_RES:
        if (len != GDL_WAIT_RES_SIZE || get_u16le(msg + 24) != from) return drop_msg("bad wait report", type, from);
        on_msg_wait_res(msg, len);
        return;
    case MSG_GDL_CANCEL:
        if (len != GDL_CANCEL_SIZE) return drop_msg("bad cancel", type, from);
        on_msg_cancel_gdl(msg, len);
        return;
    case MSG_GDL_VICTIM:
        if (len != GDL_VICTIM_SIZE || from != gdl_master_node()) return drop_msg("bad victim notice", type, from);
        abort_lock_waiter(int32_t(get_u32le(msg + 24)), KILL_DEADLOCK_VICTIM);
        return;
    default: drop_msg("unknown type", type, from);
    }
}

void report_own_resrc(uint16_t waiter_node, int waiter_thread, uint16_t holder_node, XVector<uint64_t>& lock_ids) {
    int n = lock_ids.size();
    if (n == 0) return;
    uint32_t len = uint32_t(GDL_OWN_RES_HEAD + 4 + 8 * n);
    uint8_t* m = static_cast<uint8_t*>(mc_alloc(curr_mem(), len));
    put_head(m, MSG_GDL_OWN_RES, len);
    put_u16le(m + 24, waiter_node);
    put_u16le(m + 26, 0);
    put_u32le(m + 28, uint32_t(waiter_thread));
    put_u32le(m + 32, holder_node);
    put_u32le(m + 36, 0);
    put_u32le(m + 40, uint32_t(n));
    for (int i = 0; i < n; i++) put_u64le(m + 44 + 8 * i, lock_ids[i]);
    struct Free {
        uint8_t* p;
        ~Free() { mc_free(p); }
    } f{m};
    gdl_send_msg(gdl_master_node(), m, len);
}

void report_wait_resrc(uint16_t waiter_node, int waiter_thread, uint16_t resource_node, uint64_t lock_id) {
    uint8_t m[GDL_WAIT_RES_SIZE];
    put_head(m, MSG_GDL_WAIT_RES, GDL_WAIT_RES_SIZE);
    put_u16le(m + 24, waiter_node);
    put_u16le(m + 26, res_node_of(lock_id, resource_node));
    put_u32le(m + 28, uint32_t(waiter_thread));
    put_u64le(m + 32, lock_id);
    gdl_send_msg(gdl_master_node(), m, GDL_WAIT_RES_SIZE);
}

void cancel_gdl_check(int thread) {
    uint8_t m[GDL_CANCEL_SIZE];
    put_head(m, MSG_GDL_CANCEL, GDL_CANCEL_SIZE);
    put_u32le(m + 24, uint32_t(thread));
    gdl_send_msg(gdl_master_node(), m, GDL_CANCEL_SIZE);
}

// --- the master's handlers

void on_msg_own_res(const uint8_t* msg, uint32_t len) {
    uint16_t wnode = get_u16le(msg + 24);
    int thd_no = int32_t(get_u32le(msg + 28));
    uint16_t holder = uint16_t(get_u32le(msg + 32));
    int64_t n = int32_t(get_u32le(msg + 40));
    // the count must match the ids the message carries
    if (n < 0 || uint64_t(GDL_OWN_RES_HEAD + 4) + uint64_t(n) * 8 != len) {
        drop_msg("lock count does not match the length", MSG_GDL_OWN_RES, get_u16le(msg + 6));
        return;
    }
    for (int64_t i = 0; i < n; i++) {
        uint64_t id = get_u64le(msg + 44 + 8 * i);
        uint16_t node = res_node_of(id, holder);
        MutexGuard g(&chk_tab_lock);
        ResWaiter* w = find_waiter(wnode, thd_no);
        if (!w) w = append_waiter(wnode, thd_no);
        GdlRes* r = find_res(node, id);
        if (!r) {
            r = static_cast<GdlRes*>(mc_alloc0(dlock_chk_mem, sizeof(GdlRes)));
            r->node = node;
            r->id = id;
            GdlRes** head = &chk_table[res_bucket(node, id)];
            r->next = *head;
            *head = r;
        }
        bool listed = false;
        for (GdlOwner* o = r->owners; o && !listed; o = o->next) listed = o->w == w;
        if (!listed) {
            GdlOwner* o = static_cast<GdlOwner*>(mc_alloc(dlock_chk_mem, sizeof(GdlOwner)));
            o->w = w;
            o->next = r->owners;
            r->owners = o;
        }
    }
}

static void on_msg_wait_res(const uint8_t* msg, uint32_t) {
    uint16_t wnode = get_u16le(msg + 24);
    uint16_t rnode = get_u16le(msg + 26);
    int thd_no = int32_t(get_u32le(msg + 28));
    uint64_t id = get_u64le(msg + 32);
    MutexGuard g(&chk_tab_lock);
    ResWaiter* w = find_waiter(wnode, thd_no);
    if (!w) w = append_waiter(wnode, thd_no);
    w->res_node = rnode;
    w->res_id = id;
    w->report_time = sys_time;
}

static void on_msg_cancel_gdl(const uint8_t* msg, uint32_t) {
    uint16_t wnode = get_u16le(msg + 6);
    int thd_no = int32_t(get_u32le(msg + 24));
    MutexGuard g(&chk_tab_lock);
    ResWaiter* w = find_waiter(wnode, thd_no);
    if (!w) return;
    gdl_remove_owners(w);
    free_waiter(w);
}

void global_dead_lock_check() {
    int64_t now = sys_time;
    std::vector<Victim> notices;
    {
        MutexGuard g(&chk_tab_lock);
        XList* q = &waiter_queue;
        for (XListLink* l = q->first(); l != q; l = l->next) {
            ResWaiter* w = waiter_of(l);
            w->blocked = 0;
            w->depend = 0;
            w->wait_rec = nullptr;
        }
        for (XListLink* l = q->first(); l != q; l = l->next) {
            ResWaiter* w = waiter_of(l);
            if (!w->res_id) continue;  // only its owned locks have arrived so far
            GdlRes* r = find_res(w->res_node, w->res_id);
            if (!r) continue;
            w->blocked = 1;
            w->wait_rec = r;
            for (GdlOwner* o = r->owners; o; o = o->next) o->w->depend++;
        }
        for (XListLink* l = q->first(); l != q; l = l->next) {
            ResWaiter* w = waiter_of(l);
            if (w->blocked && w->depend == 0) clear_depend_num(w);
        }
        // What is still blocked with dependants lies on a cycle or waits for one: kill
        // the oldest report (never one of the current second) until none is left.
        for (;;) {
            ResWaiter* v = nullptr;
            for (XListLink* l = q->first(); l != q; l = l->next) {
                ResWaiter* w = waiter_of(l);
                if (w->blocked && w->depend != 0 && w->report_time < now && (!v || w->report_time < v->report_time))
                    v = w;
            }
            if (!v) break;
            reg_sys_event("DEAD_LOCK", nullptr, nullptr,
                          "gdl_jury: node_id=%d,thd_id=%d,wait_res=(%d,%d,%ld),depended=%d", int(v->node),
                          int(v->thd_no), int(v->res_node), int(v->res_id >> 60), long(v->res_id & LOCK_ID_MASK),
                          int(v->depend));
            v->depend = 0;
            clear_depend_num(v);
            kill_dead_waiter(v, notices);
        }
    }
    for (const Victim& v : notices) send_victim_notice(v);
}

// --- on every node

void request_gdl_check(Thd* thd) {
    uint16_t me = uint16_t(my_node_id);
    int tno = thd->tid;
    uint64_t res = load_wait_res(thd);
    if (!res) return;
    // The transaction and each outer one: an autonomous transaction's thread also holds
    // its outer transactions' locks.
    for (TransCtl* t = thd->trans; t; t = t->outer) {
        XVector<uint64_t> ids;
        bool other_parts;
        {
            MutexGuard g(trans_op_mutex(t));
            for (XListLink* l = t->owned_locks.first(); l != &t->owned_locks; l = l->next)
                ids.append(owner_of_trans_link(l)->item->res_id);
            if (ids.size() > 100)
                reg_sys_trace("GDL_CHK", "thd %d,root_trans %d,my_trans %d,resrc_cnt %d", tno, int(t->root_trans_id),
                              int(t->trans_id), ids.size());
            other_parts = !xlist_empty(&t->proxy_stubs) || t->root_nid != me;
        }
        struct Clear {
            XVector<uint64_t>& v;
            ~Clear() { v.clear(); }
        } c{ids};
        if (other_parts) gdl_trans_ops->send_lock_requests(t, me, tno);
        report_own_resrc(me, tno, me, ids);
    }
    report_wait_resrc(me, tno, me, res);
    // The mark is set under the entry's partition mutex, where every end of a wait reads
    // it: a wait that ended while it was being reported sent no cancel, so send it here.
    int b = lock_bucket(res);
    MutexGuard g(lock_part_mutex(lock_partition(b)));
    if (thd->wait_item && load_wait_res(thd) == res) {
        __atomic_store_n(&thd->in_gdl_check, uint8_t(1), __ATOMIC_RELAXED);
        return;
    }
    cancel_gdl_check(tno);
}

void abort_lock_waiter(int thread, int reason, const TransCtl* of) {
    XList woken;
    xlist_init(&woken);
    {
        MutexGuard q(&wait_que_lock);
        Thd* t = nullptr;
        for (XListLink* l = lock_wait_list.first(); l != &lock_wait_list; l = l->next) {
            Thd* x = static_cast<ThdLink*>(l)->thd;
            // a thread in a wait rebinds nothing until the wait has ended
            if (x->tid == thread && load_wait_res(x) && (!of || __atomic_load_n(&x->trans, __ATOMIC_RELAXED) == of)) {
                t = x;
                break;
            }
        }
        if (!t) return;
        uint64_t res = load_wait_res(t);
        int b = lock_bucket(res);
        MutexGuard p(lock_part_mutex(lock_partition(b)));
        LockItem* it = find_lock_item(b, res);
        if (!it || it != t->wait_item || t->wait_mode == 0 || t->wait_state < 4 || t->wait_state > 9) return;
        // A victim notice names a wait that was reported; one that arrives after that
        // wait ended must not end the thread's next wait.
        if (reason == KILL_DEADLOCK_VICTIM && !load_in_gdl(t)) return;
        if (reason == KILL_MASTER_SILENT && (!(it->res_id & LOCK_GLOBAL_BIT) || !glock_wait_needs_master(it, t->wait_mode)))
            return;
        dead_lock_n.fetch_add(1, std::memory_order_relaxed);
        if (t->wait_owner) {
            free_lock_owner(t->wait_owner);  // a conversion's grant is lost with its wait
            t->wait_owner = nullptr;
        }
        if (it->res_id & LOCK_GLOBAL_BIT) cancel_glock_req(it, t);
        xlist_remove(&t->wait_link);
        serve_waiters(it, &woken);  // its leaving may let those behind it in
        drop_lock_item_if_unused(it);
        t->wait_item = nullptr;
        t->wait_mode = 0;
        __atomic_store_n(&t->wait_res, uint64_t(0), __ATOMIC_RELAXED);
        t->kill_flag = reason;
        if (load_in_gdl(t)) {
            cancel_gdl_check(thread);
            __atomic_store_n(&t->in_gdl_check, uint8_t(0), __ATOMIC_RELAXED);
        }
        bool timed = t->wait_state == 5 || t->wait_state == 7 || t->wait_state == 9;
        t->wait_state = 1;
        if (timed) sem_post(&t->sem);
        else xlist_append(&woken, &t->wait_link);
    }
    post_woken(&woken);
}

// --- the checker thread

void dead_lock_check_round(int delay_ms, bool rereport) {
    int64_t now = sys_time;
    {
        MutexGuard g(&wait_que_lock);
        for (XListLink* l = lock_wait_list.first(); l != &lock_wait_list; l = l->next) {
            Thd* t = static_cast<ThdLink*>(l)->thd;
            int64_t waited = now - t->wait_time;
            if (waited < delay_ms / 1000) break;  // the list is in order of wait start
            if (!load_wait_res(t)) continue;
            // A wait is reported once it is as old as the delay, so that a deadlock ends
            // within the delay and one check; a long one again now and then (a report lost
            // with a master that died).
            if (!load_in_gdl(t) || (rereport && waited > delay_ms / 200)) request_gdl_check(t);
        }
    }
    if (gdl_master_node() == uint16_t(my_node_id)) global_dead_lock_check();
}

// The thread body: waits until the server runs, then runs a round every 500 ms ("dlock_check_delay" read
// every round; long waits reported again once per delay) until stop_dlchk_server_thd.
static void dead_lock_check_daem() {
    constexpr int DLCHK_ROUND_MS = 500;
    int since_rereport = 0;
    Thd* thd = _curr_thd;
    dlchk_live.fetch_add(1);
    while (sys_state != 1 && !dlchk_stop) sleep_us(1000);
    while (!dlchk_stop) {
        if (thd->cur_mem->reset) thd->cur_mem->reset(thd->cur_mem);
        thd->wait_state = 0;
        int d = g_dlchk_delay < 1000 ? 1000 : g_dlchk_delay > 600000 ? 600000 : g_dlchk_delay;
        // Rounds come every half second whatever the delay: a wait is reported in the
        // first round after it is the delay old and chosen in the first round of a later
        // second, so a deadlock ends within the delay and about a second and a half. The
        // long waits are reported again only once per delay.
        for (int slept = 0; slept < DLCHK_ROUND_MS && !dlchk_stop; slept += 10) sleep_us(10 * 1000);
        if (dlchk_stop) break;
        thd->wait_state = 1;
        since_rereport += DLCHK_ROUND_MS;
        bool rereport = since_rereport >= d;
        if (rereport) since_rereport = 0;
        try {
            dead_lock_check_round(d, rereport);
        } catch (OMEx& e) {
            // a failed round is traced; the next one starts afresh
            reg_sys_trace("GDL_CHK", "deadlock check failed: error %d/%d", int(e.level), int(e.number));
        }
        thd->loop_count++;
    }
    dlchk_live.fetch_sub(1);
}

void stop_dlchk_server_thd() {
    dlchk_stop = true;
    while (dlchk_live.load() > 0) sleep_us(1000);
}

// --- test views

std::vector<GdlWaiterView> test_gdl_waiters() {
    std::vector<GdlWaiterView> out;
    MutexGuard g(&chk_tab_lock);
    for (XListLink* l = waiter_queue.first(); l != &waiter_queue; l = l->next) {
        ResWaiter* w = waiter_of(l);
        out.push_back({w->node, w->thd_no, w->res_node, w->res_id, w->report_time});
    }
    return out;
}

int test_gdl_owner_count(uint16_t node, uint64_t id) {
    MutexGuard g(&chk_tab_lock);
    GdlRes* r = find_res(node, id);
    if (!r) return -1;
    int n = 0;
    for (GdlOwner* o = r->owners; o; o = o->next) n++;
    return n;
}

int test_gdl_resource_count() {
    MutexGuard g(&chk_tab_lock);
    int n = 0;
    for (int b = 0; b < chk_tab_size; b++)
        for (GdlRes* r = chk_table[b]; r; r = r->next) n++;
    return n;
}

int test_dlchk_live() { return dlchk_live.load(); }
