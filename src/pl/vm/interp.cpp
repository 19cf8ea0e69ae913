// interp.cpp: the interpreter of compiled routines: entry with the rights switch and
// checks, the main loop over the instruction words, the handler dispatch through the
// routines' exception tables, and the instructions that push constants, jump, test,
// open and close frames, call and return. The value instructions are vm_values.h's.
//
// Registers (ip, frame index, frame base, stack top, code, data) live in locals while an
// instruction runs and are written to the thread record before anything that can re-enter
// the interpreter or throw on purpose. Errors an instruction detects itself are recorded
// with set_error and go to the dispatch without throwing; exceptions are caught only
// around calls into other subsystems.
#include "pl/vm/interp.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "catalog/registry/obj_depends.h"
#include "catalog/security/security.h"
#include "core/base/error.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/base/sv_assert.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/proc_call.h"
#include "core/containers/list.h"
#include "pl/proc_env.h"
#include "pl/vm/opcodes.h"
#include "pl/vm/vm_coll.h"
#include "pl/vm/tracer.h"
#include "pl/vm/vm_cursor.h"
#include "pl/vm/vm_sql.h"
#include "pl/vm/vm_txn.h"
#include "pl/vm/vm_values.h"
#include "sql/stored/plan_auth.h"
#include "txn/lock/lock.h"
#include "types/charset.h"
#include "types/composite/composite.h"
#include "types/composite/udt_value.h"
#include "types/convert.h"
#include "types/scalar/decimal.h"
#include "types/lob/lob_store.h"
#include "types/param.h"
#include "types/value.h"

namespace {

void take_global_lock(uint64_t id) { glock(id, LOCK_IS, -1); }

}  // namespace

void (*pl_call_lock)(uint64_t id) = take_global_lock;

// True when user holds every privilege of the tree in database: AND and OR nodes join
// their left tree with the rest of the chain, a leaf asks sys_check_auth.
static bool check_proc_auth(int user, int database, const AuthChk* chain) {
    return eval_auth_chk(chain, database, user);
}

const CodeSrcPos* get_pos_by_ip(const Procedure* routine, int ip) {
    const CodeSrcPos* tab = routine->pos_tab;
    int n = routine->n_pos;
    if (!tab || n <= 0) return nullptr;
    // The last entry that starts at or before ip; entries that start later cannot cover it.
    int lo = 0, hi = n - 1, last = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (tab[mid].start_ip <= ip) {
            last = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    // Entries nest (a statement inside a block): the covering entry that starts latest is
    // the innermost statement. Only error paths come here, so the backward walk is fine.
    for (int i = last; i >= 0; i--)
        if (tab[i].end_ip >= ip) return &tab[i];
    return nullptr;
}

namespace {

inline void release(OMVar* stack, int from, int to) {
    for (int i = from; i < to; i++) var_clear(&stack[i]);
}

inline Procedure* ptr_operand(const uint32_t* w) {
    return reinterpret_cast<Procedure*>(uint64_t(w[0]) | (uint64_t(w[1]) << 32));
}
inline void* raw_ptr_operand(const uint32_t* w) {
    return reinterpret_cast<void*>(uint64_t(w[0]) | (uint64_t(w[1]) << 32));
}

// The handler of the first pair of the table at x whose code equals code or is -1 (OTHERS);
// 0 when there is none (a pair whose handler index is 0 counts as none).
int find_handler(const uint32_t* code, int x, int err_code) {
    int n = int32_t(code[x]);
    for (int k = 0; k < n; k++) {
        int32_t c = int32_t(code[x + 1 + 2 * k]);
        if (c == err_code || c == -1) return int32_t(code[x + 2 + 2 * k]);
    }
    return 0;
}

// What a run saves of the thread at entry and puts back on every way out.
struct RunSave {
    Thd* t;
    int entry;  // E: the thread's frame index at entry
    int user_id, schema_id;
    uint8_t in_func, pl_state;
    Record* new_rec;
    Record* old_rec;
    Record* cur_rec;
    SRow* cur_srow;
    void* pl_data;
    const uint32_t* pl_code;
    Procedure* pl_proc;
    int frame_base;

    explicit RunSave(Thd* thd)
        : t(thd),
          entry(thd->frame_idx),
          user_id(thd->user_id),
          schema_id(thd->schema_id),
          in_func(thd->in_func),
          pl_state(thd->pl_state),
          new_rec(thd->new_rec),
          old_rec(thd->old_rec),
          cur_rec(thd->cur_rec),
          cur_srow(thd->cur_srow),
          pl_data(thd->pl_data),
          pl_code(thd->pl_code),
          pl_proc(thd->pl_proc),
          frame_base(thd->frame_base) {}

    // The thread's identity, flags, row context and registers as they were at entry.
    void restore(int top) const {
        t->user_id = user_id;
        t->schema_id = schema_id;
        t->in_func = in_func;
        t->pl_state = pl_state;
        t->new_rec = new_rec;
        t->old_rec = old_rec;
        t->cur_rec = cur_rec;
        t->cur_srow = cur_srow;
        t->pl_data = pl_data;
        t->pl_code = pl_code;
        t->pl_proc = pl_proc;
        t->frame_base = frame_base;
        t->frame_idx = entry;
        t->value_top = top;
    }
};

// The result a returning function hands to its caller, taken out of the top cell before
// the callee's cells are released: composites are cloned, data the cell owns is moved,
// other data copied.
void take_result(OMVar* src, OMVar* r) {
    *r = OMVar{};
    uint32_t len = var_len(src);
    if (!var_is_null(src) && (src->len_word & VAR_OBJECT) && src->val.ptr) {
        PlsObj* copy = clone_obj(curr_mem(), static_cast<PlsObj*>(src->val.ptr), int(len));
        if (copy) {
            r->len_word = src->len_word;
            r->buf_word = VAR_OWNS_OBJ;
            r->val.ptr = copy;
            return;
        }
        // a handle clone_obj does not copy: take it over when the cell owns it
        r->len_word = src->len_word;
        r->val = src->val;
        if (src->buf_word & VAR_OWNS_OBJ) {
            r->buf_word = VAR_OWNS_OBJ;
            src->buf_word &= ~VAR_OWNS_OBJ;
        }
        return;
    }
    if (len == 0) {
        r->len_word = src->len_word & ~VAR_INDIRECT;
        return;
    }
    if (src->own_buf && (src->len_word & VAR_INDIRECT) && src->val.ptr == src->own_buf) {
        var_move(src, r);
        return;
    }
    var_set_bytes(r, var_data(src), len);
    r->len_word |= src->len_word & VAR_RESERVED30;
}

// ---------------------------------------------------------------- stores

// The memory a target's data lives in: package-global targets keep theirs in proc_gmem, so
// that it survives the request.
inline MemCtx* target_mem(bool global) { return global ? proc_gmem : curr_mem(); }

// Frees an object the cell owns (before bytes are copied over its data word).
inline void drop_owned_obj(OMVar* t) {
    if ((t->buf_word & VAR_OWNS_OBJ) && !t->own_buf && t->val.ptr) free_obj(static_cast<PlsObj*>(t->val.ptr));
    t->buf_word &= ~VAR_OWNS_OBJ;
}

// The value assignment T <- S. A local target takes over what S owns (when may_move);
// otherwise objects are cloned and other data copied, into proc_gmem for a global target.
// The target never shares data with S afterwards.
void assign_value(OMVar* t, OMVar* s, bool global, bool may_move) {
    if (t == s) return;
    uint32_t len = var_len(s);
    if (!var_is_null(s) && (s->len_word & VAR_INDIRECT) && !(s->len_word & VAR_OBJECT) && len == 0 && !s->own_buf) {
        // a handle (a cursor): the cell is the value, and it owns nothing
        var_clear(t);
        t->len_word = s->len_word;
        t->val = s->val;
        return;
    }
    bool owns_obj = (s->len_word & VAR_OBJECT) && (s->buf_word & VAR_OWNS_OBJ);
    bool owns_buf = s->own_buf && (s->len_word & VAR_INDIRECT) && s->val.ptr == s->own_buf;
    if (!global && may_move && (owns_obj || owns_buf)) {
        var_clear(t);
        *t = *s;
        s->own_buf = nullptr;
        s->buf_word &= ~(VAR_CAP_MASK | VAR_OWNS_OBJ);
        return;
    }
    if (!var_is_null(s) && (s->len_word & VAR_OBJECT) && s->val.ptr) {
        if (PlsObj* copy = clone_obj(target_mem(global), static_cast<PlsObj*>(s->val.ptr), int(len))) {
            var_clear(t);
            t->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | len;
            t->buf_word = VAR_OWNS_OBJ;
            t->val.ptr = copy;
            return;
        }
    }
    // copy: the target's buffer is reused (grown as needed); S may be a view of it
    const void* src = var_data(s);
    uint32_t flags = (t->len_word & VAR_RESERVED30) | (s->len_word & (VAR_NOTNULL | VAR_OBJECT));
    if (t->own_buf && src >= t->own_buf && static_cast<const char*>(src) < static_cast<char*>(t->own_buf) + var_cap(t)) {
        memmove(t->own_buf, src, len);  // x := x, or a part of itself
        t->val.ptr = t->own_buf;
        t->len_word = flags | VAR_INDIRECT | len;
        return;
    }
    drop_owned_obj(t);
    if (len <= 8) {
        uint8_t tmp[8] = {0};
        if (len) memcpy(tmp, src, len);
        memcpy(t->val.b, tmp, 8);
        t->len_word = flags | len;
        return;
    }
    CurrMemScope scope(target_mem(global));
    void* buf = var_reserve(t, len);
    memcpy(buf, src, len);
    t->val.ptr = buf;
    t->len_word = flags | VAR_INDIRECT | len;
}

// IN arguments arrive as borrowed views of the caller's variables; a callee that changes
// such a variable (a global, or one of an enclosing routine) would leave the view pointing
// at freed or rewritten data. Out-of-line views become the callee's own copies; constants
// of the caller's data area and references (OUT parameters) stay as they are.
void own_in_args(OMVar* args, int n, const char* data, int n_data) {
    for (int k = 0; k < n; k++) {
        OMVar* a = &args[k];
        uint32_t lw = a->len_word;
        if (var_is_null(a) || (lw & PL_REF_BIT) || !(lw & VAR_INDIRECT) || a->own_buf || (a->buf_word & VAR_OWNS_OBJ))
            continue;
        const char* p = static_cast<const char*>(a->val.ptr);
        if (data && p >= data && p < data + n_data) continue;
        OMVar view = *a;
        *a = OMVar{};
        assign_value(a, &view, false, false);
    }
}

// NULL for the IF tests: the not-NULL bit clear, or an empty value while empty strings
// count as NULL.
inline bool counts_as_null(const OMVar* c) { return var_is_null(c) || (g_empty_str_as_null && var_len(c) == 0); }

// The raw comparator of a type id of the list and range tests; null when the id names
// no type whose values can be compared raw.
RawCmpFn raw_cmp_of(int32_t type_id) {
    TType* ty = nullptr;
    if (type_id > TYPE_NULL && type_id < SYS_DTYPE_SLOTS) ty = get_sys_type(TypeID(type_id));
    else if (type_id == TYPE_REFCUR) ty = SysTypeRefCur;
    return ty ? ty->cmp : nullptr;
}
inline int raw_compare(RawCmpFn cmp, const OMVar* a, const OMVar* b) {
    return cmp(var_data(a), int(var_len(a)), var_data(b), int(var_len(b)));
}

// Truth values of the list and range tests.
constexpr int TV_FALSE = 0, TV_TRUE = 1, TV_UNKNOWN = BOOL_UNKNOWN;
inline int tv_not(int v) { return v == TV_UNKNOWN ? v : 1 - v; }
inline int tv_and(int a, int b) {
    if (a == TV_FALSE || b == TV_FALSE) return TV_FALSE;
    return (a == TV_UNKNOWN || b == TV_UNKNOWN) ? TV_UNKNOWN : TV_TRUE;
}

// value IN (list): TRUE on a match; with no match, UNKNOWN when the value or a candidate
// is NULL, else FALSE. An empty list is FALSE whatever the value.
int test_in(RawCmpFn cmp, const OMVar* value, const OMVar* list, int n) {
    if (n == 0) return TV_FALSE;
    if (var_is_null(value)) return TV_UNKNOWN;
    bool saw_null = false;
    for (int k = 0; k < n; k++) {
        if (var_is_null(&list[k])) saw_null = true;
        else if (raw_compare(cmp, value, &list[k]) == 0) return TV_TRUE;
    }
    return saw_null ? TV_UNKNOWN : TV_FALSE;
}

// value IN (list) of user-defined values: matched by their "=" (objects, varrays and
// nested tables have no order), unknown when that is unknown and nothing matched.
int test_in_udt(const OMVar* value, const OMVar* list, int n) {
    if (n == 0) return TV_FALSE;
    if (var_is_null(value)) return TV_UNKNOWN;
    bool unknown = false;
    for (int k = 0; k < n; k++) {
        // views of both cells: the comparison reads them and releases nothing
        OMVar pair[2] = {*value, list[k]};
        OMVar eq{};
        udt_e_cmp(pair, &eq);
        if (eq.val.b[0] == 1) return TV_TRUE;
        if (eq.val.b[0] == TV_UNKNOWN) unknown = true;
    }
    return unknown ? TV_UNKNOWN : TV_FALSE;
}

// low <= value AND value <= high, in three-valued logic.
int test_between(RawCmpFn cmp, const OMVar* value, const OMVar* low, const OMVar* high) {
    if (var_is_null(value)) return TV_UNKNOWN;
    int ge = var_is_null(low) ? TV_UNKNOWN : (raw_compare(cmp, value, low) >= 0 ? TV_TRUE : TV_FALSE);
    int le = var_is_null(high) ? TV_UNKNOWN : (raw_compare(cmp, value, high) <= 0 ? TV_TRUE : TV_FALSE);
    return tv_and(ge, le);
}

// The message of a raised user exception: its text converted from the client's character
// set to UTF-8, cut to the buffer at a character boundary.
void user_error_text(Thd* t, const OMVar* msg, char* out, size_t size) {
    const char* src = static_cast<const char*>(var_data(msg));
    int len = int(var_len(msg));
    int n = 0;
    const char* utf = src;
    if (t->client_charset && !charset_same_ops(t->client_charset, om_charset_utf8_general_ci))
        utf = strconv(curr_mem(), t->client_charset, om_charset_utf8_general_ci, src, len, &n);
    else
        n = len;
    size_t cut = std::min(size_t(n), size - 1);
    if (cut < size_t(n))
        while (cut > 0 && (static_cast<uint8_t>(utf[cut]) & 0xC0) == 0x80) cut--;
    memcpy(out, utf, cut);
    out[cut] = 0;
    if (utf != src) mc_free(const_cast<char*>(utf));
}

// Sends the loop-progress message to the session's client ('M', BE32 length, text).
void send_loop_progress(DBC* dbc, int64_t count) {
    if (!dbc || !dbc->ops) return;
    char text[40];
    int n = snprintf(text, sizeof text, "LOOP_NUM(%lld)", static_cast<long long>(count));
    dbc_send(dbc, "M", 1);
    dbc_send_lv(dbc, text, uint32_t(n));
    if (dbc->ops->flush) dbc->ops->flush(dbc);
}

// The package-state record of package number `number` in the session, made (and its
// "$INIT" run) at the first touch. Raises ERR_PACKAGE_OPEN when the package cannot be opened.
PackInst* package_state(Thd* t, int32_t number) {
    DBC* dbc = t->session;
    if (!dbc) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_OPEN, number);
    PackInst** chain = &dbc->pack_insts[uint32_t(number) & 31];
    for (PackInst* e = *chain; e; e = e->next)
        if (e->pack_id == number) return e;
    bool system = (number & PL_PACK_SYSTEM_BIT) != 0;
    int db = system ? 1 : t->db_id;
    PLPackage* pkg = package_ops->open_package_by_id(db, number & ~PL_PACK_SYSTEM_BIT, LOCK_IS);
    if (!pkg) om_raise(ERR_LVL_ERROR, ERR_PACKAGE_OPEN, number);
    auto* e = static_cast<PackInst*>(mc_alloc0(proc_gmem, sizeof(PackInst)));
    e->pack_id = number;
    e->n_vars = pkg->n_vars > 0 ? pkg->n_vars : 0;
    if (e->n_vars) e->vars = static_cast<OMVar*>(mc_alloc0(proc_gmem, sizeof(OMVar) * size_t(e->n_vars)));
    e->next = *chain;
    *chain = e;
    Procedure* init = pkg->init;
    if (init && init->code && init->n_code > 0) {
        int user = t->user_id, schema = t->schema_id;
        try {
            pl_call_user_func(init, nullptr, 1);
        } catch (...) {
            t->user_id = user;
            t->schema_id = schema;
            throw;
        }
        t->user_id = user;
        t->schema_id = schema;
    }
    // "$INIT" may have touched other packages; look the record up again
    for (PackInst* f = dbc->pack_insts[uint32_t(number) & 31]; f; f = f->next)
        if (f->pack_id == number) return f;
    om_raise(ERR_LVL_ERROR, ERR_PACKAGE_OPEN, number);
    return nullptr;
}

}  // namespace

// The cell a variable address word names in the running frame (see interp.h for the
// address forms); null when the address names no variable (an enclosing sub-procedure
// no frame of the run carries, a global slot past the package's count).
OMVar* pl_var_cell(Thd* t, int32_t addr, int entry) {
    auto* stack = static_cast<OMVar*>(t->value_stack);
    OMVar* cell;
    if (addr >= 0 && addr <= PL_SLOT_MASK) {
        cell = &stack[t->frame_base + addr];
    } else if (addr > PL_SLOT_MASK) {
        PackInst* e = package_state(t, addr >> 12);
        int slot = addr & PL_SLOT_MASK;
        return slot < e->n_vars ? &e->vars[slot] : nullptr;
    } else {
        int32_t number = (addr >> 12) & 0x3FFFF;
        auto* frames = static_cast<RoutineFrame*>(t->frame_stack);
        cell = nullptr;
        for (int f = t->frame_idx - 1; f > entry; f--)
            if (frames[f].kind == number) {
                cell = &stack[frames[f].base + (addr & PL_SLOT_MASK)];
                break;
            }
        if (!cell) return nullptr;
    }
    if ((cell->len_word & PL_REF_BIT) && (cell->len_word & VAR_INDIRECT) && cell->val.ptr)
        cell = static_cast<OMVar*>(cell->val.ptr);
    return cell;
}

void pl_call_user_func(Procedure* routine, OMVar* result, int rights) {
    Thd* t = _curr_thd;
    if (!routine->valid || !routine->code || routine->n_code <= 0)
        om_raise(ERR_LVL_ERROR, ERR_PROC_UNUSABLE, routine->name ? routine->name : "");
    if (t->err_level > ERR_LVL_NOTICE) clear_error_record();
    t->pl_mem = &t->own_mem;

    RunSave save(t);
    const int E = save.entry;
    if (rights == 1 || (rights == 0 && routine->rights_mode != PROC_RIGHTS_INVOKER)) {
        t->user_id = routine->user_id;
        t->schema_id = routine->schema_id;
    }
    foreach (cell, routine->auth_list) {
        if (!check_proc_auth(t->user_id, routine->db_id, static_cast<AuthChk*>(lfirst(cell)))) {
            t->user_id = save.user_id;
            t->schema_id = save.schema_id;
            om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        }
    }
    auto* frames = static_cast<RoutineFrame*>(t->frame_stack);
    auto* stack = static_cast<OMVar*>(t->value_stack);
    if (!frames || !stack) om_raise(ERR_LVL_SYSEX, ERR_INTERNAL, __FILE__, __LINE__);
    if (E + 1 >= PL_FRAME_COUNT) {
        // nested runs (functions in SQL, triggers, package initialisation) share the array
        save.restore(t->value_top);
        om_raise2(ERR_LVL_ERROR, ERR_FRAME_STACK_OV);
    }
    t->in_func = routine->ret_type != nullptr;
    const uint8_t run_in_func = t->in_func;
    t->pl_state = 2;

    Procedure* proc = routine;
    const uint32_t* code = static_cast<const uint32_t*>(routine->code);
    char* data = static_cast<char*>(routine->data);
    int top = t->value_top;
    int base = top;
    int cur = E + 1;
    int e = routine->entry;
    frames[cur] = RoutineFrame{t->user_id,  t->schema_id, proc, code, data, 0, base, top,
                               int32_t(code[e]), 0,          int32_t(code[e + 1]), FRAME_ROUTINE};
    int ip = e + 2;
    int depth = 1;
    int64_t loops = 0;
    char err_text[ERR_TEXT_SIZE];
    err_text[0] = 0;
    // level of the error whose handler runs: kept while it runs, cleared by CLR_EX and by a
    // return inside the run
    int run_level = 0;
    // routine frames of this run that began an autonomous transaction not yet ended,
    // innermost last
    int atran_frames[g_max_call_level];
    int n_atran = 0;
    // the last CURSOR_NEXT of this run produced no row (JZ leaves a cursor loop on it)
    bool no_row = false;
    bool finished = false;

    t->pl_data = data;
    t->pl_code = code;
    t->pl_proc = proc;

// Registers into the thread record, before anything that can re-enter or throw.
#define SYNC()                        \
    do {                              \
        t->frame_idx = cur;           \
        t->frame_base = base;         \
        t->value_top = top;           \
        t->pl_code = code;            \
        t->pl_data = data;            \
        t->pl_proc = proc;            \
        frames[cur].saved_ip = ip;    \
    } while (0)
#define FAIL_WITH(number)              \
    do {                               \
        set_error(ERR_LVL_ERROR, number); \
        goto fail;                     \
    } while (0)
#define PUSHED()                                                    \
    do {                                                            \
        if (top >= g_func_stack_size - 1) FAIL_WITH(ERR_FUNC_STACK_OV); \
    } while (0)
// The cell a variable address names (a local reference followed to its cell); global when
// its data must live in proc_gmem.
#define RESOLVE(word, out, global)                                                               \
    do {                                                                                         \
        int32_t a_ = int32_t(word);                                                              \
        if (a_ >= 0 && a_ <= PL_SLOT_MASK) {                                                     \
            out = &stack[base + a_];                                                             \
            if ((out->len_word & PL_REF_BIT) && (out->len_word & VAR_INDIRECT) && out->val.ptr)   \
                out = static_cast<OMVar*>(out->val.ptr);                                         \
            global = false;                                                                      \
        } else {                                                                                 \
            SYNC();                                                                              \
            out = pl_var_cell(t, a_, E);                                                         \
            /* the compiler never addresses a missing global slot or sub-procedure frame */      \
            if (!out) om_raise(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);                 \
            global = a_ > PL_SLOT_MASK;                                                          \
        }                                                                                        \
        global = global || (out->buf_word & VAR_GLOBAL) != 0;                                    \
    } while (0)
// The run ends: the thread gets back what it had at entry, with the stack top given.
// F3: the final top is the run's routine frame's base.
#define FINISH(final_top)                              \
    do {                                               \
        SV_ASSERT((final_top) == frames[E + 1].base); \
        finished = true;                               \
        save.restore(final_top);                       \
    } while (0)

    // the tracer's binding word of the session; the untraced loop pays one load and one
    // branch per instruction for it
    DBC* const trace_dbc = t->session;
    void* const no_tracer = nullptr;
    void* const* const trace_word = trace_dbc ? &trace_dbc->traced_by : &no_tracer;

    try {
        for (;;) {
            if (__builtin_expect(__atomic_load_n(trace_word, __ATOMIC_RELAXED) != nullptr, 0)) {
                SYNC();
                tracer_ctl(trace_dbc, t, proc, depth, ip + 1, cur);
            }
            const uint32_t* w = code + ip;
            switch (w[0]) {
            case OP_NULLOP: ip += 1; continue;

            // ---------------------------------------------------------- constants
            case OP_CONST_NULL:
                stack[top++] = OMVar{};
                ip += 1;
                PUSHED();
                continue;
            case OP_CONST_BOOL:
            case OP_CONST_I1: {
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | 1;
                c->val.b[0] = uint8_t(w[1]);
                ip += 2;
                PUSHED();
                continue;
            }
            case OP_CONST_I2: {
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | 2;
                c->val.i2 = int16_t(w[1]);
                ip += 2;
                PUSHED();
                continue;
            }
            case OP_CONST_I:
            case OP_CONST_F: {
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | 4;
                memcpy(c->val.b, &w[1], 4);
                ip += 2;
                PUSHED();
                continue;
            }
            case OP_CONST_L:
            case OP_CONST_D: {
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | 8;
                c->val.i8 = int64_t(uint64_t(w[1]) | (uint64_t(w[2]) << 32));
                ip += 3;
                PUSHED();
                continue;
            }
            case OP_CONST_N:
            case OP_CONST_STR:
            case OP_CONST_UTFSTR:
            case OP_CONST_GUID: {
                // the cell points into the data area and owns nothing
                char* entry = data + w[1];
                int32_t len;
                memcpy(&len, entry, 4);
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | VAR_INDIRECT | (uint32_t(len) & VAR_LEN_MASK);
                c->val.ptr = entry + 4;
                ip += 2;
                PUSHED();
                continue;
            }
            case OP_CONST_CLOB: {
                char* entry = data + w[1];
                int32_t len;
                memcpy(&len, entry, 4);
                auto* b = static_cast<Blob*>(mc_alloc0(curr_mem(), sizeof(Blob)));
                blob_set_tag(b, LOB_TAG_MEM);
                b->len = uint32_t(len);
                b->u.ptr = reinterpret_cast<const uint8_t*>(entry + 4);
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = VAR_NOTNULL | VAR_INDIRECT | VAR_OBJECT | uint32_t(sizeof(Blob));
                c->buf_word = VAR_OWNS_OBJ;
                c->val.ptr = b;
                ip += 2;
                PUSHED();
                continue;
            }

            // ---------------------------------------------------------- stack and jumps
            case OP_POP:
                var_clear(&stack[--top]);
                ip += 1;
                continue;
            case OP_JUMP: ip = int32_t(w[1]); continue;
            case OP_GOTO:
            case OP_REP: {
                int target = int32_t(w[1]);
                if (w[0] == OP_GOTO && int32_t(w[2]) > 0) {
                    int n = int32_t(w[2]);
                    SV_ASSERT(cur - n > E);  // F2: only block frames of this run are left
                    int outer = frames[cur - n + 1].push_top;
                    // EXIT, CONTINUE or GOTO out of a running handler ends its handling as
                    // CLR_EX would: a later bare RAISE must not throw it again
                    for (int k = cur - n + 1; k <= cur; k++) {
                        SV_ASSERT(frames[k].kind == FRAME_BLOCK);  // F2
                        if (frames[k].in_handler) {
                            err_text[0] = 0;
                            if (t->err_level > ERR_LVL_NOTICE) clear_error_record();
                            run_level = 0;
                        }
                    }
                    release(stack, outer, top);
                    top = outer;
                    cur -= n;
                }
                ip = target;
                if (++loops % 100 != 0) continue;
                SYNC();
                if (int kill = t->kill_flag) {
                    t->kill_flag = 0;
                    if (kill == 101) om_raise2(ERR_LVL_ABORT, ERR_ABORT);
                }
                DBC* dbc = t->session;
                if ((dbc && dbc->net_fail) || (g_max_loop_num > 0 && loops > g_max_loop_num)) {
                    if (const CodeSrcPos* pos = get_pos_by_ip(proc, target)) {
                        t->err_start_pos = pos->start_pos;
                        t->err_end_pos = pos->end_pos;
                    }
                    om_raise(ERR_LVL_ERROR, ERR_LOOP_LIMIT, int(g_max_loop_num));
                }
                if (loops % 1000000 == 0) send_loop_progress(dbc, loops);
                continue;
            }
            case OP_IF_NULL:
            case OP_IF_NOTNULL: {
                OMVar* c = &stack[top - 1];
                bool is_null = counts_as_null(c);
                var_clear(c);
                top--;
                ip = int32_t((is_null == (w[0] == OP_IF_NULL)) ? w[1] : w[2]);
                continue;
            }
            case OP_IF_NULL_NOPOP: ip = int32_t(counts_as_null(&stack[top - 1]) ? w[1] : w[2]); continue;
            case OP_INC_I:
            case OP_DEC_I: {
                OMVar* c = &stack[base + int32_t(w[1])];
                int32_t v = c->val.i4;
                ip += 2;
                if (w[0] == OP_INC_I ? v == INT32_MAX : v == INT32_MIN) FAIL_WITH(ERR_DATA_LEN);
                c->val.i4 = w[0] == OP_INC_I ? v + 1 : v - 1;
                c->len_word = (c->len_word & ~(VAR_LEN_MASK | VAR_INDIRECT)) | VAR_NOTNULL | 4;
                continue;
            }
            case OP_INC_L:
            case OP_DEC_L: {
                OMVar* c = &stack[base + int32_t(w[1])];
                int64_t v = c->val.i8;
                ip += 2;
                if (w[0] == OP_INC_L ? v == INT64_MAX : v == INT64_MIN) FAIL_WITH(ERR_DATA_LEN);
                c->val.i8 = w[0] == OP_INC_L ? v + 1 : v - 1;
                c->len_word = (c->len_word & ~(VAR_LEN_MASK | VAR_INDIRECT)) | VAR_NOTNULL | 8;
                continue;
            }
            case OP_TEST_IN:
            case OP_TEST_NOT_IN: {
                int n = int32_t(w[2]);
                ip += 3;
                RawCmpFn cmp = raw_cmp_of(int32_t(w[1]));
                if (!cmp && int32_t(w[1]) < TYPE_UDT_FIRST) FAIL_WITH(ERR_NO_SUPPORT);
                OMVar* value = &stack[top - n - 1];
                int tv = cmp ? test_in(cmp, value, value + 1, n) : test_in_udt(value, value + 1, n);
                if (w[0] == OP_TEST_NOT_IN) tv = tv_not(tv);
                release(stack, top - n - 1, top);
                top -= n;
                var_set_bool(value, tv);
                continue;
            }
            case OP_BETWEEN:
            case OP_NOT_BETWEEN: {
                ip += 2;
                RawCmpFn cmp = raw_cmp_of(int32_t(w[1]));
                if (!cmp) FAIL_WITH(ERR_NO_SUPPORT);  // values without an order (user-defined ones) have no range
                OMVar* value = &stack[top - 3];
                int tv = test_between(cmp, value, value + 1, value + 2);
                if (w[0] == OP_NOT_BETWEEN) tv = tv_not(tv);
                release(stack, top - 3, top);
                top -= 2;
                var_set_bool(value, tv);
                continue;
            }
            case OP_JZ: ip = no_row ? int32_t(w[1]) : ip + 2; continue;

            // ---------------------------------------------------------- variables
            case OP_LOAD_VAR:
            case OP_LOAD_OBJ: {
                OMVar* v;
                bool global;
                RESOLVE(w[1], v, global);
                (void)global;
                ip += 2;
                OMVar* c = &stack[top++];
                // a borrowed copy: the variable keeps its data
                c->len_word = v->len_word;
                c->buf_word = v->buf_word & ~(VAR_OWNS_OBJ | VAR_CAP_MASK);
                c->val = v->val;
                c->own_buf = nullptr;
                PUSHED();
                continue;
            }
            case OP_L_REF:
            case OP_L_REF_OUT: {
                OMVar* v;
                bool global;
                RESOLVE(w[1], v, global);
                ip += 2;
                if (w[0] == OP_L_REF_OUT) var_clear(v);
                // stores through the reference must keep a package global's data in proc_gmem
                if (global) v->buf_word |= VAR_GLOBAL;
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = PL_REF_CELL;
                c->val.ptr = v;
                PUSHED();
                continue;
            }
            case OP_L_REF0:
                ip += 1;
                stack[top - 1].len_word |= PL_REF_BIT;
                PUSHED();
                continue;
            case OP_PARA_REF: {
                int n = int32_t(w[1]);
                ip += 2;
                if (n < 0 || n >= t->n_params || !t->params) {
                    SYNC();
                    om_raise(ERR_LVL_ERROR, ERR_PARAM_NUM_NOT_FOUND, n + 1);
                }
                OMVar* c = &stack[top++];
                *c = OMVar{};
                c->len_word = PL_REF_CELL;
                c->val.ptr = &static_cast<OMParam*>(t->params)[n].value;
                PUSHED();
                continue;
            }
            case OP_STO:
            case OP_STO_NOPOP:
            case OP_STO_REC:
            case OP_STO_BIN:
            case OP_STO_LOB:
            case OP_STO_OBJ: {
                uint32_t op = w[0];
                OMVar* target;
                bool global;
                RESOLVE(w[1], target, global);
                ip += 2;
                OMVar* src = &stack[top - 1];
                // every store is a value assignment: the target never shares the source's data
                assign_value(target, src, global, op != OP_STO_NOPOP);
                if (op == OP_STO_REC) target->len_word |= VAR_OBJECT;
                if (global && op != OP_STO && op != OP_STO_NOPOP && op != OP_STO_BIN) target->buf_word |= VAR_GLOBAL;
                if (op != OP_STO_NOPOP) var_clear(&stack[--top]);
                continue;
            }
            case OP_STO_N: {
                OMVar* target;
                bool global;
                RESOLVE(w[1], target, global);
                int32_t prec = int32_t(w[2]);
                ip += 3;
                OMVar* src = &stack[top - 1];
                if (var_is_null(src)) {
                    var_set_null(target);
                    var_clear(&stack[--top]);
                    continue;
                }
                const auto* dec = static_cast<const Decimal*>(var_data(src));
                int len = int(var_len(src));
                int scale = len > 0 ? (dec->flags & DEC_SCALE_MASK) : 0;
                int want_scale = (prec & 0xFFFF) == 0xFFFF ? scale : (prec & 0xFFFF);
                bool checked = prec != PREC_NONE && (uint32_t(prec) > 0xFFFF || want_scale != scale);
                if (checked) {
                    Decimal out;
                    if (numeric_adj_scale(dec, len, prec, &out) != 0) {
                        var_clear(&stack[--top]);
                        FAIL_WITH(ERR_DATA_LEN);
                    }
                    if (want_scale != scale) {
                        drop_owned_obj(target);
                        CurrMemScope scope(target_mem(global));
                        void* buf = var_reserve(target, sizeof(Decimal));
                        memcpy(buf, &out, sizeof(Decimal));
                        target->val.ptr = buf;
                        target->len_word = (target->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT |
                                           uint32_t(sizeof(Decimal));
                        if (global) target->buf_word |= VAR_GLOBAL;
                        var_clear(&stack[--top]);
                        continue;
                    }
                }
                assign_value(target, src, global, true);
                if (global) target->buf_word |= VAR_GLOBAL;
                var_clear(&stack[--top]);
                continue;
            }
            case OP_STO_STR: {
                OMVar* target;
                bool global;
                RESOLVE(w[1], target, global);
                int32_t declared = int32_t(w[2]);
                ip += 3;
                OMVar* src = &stack[top - 1];
                if (var_is_null(src)) {
                    var_set_null(target);
                    var_clear(&stack[--top]);
                    continue;
                }
                const char* text = static_cast<const char*>(var_data(src));
                int len = int(var_len(src));
                int n = len;
                if (declared > 0) n = t->db_charset ? strnlen(t->db_charset, text, len, declared) : std::min(len, declared);
                drop_owned_obj(target);
                {
                    CurrMemScope scope(target_mem(global));
                    SetStr(target, text, uint32_t(n));
                }
                var_clear(&stack[--top]);
                if (n < len) {
                    set_error(g_str_trunc_warning ? ERR_LVL_NOTICE : ERR_LVL_ERROR, ERR_STRING_TOO_LONG);
                    goto fail;
                }
                continue;
            }
            case OP_TYPE_CONVERT: {
                ip += 5;
                OMVar* v = &stack[top - 1];
                if (var_is_null(v)) {
                    var_clear(v);
                    continue;
                }
                SYNC();
                OMVar tmp{};
                convert_data(v, TypeID(w[1]), &tmp, TypeID(w[3]), int32_t(w[4]));
                var_clear(v);
                *v = tmp;
                continue;
            }

            // ---------------------------------------------------------- frames
            case OP_PUSH_FRAME: {
                ip += 2;
                if (cur + 1 >= PL_BLOCK_FRAME_LIMIT) FAIL_WITH(ERR_FRAME_STACK_OV);
                RoutineFrame& f = frames[cur];
                frames[cur + 1] = RoutineFrame{t->user_id, t->schema_id, proc, code,        data,        0,
                                               f.base,     top,          int32_t(w[1]), 0, f.sub_tab, FRAME_BLOCK};
                cur++;
                t->frame_idx = cur;
                continue;
            }
            case OP_POP_FRAME: {
                // F2: the compiler pairs each block's push and pop
                SV_ASSERT(cur > E + 1 && frames[cur].kind == FRAME_BLOCK && frames[cur].push_top <= top);
                int to = frames[cur].push_top;
                release(stack, to, top);
                top = to;
                cur--;
                t->frame_idx = cur;
                ip += 1;
                continue;
            }
            case OP_ADJ_SP: {
                int locals = int32_t(w[1]), args = int32_t(w[2]);
                ip += 3;
                if (top + locals >= g_func_stack_size - 1) FAIL_WITH(ERR_FUNC_STACK_OV);
                base = top - args;
                frames[cur].base = base;
                if (args > 0 && cur - 1 > E) {
                    const RoutineFrame& caller = frames[cur - 1];
                    own_in_args(&stack[base], args, caller.data, caller.proc ? caller.proc->n_data : 0);
                }
                memset(static_cast<void*>(&stack[top]), 0, sizeof(OMVar) * size_t(locals));
                top += locals;
                continue;
            }

            // ---------------------------------------------------------- calls
            case OP_CALL:
            case OP_PACK_CALL: {
                Procedure* p = ptr_operand(w + 1);
                SYNC();
                if (!p) om_raise2(ERR_LVL_ERROR, ERR_BAD_ROUTINE_POINTER);
                auto* pkg = w[0] == OP_PACK_CALL ? static_cast<PLPackage*>(p->package) : nullptr;
                if (w[0] == OP_PACK_CALL && !pkg) om_raise2(ERR_LVL_ERROR, ERR_BAD_ROUTINE_POINTER);
                if (!p->valid) {
                    if (pkg)
                        om_raise(ERR_LVL_ERROR, ERR_PACKAGE_METHOD_UNUSABLE, pkg->hdr.name ? pkg->hdr.name : "",
                                 p->name ? p->name : "");
                    om_raise(ERR_LVL_ERROR, ERR_ROUTINE_UNUSABLE, p->name ? p->name : "");
                }
                if (cur + 1 >= PL_FRAME_COUNT) {
                    ip += 3;
                    FAIL_WITH(ERR_FRAME_STACK_OV);
                }
                if (pkg) pl_call_lock(pl_call_lock_id(pkg->hdr.db_id, pkg->hdr.obj_id));
                else if (p->owner_obj) pl_call_lock(pl_call_lock_id(p->owner_obj->db_id, p->owner_obj->obj_id));
                else pl_call_lock(pl_call_lock_id(p->db_id, p->obj_id));
                // a member routine of an object type is run under the type's EXECUTE right
                const OMDBObj* owner = p->owner_obj;
                bool allowed = pkg ? sys_check_auth(pkg->hdr.db_id, t->user_id, pkg->hdr.obj_id, pkg->hdr.schema_id,
                                                    pkg->hdr.owner_id, OBJ_TYPE_PACKAGE, AUTH_OP_EXECUTE)
                               : owner && owner->obj_type == OBJ_TYPE_UDT
                                   ? sys_check_auth(owner->db_id, t->user_id, owner->obj_id, owner->schema_id,
                                                    owner->owner_id, OBJ_TYPE_UDT, AUTH_OP_EXECUTE)
                                   : sys_check_auth(p->db_id, t->user_id, p->obj_id, p->schema_id, p->user_id,
                                                    OBJ_TYPE_PROC, AUTH_OP_EXECUTE);
                if (!allowed) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
                if (p->rights_mode != PROC_RIGHTS_INVOKER) {
                    t->user_id = p->user_id;
                    t->schema_id = p->schema_id;
                }
                List* checks = pkg ? pkg->auth_list : p->auth_list;
                int check_db = pkg ? pkg->hdr.db_id : p->db_id;
                foreach (cell, checks)
                    if (!check_proc_auth(t->user_id, check_db, static_cast<AuthChk*>(lfirst(cell))))
                        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
                frames[cur].saved_ip = ip + 3;
                const uint32_t* pcode = static_cast<const uint32_t*>(p->code);
                int pe = p->entry;
                cur++;
                frames[cur] = RoutineFrame{t->user_id, t->schema_id, p, pcode, static_cast<char*>(p->data), 0,
                                           top,         top,          int32_t(pcode[pe]), 0, int32_t(pcode[pe + 1]),
                                           FRAME_ROUTINE};
                proc = p;
                code = pcode;
                data = static_cast<char*>(p->data);
                base = top;
                ip = pe + 2;
                if (++depth >= g_max_call_level) FAIL_WITH(ERR_FRAME_STACK_OV);
                continue;
            }
            case OP_LCALL: {
                int a = int32_t(w[1]);
                if (cur + 1 >= PL_FRAME_COUNT) {
                    ip += 3;
                    FAIL_WITH(ERR_FRAME_STACK_OV);
                }
                frames[cur].saved_ip = ip + 3;
                cur++;
                frames[cur] = RoutineFrame{t->user_id, t->schema_id, proc, code, data, 0, top, top,
                                           int32_t(code[a]), 0, int32_t(code[a + 1]), int32_t(w[2])};
                base = top;
                ip = a + 2;
                if (++depth >= g_max_call_level) FAIL_WITH(ERR_FRAME_STACK_OV);
                continue;
            }
            case OP_SYS_CALL: {
                auto fn = reinterpret_cast<BuiltinFn>(raw_ptr_operand(w + 1));
                int n = int32_t(w[3]);
                ip += 5;
                SYNC();
                OMVar res{};
                try {
                    fn(&stack[top - n], &res);
                } catch (OMEx1&) {
                    t->in_func = save.in_func;
                    var_clear(&res);
                    goto fail;
                }
                release(stack, top - n, top);
                top -= n;
                stack[top++] = res;
                if (n == 0) PUSHED();
                continue;
            }
            case OP_SUB_LINK: {
                auto* ev = static_cast<Eval*>(raw_ptr_operand(w + 1));
                int n = int32_t(w[4]);
                int ws_len = int32_t(w[5]);
                ip += 6;
                SYNC();
                void* saved_params = t->params;
                int saved_n = t->n_params;
                OMParam* params = nullptr;
                char* ws = nullptr;
                OMVar res{};
                try {
                    if (n > 0) {
                        params = vm_bind_params(&stack[top - 2 * n], n);
                        t->params = params;
                        t->n_params = n;
                    }
                    ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len > 0 ? ws_len : 0) + 8));
                    compute_expr(ev, &res, ws);
                } catch (OMEx1&) {
                    t->params = saved_params;
                    t->n_params = saved_n;
                    if (params) mc_free(params);
                    if (ws) mc_free(ws);
                    var_clear(&res);
                    goto fail;
                }
                mc_free(ws);
                if (params) mc_free(params);
                t->params = saved_params;
                t->n_params = saved_n;
                release(stack, top - 2 * n, top);
                top -= 2 * n;
                stack[top++] = res;
                if (n == 0) PUSHED();
                continue;
            }

            // ---------------------------------------------------------- returns
            case OP_RET:
            case OP_RET_SELF:
            case OP_RET_NULL: {
                uint32_t op = w[0];
                int n = int32_t(w[1]);
                int ret_base = base;
                OMVar r{};
                if (op == OP_RET) take_result(&stack[top - 1], &r);
                cur -= n;
                depth--;
                SV_ASSERT(cur > E ? depth >= 1 : cur == E && depth == 0);  // F1
                // a routine that returns without having ended its autonomous transaction
                // ends it as its normal end would (committed), so the caller is back in its own
                while (n_atran > 0 && atran_frames[n_atran - 1] > cur) {
                    n_atran--;
                    (void)pl_txn_ops->pop_autonomous();
                }
                bool in_run = cur > E;
                if (op == OP_RET_SELF) {
                    if (in_run) {
                        release(stack, ret_base + 1, top);
                        top = ret_base + 1;
                    } else {
                        if (result) var_move(&stack[ret_base], result);
                        release(stack, ret_base, top);
                        top = ret_base;
                    }
                } else {
                    release(stack, ret_base, top);
                    if (in_run) {
                        stack[ret_base] = r;
                        top = ret_base + 1;
                    } else {
                        if (result) *result = r;
                        else var_clear(&r);
                        top = ret_base;
                    }
                }
                if (!in_run) {
                    FINISH(top);
                    return;
                }
                RoutineFrame& f = frames[cur];
                ip = f.saved_ip;
                t->user_id = f.user_id;
                t->schema_id = f.schema_id;
                proc = f.proc;
                code = f.code;
                data = f.data;
                base = f.base;
                err_text[0] = 0;
                run_level = 0;
                continue;
            }
            case OP_END_CODE_SEGMENT:
                FINISH(top);
                return;

            // ---------------------------------------------------------- transactions, exceptions
            case OP_TRANS_BEGIN ... OP_ATRAN_POP: {
                ip += pl_op_len(w[0]);
                SYNC();
                if (!vm_txn_op(t, w, data, run_in_func)) goto fail;
                if (w[0] == OP_ATRAN_BEGIN && n_atran < g_max_call_level) {
                    int r = cur;
                    while (r > E + 1 && frames[r].kind == FRAME_BLOCK) r--;
                    atran_frames[n_atran++] = r;
                } else if (w[0] == OP_ATRAN_POP && n_atran > 0) {
                    n_atran--;
                }
                continue;
            }
            case OP_CLR_EX:
                ip += 1;
                err_text[0] = 0;
                if (t->err_level > ERR_LVL_NOTICE) {
                    t->err_level = 0;
                    t->err_no = 0;
                    t->err_code = 0;
                    t->err_text[0] = 0;
                }
                run_level = 0;
                continue;
            case OP_THROW: {
                int32_t n = int32_t(w[1]);
                ip += 2;
                OMVar* msg = &stack[--top];
                if (n != 0) {
                    err_text[0] = 0;
                    if (!var_is_null(msg)) {
                        SYNC();
                        user_error_text(t, msg, err_text, sizeof err_text);
                    }
                    var_clear(msg);
                    t->in_func = run_in_func;
                    // the dispatch records the error with this text (or the thread's current one)
                    t->err_level = ERR_LVL_USEREX;
                    t->err_no = n;
                    t->err_code = n;
                    goto fail;
                }
                var_clear(msg);
                // re-raise: a warning raised again is an error
                if (run_level == ERR_LVL_NOTICE || t->err_level == ERR_LVL_NOTICE) {
                    run_level = ERR_LVL_ERROR;
                    t->err_level = ERR_LVL_ERROR;
                }
                if (t->err_code == 0) continue;
                if (run_level != 0) t->err_level = run_level;
                goto fail;
            }

            // ---------------------------------------------------------- SQL
            case OP_CONST_DML ... OP_FREE_DML:
            case OP_EXE_DML ... OP_EXE_DML_BULK_REC:
            case OP_DYNA_SQL:
            case OP_DYNA_UTFSQL:
            case OP_DYNSQL_INTO:
            case OP_DYNSQL_INTO_REC ... OP_DYNSQL_BULK_REC:
                ip += pl_op_len(w[0]);
                SYNC();
                if (!vm_sql_op(t, w, stack, top, base, proc, data)) {
                    t->in_func = run_in_func;
                    goto fail;
                }
                if (w[0] == OP_CONST_DML) PUSHED();
                continue;

            // ---------------------------------------------------------- cursors
            case OP_CLOSE_CURSOR:
            case OP_CONST_CURSOR ... OP_GET_SQL_ATTR:
                ip += pl_op_len(w[0]);
                SYNC();
                if (!vm_cursor_op(t, w, stack, top, E, proc, data, &no_row)) goto fail;
                if (w[0] == OP_GET_CUR_ATTR || w[0] == OP_GET_SQL_ATTR || w[0] == OP_FETCH_REC) PUSHED();
                continue;

            // ---------------------------------------------------------- values
            case OP_MIN_I1 ... OP_MAX_STR:  // 72-74 are the returns
            case OP_ADD_I ... OP_NOT:
                ip += 1;
                if (!vm_arith_op(w[0], stack, top)) goto fail;
                continue;
            case OP_CMPGI ... OP_CMPLES:
                ip += 1;
                if (!vm_cmp_op(w[0], stack, top)) goto fail;
                continue;
            case OP_JTRUE:
            case OP_CMPJGI1 ... OP_CMPJLEDTZ: {
                int first = int32_t(w[1]), second = int32_t(w[2]);
                ip += 3;
                ip = vm_cond_jump(w[0], stack, top) ? first : second;
                continue;
            }

            default: {
                uint32_t op = w[0];
                SYNC();
                if (pl_op_len(op) == 0)
                    om_raise(ERR_LVL_ERROR, ERR_INTERNAL, __FILE__, __LINE__);  // not an instruction: broken code
                if (!vm_is_coll_op(op)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
                ip += pl_op_len(op);
                frames[cur].saved_ip = ip;
                if (!vm_coll_op(t, w, stack, top, base, E)) goto fail;
                continue;
            }
            }

        fail: {
            // The handler dispatch: ip is the resume index (after the failing instruction).
            int level = t->err_level;
            int err_code = t->err_code;
            int resume = ip;
            frames[cur].saved_ip = resume;
            if (proc->language == PROC_LANG_TSQL) {
                if (level <= ERR_LVL_USEREX) continue;
                RoutineFrame& f = frames[cur];
                if (!f.in_handler && f.exc_tab) {
                    // the table's first handler (its count word is not code)
                    int x = f.exc_tab;
                    if (int32_t(f.code[x]) >= 1 && f.code[x + 2]) {
                        f.in_handler = 1;
                        ip = int32_t(f.code[x + 2]);
                        continue;
                    }
                }
                f.in_handler = 0;
            } else {
                if (level == ERR_LVL_USEREX) {
                    if (!err_text[0]) {
                        strncpy(err_text, t->err_text, sizeof err_text - 1);
                        err_text[sizeof err_text - 1] = 0;
                    }
                    set_error(ERR_LVL_USEREX, err_code, err_text);
                }
                if (const CodeSrcPos* pos = get_pos_by_ip(proc, resume - 1)) {
                    t->err_start_pos = pos->start_pos;
                    t->err_end_pos = pos->end_pos;
                }
                if (level <= ERR_LVL_NOTICE) {
                    // a warning: only the current frame's handlers see it
                    RoutineFrame& f = frames[cur];
                    int h = f.exc_tab ? find_handler(f.code, f.exc_tab, err_code) : 0;
                    if (h) {
                        run_level = level;
                        ip = h;
                        continue;
                    }
                    int parse_pos = t->parse_pos;
                    clear_error_slot();
                    t->parse_pos = parse_pos;
                    continue;
                }
                for (;;) {
                    RoutineFrame& f = frames[cur];
                    if (!f.in_handler && f.exc_tab && depth < g_max_call_level) {
                        int h = find_handler(f.code, f.exc_tab, err_code);
                        if (h) {
                            f.in_handler = 1;
                            f.saved_ip = h;
                            ip = h;
                            // the handler runs as its own frame's user, never as a callee's
                            t->user_id = f.user_id;
                            t->schema_id = f.schema_id;
                            t->frame_idx = cur;
                            run_level = level;
                            goto handled;
                        }
                    }
                    if (cur == E + 1) break;
                    if (f.kind == FRAME_BLOCK) {
                        release(stack, f.push_top, top);
                        top = f.push_top;
                    } else {
                        f.in_handler = 0;
                        release(stack, f.base, top);
                        top = f.base;
                        depth--;
                        // the routine leaves by an error: its autonomous work is undone
                        if (n_atran > 0 && atran_frames[n_atran - 1] >= cur) {
                            n_atran--;
                            vm_txn_abandon_autonomous(t);
                        }
                        RoutineFrame& below = frames[cur - 1];
                        code = below.code;
                        data = below.data;
                        base = below.base;
                        proc = below.proc;
                        t->user_id = below.user_id;
                        t->schema_id = below.schema_id;
                    }
                    cur--;
                }
            }
            // No handler in this run: the error leaves it.
            {
                int entry_base = frames[E + 1].base;
                release(stack, entry_base, top);
                for (; n_atran > 0; n_atran--) vm_txn_abandon_autonomous(t);
                FINISH(entry_base);
                if (level == ERR_LVL_USEREX) om_raise(ERR_LVL_USEREX, err_code, err_text);
                om_raise0();
            }
        handled:
            continue;
        }
        }
    } catch (...) {
        if (!finished) {
            // An error no handler of this run takes (or one thrown past the dispatch):
            // the run's cells go, and the thread gets back what it had at entry.
            int entry_base = frames[E + 1].base;
            if (top > entry_base) release(stack, entry_base, top);
            for (; n_atran > 0; n_atran--) vm_txn_abandon_autonomous(t);
            save.restore(entry_base < top ? entry_base : top);
        }
        throw;
    }
#undef SYNC
#undef FAIL_WITH
#undef PUSHED
#undef FINISH
#undef RESOLVE
}
