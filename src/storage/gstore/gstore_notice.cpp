// gstore_notice.cpp: the receiving side of what group masters and other nodes send about
// global stores: the backup master's appliers of the master's changes (create, drop,
// duplicate mask, encryptor), the batch calls 3, 5 and 6, the gstore notice (message type
// 22: kind 4 one unusable copy, kind 6 the copies of a failed tablespace), and the queue
// of system operations registered by the partner master (appends applied at
// registration, splits saved at unregistration).
#include <string.h>

#include <atomic>
#include <list>

#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "core/base/thd.h"
#include "storage/gstore/gstore.h"
#include "storage/gstore/gstore_clu.h"
#include "storage/gstore/gstore_int.h"
#include "storage/gstore/gstore_notice.h"
#include "storage/gstore/gstore_up.h"
#include "storage/store/gstore_seam.h"
#include "storage/store/store.h"
#include "txn/lock/lock.h"
#include "txn/redo_codes.h"

namespace {

// Applies on this node what other nodes report or decide about global stores. The sync and rbc
// handlers change cached records, stores or the saved table directly, while on_msg_gsto_not marks
// copies invalid and passes each mark on to the backup master. The registration handlers put
// system operations in a queue guarded by sys_op_spin, where they stay until on_unreg_sys_oper
// removes them by id or the queue is cleared. Some are applied when registered; splits are saved
// only when unregistered. Failed-tablespace notices are counted by count_gsto_notice before
// on_msg_gsto_not handles them and lowers the count.
const GStoreCluOps& C() { return *gstore_clu_ops; }

// The other node of this node's master pair for group g is alive.
bool partner_alive(int g) {
    int m = C().group_master(g), b = C().group_backup(g);
    // p is the backup when this node is the master, and the master otherwise. Having no partner,
    // or being one's own partner, counts as not alive.
    int p = m == my_node_id ? b : m;
    return p != 0 && p != my_node_id && C().node_alive(p);
}

// The kind decides which fields carry data; registration starts from a zeroed SysOp, so the rest
// read 0.
struct SysOp {
    uint32_t kind, id;
    uint32_t head, tail, rec;  // kind 1 (kinds 2 and 3: rec)
    uint64_t key;              // kind 2
    GStore copy;               // kind 4
    GStore split, made;        // kinds 5-8
};
pthread_mutex_t sys_op_spin = PTHREAD_MUTEX_INITIALIZER;
std::list<SysOp> sys_op_que;  // guarded by: sys_op_spin
std::atomic<uint32_t> sys_op_id_gen{0};

// The group lock in IX for the scope, in the thread's transaction when it works in one:
// the whole-group passes of repair and node death (X) then never interleave with a mark.
struct GroupIx {
    // 0 means no lock was taken, and the destructor then does nothing.
    uint64_t id = 0;
    explicit GroupIx(int g) {
        Thd* t = _curr_thd;
        // Outside a transaction the scope holds no group lock, and mark_copy relies on the
        // record's mutex alone.
        if (!t || !t->trans) return;
        lock(0xB000000000000000ull | uint64_t(g), LOCK_IX, -1);
        id = 0xB000000000000000ull | uint64_t(g);
    }
    ~GroupIx() {
        if (!id) return;
        // A destructor that lets an exception out ends the process, so a failed unlock is
        // swallowed.
        try {
            unlock(id, LOCK_IX);
        } catch (OMEx&) {
        }
    }
};

// Marks the copy of node in gstore n invalid; true when one was marked.
bool mark_copy(uint32_t n, int node) {
    int g = gsto_group(n, gstore_group_num());
    // The group lock is taken before the record's mutex and released after it, since locals are
    // destroyed in reverse order.
    GroupIx group(g);
    MutexGuard l(gsto_lock(n));
    GStore r;
    if (!cache_get_gstore(n, r)) return false;
    for (int k = 0; k < gsto_store_num(r); k++) {
        // A copy that is already bad is passed over, so a repeated notice changes nothing and
        // returns false.
        if (r.NODE_ID[k] != node || gsto_state(r, k) == GSTA_BAD) continue;
        if (g_debug_print)
            debug_printf("on_msg_gsto_not", "gsto_no=%d sto_nid=%d sto_no=%d", int(n), node, int(r.STORE_NO[k]));
        r.LSN++;
        gsto_set_state(r, k, GSTA_BAD);
        sys_set_mirror_info(r);
        // The mark goes to the cache first, then to a live backup master and through notify_alter,
        // and is saved last.
        cache_set_gstore(r);
        int b = C().group_backup(g);
        if (b && b != my_node_id && C().node_alive(b)) C().sync_backup(b, 35, &r, 1);
        C().notify_alter(r);
        sys_save_gstore(r, true);
        return true;
    }
    return false;
}

}  // namespace

void init_sys_cooperation() {
    MutexGuard g(&sys_op_spin);
    sys_op_que.clear();
}

// Ids start at 1, and clearing the queue does not reset the generator, so an id is not reused
// until the 32 bits wrap.
uint32_t next_sys_op_id() { return sys_op_id_gen.fetch_add(1) + 1; }

void on_sync_create_gstore(GStore& anchor, GStore& rec) {
    int g = key_group(gsto_key(rec), gstore_group_num());
    MutexGuard m(gsys_table_mutex(g));
    GStore* a = cache_get_gstore(g, 0);
    uint32_t local = a ? a->NEXT_NO : 0;
    // The new record should be the head of the local free list. If it is not, for instance local
    // head 802 against 806, a live partner's version is applied with a warning; with the partner
    // gone the request is dropped.
    if (local != rec.GSTO_NO) {
        if (!partner_alive(g)) {
            reg_sys_trace("GSTO_ERR", "sync create gstore ignored local fgno:%d (fgno:%d,ngno:%d)", int(local),
                          int(anchor.GSTO_NO), int(rec.GSTO_NO));
            return;
        }
        reg_sys_trace("GSTO_WARNING", "sync create gstore exception local fgno:%d (fgno:%d,ngno:%d)", int(local),
                      int(anchor.GSTO_NO), int(rec.GSTO_NO));
    }
    const GStore* recs[2] = {&anchor, &rec};
    // Both records go into one log call before either is cached or saved, and both saves carry the
    // position it returned.
    uint64_t pos = log_gstore_recs(XC_CRE_GSTORE, XCRE_GSTORE_SIZE, recs, 2);
    cache_set_gstore(anchor);
    cache_set_gstore(rec);
    save_gstore_ctl(&anchor, pos);
    save_gstore_ctl(&rec, pos);
}

void on_sync_drop_gstores(uint32_t n) {
    MutexGuard m(gsys_table_mutex(gsto_group(n, gstore_group_num())));
    release_gstore_ctls(n);
}

void on_sync_dupli_gstore(uint32_t n, uint64_t mask) {
    GStore* r = cache_get_gstore(n);
    // Only the cached mask changes, in one atomic store without the table mutex; nothing is logged
    // or saved. A record not in use is ignored.
    if (r && gsto_in_use(*r)) __atomic_store_n(&r->DUP_MASK, mask, __ATOMIC_RELAXED);
}

void on_sync_encry_gstores(uint32_t head, int encry) {
    MutexGuard m(gsys_table_mutex(gsto_group(head, gstore_group_num())));
    encry_gstore_ctls(head, encry);
}

int on_rbc_encry_store(const uint8_t* arg, int len) {
    // The arguments follow 16 leading bytes. A short message also returns 16, so the result does
    // not tell whether anything was applied.
    if (len < 24) return 16;
    encry_store(get_u32le(arg + 16), int(get_u32le(arg + 20)));
    return 16;
}

int on_rbc_drop_dup(const uint8_t* arg, int len) {
    if (len < 24) return 16;
    int op = get_u16le(arg + 16), node = get_u16le(arg + 18);
    uint32_t n = get_u32le(arg + 20);
    // Despite its name this is the mask of bits to keep. Node n owns bit n - 1, so node 3 gives
    // ~4; node 0 gives 0, which clears the whole mask.
    uint64_t bit = node ? ~(uint64_t(1) << ((node - 1) & 63)) : 0;
    if (op == 1) {
        sys_drop_dup_store(n);
    } else if (op == 2) {
        // The same number field names a local store for op 2 but a global store record for op 3.
        Store* s = get_store(n);
        if (s) __atomic_store_n(&s->DUP_MASK, s->DUP_MASK & bit, __ATOMIC_RELAXED);
    } else if (op == 3) {
        GStore* r = cache_get_gstore(n);
        if (r) __atomic_store_n(&r->DUP_MASK, r->DUP_MASK & bit, __ATOMIC_RELAXED);
    }
    return 16;
}

namespace {
// A record from another node: the stored layout with the duplicate-node mask at 48.
void wire_decode(const uint8_t* in, GStore& r) {
    gstore_decode(in, r);
    r.DUP_MASK = get_u64le(in + 48);
}
}  // namespace

int on_rbc_sync_gstore(const uint8_t* arg, int len) {
    if (len < 16 + GSTO_REC_SIZE) return 16;
    GStore r;
    wire_decode(arg + 16, r);
    sys_save_gstore(r, false);
    return 16;
}

int on_rbc_renew_gstore(const uint8_t* arg, int len) {
    if (len < 16 + GSTO_REC_SIZE) return 16;
    GStore r;
    wire_decode(arg + 16, r);
    // Unlike on_rbc_sync_gstore, this does not go through sys_save_gstore; it only renews the
    // cached record.
    cache_renew_gstore(r);
    return 16;
}

// Counts failed-tablespace notices that have arrived but are not yet handled; repair waits while
// it is above 0.
std::atomic<int> space_error_msg_num{0};

namespace {
bool space_failed_notice(const uint8_t* msg, int len) {
    return len >= GSTO_NOTICE_HEAD && get_u32le(msg + 24) == uint32_t(GSTO_NOTICE_SPACE_FAILED);
}
// Lowers the counter of waiting kind-6 notices, never below 0 (a notice handled without
// having been counted, as a test may send, must not hide a later one); the new value.
int uncount_space_notice() {
    int v = space_error_msg_num.load();
    // A failed exchange reloads v, so the test against 0 is repeated on the fresh value. If two
    // callers meet at 1, one lowers it to 0 and the other stops there.
    while (v > 0 && !space_error_msg_num.compare_exchange_weak(v, v - 1)) {
    }
    return v > 0 ? v - 1 : 0;
}
}  // namespace

void count_gsto_notice(const uint8_t* msg, int len) {
    if (space_failed_notice(msg, len)) space_error_msg_num++;
}

// Returns how many copies were newly marked invalid. Notices shorter than the head are ignored,
// and count_gsto_notice does not count them either.
int on_msg_gsto_not(int sender, const uint8_t* msg, int len) {
    if (len < GSTO_NOTICE_HEAD) return 0;
    uint32_t total = get_u32le(msg + 16);
    // The length stated in the message is cut to what arrived, so the limits below hold for the
    // real buffer.
    if (total > uint32_t(len)) total = uint32_t(len);
    uint32_t kind = get_u32le(msg + 24);
    int marked = 0;
    if (kind == GSTO_NOTICE_COPY_BAD) {
        if (total < GSTO_NOTICE_COPY_LEN) return 0;
        int node = get_u16le(msg + 36);
        // A node may only declare its own copies unusable.
        if (node != sender) {
            reg_sys_trace("GSTO_WARNING", "notice from node %d about a copy of node %d ignored", sender, node);
            return 0;
        }
        try {
            marked += mark_copy(get_u32le(msg + 32), node) ? 1 : 0;
        } catch (OMEx& e) {
            // Errors up to ERR_LVL_ERROR leave the copy unmarked and the result at 0; more severe
            // ones go on to the caller.
            if (e.level > ERR_LVL_ERROR) throw;
        }
        return marked;
    }
    if (kind != uint32_t(GSTO_NOTICE_SPACE_FAILED)) {
        reg_sys_trace("GSTO_WARNING", "gstore notice of unknown kind %d dropped", int(kind));
        return 0;
    }
    // The counter falls however the pairs end, or repair would wait for ever.
    struct Uncount {
        // -1 means the counter has not been lowered yet. The normal path stores a value of 0 or
        // more, so the destructor lowers it only after an exception.
        int left = -1;
        ~Uncount() {
            if (left < 0) uncount_space_notice();
        }
    } done;
    int pairs = 0;
    // Each pair takes 8 bytes, of which only the first 4 are used here. With pairs from 32 and a
    // total of 52, those at 32 and 40 are read and the incomplete one at 48 is left out.
    for (uint32_t at = GSTO_NOTICE_HEAD + get_u32le(msg + 28); at + 8 <= total; at += 8) {
        uint32_t n;
        memcpy(&n, msg + at, 4);  // host order, as the sender wrote them
        pairs++;
        try {
            // The sender is passed as the node, so this kind too can only mark the sender's own
            // copies.
            marked += mark_copy(n, sender) ? 1 : 0;
        } catch (OMEx& e) {
            if (e.level > ERR_LVL_ERROR) throw;
        }
    }
    // Lowered only after the last pair, so repair stays held off until all the marks are in place.
    done.left = uncount_space_notice();
    reg_sys_trace("GSTO_NOTI", "space media error store notify end(nid:%d,batch:%d,notify:%d),%d", sender, pairs,
                  marked, done.left);
    return marked;
}

// Applies the append at once and then queues only the record numbers. An append refused by the
// free-list check is not queued, so its later unregistration finds nothing.
void on_reg_append_gstore(uint32_t id, GStore& anchor, GStore& head, GStore& tail, GStore& rec) {
    int g = gsto_group(head.GSTO_NO, gstore_group_num());
    {
        // This scope frees the table mutex before sys_op_spin is taken, so the two are not held
        // together here.
        MutexGuard m(gsys_table_mutex(g));
        GStore* a = cache_get_gstore(g, 0);
        uint32_t local = a ? a->NEXT_NO : 0;
        if (local != rec.GSTO_NO) {
            if (!partner_alive(g)) {
                reg_sys_trace("GSTO_ERR", "append reg gstore ignored local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
                              int(local), int(anchor.GSTO_NO), int(head.GSTO_NO), int(tail.GSTO_NO), int(rec.GSTO_NO));
                return;
            }
            reg_sys_trace("GSTO_WARNING", "append reg gstore exception local fgno:%d (fgno:%d,hgno:%d,tgno:%d,ngno:%d)",
                          int(local), int(anchor.GSTO_NO), int(head.GSTO_NO), int(tail.GSTO_NO), int(rec.GSTO_NO));
        }
        const GStore* recs[4] = {&anchor, &head, &tail, &rec};
        // The four records form one log entry, written before any of them is cached or saved.
        uint64_t pos = log_gstore_recs(XC_APPEND_GSTORE, XAPPEND_GSTORE_SIZE, recs, 4);
        for (GStore* r : {&anchor, &head, &tail, &rec}) cache_set_gstore(*r);
        for (GStore* r : {&anchor, &head, &tail, &rec}) save_gstore_ctl(r, pos);
    }
    SysOp op = {};
    op.kind = SYS_OP_APPEND;
    op.id = id;
    op.head = head.GSTO_NO;
    op.tail = tail.GSTO_NO;
    op.rec = rec.GSTO_NO;
    MutexGuard q(&sys_op_spin);
    sys_op_que.push_back(op);
}

// Both records are saved at registration; the queue keeps only the number and key of the second.
void on_reg_drop_gstore(uint32_t id, GStore& a, GStore& b) {
    sys_save_gstore(a, false);
    sys_save_gstore(b, false);
    SysOp op = {};
    op.kind = SYS_OP_DROP;
    op.id = id;
    op.rec = b.GSTO_NO;
    op.key = gsto_key(b);
    MutexGuard q(&sys_op_spin);
    sys_op_que.push_back(op);
}

void on_reg_trunc_gstore(uint32_t id, GStore& rec) {
    sys_save_gstore(rec, false);
    SysOp op = {};
    op.kind = SYS_OP_TRUNC;
    op.id = id;
    op.rec = rec.GSTO_NO;
    MutexGuard q(&sys_op_spin);
    sys_op_que.push_back(op);
}

// Nothing is saved here. The queued copy is what sys_op_record hands out, and
// on_rereg_modify_gstore can replace it.
void on_reg_modify_gstore(uint32_t id, GStore& rec) {
    SysOp op = {};
    op.kind = SYS_OP_MODIFY;
    op.id = id;
    op.copy = rec;
    MutexGuard q(&sys_op_spin);
    sys_op_que.push_back(op);
}

void on_rereg_modify_gstore(uint32_t id, GStore& rec) {
    MutexGuard q(&sys_op_spin);
    for (SysOp& op : sys_op_que)
        if (op.id == id) {
            // Only the copy is replaced, and the entry keeps its place in the queue. An unknown id
            // is ignored.
            op.copy = rec;
            return;
        }
}

// Holds both records of a split unsaved; on_unreg_sys_oper writes them when the operation ends.
void on_reg_split(uint32_t id, int kind, GStore& split, GStore& made) {
    SysOp op = {};
    op.kind = uint32_t(kind);
    op.id = id;
    op.split = split;
    op.made = made;
    MutexGuard q(&sys_op_spin);
    sys_op_que.push_back(op);
}

void on_unreg_sys_oper(uint32_t id) {
    SysOp op;
    {
        MutexGuard q(&sys_op_spin);
        auto it = sys_op_que.begin();
        while (it != sys_op_que.end() && it->id != id) ++it;
        if (it == sys_op_que.end()) return;
        // The entry is copied out and erased under the lock, so the saves below run without it and
        // a second call with the same id finds nothing.
        op = *it;
        sys_op_que.erase(it);
    }
    // The range test relies on the split kinds being numbered consecutively. Other kinds need no
    // more work than leaving the queue.
    if (op.kind >= SYS_OP_SPLIT_BT && op.kind <= SYS_OP_SPLIT_RT) {
        sys_save_gstore(op.split, true);
        sys_save_gstore(op.made, true);
        // Called only after both records are saved; if a save throws, it is not reached.
        gstore_up_ops->let_split_saved(op.split.GSTO_NO);
    }
}

void cleanup_sys_operations() {
    MutexGuard q(&sys_op_spin);
    // Splits still waiting are discarded without being saved.
    sys_op_que.clear();
}

int sys_op_count() {
    MutexGuard q(&sys_op_spin);
    return int(sys_op_que.size());
}

bool sys_op_record(uint32_t id, GStore& out) {
    MutexGuard q(&sys_op_spin);
    for (const SysOp& op : sys_op_que)
        if (op.id == id) {
            // Only modify operations fill copy; the id of another kind returns true with a zeroed
            // record.
            out = op.copy;
            return true;
        }
    return false;
}
