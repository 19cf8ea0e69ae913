// trans_owed.cpp: the outcomes a root still owes participants that did not hear its
// decided commit. They live in memory and as decided XTransCommit copies in the redo
// log, held by one commit flight so that no checkpoint passes the last copy; they are
// forgotten once every node runs again (txn/DESIGN-proxies.md "Outcomes owed").
#include <algorithm>
#include <vector>

#include "core/cluster_facts.h"
#include "core/error.h"
#include "core/log.h"
#include "core/mutex_guard.h"
#include "txn/checkpoint.h"
#include "txn/recovery.h"
#include "txn/redo_record.h"
#include "txn/redo_writer.h"
#include "txn/trans_owed_test_hooks.h"
#include "txn/trans_proxy.h"

namespace {

pthread_mutex_t owed_lock = PTHREAD_MUTEX_INITIALIZER;  // a leaf but for the puts below
std::vector<Trans> owed;    // guarded by: owed_lock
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
        for (const Trans& t : owed) (void)xlog_reg_commit(t.node, t.gtrans_id, t.trans_id, false, XCOMMIT_DECIDED);
    } catch (OMEx&) {
        commit_flight_leave(pos);
        throw;
    }
    if (holds_flight) commit_flight_leave(flight_pos);
    flight_pos = pos;
    holds_flight = true;
}

// Every node of the cluster runs: a participant that started together with the others
// settled its open parts before the cluster ran, and one that joined a running cluster
// took its copies from the others, so none will ask again.
bool every_node_back() {
    if (clu_proc_stage.load() < 2) return false;
    for (int n = 1; n <= clu_node_num && n <= CLU_MAX_NODES; n++)
        if (clu_nodes[n].node_id == n && !clu_node_alive(n)) return false;
    return true;
}

void add_locked(const Trans& t) {
    if (std::none_of(owed.begin(), owed.end(), [&](const Trans& o) { return o.trans_id == t.trans_id; }))
        owed.push_back(t);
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

void trans_owe_outcome(uint16_t node, uint64_t gtrans_id, uint64_t trans_id) {
    MutexGuard g(&owed_lock);
    add_locked(Trans{node, gtrans_id, trans_id});
    reg_sys_trace("TRANS", "outcome of trans %ld owed to participants that did not answer its commit", long(gtrans_id));
    put_or_trace_locked();
}

void trans_owe_replayed(const std::vector<Trans>& decided) {
    if (max_node_num <= 1) return;
    MutexGuard g(&owed_lock);
    const size_t before = owed.size();
    for (const Trans& t : decided)
        if (t.node == uint16_t(my_node_id)) add_locked(t);
    if (owed.size() != before) put_or_trace_locked();
}

void trans_owed_refresh() {
    MutexGuard g(&owed_lock);
    if (owed.empty()) return;
    if (every_node_back()) {
        reg_sys_trace("TRANS", "%d outcomes owed are settled: every node runs", int(owed.size()));
        owed.clear();
        if (holds_flight) commit_flight_leave(flight_pos);
        holds_flight = false;
        return;
    }
    // Put again at every checkpoint, also an idle one: the flight of the new copies starts
    // at the checkpoint's own put position, so the position reaches it and passes all
    // that was logged before (a full checkpoint's call included).
    put_copies_locked();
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
