// trans_owed.cpp: the outcomes a root still owes participants that did not hear its
// decided commit. They live in memory and as decided XTransCommit copies in the redo
// log, held by one commit flight so that no checkpoint passes the last copy; each is
// re-sent to the nodes that may not have heard it until every one of them answered
// (txn/trans/DESIGN-proxies.md "Outcomes owed").
#include <algorithm>
#include <vector>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/mutex_guard.h"
#include "txn/recovery/checkpoint.h"
#include "txn/recovery/recovery.h"
#include "txn/redo/redo_record.h"
#include "txn/redo/redo_writer.h"
#include "txn/trans/trans_owed_test_hooks.h"
#include "txn/trans/trans_proxy.h"

namespace {

// An outcome and the nodes that have not said they committed their part (a node
// without a part answers at once).
struct Owed {
    Trans t;
    std::vector<uint16_t> nodes;
    std::vector<uint16_t> asked;  // told to commit since it was owed: their answers count
    // The log position the decided record must be durable below before any node is told
    // (0: it was on disk when owed). A root whose wait for its record's write ended
    // without the write still owes the outcome, but no part commits before the record is
    // on disk.
    uint64_t durable_at = 0;
};

bool durable_locked(const Owed& o) { return o.durable_at == 0 || xlog_wrt_pos() >= o.durable_at; }

pthread_mutex_t owed_lock = PTHREAD_MUTEX_INITIALIZER;  // a leaf but for the puts and sends below
std::vector<Owed> owed;     // guarded by: owed_lock
bool holds_flight = false;  // guarded by: owed_lock
uint64_t flight_pos = 0;    // the flight under which the last copies were put

// Under owed_lock: every outcome owed is put again under a new flight, and only then is
// the old flight left, so that some copy of each lies at or after the smallest flight
// at every moment. The copies need no sync of their own: a checkpoint flushes the log
// before it saves a position past the previous copies.
void put_copies_locked() {
    FlightWork work;  // the admission never holds flight work (redo I4)
    const uint64_t pos = commit_flight_enter();
    try {
        for (const Owed& o : owed)
            (void)xlog_reg_commit(o.t.node, o.t.gtrans_id, o.t.trans_id, false, XCOMMIT_DECIDED);
    } catch (OMEx&) {
        commit_flight_leave(pos);
        throw;
    }
    if (holds_flight) commit_flight_leave(flight_pos);
    flight_pos = pos;
    holds_flight = true;
}

void add_locked(const Trans& t, const std::vector<uint16_t>& nodes, uint64_t durable_at = 0) {
    auto found = std::find_if(owed.begin(), owed.end(), [&](const Owed& o) { return o.t.trans_id == t.trans_id; });
    if (found == owed.end()) {
        owed.push_back(Owed{t, nodes, {}, durable_at});
        return;
    }
    found->durable_at = std::max(found->durable_at, durable_at);
    for (uint16_t n : nodes)
        if (std::find(found->nodes.begin(), found->nodes.end(), n) == found->nodes.end()) found->nodes.push_back(n);
}

Owed* find_locked(uint64_t gtrans_id) {
    for (Owed& o : owed)
        if (o.t.gtrans_id == gtrans_id && o.t.node == uint16_t(my_node_id)) return &o;
    return nullptr;
}

void mark_asked(Owed& o, uint16_t node) {
    if (std::find(o.asked.begin(), o.asked.end(), node) == o.asked.end()) o.asked.push_back(node);
}

// Every other node of the cluster: which of them heard a replayed decision is not known.
std::vector<uint16_t> other_nodes() {
    std::vector<uint16_t> v;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++)
        if (n != my_node_id && clu_nodes[n].node_id == n) v.push_back(uint16_t(n));
    return v;
}

// Forgets the outcomes every owed node has answered, leaving their flight when none is
// left.
void drop_answered_locked() {
    const size_t before = owed.size();
    owed.erase(std::remove_if(owed.begin(), owed.end(), [](const Owed& o) { return o.nodes.empty(); }), owed.end());
    if (owed.size() != before)
        reg_sys_trace("TRANS", "%d outcomes owed are settled: every node they were owed to answered",
                      int(before - owed.size()));
    if (owed.empty() && holds_flight) {
        commit_flight_leave(flight_pos);
        holds_flight = false;
    }
}

void put_or_trace_locked() {
    try {
        put_copies_locked();
    } catch (OMEx&) {
        // The log failed: nothing can be made durable; the outcomes stay in memory and
        // the next start recovers from the last checkpoint, which still holds a copy.
        clear_error_slot();
        reg_sys_trace("TRANS", "outcomes owed could not be logged: %s", xlog_failure_text());
    }
}

}  // namespace

void trans_owe_outcome(uint16_t node, uint64_t gtrans_id, uint64_t trans_id, const std::vector<uint16_t>& nodes,
                       uint64_t durable_at) {
    if (nodes.empty()) return;
    MutexGuard g(&owed_lock);
    add_locked(Trans{node, gtrans_id, trans_id}, nodes, durable_at);
    reg_sys_trace("TRANS", "outcome of trans %ld owed to participants that did not answer its commit", long(gtrans_id));
    put_or_trace_locked();
}

void trans_owe_replayed(const std::vector<Trans>& decided) {
    if (max_node_num <= 1) return;
    MutexGuard g(&owed_lock);
    const std::vector<uint16_t> nodes = other_nodes();
    if (nodes.empty()) return;
    const size_t before = owed.size();
    for (const Trans& t : decided)
        if (t.node == uint16_t(my_node_id)) add_locked(t, nodes);
    if (owed.size() != before) put_or_trace_locked();
}

OwedAnswer trans_owed_asked(uint16_t node, uint64_t gtrans_id) {
    MutexGuard g(&owed_lock);
    Owed* o = find_locked(gtrans_id);
    if (!o) return OWED_NONE;
    // Decided, but its record is not known to be on disk: neither commit nor abort yet.
    if (!durable_locked(*o)) return OWED_NOT_YET;
    // Also a node not listed (a replay lists every node it knew): the decision stands.
    mark_asked(*o, node);
    return OWED_COMMIT;
}

OwedAnswer trans_owed_decision(uint64_t gtrans_id) {
    MutexGuard g(&owed_lock);
    const Owed* o = find_locked(gtrans_id);
    if (!o) return OWED_NONE;
    return durable_locked(*o) ? OWED_COMMIT : OWED_NOT_YET;
}

void trans_owed_answered(uint16_t node, uint64_t gtrans_id) {
    MutexGuard g(&owed_lock);
    Owed* o = find_locked(gtrans_id);
    if (!o || std::find(o->asked.begin(), o->asked.end(), node) == o->asked.end()) return;
    o->nodes.erase(std::remove(o->nodes.begin(), o->nodes.end(), node), o->nodes.end());
    drop_answered_locked();
}

namespace {
using Tell = std::vector<std::pair<uint16_t, uint64_t>>;

// Under owed_lock: once this node runs, the decisions to tell again to every owed node
// that runs (a part waiting in doubt commits, a node without one answers at once, and
// each answer settles it).
Tell to_tell_locked() {
    Tell tell;
    if (clu_proc_stage.load() < 2) return tell;
    for (Owed& o : owed)
        for (uint16_t n : o.nodes)
            if (durable_locked(o) && clu_node_alive(n)) {
                mark_asked(o, n);
                tell.push_back({n, o.t.gtrans_id});
            }
    return tell;
}

// Sent outside the lock: an answer takes it.
void send_tell(const Tell& tell) {
    for (auto& m : tell) {
        try {
            send_rtrans_ctl(m.first, m.second, RTRANS_COMMIT, 1, 0);
        } catch (OMEx&) {
            clear_error_slot();  // told again at the next round
        }
    }
}
}  // namespace

void trans_owed_refresh() {
    // A part prepared here and left in doubt keeps its mark in the replayed stretch too.
    trans_prepared_refresh();
    Tell tell;
    {
        MutexGuard g(&owed_lock);
        drop_answered_locked();
        if (owed.empty()) return;
        // Put again at every checkpoint, also an idle one: the flight of the new copies
        // starts at the checkpoint's own put position, so the position reaches it and
        // passes all that was logged before (a full checkpoint's call included).
        put_copies_locked();
        tell = to_tell_locked();
    }
    send_tell(tell);
}

void trans_owed_tell() {
    Tell tell;
    {
        MutexGuard g(&owed_lock);
        tell = to_tell_locked();
    }
    send_tell(tell);
}

size_t trans_owed_count() {
    MutexGuard g(&owed_lock);
    return owed.size();
}

void test_trans_owed_forget() {
    MutexGuard g(&owed_lock);
    owed.clear();
    if (holds_flight) commit_flight_leave(flight_pos);
    holds_flight = false;
}
