// glock_master.cpp: the global-lock master's table (which node holds which modes of each
// global id, and which nodes wait), its request, return and cancel routines, the copy of
// the holders kept by the backup master, the clean-up after a node's death, and the
// lock-message thread that receives every lock message of this node (txn/lock/DESIGN-locks.md
// "Global locks").
#include <errno.h>
#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <atomic>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "core/threads/thd_entry.h"
#include "txn/lock/deadlock.h"
#include "txn/lock/glock_int.h"
#include "txn/lock/glock_test_hooks.h"
#include "txn/lock/lock.h"
#include "txn/lock/lock_int.h"
#include "txn/txn_init.h"

BinMem* glock_mem = nullptr;

namespace {

struct GLockOwner {
    XListLink link;  // first: the record is found from its link
    uint16_t modes;  // bit 1 << mode
    uint16_t node;
};

struct GLockWaiter {
    XListLink link;
    int32_t mode;
    uint16_t node;
};

struct GLockItem {
    uint64_t res_id;
    XListLink hash_link;
    XList waiters;  // GLockWaiter, in arrival order
    XList owners;   // GLockOwner, one per node
    int16_t granted[5];
};

constexpr int GLOCK_FREE_MAX = 2000;

XList* glock_table = nullptr;
int glock_tab_size = 0;
// Pooled records, each list through its first link word.
XListLink* free_glock_list = nullptr;
XListLink* free_owner_list = nullptr;
XListLink* free_waiter_list = nullptr;
int free_glock_num = 0, free_owner_num = 0, free_waiter_num = 0;

inline uint16_t mbit(int mode) { return uint16_t(1u << mode); }
inline GLockItem* gitem_of(XListLink* l) {
    return reinterpret_cast<GLockItem*>(reinterpret_cast<char*>(l) - offsetof(GLockItem, hash_link));
}
inline GLockOwner* gowner_of(XListLink* l) { return reinterpret_cast<GLockOwner*>(l); }
inline GLockWaiter* gwaiter_of(XListLink* l) { return reinterpret_cast<GLockWaiter*>(l); }

void* take_rec(XListLink*& list, int& num, size_t size) {
    if (list) {
        XListLink* r = list;
        list = r->next;
        num--;
        memset(static_cast<void*>(r), 0, size);
        return r;
    }
    return mc_alloc0(glock_mem, size);
}

void give_rec(XListLink*& list, int& num, XListLink* r) {
    if (num >= GLOCK_FREE_MAX) {
        mc_free(r);
        return;
    }
    r->next = list;
    list = r;
    num++;
}

int gbucket(uint64_t gid) { return int(lock_hash(gid) % uint64_t(glock_tab_size)); }

GLockItem* find_gitem(uint64_t gid) {
    XList* head = &glock_table[gbucket(gid)];
    for (XListLink* l = head->first(); l != head; l = l->next)
        if (gitem_of(l)->res_id == gid) return gitem_of(l);
    return nullptr;
}

GLockItem* make_gitem(uint64_t gid) {
    auto* it = static_cast<GLockItem*>(take_rec(free_glock_list, free_glock_num, sizeof(GLockItem)));
    it->res_id = gid;
    xlist_init(&it->waiters);
    xlist_init(&it->owners);
    xlist_append(&glock_table[gbucket(gid)], &it->hash_link);
    return it;
}

void drop_gitem_if_unused(GLockItem* it) {
    if (!xlist_empty(&it->owners) || !xlist_empty(&it->waiters)) return;
    xlist_remove(&it->hash_link);
    give_rec(free_glock_list, free_glock_num, reinterpret_cast<XListLink*>(it));
}

GLockOwner* owner_of(GLockItem* it, uint16_t node) {
    for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next)
        if (gowner_of(l)->node == node) return gowner_of(l);
    return nullptr;
}

void free_owner(GLockOwner* o) {
    xlist_remove(&o->link);
    give_rec(free_owner_list, free_owner_num, &o->link);
}

GLockWaiter* waiter_of(GLockItem* it, uint16_t node, int mode) {
    for (XListLink* l = it->waiters.first(); l != &it->waiters; l = l->next)
        if (gwaiter_of(l)->node == node && gwaiter_of(l)->mode == mode) return gwaiter_of(l);
    return nullptr;
}

void free_waiter(GLockWaiter* w) {
    xlist_remove(&w->link);
    give_rec(free_waiter_list, free_waiter_num, &w->link);
}

bool compatible_with_nodes(const GLockItem* it, int mode) {
    for (int k = 0; k < 5; k++)
        if (it->granted[k] && !lock_compatible(k + 1, mode)) return false;
    return true;
}

bool holds_conflict(const GLockOwner* o, int mode) {
    for (int n = 1; n <= 5; n++)
        if ((o->modes & mbit(n)) && !lock_compatible(n, mode)) return true;
    return false;
}

// Sends a message of the master to node. To this node, while its own thread runs the
// routine for this id, the message is handed back to that thread; otherwise it is
// posted (a post that fails loses only that message, never the table's consistency).
void glock_send(uint16_t node, uint8_t type, uint64_t gid, int mode) {
    GlockDirect* d = glock_direct;
    if (node == uint16_t(my_node_id) && d && d->gid == gid && d->n < int(sizeof d->pending / sizeof d->pending[0])) {
        d->pending[d->n++] = {type, mode};
        return;
    }
    uint8_t m[GLOCK_MSG_SIZE];
    glock_put_msg(m, type, gid, mode);
    try {
        glock_net_ops->post(node, m, GLOCK_MSG_SIZE);
    } catch (OMEx& e) {
        reg_sys_trace("GLOCK", "message %d for node %d not sent: error %d/%d", int(type), int(node), int(e.level),
                      int(e.number));
        clear_error_slot();
    }
}

void put_copy_msg(uint8_t* m, uint8_t type, uint16_t node, uint64_t gid, int mode) {
    memset(m, 0, GLOCK_COPY_MSG_SIZE);
    m[2] = type;
    put_u16le(m + 6, uint16_t(my_node_id));
    put_u32le(m + 16, GLOCK_COPY_MSG_SIZE);
    put_u16le(m + 24, node);
    put_u64le(m + 32, gid);
    put_u32le(m + 40, uint32_t(mode));
}

bool this_is_master() { return glock_master_node() == uint16_t(my_node_id); }

// Records the grant at the backup (waiting for its answer), then tells the node.
void grant_node(uint16_t node, uint64_t gid, int mode) {
    if (this_is_master() && glock_backup_node()) glock_net_ops->sync_own(node, gid, mode);
    glock_send(node, MSG_GLOCK_GRANT, gid, mode);
}

// Tells the backup that node gave mode back.
void copy_release(uint16_t node, uint64_t gid, int mode) {
    uint16_t b = glock_backup_node();
    if (!b || !this_is_master()) return;
    uint8_t m[GLOCK_COPY_MSG_SIZE];
    put_copy_msg(m, MSG_GLOCK_REL, node, gid, mode);
    try {
        glock_net_ops->post(b, m, GLOCK_COPY_MSG_SIZE);
    } catch (OMEx&) {
        clear_error_slot();  // the copy is lost with the backup
    }
}

// type (revoke or cancel revoke) with mode to every node but except_node whose modes
// conflict with mode.
void send_revokes(GLockItem* it, uint16_t except_node, int mode, uint8_t type) {
    for (XListLink* l = it->owners.first(); l != &it->owners; l = l->next) {
        GLockOwner* o = gowner_of(l);
        if (o->node != except_node && holds_conflict(o, mode)) glock_send(o->node, type, it->res_id, mode);
    }
}

void revoke_for_first(GLockItem* it) {
    if (xlist_empty(&it->waiters)) return;
    GLockWaiter* w = gwaiter_of(it->waiters.first());
    send_revokes(it, w->node, w->mode, MSG_GLOCK_REVOKE);
}

// Adds mode to node's owner record, or appends one holding only it; the caller counts.
void add_glock_owner(GLockItem* it, uint16_t node, int mode) {
    GLockOwner* o = owner_of(it, node);
    if (!o) {
        o = static_cast<GLockOwner*>(take_rec(free_owner_list, free_owner_num, sizeof(GLockOwner)));
        o->node = node;
        xlist_append(&it->owners, &o->link);
    }
    o->modes |= mbit(mode);
}

// Takes mode from node's holder record (dropping a record left with none); false when
// the entry or the node does not hold it.
bool drop_node_mode(GLockItem* it, uint16_t node, int mode) {
    GLockOwner* o = it ? owner_of(it, node) : nullptr;
    if (!o || !(o->modes & mbit(mode))) return false;
    o->modes &= uint16_t(~mbit(mode));
    it->granted[mode - 1]--;
    if (!o->modes) free_owner(o);
    return true;
}

// Grants the queue in order while the first waiter fits every granted mode.
int serve_gqueue(GLockItem* it) {
    int served = 0;
    while (!xlist_empty(&it->waiters)) {
        GLockWaiter* w = gwaiter_of(it->waiters.first());
        if (!compatible_with_nodes(it, w->mode)) break;
        uint16_t node = w->node;
        int mode = w->mode;
        free_waiter(w);
        it->granted[mode - 1]++;
        add_glock_owner(it, node, mode);
        grant_node(node, it->res_id, mode);
        served++;
    }
    return served;
}

}  // namespace

pthread_mutex_t glock_tab_spin = PTHREAD_MUTEX_INITIALIZER;

void init_glock_table(int size) {
    MutexGuard g(&glock_tab_spin);
    if (glock_mem) destroy_mem_ctx(glock_mem);
    glock_mem = create_bin_mem(g_mem, 1 << 20, true);
    glock_tab_size = size < 1 ? 1 : size;
    glock_table = static_cast<XList*>(mc_alloc(glock_mem, sizeof(XList) * size_t(glock_tab_size)));
    for (int b = 0; b < glock_tab_size; b++) xlist_init(&glock_table[b]);
    free_glock_list = free_owner_list = free_waiter_list = nullptr;
    free_glock_num = free_owner_num = free_waiter_num = 0;
}

void init_glock_mgr(int size) {
    // Called once by the boot; tests call it again for an empty table and empty queues.
    init_glock_table(size);
    glock_msg_queues_init();
    thd_register_body(THD_GLOCK_SERVER, glock_msg_handle_daem);
    gdl_trans_ops->install_lock_reports();
}

void sys_glock_i(uint16_t node, uint64_t gid, int mode) {
    GLockItem* it = find_gitem(gid);
    if (!it) it = make_gitem(gid);
    if (xlist_empty(&it->owners)) {
        it->granted[mode - 1]++;
        add_glock_owner(it, node, mode);
        grant_node(node, gid, mode);
        return;
    }
    GLockOwner* o = owner_of(it, node);
    if (o && (o->modes & mbit(mode))) {
        grant_node(node, gid, mode);  // asked again: granted again, counted once
        return;
    }
    if (compatible_with_nodes(it, mode) && xlist_empty(&it->waiters)) {
        it->granted[mode - 1]++;
        add_glock_owner(it, node, mode);
        grant_node(node, gid, mode);
        return;
    }
    if (waiter_of(it, node, mode)) return;
    auto* w = static_cast<GLockWaiter*>(take_rec(free_waiter_list, free_waiter_num, sizeof(GLockWaiter)));
    w->node = node;
    w->mode = mode;
    xlist_append(&it->waiters, &w->link);
    // Only the first waiter revokes; those behind it wait their turn.
    if (it->waiters.first() == &w->link) send_revokes(it, node, mode, MSG_GLOCK_REVOKE);
}

void sys_gunlock_i(uint16_t node, uint64_t gid, int mode) {
    GLockItem* it = find_gitem(gid);
    if (!drop_node_mode(it, node, mode)) return;
    copy_release(node, gid, mode);
    if (xlist_empty(&it->waiters)) {
        drop_gitem_if_unused(it);
        return;
    }
    if (serve_gqueue(it) > 0) revoke_for_first(it);
}

void sys_cancel_glock_i(uint16_t node, uint64_t gid, int mode) {
    GLockItem* it = find_gitem(gid);
    GLockWaiter* w = it ? waiter_of(it, node, mode) : nullptr;
    if (!w) return;
    if (it->waiters.first() != &w->link) {
        free_waiter(w);
        return;
    }
    free_waiter(w);
    // the nodes that received its revokes learn it is withdrawn
    send_revokes(it, node, mode, MSG_GLOCK_CANCEL_REVOKE);
    serve_gqueue(it);
    revoke_for_first(it);
    drop_gitem_if_unused(it);
}

bool sys_inherit_glock_i(uint16_t node, uint16_t dead, uint64_t gid, int mode) {
    GLockItem* it = find_gitem(gid);
    GLockOwner* d = it && dead != node ? owner_of(it, dead) : nullptr;
    bool covered = false;
    for (int m = 1; d && m <= 5; m++)
        if ((d->modes & mbit(m)) && lock_ge_tab[m * 6 + mode]) covered = true;
    if (!covered) return false;
    // A request of node's own for the mode still queued is answered by this grant (any
    // revokes it sent went to dead only: every other holder is compatible with dead's mode).
    if (GLockWaiter* queued = waiter_of(it, node, mode)) free_waiter(queued);
    GLockOwner* o = owner_of(it, node);
    if (!o || !(o->modes & mbit(mode))) {
        it->granted[mode - 1]++;
        add_glock_owner(it, node, mode);
    }
    grant_node(node, gid, mode);
    // The first waiter's revokes went to the holders it conflicted with; node is one now.
    if (!xlist_empty(&it->waiters)) {
        GLockWaiter* w = gwaiter_of(it->waiters.first());
        if (w->node != node && !lock_compatible(mode, w->mode)) glock_send(node, MSG_GLOCK_REVOKE, gid, w->mode);
    }
    return true;
}

void on_msg_glock_req(uint16_t node, uint64_t gid, int mode) {
    MutexGuard g(&glock_tab_spin);
    sys_glock_i(node, gid, mode);
}

bool on_inherit_glock(uint16_t node, uint16_t dead, uint64_t gid, int mode) {
    MutexGuard g(&glock_tab_spin);
    return sys_inherit_glock_i(node, dead, gid, mode);
}

void on_msg_return_glock(uint16_t node, uint64_t gid, int mode) {
    MutexGuard g(&glock_tab_spin);
    sys_gunlock_i(node, gid, mode);
}

void on_msg_cancel_glock(uint16_t node, uint64_t gid, int mode) {
    MutexGuard g(&glock_tab_spin);
    sys_cancel_glock_i(node, gid, mode);
}

// --- the backup's copy (holders only)

void on_sync_own_glock(uint16_t node, uint64_t gid, int mode) {
    MutexGuard g(&glock_tab_spin);
    GLockItem* it = find_gitem(gid);
    if (!it) it = make_gitem(gid);
    GLockOwner* o = owner_of(it, node);
    if (o && (o->modes & mbit(mode))) return;
    add_glock_owner(it, node, mode);
    it->granted[mode - 1]++;
}

void on_msg_own_glock(const uint8_t* msg, uint32_t) {
    on_sync_own_glock(get_u16le(msg + 24), get_u64le(msg + 32), int32_t(get_u32le(msg + 40)));
}

void on_msg_rel_glock(const uint8_t* msg, uint32_t) {
    uint16_t node = get_u16le(msg + 24);
    uint64_t gid = get_u64le(msg + 32);
    int mode = int32_t(get_u32le(msg + 40));
    MutexGuard g(&glock_tab_spin);
    GLockItem* it = find_gitem(gid);
    if (drop_node_mode(it, node, mode)) drop_gitem_if_unused(it);
}

// --- node death (step 11)

void release_node_glocks(uint16_t dead) {
    MutexGuard g(&glock_tab_spin);
    for (int b = 0; b < glock_tab_size; b++) {
        XList* head = &glock_table[b];
        for (XListLink* l = head->first(); l != head;) {
            GLockItem* it = gitem_of(l);
            l = l->next;
            if (GLockOwner* o = owner_of(it, dead)) {
                for (int m = 1; m <= 5; m++)
                    if (o->modes & mbit(m)) {
                        it->granted[m - 1]--;
                        copy_release(dead, it->res_id, m);
                    }
                free_owner(o);
            }
            for (XListLink* w = it->waiters.first(); w != &it->waiters;) {
                GLockWaiter* x = gwaiter_of(w);
                w = w->next;
                if (x->node == dead) free_waiter(x);
            }
            serve_gqueue(it);
            if (xlist_empty(&it->owners) && xlist_empty(&it->waiters)) drop_gitem_if_unused(it);
            else revoke_for_first(it);  // for every entry with waiters, changed or not
        }
    }
}

void glock_table_dump(const std::function<void(uint16_t, uint64_t, int)>& rec, const std::function<void()>& end) {
    MutexGuard g(&glock_tab_spin);
    for (int b = 0; b < glock_tab_size; b++) {
        XList* head = &glock_table[b];
        for (XListLink* l = head->first(); l != head; l = l->next) {
            GLockItem* it = gitem_of(l);
            for (XListLink* o = it->owners.first(); o != &it->owners; o = o->next)
                for (int m = 1; m <= 5; m++)
                    if (gowner_of(o)->modes & mbit(m)) rec(gowner_of(o)->node, it->res_id, m);
        }
    }
    end();
}

void glock_table_walk(GlockTableVisitor& v) {
    MutexGuard g(&glock_tab_spin);
    for (int b = 0; b < glock_tab_size; b++) {
        XList* head = &glock_table[b];
        for (XListLink* l = head->first(); l != head; l = l->next) {
            GLockItem* it = gitem_of(l);
            v.entry(it->res_id, it->granted);
            for (XListLink* o = it->owners.first(); o != &it->owners; o = o->next)
                v.owner(it->res_id, gowner_of(o)->node, gowner_of(o)->modes);
            for (XListLink* w = it->waiters.first(); w != &it->waiters; w = w->next)
                v.waiter(it->res_id, gwaiter_of(w)->node, gwaiter_of(w)->mode);
        }
    }
}

void sync_all_glocks(int backup) { glock_net_ops->load_glocks(backup); }

// --- views for tests

std::vector<GlockEntryView> test_glock_entries() {
    std::vector<GlockEntryView> out;
    MutexGuard g(&glock_tab_spin);
    for (int b = 0; b < glock_tab_size; b++) {
        XList* head = &glock_table[b];
        for (XListLink* l = head->first(); l != head; l = l->next) {
            GLockItem* it = gitem_of(l);
            GlockEntryView v;
            v.gid = it->res_id;
            memcpy(v.granted, it->granted, sizeof v.granted);
            for (XListLink* o = it->owners.first(); o != &it->owners; o = o->next)
                v.owners.push_back({gowner_of(o)->node, gowner_of(o)->modes});
            for (XListLink* w = it->waiters.first(); w != &it->waiters; w = w->next)
                v.waiters.push_back({gwaiter_of(w)->node, gwaiter_of(w)->mode});
            out.push_back(std::move(v));
        }
    }
    return out;
}
