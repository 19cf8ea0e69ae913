// modi_gather.cpp: the gather node's pending-item table, its change-message thread and
// the controls it applies (DESIGN-change-capture.md "Change capture", G1-G5). One mutex, modi_hash_spin,
// guards the table, every entry and the commit lists; it is held for one filing or one
// control, including the hand-over to the writer queues, and never while waiting.
#include "tools/modi_gather.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "cluster/transport/msg_buff.h"
#include "cluster/transport/msg_dispatch.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/udp_comm.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "exec/leaf/leaf_scans.h"
#include "tools/modi_gather_test_hooks.h"
#include "tools/modi_item.h"
#include "tools/modi_msg.h"
#include "cluster/membership/gather_nodes.h"
#include "tools/tools_init.h"
#include "txn/trans.h"
#include "txn/trans/trans_proxy.h"

static bool modi_parti_open(int parti);
static int modi_parti_peer(int parti);

uint8_t modi_parti_major[256];
static uint64_t commits_applied = 0;  // guarded by: modi_hash_spin
// Counters of the monitor view: transaction entries made, controls handled, rollbacks.
// Counters of the monitor view: transaction entries made, controls handled, rollbacks.
// Counters of the monitor view: transaction entries made, controls handled, rollbacks.
static int64_t vtask_modi_num = 0, vtaskcommit_modi_num = 0, vtaskroll_modi_num = 0;
void (*test_modi_write_hook)(ModiData* item) = nullptr;
std::atomic<bool> test_modi_msg_thd_stop{false};

namespace {

constexpr uint8_t PE_COMMITTED = 1, PE_REPORTED = 2;
// A mirror entry reported but never committed is written after this long at the head of
// its commit list, so that later transactions are not held back for ever.
constexpr int64_t MIRROR_WAIT_US = 599999999;

struct TransEntry;

// The items of one transaction in one partition.
struct PartiEntry {
    XListLink tlink;         // in TransEntry::partis
    XListLink clink;         // in commit2_lists[parti] while linked (self-linked otherwise)
    ModiData* first;         // items in arrival order (linked through prev/next)
    ModiData* last;
    uint16_t home;           // home node of the transaction
    uint8_t major;           // the partition's major flag when the entry was made
    uint8_t parti;
    uint8_t state;           // PE_COMMITTED | PE_REPORTED
    int64_t trans_id;
    int64_t rep_time;        // commit time reported by the major (code 12)
    TransEntry* te;
};

struct TransEntry {
    XListLink blink;  // in its bucket
    XList partis;
    int64_t trans_id;
    uint16_t home;
    int64_t commit_time;
    uint64_t commit_seq;  // order in which its commit was applied here (0: not committed)
    uint8_t refused;  // its home was told that its changes are refused (a full queue)
};

pthread_mutex_t modi_hash_spin = PTHREAD_MUTEX_INITIALIZER;
XList* modi_hash_tab = nullptr;  // modi_hash_size buckets
uint64_t modi_hash_size = 0;
XList commit2_lists[256];

// The message queue.
pthread_mutex_t modi_msg_spin = PTHREAD_MUTEX_INITIALIZER;
sem_t modi_msg_sema;
MsgBuff* modi_msg_head = nullptr;
MsgBuff* modi_msg_tail = nullptr;
bool queue_ready = false;

// Flush markers: a marker carries a sequence number, never an address; the thread
// publishes the highest one it reached.
pthread_mutex_t flush_mu = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t flush_cv = PTHREAD_COND_INITIALIZER;
uint64_t flush_next = 0, flush_done = 0;

TransEntry* of_blink(XListLink* l) { return reinterpret_cast<TransEntry*>(l); }
PartiEntry* of_tlink(XListLink* l) { return reinterpret_cast<PartiEntry*>(l); }
PartiEntry* of_clink(XListLink* l) {
    return reinterpret_cast<PartiEntry*>(reinterpret_cast<char*>(l) - offsetof(PartiEntry, clink));
}
bool linked(const XListLink& l) { return l.next != &l; }

MemCtx* entry_mem() { return modi_mem ? static_cast<MemCtx*>(modi_mem) : g_mem; }

void write_item(ModiData* item, int64_t commit_time) {
    item->prev = item->next = nullptr;
    item->head.commit_time = commit_time;
    if (test_modi_write_hook) test_modi_write_hook(item);
    else modi_log_write_item(item);
}

void free_items(PartiEntry* e) {
    for (ModiData* d = e->first; d;) {
        ModiData* n = d->next;
        modi_free_item(d);
        d = n;
    }
    e->first = e->last = nullptr;
}

// Hands the entry's items to the writer, oldest first. Each item leaves the entry
// before it is handed over, so an error of the writer leaves no item owned twice.
void write_entry(PartiEntry* e, int64_t commit_time) {
    while (ModiData* d = e->first) {
        e->first = d->next;
        if (!e->first) e->last = nullptr;
        write_item(d, commit_time);
    }
}

// Unlinks the entry from its transaction and commit list and frees it; the transaction
// entry goes too when it is left empty and is not keep.
void drop_entry(PartiEntry* e, TransEntry* keep) {
    TransEntry* te = e->te;
    free_items(e);
    xlist_remove(&e->tlink);
    if (linked(e->clink)) xlist_remove(&e->clink);
    mc_free(e);
    if (te != keep && xlist_empty(&te->partis)) {
        xlist_remove(&te->blink);
        mc_free(te);
    }
}

void drop_trans(TransEntry* te) {
    while (!xlist_empty(&te->partis)) drop_entry(of_tlink(te->partis.first()), te);
    xlist_remove(&te->blink);
    mc_free(te);
}

XList* bucket_of(int64_t tid) { return &modi_hash_tab[uint64_t(tid) % modi_hash_size]; }

TransEntry* find_trans(int home, int64_t tid) {
    XList* b = bucket_of(tid);
    for (XListLink* l = b->first(); l != b; l = l->next) {
        TransEntry* te = of_blink(l);
        if (te->trans_id == tid && te->home == home) return te;
    }
    return nullptr;
}

TransEntry* make_trans(int home, int64_t tid) {
    auto* te = static_cast<TransEntry*>(mc_alloc0(entry_mem(), sizeof(TransEntry)));
    xlist_init(&te->partis);
    te->trans_id = tid;
    te->home = uint16_t(home);
    xlist_append(bucket_of(tid), &te->blink);
    vtask_modi_num++;
    return te;
}

PartiEntry* find_parti(TransEntry* te, int parti) {
    for (XListLink* l = te->partis.first(); l != &te->partis; l = l->next)
        if (of_tlink(l)->parti == parti) return of_tlink(l);
    return nullptr;
}

PartiEntry* make_parti(TransEntry* te, int parti, uint8_t major) {
    auto* e = static_cast<PartiEntry*>(mc_alloc0(entry_mem(), sizeof(PartiEntry)));
    e->clink.prev = e->clink.next = &e->clink;
    e->home = te->home;
    e->major = major;
    e->parti = uint8_t(parti);
    e->trans_id = te->trans_id;
    e->te = te;
    xlist_append(&te->partis, &e->tlink);
    return e;
}

void append_item(PartiEntry* e, ModiData* d) {
    d->next = nullptr;
    d->prev = e->last;
    if (e->last) e->last->next = d;
    else e->first = d;
    e->last = d;
}

// Drops the items that match (rollback to a savepoint or of a command).
template <class Pred>
bool drop_items_if(PartiEntry* e, Pred&& pred) {
    for (ModiData* d = e->first; d;) {
        ModiData* n = d->next;
        if (pred(d)) {
            if (d->prev) d->prev->next = d->next;
            else e->first = d->next;
            if (d->next) d->next->prev = d->prev;
            else e->last = d->prev;
            modi_free_item(d);
        }
        d = n;
    }
    return e->first == nullptr;
}

void answer_commit(int home, int64_t tid) {
    if (home == my_node_id) {
        trans_modi_answered(uint64_t(tid), uint16_t(my_node_id));
        return;
    }
    try {
        send_rtrans_ctl(uint16_t(home), uint64_t(tid), RTRANS_MODI_ANSWER, 0, 0);
    } catch (OMEx&) {
        // The home node's commit waits out its bounded wait.
        clear_error_slot();
        reg_sys_trace("OMODI", "no commit answer path to node %d for trans %ld", home, long(tid));
    }
}

// A change that arrives while its partition's writer queue is over its bound: the home's
// commit is failed (it has not sent its commit yet, or the items are written all the
// same), so the queue does not grow with changes its writer cannot take.
void refuse_trans(TransEntry* te, int parti) {
    te->refused = 1;
    reg_sys_trace("OMODI", "part %d: queue full; changes of trans(%d,%ld) refused", parti, te->home,
                  long(te->trans_id));
    if (te->home == my_node_id) {
        trans_modi_refused(uint64_t(te->trans_id), uint16_t(my_node_id), ERR_DISK_SPACE);
        return;
    }
    try {
        send_rtrans_ctl(te->home, uint64_t(te->trans_id), RTRANS_MODI_ANSWER, ERR_DISK_SPACE, 0);
    } catch (OMEx&) {
        clear_error_slot();
        reg_sys_trace("OMODI", "no answer path to node %d for trans %ld", te->home, long(te->trans_id));
    }
}

bool alive(int node) { return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE; }

void post_ctl(int node, MsgBuff* b) {
    if (clu_protocol == 3) ib_post_msg(uint16_t(node), b, 0);
    else udp_post_msg(uint16_t(node), b);
}

// Writes the head entries of a partition's commit list that are due while the commit of
// trans t (commit time now) is applied.
void drain_commit_list(int parti, TransEntry* t, int64_t now) {
    XList* cl = &commit2_lists[parti];
    while (!xlist_empty(cl)) {
        PartiEntry* e = of_clink(cl->first());
        if ((e->state & (PE_COMMITTED | PE_REPORTED)) != (PE_COMMITTED | PE_REPORTED)) {
            if (now - e->rep_time <= MIRROR_WAIT_US) return;
            if ((e->state & PE_REPORTED) && !(e->state & PE_COMMITTED))
                reg_sys_trace("OMODI", "timeout write copy(%d,%ld,%d) is major %d", e->home, long(e->trans_id),
                              e->parti, e->major);
        }
        write_entry(e, e->rep_time);
        drop_entry(e, t);
    }
}

void apply_commit(TransEntry* te, const ModiCtl& c) {
    te->commit_time = c.time;
    te->commit_seq = ++commits_applied;
    answer_commit(c.home, c.trans_id);
    XListLink* l = te->partis.first();
    while (l != &te->partis) {
        PartiEntry* e = of_tlink(l);
        l = l->next;
        e->state |= PE_COMMITTED;
        if (e->major) {
            int peer = modi_parti_peer(e->parti);
            if (peer && alive(peer)) {
                ModiCtl r{MODI_MSG_REPORT, my_node_id, te->trans_id, te->commit_time, MODI_CTL_MAJOR_DONE,
                          e->home, e->parti, 0};
                int gates = msg_gate_num > 0 ? msg_gate_num : 1;
                post_ctl(peer, modi_ctl_build(e->parti % gates, r));
            }
            write_entry(e, te->commit_time);
            drop_entry(e, te);
        } else if (e->state & PE_REPORTED) {
            drain_commit_list(e->parti, te, te->commit_time);
        }
    }
    if (xlist_empty(&te->partis)) {
        xlist_remove(&te->blink);
        mc_free(te);
    }
}

void apply_report(TransEntry* te, const ModiCtl& c) {
    te->commit_time = c.time;
    PartiEntry* e = find_parti(te, c.parti);
    if (e && (e->state & PE_COMMITTED) && xlist_empty(&commit2_lists[c.parti])) {
        write_entry(e, c.time);
        drop_entry(e, nullptr);
        return;
    }
    if (!e) e = make_parti(te, c.parti, 0);
    e->state |= PE_REPORTED;
    e->rep_time = c.time;
    if (!linked(e->clink)) xlist_append(&commit2_lists[c.parti], &e->clink);
}

void handle_data(MsgBuff* b) {
    int64_t len = modi_msg_payload_len(b);
    if (len < 0) {
        reg_sys_trace("OMODI", "damaged change message from node %d dropped", msg_src(b));
        return;
    }
    ModiDatHead h;
    modi_msg_read_head(b, h);
    ModiData* d = modi_alloc_item(int32_t(len));
    d->sp_no = h.sp_no;
    d->cmd_id = h.cmd_id;
    d->head.tran_id = h.trans_id;
    d->head.action = h.action;
    d->head.parti_no = h.parti;
    d->head.src_nid = uint16_t(msg_src(b));
    d->head.db_id = h.db_id;
    d->head.diliver_time = h.send_time;
    d->head.obj_id = h.obj_id;
    d->head.lob_num = int16_t(get_u16le(msg_bytes(b) + MODI_DAT_LOB_NUM));
    d->head.dat_len = int32_t(len);
    modi_msg_copy_payload(b, reinterpret_cast<uint8_t*>(d->data()));
    if (h.action < MODI_ACT_FIRST_DDL) {
        if (!modi_parti_open(h.parti)) {
            // Not ours to keep: a sender with another partition count or gather table.
            reg_sys_trace("OMODI", "item of partition %d not served here dropped", h.parti);
            modi_free_item(d);
            return;
        }
        reg_modi_item(d);
        return;
    }
    // A DDL item is kept in every partition this node serves.
    struct Free {
        ModiData* d;
        ~Free() { modi_free_item(d); }
    } first{d};
    for (int p = 0; p < 256; p++) {
        if (!modi_parti_open(p)) continue;
        ModiData* c = modi_alloc_item(int32_t(len));
        memcpy(c, d, sizeof(ModiData) + size_t(len));
        c->head.parti_no = uint8_t(p);
        reg_modi_item(c);
    }
}

void handle_flush(MsgBuff* b) {
    uint64_t id = get_u64le(msg_bytes(b) + MODI_FLUSH_ID);
    MutexGuard g(&flush_mu);
    if (id > flush_done) flush_done = id;
    pthread_cond_broadcast(&flush_cv);
}

void handle_one(MsgBuff* b) {
    switch (msg_type(b)) {
    case MODI_MSG_DATA: handle_data(b); break;
    case MODI_MSG_CTL:
    case MODI_MSG_REPORT: {
        ModiCtl c;
        if (modi_ctl_read(b, c)) handle_modi_ctl_msg(c);
        vtaskcommit_modi_num++;
        break;
    }
    case MODI_MSG_FLUSH: handle_flush(b); break;
    default: break;
    }
}

void enqueue(MsgBuff* b) {
    b->link = nullptr;
    {
        MutexGuard g(&modi_msg_spin);
        if (modi_msg_tail) modi_msg_tail->link = b;
        else modi_msg_head = b;
        modi_msg_tail = b;
    }
    sem_post(&modi_msg_sema);
}

int64_t modi_num(int which) {
    switch (which) {
    case 0: return __atomic_load_n(&vtask_modi_num, __ATOMIC_RELAXED);
    case 1: return __atomic_load_n(&vtaskcommit_modi_num, __ATOMIC_RELAXED);
    case 2: return __atomic_load_n(&vtaskroll_modi_num, __ATOMIC_RELAXED);
    case 3: return modi_mem ? int64_t(__atomic_load_n(&modi_mem->bytes_held, __ATOMIC_RELAXED)) : 0;
    default: return 0;
    }
}

}  // namespace

// The peer gather node of a partition (0 when this node is its only gather node).
static int modi_parti_peer(int parti) {
    int k = modi_gather_num;
    if (k < 2 || !modi_gather_tab) return 0;
    int a = modi_gather_tab[parti % k].node, b = modi_gather_tab[(parti % k + 1) % k].node;
    if (a == my_node_id) return b == my_node_id ? 0 : b;
    if (b == my_node_id) return a;
    return 0;
}

// True when this node serves the partition (it is its major or its mirror).
static bool modi_parti_open(int parti) {
    int k = modi_gather_num;
    int n = g_modi_parti_num < 1 ? 1 : g_modi_parti_num > 256 ? 256 : g_modi_parti_num;
    if (k < 1 || !modi_gather_tab || parti >= n) return false;
    return modi_gather_tab[parti % k].node == my_node_id || modi_gather_tab[(parti % k + 1) % k].node == my_node_id;
}

void init_modi_log_hash_tab(int n) {
    if (n < 1) n = 8192;
    if (!modi_mem) {
        static BinMem bin;
        init_bin_mem(&bin, 8u << 20, true, nullptr);
        modi_mem = &bin;
    }
    if (!queue_ready) {
        sem_init(&modi_msg_sema, 0, 0);
        queue_ready = true;
    }
    MutexGuard g(&modi_hash_spin);
    if (!modi_hash_tab) {
        modi_hash_tab = static_cast<XList*>(mc_alloc(g_mem, sizeof(XList) * size_t(n)));
        modi_hash_size = uint64_t(n);
        for (int i = 0; i < n; i++) xlist_init(&modi_hash_tab[i]);
        for (auto& l : commit2_lists) xlist_init(&l);
    }
    int k = modi_gather_num;
    for (int p = 0; p < 256; p++)
        modi_parti_major[p] = k > 0 && modi_gather_tab && modi_gather_tab[p % k].node == my_node_id;
    thd_register_body(THD_MODI_MSG, modi_msg_handle_daem);
    monitor_modi_num = modi_num;
}

void modi_install_msg_handlers() {
    msg_set_handler(MODI_MSG_DATA, deliver_modi_msg);
    msg_set_handler(MODI_MSG_CTL, deliver_modi_msg);
    msg_set_handler(MODI_MSG_REPORT, deliver_modi_msg);
}

void deliver_modi_msg(MsgBuff* b) {
    if (modi_srv_started && queue_ready && modi_hash_tab) {
        enqueue(b);
        return;
    }
    ModiCtl c;
    if (msg_type(b) == MODI_MSG_CTL && modi_ctl_read(b, c) && c.code == MODI_CTL_COMMIT) {
        reg_sys_trace("OMODI", "immediate modi resp  before modi_srv_started trans(%d,%ld)", c.home,
                      long(c.trans_id));
        answer_commit(c.home, c.trans_id);
    }
    free_udp_buff(b);
}

void reg_modi_item(ModiData* d) {
    MutexGuard g(&modi_hash_spin);
    int home = d->head.src_nid, parti = d->head.parti_no;
    TransEntry* te = find_trans(home, d->head.tran_id);
    if (!te) te = make_trans(home, d->head.tran_id);
    PartiEntry* e = find_parti(te, parti);
    if (!e) e = make_parti(te, parti, modi_parti_major[parti]);
    append_item(e, d);
    if (!te->refused && modi_log_queue_full(parti)) refuse_trans(te, parti);
}

void handle_modi_ctl_msg(const ModiCtl& c) {
    MutexGuard g(&modi_hash_spin);
    TransEntry* te = find_trans(c.home, c.trans_id);
    if (!te) {
        if (c.code == MODI_CTL_COMMIT) {
            answer_commit(c.home, c.trans_id);
            reg_sys_trace("OMODI", "null trans commit %d,%ld", c.home, long(c.trans_id));
        } else if (c.code == MODI_CTL_MAJOR_DONE) {
            te = make_trans(c.home, c.trans_id);
            te->commit_time = c.time;
            PartiEntry* e = make_parti(te, c.parti, 0);
            e->state = PE_REPORTED;
            e->rep_time = c.time;
            xlist_append(&commit2_lists[c.parti], &e->clink);
        }
        return;
    }
    switch (c.code) {
    case MODI_CTL_COMMIT: apply_commit(te, c); return;
    case MODI_CTL_ROLLBACK:
        drop_trans(te);
        vtaskroll_modi_num++;
        return;
    case MODI_CTL_TO_SAVEPOINT:
    case MODI_CTL_CMD: {
        for (XListLink* l = te->partis.first(); l != &te->partis; l = l->next) {
            PartiEntry* e = of_tlink(l);
            bool empty = c.code == MODI_CTL_TO_SAVEPOINT
                             ? drop_items_if(e, [&](ModiData* d) { return d->sp_no >= c.value; })
                             : drop_items_if(e, [&](ModiData* d) { return d->cmd_id == c.value; });
            if (empty && (e->state & PE_REPORTED))
                reg_sys_trace("OMODI",
                              c.code == MODI_CTL_TO_SAVEPOINT ? "undo to after major commit (%d,%ld,%d) is major %d"
                                                              : "undo cmd after major commit (%d,%ld,%d) is major %d",
                              e->home, long(e->trans_id), e->parti, e->major);
        }
        vtaskroll_modi_num++;
        return;
    }
    case MODI_CTL_MAJOR_DONE: apply_report(te, c); return;
    default: return;
    }
}

void modi_msg_handle_daem() {
    Thd* me = _curr_thd;
    for (uint64_t handled = 0;;) {
        if (me) me->wait_state = 0;
        while (sem_wait(&modi_msg_sema) != 0 && errno == EINTR) {}
        MsgBuff* b;
        {
            MutexGuard g(&modi_msg_spin);
            b = modi_msg_head;
            if (b) {
                modi_msg_head = b->link;
                if (!modi_msg_head) modi_msg_tail = nullptr;
            }
        }
        if (test_modi_msg_thd_stop && !b) {
            test_modi_msg_thd_stop = false;
            return;
        }
        if (!b) continue;
        if (me) {
            me->wait_state = 1;
            me->kill_flag = 0;
        }
        // No error ends the thread: every capturing commit on every node waits for it.
        try {
            handle_one(b);
        } catch (OMEx& ex) {
            thd_release_held();
            reg_sys_trace("OMODI", "change message of type %d from node %d dropped: error %d/%d", msg_type(b),
                          msg_src(b), ex.level, ex.number);
        }
        free_udp_buff(b);
        // Whatever a handler left in the thread's own context (trace texts, conversions)
        // goes now and then; nothing in it outlives a message.
        if (me && ++handled % 100 == 0 && me->cur_mem == &me->own_mem) reset_bin_mem_context(&me->own_mem);
    }
}

void flush_modi_msg_queue() {
    if (!queue_ready) return;
    uint64_t id;
    {
        MutexGuard g(&flush_mu);
        id = ++flush_next;
    }
    MsgBuff* b = alloc_udp_lbuff(-1);
    uint8_t* m = msg_bytes(b);
    memset(m, 0, MODI_CTL_SIZE);
    m[MSG_OFF_TYPE] = uint8_t(MODI_MSG_FLUSH);
    msg_set_src(b, my_node_id);
    put_u64le(m + MODI_FLUSH_ID, id);
    msg_set_len(b, MODI_CTL_SIZE);
    enqueue(b);
    MutexGuard g(&flush_mu);
    while (flush_done < id) pthread_cond_wait(&flush_cv, &flush_mu);
}

void modi_on_node_dead(int d) {
    for (int i = 0; i < modi_gather_num && modi_gather_tab; i++)
        if (modi_gather_tab[i].node == d) modi_gather_tab[i].active = 0;
    if (!(my_node_bits() & NODE_MODI_GATHER) && !(modi_gather_num == 1 && modi_gather_tab &&
                                                  modi_gather_tab[0].node == my_node_id))
        return;
    bool peer_dead[256];
    for (int p = 0; p < 256; p++) {
        peer_dead[p] = modi_parti_peer(p) == d;
        if (peer_dead[p]) modi_parti_major[p] = 1;
    }
    if (!modi_hash_tab) return;
    MutexGuard g(&modi_hash_spin);
    // A dead major's reported entries go first, in report order: that is the order it
    // wrote them in. An entry whose transaction is still open here becomes major and is
    // written at its commit.
    for (int p = 0; p < 256; p++) {
        if (!peer_dead[p]) continue;
        XList* cl = &commit2_lists[p];
        for (XListLink* l = cl->first(); l != cl;) {
            PartiEntry* e = of_clink(l);
            l = l->next;
            if ((e->state & PE_COMMITTED) || e->home == d) {
                reg_sys_trace("OMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", e->home,
                              long(e->trans_id), e->parti, e->major);
                write_entry(e, (e->state & PE_COMMITTED) ? e->te->commit_time : e->rep_time);
                drop_entry(e, nullptr);
            } else {
                reg_sys_trace("OMODI", "mirror dead switch major (%d,%ld,%d) is major %d", e->home,
                              long(e->trans_id), e->parti, e->major);
                e->major = 1;
                xlist_remove(&e->clink);
            }
        }
    }
    // Committed entries the dead major never reported follow, in the order their commits
    // were applied here, whatever their place in the table.
    struct Due {
        PartiEntry* e;
        uint64_t seq;
    };
    std::vector<Due> due;
    bool drain[256] = {};
    for (uint64_t b = 0; b < modi_hash_size; b++) {
        XList* bk = &modi_hash_tab[b];
        XListLink* tl = bk->first();
        while (tl != bk) {
            TransEntry* te = of_blink(tl);
            tl = tl->next;
            XListLink* l = te->partis.first();
            while (l != &te->partis) {
                PartiEntry* e = of_tlink(l);
                l = l->next;
                if (peer_dead[e->parti]) {
                    if (e->state & PE_COMMITTED) {
                        due.push_back({e, te->commit_seq});
                    } else if (e->home == d) {
                        // Both the writer of the partition and the transaction's home
                        // are gone: no control will come.
                        reg_sys_trace("OMODI", "root node dead ignore (%d,%ld,%d) is major %d", e->home,
                                      long(e->trans_id), e->parti, e->major);
                        drop_entry(e, te);
                    } else if (!e->major) {  // not yet switched from the commit list
                        reg_sys_trace("OMODI", "mirror dead switch major (%d,%ld,%d) is major %d", e->home,
                                      long(e->trans_id), e->parti, e->major);
                        e->major = 1;
                    }
                } else if (e->home == d) {
                    if (!e->major && (e->state & PE_REPORTED) && !(e->state & PE_COMMITTED)) {
                        // The major wrote it, the home's commit will not come: it counts
                        // as committed and is written in its place in the report order.
                        reg_sys_trace("OMODI", "no commit write copy while mirror commit (%d,%ld,%d) is major %d", d,
                                      long(e->trans_id), e->parti, 0);
                        e->state |= PE_COMMITTED;
                        drain[e->parti] = true;
                    } else if (!e->major && (e->state & PE_COMMITTED)) {
                        // The home committed before it died: the live major writes it and
                        // reports, and the report writes it here.
                    } else {
                        reg_sys_trace("OMODI", "root node dead ignore (%d,%ld,%d) is major %d", e->home,
                                      long(e->trans_id), e->parti, e->major);
                        drop_entry(e, te);
                    }
                }
            }
            if (xlist_empty(&te->partis)) {
                xlist_remove(&te->blink);
                mc_free(te);
            }
        }
    }
    std::sort(due.begin(), due.end(), [](const Due& a, const Due& b) {
        return a.e->parti != b.e->parti ? a.e->parti < b.e->parti : a.seq < b.seq;
    });
    for (const Due& x : due) {
        reg_sys_trace("OMODI", "mirror dead write modilog(%d,%ld,%d) is major %d", x.e->home, long(x.e->trans_id),
                      x.e->parti, x.e->major);
        write_entry(x.e, x.e->te->commit_time);
        drop_entry(x.e, nullptr);
    }
    // No time passes here: only entries that are due now are written.
    for (int p = 0; p < 256; p++)
        if (drain[p]) drain_commit_list(p, nullptr, 0);
}

void modi_set_parti_major(int parti, bool major) {
    MutexGuard g(&modi_hash_spin);
    modi_parti_major[parti] = major ? 1 : 0;
}

void send_hash_modis(RpcPipe* pipe, int parti, int major) {
    {
        MutexGuard g(&modi_hash_spin);
        for (uint64_t b = 0; modi_hash_tab && b < modi_hash_size; b++) {
            XList* bk = &modi_hash_tab[b];
            for (XListLink* tl = bk->first(); tl != bk; tl = tl->next) {
                TransEntry* te = of_blink(tl);
                for (XListLink* l = te->partis.first(); l != &te->partis; l = l->next) {
                    PartiEntry* e = of_tlink(l);
                    if (e->parti != parti) continue;
                    for (ModiData* d = e->first; d; d = d->next) {
                        uint8_t n[4];
                        put_u32le(n, uint32_t(d->head.dat_len + int32_t(sizeof(ModiData))));
                        rpc_send(pipe, n, 4);
                        rpc_send(pipe, d, int(sizeof(ModiData)) + d->head.dat_len);
                    }
                    if (e->major == uint8_t(major)) e->major = uint8_t(!major);
                }
            }
        }
        // Entries filed from now on take the opposite of the joiner's flag too: a node
        // that was major for every partition since its peer died is the mirror again
        // where the joiner is major, so only one of the two writes at commit.
        modi_parti_major[parti] = uint8_t(!major);
    }
    uint8_t zero[4] = {0, 0, 0, 0};
    rpc_send(pipe, zero, 4);
    rpc_flush(pipe);
}

void recv_hash_modis(RpcPipe* pipe, int) {
    // The sizes come from the peer: an item is read in pieces and takes memory only for
    // the bytes that arrived, so a damaged size ends the conversation, not the node.
    constexpr size_t PIECE = 1 << 20;
    std::vector<char> data;
    for (;;) {
        uint8_t nb[4];
        rpc_read(pipe, nb, 4);
        int32_t n = int32_t(get_u32le(nb));
        if (n == 0) return;
        // A size that does not fit the item it announces is a broken conversation.
        if (n < int32_t(sizeof(ModiData))) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        ModiData head;
        rpc_read(pipe, &head, int(sizeof head));
        const int32_t len = n - int32_t(sizeof(ModiData));
        if (head.head.dat_len != len) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        data.clear();
        for (size_t have = 0; have < size_t(len);) {
            size_t k = std::min(PIECE, size_t(len) - have);
            data.resize(have + k);
            rpc_read(pipe, data.data() + have, int(k));
            have += k;
        }
        ModiData* d = modi_alloc_item(len);
        memcpy(d, &head, sizeof head);
        if (len > 0) memcpy(d->data(), data.data(), size_t(len));
        reg_modi_item(d);
    }
}

void test_modi_msg_thd_wake() {
    if (queue_ready) sem_post(&modi_msg_sema);
}

int64_t test_modi_pending_items() {
    MutexGuard g(&modi_hash_spin);
    int64_t n = 0;
    for (uint64_t b = 0; modi_hash_tab && b < modi_hash_size; b++) {
        XList* bk = &modi_hash_tab[b];
        for (XListLink* tl = bk->first(); tl != bk; tl = tl->next) {
            TransEntry* te = of_blink(tl);
            for (XListLink* l = te->partis.first(); l != &te->partis; l = l->next)
                for (ModiData* d = of_tlink(l)->first; d; d = d->next) n++;
        }
    }
    return n;
}

void test_modi_clear_pending() {
    MutexGuard g(&modi_hash_spin);
    for (uint64_t b = 0; modi_hash_tab && b < modi_hash_size; b++) {
        XList* bk = &modi_hash_tab[b];
        while (!xlist_empty(bk)) drop_trans(of_blink(bk->first()));
    }
}
