// tracer.h: the procedure tracer (the PL debugger): one session owns a Tracer, binds it to
// another session and steers that session's interpreter, which calls tracer_ctl before
// every instruction while it is bound and parks there at a stop. Every field is guarded by
// trace_mutex; the parked thread polls the run mode every 1 ms. Design: pl/DESIGN-interpreter.md
// ("Procedure tracer").
#pragma once
#include <stdint.h>

struct DBC;
struct Executor;
struct Procedure;
struct BinMem;

// A statement of a routine: a breakpoint, a run-to target or a resolved position.
struct TraceBrkInfo {
    Procedure* routine;
    int32_t start_ip;   // code index of the statement's first instruction
    int32_t start_pos;  // line << 16 | column, 0-based
    int32_t end_pos;
    uint8_t enabled;
};

constexpr int TRACE_MAX_BREAKS = 200;
constexpr int TRACE_POOL_MAX = 10;  // freed tracers kept for reuse

// Run modes (set by the tracing session, read by tracer_ctl in the traced one).
enum TraceMode : int32_t {
    TRACE_MODE_RUN = 0,        // run without stopping
    TRACE_MODE_BREAK = 1,      // stop at the next statement; a stopped session waits in it
    TRACE_MODE_CONTINUE = 2,   // run to a breakpoint
    TRACE_MODE_NEXT = 3,       // step over
    TRACE_MODE_STEP = 4,       // step into
    TRACE_MODE_RUN_TO = 6,     // run to the target statement
    TRACE_MODE_OUT = 7,        // run until back in a caller
    TRACE_MODE_RUN_BREAK = 8,  // as CONTINUE
    TRACE_MODE_OUT_BREAK = 9,  // a breakpoint or back in a caller
    TRACE_MODE_ABORT = 10,     // abort the traced run (ERR_ABORT at level 4)
};
// Why the traced session stopped.
enum TraceStatus : int32_t {
    TRACE_ST_STEP = 2,
    TRACE_ST_BREAK = 4,
    TRACE_ST_TARGET = 5,
    TRACE_ST_RETURNED = 6,
    TRACE_ST_IDLE = 8,  // no traced run: new, or the traced block ended
};

struct Tracer {
    Tracer* next;         // free list link while pooled (guarded by: trace_spin)
    BinMem* mem;          // the tracer's own memory (2 KB chunks, in trace_mem)
    DBC* traced;          // traced session, null while not attached
    Procedure* stop_proc; // routine of the frame of the last stop
    Executor* stop_exec;  // the traced thread's registers at that stop
    int32_t stop_depth;   // call depth at the stop
    int32_t stop_ip1;     // instruction index + 1 at the stop
    int32_t ref_count;    // one for the owner, one more while a session is bound
    int32_t n_breaks;
    TraceBrkInfo breaks[TRACE_MAX_BREAKS];
    int32_t range_start, range_end;  // code range of the position entry of the last stop
    int32_t pos_start, pos_end;      // its source positions
    TraceBrkInfo target;             // run-to target
    int32_t mode;        // TraceMode; read unlocked by a parked traced thread
    int32_t stopped;     // 1 when the traced session stopped or the trace ended
    int32_t status;      // TraceStatus
    int32_t stop_frame;  // the traced thread's frame index at the stop
};

// The trace manager's memory and lock, made once at boot (and on first use).
void init_trace_mgr();

// The interpreter's hook, called before every instruction while session->traced_by is set
// (ip1 = instruction index + 1). Parks the calling thread at a stop; raises ERR_ABORT at level 4 when the
// trace aborts the run, and when the session is cancelled or its client gone while parked.
void tracer_ctl(DBC* session, Executor* executor, Procedure* routine, int depth, int ip1, int frame_index);
// A session closes: its own tracer is released (a run it traces is aborted), and a tracer
// bound to it is unbound.
void trace_stop(DBC* session);
// The traced session's anonymous block ended: the tracer goes idle and is unbound (the
// body of pl_ops->trace_unbind).
void pl_trace_unbind(DBC* session);

// ---------------------------------------------------------------- the TRACE commands
// Each takes trace_mutex itself; errors are raised at level 3 (550, 554, 555, 866-869).
void trace_begin(DBC* self);
void trace_end(DBC* self);
// Binds self's tracer to the session of that id through trace_session_ops.
void trace_attach(DBC* self, uint32_t session_id);
// Sets the run mode (and the run-to target when given) and waits until the traced session
// stops or is unbound. 550 when self's tracer is not attached.
void trace_run(DBC* self, int mode, const TraceBrkInfo* target);
// TRACE STOP: aborts a traced run that is not idle and waits until it is gone.
void trace_stop_run(DBC* self);
void trace_add_break(DBC* self, const TraceBrkInfo& at);
void trace_drop_break(DBC* self, const TraceBrkInfo& at);

// What a report shows of the tracer, copied under trace_mutex.
struct TraceReport {
    bool has_stop;     // false: no stop (every value 0)
    int32_t obj_type;  // the owner's object type (package, object type), else 7
    int64_t obj_id;    // the owner's id, else the routine's
    int32_t pos_start, pos_end;
    int32_t status;
};
// Self's tracer's last stop; false when self owns no tracer.
bool trace_report(DBC* self, TraceReport* out);
// One line of the call-stack report.
struct TraceFrame {
    char name[130];  // UTF-8; "_StartUp" for an unnamed routine
    int32_t line;    // 1-based line of the frame's statement, 1 when unknown
};
// The traced thread's frames at its stop, innermost first, into out (at most max); the
// count, or -1 when no executor is recorded (no tracer, or the traced block has ended).
int trace_call_stack(DBC* self, TraceFrame* out, int max);
// True when self's tracer is attached to another session that is stopped (TRACE GET).
bool trace_is_stopped(DBC* self);
// The database and user of the session self's tracer is attached to (where TRACE RUN TO
// resolves its target). 550 when it is not attached.
void trace_traced_ctx(DBC* self, int* db_id, int* user_id);

// The session manager's side of TRACE SESSION: runs fn on the live client session of
// that id while holding the lock that keeps it from going (false: no such session). The
// boot installs it; the default finds no session.
struct TraceSessionOps {
    bool (*with_session)(uint32_t session_id, void (*fn)(DBC* target, void* arg), void* arg);
};
extern const TraceSessionOps* trace_session_ops;
extern const TraceSessionOps trace_session_ops_default;
