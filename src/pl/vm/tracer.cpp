// tracer.cpp: the procedure tracer: its pool, binding and unbinding, the per-instruction
// hook with the stop rules of each run mode, and the TRACE commands' state changes. Lock
// rule: trace_mutex guards every tracer field and both sessions' tracer pointers; nobody
// sleeps holding it (both sides poll every 1 ms); a session's bucket lock, when taken, is
// taken before it. trace_spin guards only the pool.
#include "pl/vm/tracer.h"

#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/registry/obj_depends.h"
#include "catalog/seams/schema_objs.h"
#include "core/os_clock.h"
#include "storage/table/table.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/mutex_guard.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "pl/vm/interp.h"

static void free_tracer(Tracer* t);

namespace {

pthread_mutex_t trace_mutex = PTHREAD_MUTEX_INITIALIZER;
pthread_spinlock_t trace_spin;
BinMem* trace_mem = nullptr;
Tracer* trace_free_head = nullptr;
Tracer* trace_free_tail = nullptr;
int free_trace_num = 0;

constexpr uint32_t TRACE_MEM_CHUNK = 4u << 20;
constexpr uint32_t TRACER_OWN_CHUNK = 2048;
constexpr int TRACE_POLL_US = 1000;

int load_mode(const Tracer* t) { return __atomic_load_n(&t->mode, __ATOMIC_ACQUIRE); }
void set_mode(Tracer* t, int mode) { __atomic_store_n(&t->mode, mode, __ATOMIC_RELEASE); }

Tracer* own_tracer(DBC* self) { return static_cast<Tracer*>(self->tracer); }

// The traced side lets go of t (caller holds trace_mutex): the tracer is idle again.
void unbind(Tracer* t) {
    if (t->traced) __atomic_store_n(&t->traced->traced_by, nullptr, __ATOMIC_RELEASE);
    t->traced = nullptr;
    t->stopped = 1;
    t->status = TRACE_ST_IDLE;
    t->stop_proc = nullptr;
    t->stop_exec = nullptr;
    t->stop_depth = 0;
    t->stop_ip1 = 0;
    t->stop_frame = 0;
    t->range_start = t->range_end = 0;
    t->pos_start = t->pos_end = 0;
    set_mode(t, TRACE_MODE_RUN);
    t->ref_count--;
}

// The owner lets go of its tracer (caller holds trace_mutex; TRACE END, a new TRACE
// BEGIN, the owner's close). A run in progress is aborted and drops the last reference
// when its block ends; a bound session that is not running is unbound at once, since no
// one would ever move it on.
void release_owned(DBC* self, Tracer* t) {
    self->tracer = nullptr;
    t->ref_count--;
    if (t->traced) {
        if (t->status != TRACE_ST_IDLE) {
            t->stopped = 0;
            set_mode(t, TRACE_MODE_ABORT);
            return;
        }
        unbind(t);
    }
    free_tracer(t);
}

// The tracing session waits for the traced one to stop or to be unbound (trace_mutex held
// by guard on entry and on return). A cancelled tracing session raises ERR_ABORT at level 4; one whose
// client is gone stops waiting.
void wait_for_stop(Tracer* t, MutexGuard& guard, DBC* self) {
    Thd* me = _curr_thd;
    while (!t->stopped && t->traced) {
        guard.unlock();
        sleep_us(TRACE_POLL_US);
        guard.relock();
        if (me && me->kill_flag == 101) {
            me->kill_flag = 0;
            om_raise2(ERR_LVL_ABORT, ERR_ABORT);
        }
        if (self->net_fail) return;
    }
}

Tracer* attached_tracer(DBC* self) {
    Tracer* t = own_tracer(self);
    if (!t || !t->traced || t->traced == self) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
    return t;
}

bool in_last_range(const Tracer* t, int ip) { return ip >= t->range_start && ip <= t->range_end; }

bool at_breakpoint(const Tracer* t, const Procedure* q, int ip1) {
    for (int i = 0; i < t->n_breaks; i++) {
        const TraceBrkInfo& b = t->breaks[i];
        if (b.enabled && b.routine == q && b.start_ip + 1 == ip1) return true;
    }
    return false;
}

int find_break(const Tracer* t, const TraceBrkInfo& at) {
    for (int i = 0; i < t->n_breaks; i++)
        if (t->breaks[i].routine == at.routine && t->breaks[i].start_ip == at.start_ip) return i;
    return -1;
}

struct AttachArg {
    DBC* self;
    Tracer* t;
    uint32_t id;
};

void attach_to(DBC* target, void* arg) {
    auto* a = static_cast<AttachArg*>(arg);
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(a->self);
    if (t != a->t) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);  // the tracer went while the session was found
    if (t->status != TRACE_ST_IDLE || t->traced) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGEE_RUNNING);
    if (target == a->self) om_raise(ERR_LVL_ERROR, ERR_SESSION_NOT_DEBUGGABLE, int(a->id));
    if (target->traced_by) om_raise(ERR_LVL_ERROR, ERR_SESSION_BEING_DEBUGGED, int(a->id));
    t->ref_count++;
    t->stopped = 0;
    set_mode(t, TRACE_MODE_BREAK);
    t->traced = target;
    __atomic_store_n(&target->traced_by, static_cast<void*>(t), __ATOMIC_RELEASE);
}

bool no_session(uint32_t, void (*)(DBC*, void*), void*) { return false; }

}  // namespace

const TraceSessionOps trace_session_ops_default = {no_session};
const TraceSessionOps* trace_session_ops = &trace_session_ops_default;

void init_trace_mgr() {
    if (trace_mem) return;
    pthread_spin_init(&trace_spin, PTHREAD_PROCESS_PRIVATE);
    // a top context of the process like g_mem: its own record, chunks from the heap
    static BinMem trace_mem_ctx;
    init_bin_mem(&trace_mem_ctx, TRACE_MEM_CHUNK, true, nullptr);
    trace_mem = &trace_mem_ctx;
    // the first allocation sets the memory up before any session needs it
    mc_free(mc_alloc(reinterpret_cast<MemCtx*>(trace_mem), 1032));
}

// Boot: trace_mem, trace_mutex and trace_spin (declared in vm/tracer.h).
static Tracer* alloc_tracer() {
    if (!trace_mem) init_trace_mgr();
    Tracer* t = nullptr;
    pthread_spin_lock(&trace_spin);
    if (trace_free_head) {
        t = trace_free_head;
        trace_free_head = t->next;
        if (!trace_free_head) trace_free_tail = nullptr;
        free_trace_num--;
    }
    pthread_spin_unlock(&trace_spin);
    if (!t) t = static_cast<Tracer*>(mc_alloc(reinterpret_cast<MemCtx*>(trace_mem), sizeof(Tracer)));
    memset(static_cast<void*>(t), 0, sizeof(Tracer));
    t->mem = create_bin_mem(reinterpret_cast<MemCtx*>(trace_mem), TRACER_OWN_CHUNK, false);
    return t;
}

// Pools or frees t when no reference is left (nothing otherwise).
static void free_tracer(Tracer* t) {
    if (!t || t->ref_count > 0) return;
    if (t->mem) destroy_mem_ctx(reinterpret_cast<MemCtx*>(t->mem));
    t->mem = nullptr;
    t->next = nullptr;
    pthread_spin_lock(&trace_spin);
    if (free_trace_num < TRACE_POOL_MAX) {
        if (trace_free_tail) trace_free_tail->next = t;
        else trace_free_head = t;
        trace_free_tail = t;
        free_trace_num++;
        t = nullptr;
    }
    pthread_spin_unlock(&trace_spin);
    if (t) mc_free(t);
}

void tracer_ctl(DBC* session, Executor* executor, Procedure* q, int depth, int ip1, int frame_index) {
    MutexGuard guard(&trace_mutex);
    auto* t = static_cast<Tracer*>(session->traced_by);
    if (!t || t->traced != session) return;
    int ip = ip1 - 1;
    int mode = load_mode(t);
    int status = 0;
    auto stop_here = [&](int st) {
        if (get_pos_by_ip(q, ip)) status = st;
    };
    switch (mode) {
    case TRACE_MODE_CONTINUE:
    case TRACE_MODE_RUN_BREAK:
        if (at_breakpoint(t, q, ip1)) status = TRACE_ST_BREAK;
        break;
    case TRACE_MODE_NEXT:
        if (in_last_range(t, ip) && q == t->stop_proc) break;
        if (t->stop_depth != 0 && t->stop_depth < depth) break;
        stop_here(TRACE_ST_STEP);
        break;
    case TRACE_MODE_BREAK: stop_here(TRACE_ST_STEP); break;
    case TRACE_MODE_STEP:
        if (!in_last_range(t, ip) || q != t->stop_proc) stop_here(TRACE_ST_STEP);
        break;
    case TRACE_MODE_RUN_TO:
        if (q == t->target.routine && ip1 == t->target.start_ip + 1) stop_here(TRACE_ST_TARGET);
        break;
    case TRACE_MODE_OUT_BREAK:
        if (at_breakpoint(t, q, ip1)) {
            status = TRACE_ST_BREAK;
            break;
        }
        [[fallthrough]];
    case TRACE_MODE_OUT:
        if (q != t->stop_proc && depth < t->stop_depth) stop_here(TRACE_ST_RETURNED);
        break;
    case TRACE_MODE_RUN:
    case 5:
    case TRACE_MODE_ABORT: break;
    default: printf("procedure tracer ctl(%d) unknow\r\n", mode); break;
    }
    if (status) {
        const CodeSrcPos* pos = get_pos_by_ip(q, ip);
        t->stop_exec = executor;
        t->stop_frame = frame_index;
        t->stop_depth = depth;
        t->stop_ip1 = ip1;
        t->stop_proc = q;
        t->range_start = pos ? pos->start_ip : ip;
        t->range_end = pos ? pos->end_ip : ip;
        t->pos_start = pos ? pos->start_pos : 0;
        t->pos_end = pos ? pos->end_pos : 0;
        t->stopped = 1;
        t->status = status;
        set_mode(t, TRACE_MODE_BREAK);  // last: the tracing side reads the stop after it
        Thd* me = _curr_thd;
        while (load_mode(t) == TRACE_MODE_BREAK && t->traced == session) {
            guard.unlock();
            sleep_us(TRACE_POLL_US);
            guard.relock();
            // a parked session still answers a cancel and a lost client
            if ((me && me->kill_flag == 101) || session->net_fail) {
                if (me) me->kill_flag = 0;
                om_raise2(ERR_LVL_ABORT, ERR_ABORT);
            }
        }
    }
    if (t->traced == session && load_mode(t) == TRACE_MODE_ABORT) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
}

void pl_trace_unbind(DBC* session) {
    if (!session) return;
    MutexGuard guard(&trace_mutex);
    auto* t = static_cast<Tracer*>(session->traced_by);
    if (!t || t->traced != session) return;
    unbind(t);
    free_tracer(t);
}

void trace_stop(DBC* session) {
    if (!session) return;
    MutexGuard guard(&trace_mutex);
    if (auto* t = static_cast<Tracer*>(session->traced_by)) {
        // the traced session closes: a waiting tracing session gets an idle report
        if (t->traced == session) {
            unbind(t);
            free_tracer(t);
        } else {
            session->traced_by = nullptr;
        }
    }
    if (Tracer* t = own_tracer(session)) release_owned(session, t);
}

void trace_begin(DBC* self) {
    MutexGuard guard(&trace_mutex);
    if (Tracer* old = own_tracer(self)) release_owned(self, old);
    Tracer* t = alloc_tracer();
    t->ref_count = 1;
    t->status = TRACE_ST_IDLE;
    self->tracer = t;
}

void trace_end(DBC* self) {
    MutexGuard guard(&trace_mutex);
    if (Tracer* t = own_tracer(self)) release_owned(self, t);
}

void trace_attach(DBC* self, uint32_t session_id) {
    AttachArg a{self, nullptr, session_id};
    {
        MutexGuard guard(&trace_mutex);
        a.t = own_tracer(self);
        if (!a.t) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
        if (a.t->status != TRACE_ST_IDLE || a.t->traced) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGEE_RUNNING);
    }
    // the session's own lock first, then trace_mutex (attach_to)
    if (!trace_session_ops->with_session(session_id, attach_to, &a))
        om_raise(ERR_LVL_ERROR, ERR_SESSION_NOT_FOUND, int(session_id));
}

void trace_run(DBC* self, int mode, const TraceBrkInfo* target) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = attached_tracer(self);
    // TRACE BREAK on a session already parked at a stop answers that stop: clearing the
    // flag would wait for a stop that a parked session never makes again
    if (mode == TRACE_MODE_BREAK && t->stopped && t->status != TRACE_ST_IDLE && load_mode(t) == TRACE_MODE_BREAK)
        return;
    if (target) t->target = *target;
    t->stopped = 0;
    set_mode(t, mode);
    wait_for_stop(t, guard, self);
}

void trace_stop_run(DBC* self) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(self);
    if (!t || !t->traced) return;
    if (t->status != TRACE_ST_IDLE) {
        t->stopped = 0;
        set_mode(t, TRACE_MODE_ABORT);
    } else {
        // bound but not running: nothing to abort, the binding just ends
        unbind(t);
        return;
    }
    wait_for_stop(t, guard, self);
}

void trace_add_break(DBC* self, const TraceBrkInfo& at) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(self);
    if (!t) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
    if (find_break(t, at) >= 0) return;
    if (t->n_breaks >= TRACE_MAX_BREAKS) om_raise(ERR_LVL_ERROR, ERR_TOO_MANY_BREAKPOINTS, TRACE_MAX_BREAKS);
    t->breaks[t->n_breaks] = at;
    t->breaks[t->n_breaks].enabled = 1;
    t->n_breaks++;
}

void trace_drop_break(DBC* self, const TraceBrkInfo& at) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(self);
    if (!t) om_raise2(ERR_LVL_ERROR, ERR_DEBUGGER_NOT_STARTED);
    int i = find_break(t, at);
    if (i < 0) om_raise2(ERR_LVL_ERROR, ERR_NO_BREAKPOINT);
    memmove(&t->breaks[i], &t->breaks[i + 1], sizeof(TraceBrkInfo) * size_t(t->n_breaks - i - 1));
    t->n_breaks--;
}

bool trace_report(DBC* self, TraceReport* out) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(self);
    if (!t) return false;
    const Procedure* q = t->stop_proc;
    out->has_stop = q != nullptr;
    out->obj_type = q && q->owner_obj ? q->owner_obj->obj_type : OBJ_TYPE_PROC;
    out->obj_id = q ? (q->owner_obj ? q->owner_obj->obj_id : q->obj_id) : 0;
    out->pos_start = t->pos_start;
    out->pos_end = t->pos_end;
    out->status = t->status;
    return true;
}

int trace_call_stack(DBC* self, TraceFrame* out, int max) {
    MutexGuard guard(&trace_mutex);
    // Asked after the run command's wait: a traced block that ended before any breakpoint
    // has unbound the tracer, which then has no executor to list (answered as one empty row).
    Tracer* t = own_tracer(self);
    Executor* ex = t ? t->stop_exec : nullptr;
    if (!ex || !ex->frame_stack) return -1;
    // the traced thread is parked in its hook: its frames stay as they are
    auto* frames = static_cast<RoutineFrame*>(ex->frame_stack);
    int n = 0;
    for (int f = t->stop_frame; f >= 1 && n < max; f--) {
        const RoutineFrame& fr = frames[f];
        const char* name = fr.proc && fr.proc->name && fr.proc->name[0] ? fr.proc->name : "_StartUp";
        int ip = f == t->stop_frame ? t->stop_ip1 - 1 : fr.saved_ip;
        const CodeSrcPos* pos = fr.proc ? get_pos_by_ip(fr.proc, ip) : nullptr;
        TraceFrame& o = out[n++];
        snprintf(o.name, sizeof o.name, "%s", name);
        o.line = pos ? (pos->start_pos >> 16) + 1 : 1;
    }
    return n;
}

void trace_traced_ctx(DBC* self, int* db_id, int* user_id) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = attached_tracer(self);
    *db_id = t->traced->db_id;
    *user_id = t->traced->curr_user_id;
}

bool trace_is_stopped(DBC* self) {
    MutexGuard guard(&trace_mutex);
    Tracer* t = own_tracer(self);
    return t && t->traced && t->traced != self && t->stopped && t->status != TRACE_ST_IDLE;
}
