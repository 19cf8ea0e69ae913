// vm_fixture.cpp: the thread set-up of the interpreter tests and their built-ins.
#include "vm_fixture.h"

#include "storage/scan/scan.h"
#include "types/registry_setup.h"
#include "types/value.h"

namespace vmtest {

std::vector<Probe> probes;
int ticks = 0;

void probe_fn(OMVar*, OMVar*) {
    Thd* t = _curr_thd;
    probes.push_back(Probe{t->user_id, t->schema_id, t->value_top, t->frame_idx, t->in_func, t->pl_state});
}
void tick_fn(OMVar*, OMVar*) { ticks++; }
void raise_fn(OMVar*, OMVar*) { om_raise2(ERR_LVL_ERROR, ERR_DIV_ZERO); }
void user_raise_fn(OMVar*, OMVar*) { om_raise(ERR_LVL_USEREX, 50001, "boom"); }
void warn_fn(OMVar*, OMVar*) {
    set_error(ERR_LVL_NOTICE, ERR_DIV_ZERO);
    throw_ex(ERR_LVL_NOTICE, ERR_DIV_ZERO);
}

namespace {
// Installed as pl_call_lock for the length of a test, so the hook does nothing when it is called.
void no_lock(uint64_t) {}
}  // namespace

void VmTest::SetUp() {
    ensure_type_registry();
    Thd* t = _curr_thd;
    // Copies only the Executor base of the thread record, which TearDown writes back whole; the
    // session and the ids are saved one by one beside it.
    saved_regs = *static_cast<Executor*>(t);
    saved_session = t->session;
    saved_user = t->user_id;
    saved_schema = t->schema_id;
    saved_db = t->db_id;
    saved_loop = g_max_loop_num;
    saved_lock = pl_call_lock;
    pl_call_lock = no_lock;
    // Both vectors get their full size before data() is taken; resizing either during a test would
    // leave the thread's pointers dangling.
    frames.assign(PL_FRAME_COUNT, RoutineFrame{});
    stack.assign(g_func_stack_size + 42, OMVar{});
    t->frame_stack = frames.data();
    t->value_stack = stack.data();
    t->frame_idx = 0;
    t->value_top = 0;
    t->session = &sess.dbc;
    // These ids differ from the owner 40 and schema 400 a test may give a routine, so a probe
    // shows whose rights are in force.
    t->user_id = 5;
    t->schema_id = 50;
    t->db_id = 1;
    clear_error_slot();
    probes.clear();
    ticks = 0;
}

void VmTest::TearDown() {
    Thd* t = _curr_thd;
    *static_cast<Executor*>(t) = saved_regs;
    t->session = saved_session;
    t->user_id = saved_user;
    t->schema_id = saved_schema;
    t->db_id = saved_db;
    g_max_loop_num = saved_loop;
    pl_call_lock = saved_lock;
    clear_error_slot();
}

// A raised OMEx becomes the return value and the error slot is not cleared here, so a test can
// still read err_text.
int VmTest::run(Procedure* p, OMVar* result, int rights, int* level) {
    try {
        pl_call_user_func(p, result, rights);
    } catch (OMEx& e) {
        if (level) *level = e.level;
        return e.number;
    }
    if (level) *level = 0;
    return 0;
}

Scan* empty_root() {
    // Built on the first call and shared by later ones, so callers must not free it.
    static Scan* root = new Scan(1, 0, 0);
    return root;
}

}  // namespace vmtest
