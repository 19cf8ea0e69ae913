// const_sql.cpp: the plan cache of procedures' constant SQL (load_const_sql). A slot's
// check, replacement and planning happen under its slot mutex; plan lists under
// dml_list_spin (taken after a slot mutex, never before). Reference counts change
// atomically since holders give plans back outside the mutex.
// Design: types/composite/README.md ("Constant-SQL plan cache").
#include "pl/const_sql.h"

#include <string.h>

#include "catalog/cache/cata_epoch.h"
#include "core/base/error.h"
#include "core/mutex_guard.h"
#include "core/settings.h"
#include "core/base/thd.h"
#include "core/containers/list.h"
#include "nodes/nodes.h"
#include "pl/proc_env.h"
#include "pl/proc_run.h"
#include "sql/dml_plan.h"
#include "stmt/dml/dml_exec.h"
#include "stmt/dispatch/dml_lockref.h"
#include "stmt/cursor/prepared.h"

#define SQL_MUTEX PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP
pthread_mutex_t proc_sql_mutex[PROC_SQL_MUTEXES] = {SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX,
                                                    SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX,
                                                    SQL_MUTEX, SQL_MUTEX, SQL_MUTEX, SQL_MUTEX};
#undef SQL_MUTEX
pthread_spinlock_t dml_list_spin;

namespace {

const bool spin_ready = [] {
    pthread_spin_init(&dml_list_spin, PTHREAD_PROCESS_PRIVATE);
    return true;
}();

struct SpinLock {
    SpinLock() { pthread_spin_lock(&dml_list_spin); }
    ~SpinLock() { pthread_spin_unlock(&dml_list_spin); }
};

DMLNode* slot_plan(const uint8_t* slot) {
    DMLNode* p;
    memcpy(&p, slot + CSQL_PLAN_OFF, sizeof p);
    return p;
}
void set_slot_plan(uint8_t* slot, DMLNode* p) {
    memcpy(slot + CSQL_PLAN_OFF, &p, sizeof p);
    int64_t zero = 0;
    memcpy(slot + CSQL_USES_OFF, &zero, 8);
}
int64_t slot_uses(const uint8_t* slot) {
    int64_t n;
    memcpy(&n, slot + CSQL_USES_OFF, 8);
    return n;
}

// The plan still serves this caller: same database, user and schema, no catalog change,
// and every routine it calls still the copy it was planned against (their shared locks
// taken for the caller's transaction, so none is replaced while it runs).
bool serves(const DMLNode* p, const Thd* t) {
    return p->plan_db_id == t->db_id && p->plan_user_id == t->user_id && p->plan_schema_id == t->schema_id &&
           p->plan_epoch == cata_change_epoch() && plan_routines_current(p);
}

// Counts a use (an INSERT of a VALUES list is reused without limit) and takes the caller's
// reference.
DMLNode* take(uint8_t* slot, DMLNode* p) {
    if (!(p->tag == T_InsertNode && p->root == nullptr)) {
        int64_t n = slot_uses(slot) + 1;
        memcpy(slot + CSQL_USES_OFF, &n, 8);
    }
    __atomic_add_fetch(&p->ref_count, 1, __ATOMIC_ACQ_REL);
    return p;
}

// Takes the slot's plan out: off the procedure's list, the slot's reference given back.
void drop(Procedure* proc, uint8_t* slot, DMLNode* p) {
    if (proc) {
        SpinLock spin;
        proc->const_plans = lremove(p, proc->const_plans);
    }
    set_slot_plan(slot, nullptr);
    release_dml_plan(p);
}


// Plans the slot's text for the caller; null when it gave no plan or failed at level 3 or
// below. The thread's queued parse errors are put aside and back in every case.
DMLNode* plan_slot(Procedure* proc, uint8_t* slot, const char* text, int len, Thd* t) {
    char* copy = static_cast<char*>(mc_alloc(curr_mem(), static_cast<size_t>(len) + 2));
    memcpy(copy, text, static_cast<size_t>(len));
    copy[len] = copy[len + 1] = 0;
    ParseErr* queued = t->parse_errs;
    t->parse_errs = nullptr;
    ErrSlot before;
    before.save(t);
    uint64_t epoch = cata_change_epoch();  // a change while planning leaves the plan stale
    slot[CSQL_FLAG_OFF] = CSQL_PLANNING;
    DMLNode* p = nullptr;
    PLPackage* const outer_package = pl_planning_package;
    pl_planning_package = proc ? static_cast<PLPackage*>(proc->package) : nullptr;
    try {
        p = parse_and_plan(proc_gmem, copy, false);
        pl_planning_package = outer_package;
    } catch (OMEx& e) {
        pl_planning_package = outer_package;
        slot[CSQL_FLAG_OFF] = 0;
        t->parse_errs = queued;
        if (e.level > ERR_LVL_ERROR) throw;
        before.restore(t);
        return nullptr;
    } catch (...) {
        pl_planning_package = outer_package;
        // anything else leaves the slot as it was, never marked as being planned
        slot[CSQL_FLAG_OFF] = 0;
        t->parse_errs = queued;
        throw;
    }
    t->parse_errs = queued;
    if (p && !note_plan_routines(p)) {
        // it calls a routine that cannot be followed across DDL: run as text each time
        p->ref_count = 1;
        release_dml_plan(p);
        p = nullptr;
    }
    if (!p) {
        slot[CSQL_FLAG_OFF] = CSQL_NOT_PLANNABLE;
        return nullptr;
    }
    slot[CSQL_FLAG_OFF] = 0;
    p->ref_count = 1;  // the slot's reference
    p->plan_db_id = t->db_id;
    p->plan_user_id = t->user_id;
    p->plan_schema_id = t->schema_id;
    p->plan_epoch = epoch;
    if (proc) {
        SpinLock spin;
        proc->const_plans = mc_lappend(proc_gmem, proc->const_plans, p);
    }
    set_slot_plan(slot, p);
    return p;
}

// A text node for dynamic execution: a zero-terminated copy (two zero bytes) of the text.
DMLNode* text_node(const char* text, int len) {
    PreparedText* n = makeNode(PreparedText, T_PreparedText);
    n->text = static_cast<char*>(mc_alloc0(curr_mem(), static_cast<size_t>(len) + 2));
    memcpy(n->text, text, static_cast<size_t>(len));
    return reinterpret_cast<DMLNode*>(n);
}

}  // namespace

__thread PLPackage* pl_planning_package = nullptr;

DMLNode* load_const_sql(Procedure* procedure, char* data, int offset) {
    uint8_t* slot = reinterpret_cast<uint8_t*>(data) + offset;
    int32_t len;
    memcpy(&len, slot + CSQL_LEN_OFF, 4);
    if (len < 0) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    const char* text = reinterpret_cast<const char*>(slot + CSQL_TEXT_OFF);
    Thd* t = _curr_thd;
    {
        MutexGuard lock(&proc_sql_mutex[(reinterpret_cast<uintptr_t>(slot) >> 3) & (PROC_SQL_MUTEXES - 1)]);
        if (DMLNode* p = slot_plan(slot)) {
            if (serves(p, t) && (g_proc_reuse_cnt < 1 || slot_uses(slot) < g_proc_reuse_cnt)) return take(slot, p);
            drop(procedure, slot, p);
        }
        // not plannable, or being planned further up this thread's own stack: run as text
        if (slot[CSQL_FLAG_OFF] == 0) {
            if (DMLNode* p = plan_slot(procedure, slot, text, len, t)) return take(slot, p);
        }
    }
    return text_node(text, len);
}
