// listeners.h: the listener registry (which nodes cache which catalog object) and the
// senders that use it: reg_listener, unreg_listener and ddl_notify. In singleton mode
// this node is the acting master of every object, so the registry is its own and a
// notice finds no listener but the origin. Design: catalog/DESIGN-cache.md ("Listeners").
#pragma once
#include <stdint.h>

#include <vector>

struct OMVar;

// --- this node's registry (buckets: object id mod LISTEN_TAB_SIZE; one entry per
// (node, database, object)); guarded by a writer-preferring read-write lock.
constexpr int LISTEN_TAB_SIZE = 1024;  // CAUTION: a power of two (see listeners.cpp)
void sys_reg_listener(uint16_t node, int db, int obj);
void sys_unreg_listener(uint16_t node, int db, int obj);
void rnt_on_node_dead(uint16_t node);
// Appends the node of every entry of the object other than excluded, newest first.
void get_listen_tab(uint16_t excluded, int db, int obj, std::vector<uint16_t>& out);
// The registry copy to another node holds the read lock across the whole stream and
// its acknowledgement, so no registration falls between the copy and its end.
void listen_read_lock();
void listen_read_unlock();
// Calls fn for every entry, bucket by bucket in chain order (the read lock held).
void listen_walk(void (*fn)(void* ctx, uint16_t node, int db, int obj), void* ctx);
// The fan-out on the acting master: the notice goes to every listener but the origin;
// 0 when nobody else listens.
int sys_ddl_notify(uint16_t origin, int db, int obj, int action, int arg, OMVar* value);

// --- the senders. The cluster transport installs its own table; the default is the
// singleton form (this node's registry, no other node).
struct ListenerOps {
    int (*reg_listener)(int db, int obj);
    int (*unreg_listener)(int db, int obj);
    int (*ddl_notify)(int db, int obj, int action, int arg, OMVar* value);
    // A notice that no one object's listeners cover (auth notices): every other live node.
    int (*ddl_notify_all)(int db, int obj, int action, int arg, OMVar* value);
};
// The fan-out's send to the listeners sys_ddl_notify collected; the cluster transport
// installs it (null: no other node can be reached, and a live listener is refused).
extern int (*listener_notify_nodes)(const std::vector<uint16_t>& nodes, int db, int obj, int action, int arg,
                                    OMVar* value);
extern const ListenerOps* listener_ops;
extern const ListenerOps listener_ops_default;

// Registration is best effort: a failure of level 3 or lower is dropped, so caching
// never fails because a master is down.
int reg_listener(int db, int obj);
int unreg_listener(int db, int obj);
// Sends a change notice (value may be null: no value) to every other listener of the
// object, after the caller has applied the change to its own cache.
int ddl_notify(int db, int obj, int action, int arg, OMVar* value);
// Sends a change notice to every other live node, whoever caches what (auth notices,
// which change entries keyed by user rather than by object).
int ddl_notify_all(int db, int obj, int action, int arg, OMVar* value);
