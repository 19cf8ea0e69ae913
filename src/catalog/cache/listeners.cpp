// listeners.cpp: this node's listener registry and the singleton senders. Entries live
// in cata_mem; the registry is only in memory and starts empty at every start.
#include "catalog/cache/listeners.h"

#include <pthread.h>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"

namespace {

struct ListenEntry {
    ListenEntry* next;
    int32_t db;
    int32_t obj;
    uint16_t node;
};

// Registration and lookup both choose the bucket by the object id: the 64-bit key
// (db << 32 | id) modulo a power of two is the same bucket, which peers rely on.
static_assert((LISTEN_TAB_SIZE & (LISTEN_TAB_SIZE - 1)) == 0, "the registry size must stay a power of two");
ListenEntry* listener_tab[LISTEN_TAB_SIZE];  // guarded by: listen_lock
pthread_rwlock_t listen_lock = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;

ListenEntry*& bucket(int obj) { return listener_tab[uint32_t(obj) % LISTEN_TAB_SIZE]; }

struct WriteLock {
    WriteLock() { pthread_rwlock_wrlock(&listen_lock); }
    ~WriteLock() { pthread_rwlock_unlock(&listen_lock); }
};
struct ReadLock {
    ReadLock() { pthread_rwlock_rdlock(&listen_lock); }
    ~ReadLock() { pthread_rwlock_unlock(&listen_lock); }
};

// Runs a registration call, dropping what a down master would raise.
int best_effort(int (*fn)(int, int), int db, int obj) {
    try {
        return fn(db, obj);
    } catch (const OMEx& e) {
        if (e.level > ERR_LVL_ERROR) throw;
        return 0;
    }
}

// Singleton: this node is the acting master of every pair, so registration is local.
int local_reg(int db, int obj) {
    sys_reg_listener(uint16_t(my_node_id), db, obj);
    return 0;
}
int local_unreg(int db, int obj) {
    sys_unreg_listener(uint16_t(my_node_id), db, obj);
    return 0;
}
int local_notify(int db, int obj, int action, int arg, OMVar* value) {
    return sys_ddl_notify(uint16_t(my_node_id), db, obj, action, arg, value);
}

// Singleton: no other node is alive; a live one needs the cluster transport, which
// replaces this table.
int local_notify_all(int, int, int, int, OMVar*) {
    for (int n = 1; n <= max_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && clu_nodes[n].state == NODE_STATE_ALIVE) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}

}  // namespace

void sys_reg_listener(uint16_t node, int db, int obj) {
    // Allocated before the lock so that a memory error leaves the registry unchanged.
    auto* e = static_cast<ListenEntry*>(mc_alloc0(cata_mem, sizeof(ListenEntry)));
    e->db = db;
    e->obj = obj;
    e->node = node;
    {
        WriteLock g;
        ListenEntry*& head = bucket(obj);
        bool present = false;
        for (ListenEntry* p = head; p && !present; p = p->next)
            present = p->node == node && p->db == db && p->obj == obj;
        if (!present) {
            e->next = head;
            head = e;
            return;
        }
    }
    mc_free(e);
}

void sys_unreg_listener(uint16_t node, int db, int obj) {
    ListenEntry* gone = nullptr;
    {
        WriteLock g;
        for (ListenEntry** pp = &bucket(obj); *pp; pp = &(*pp)->next)
            if ((*pp)->node == node && (*pp)->db == db && (*pp)->obj == obj) {
                gone = *pp;
                *pp = gone->next;
                break;
            }
    }
    if (gone) mc_free(gone);
}

void rnt_on_node_dead(uint16_t node) {
    ListenEntry* gone = nullptr;
    {
        WriteLock g;
        for (ListenEntry*& head : listener_tab)
            for (ListenEntry** pp = &head; *pp;) {
                ListenEntry* e = *pp;
                if (e->node != node) {
                    pp = &e->next;
                    continue;
                }
                *pp = e->next;
                e->next = gone;
                gone = e;
            }
    }
    while (gone) {
        ListenEntry* n = gone->next;
        mc_free(gone);
        gone = n;
    }
}

void get_listen_tab(uint16_t excluded, int db, int obj, std::vector<uint16_t>& out) {
    ReadLock g;
    for (ListenEntry* p = bucket(obj); p; p = p->next)
        if (p->db == db && p->obj == obj && p->node != excluded) out.push_back(p->node);
}

void listen_read_lock() { pthread_rwlock_rdlock(&listen_lock); }
void listen_read_unlock() { pthread_rwlock_unlock(&listen_lock); }

void listen_walk(void (*fn)(void* ctx, uint16_t node, int db, int obj), void* ctx) {
    for (ListenEntry* head : listener_tab)
        for (ListenEntry* p = head; p; p = p->next) fn(ctx, p->node, p->db, p->obj);
}

int sys_ddl_notify(uint16_t origin, int db, int obj, int action, int arg, OMVar* value) {
    std::vector<uint16_t> nodes;
    get_listen_tab(origin, db, obj, nodes);
    if (nodes.empty()) return 0;
    if (listener_notify_nodes) return listener_notify_nodes(nodes, db, obj, action, arg, value);
    for (uint16_t n : nodes) {
        // A listener that is not alive is skipped, as the many-node call skips it; a
        // live other node needs the cluster transport, which replaces this table.
        if (n == 0 || n > CLU_MAX_NODES || clu_nodes[n].state != NODE_STATE_ALIVE) continue;
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    return 0;
}

const ListenerOps listener_ops_default = {local_reg, local_unreg, local_notify, local_notify_all};
int (*listener_notify_nodes)(const std::vector<uint16_t>&, int, int, int, int, OMVar*) = nullptr;
const ListenerOps* listener_ops = &listener_ops_default;

int reg_listener(int db, int obj) { return best_effort(listener_ops->reg_listener, db, obj); }
int unreg_listener(int db, int obj) { return best_effort(listener_ops->unreg_listener, db, obj); }
int ddl_notify(int db, int obj, int action, int arg, OMVar* value) {
    return listener_ops->ddl_notify(db, obj, action, arg, value);
}
int ddl_notify_all(int db, int obj, int action, int arg, OMVar* value) {
    return listener_ops->ddl_notify_all(db, obj, action, arg, value);
}
