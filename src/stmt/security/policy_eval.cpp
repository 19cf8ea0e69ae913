// policy_eval.cpp: running a row policy's function for the analysis. The call text is made
// only of names checked to be plain identifiers, so a stored name cannot change what runs;
// a policy whose function reads the object it guards would run itself again without end,
// so a policy met again while it is being evaluated on this thread is refused.
#include "stmt/security/policy_eval.h"

#include <stdio.h>
#include <string.h>

#include "catalog/policies/vpd_policy.h"
#include "catalog/seams/anal_objs.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "sql/plan/plan.h"
#include "stmt/cursor/cursor.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

// Policy evaluations running on this thread, innermost last.
constexpr int MAX_NESTED_POLICIES = 8;
thread_local int n_active = 0;
thread_local int64_t active[MAX_NESTED_POLICIES];

int64_t policy_key(const RowPolicy* p) { return int64_t(uint64_t(uint32_t(p->db_id)) << 32 | uint32_t(p->policy_id)); }

struct ActivePolicy {
    explicit ActivePolicy(const RowPolicy* p, const char* name) {
        const int64_t key = policy_key(p);
        for (int i = 0; i < n_active; i++)
            if (active[i] == key) om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, name, n_active);
        if (n_active >= MAX_NESTED_POLICIES)
            om_raise(ERR_LVL_ERROR, ERR_SQL_RECURSION_LIMIT, name, MAX_NESTED_POLICIES);
        active[n_active++] = key;
    }
    ~ActivePolicy() { n_active--; }
    ActivePolicy(const ActivePolicy&) = delete;
    ActivePolicy& operator=(const ActivePolicy&) = delete;
};

// What a procedure's statements read back of the session's last statement; the call is
// no statement of theirs.
struct SessionMarks {
    DBC* dbc;
    uint32_t row_count = 0;
    uint8_t found = 0, cursor_open = 0;
    explicit SessionMarks(DBC* d) : dbc(d) {
        row_count = dbc->row_count;
        found = dbc->found;
        cursor_open = dbc->cursor_open;
    }
    ~SessionMarks() {
        dbc->row_count = row_count;
        dbc->found = found;
        dbc->cursor_open = cursor_open;
    }
};

struct CursorHold {
    DBC* dbc;
    Cursor* c;
    ~CursorHold() {
        if (c) close_cursor(dbc, c);
    }
};

// "owner.package.function" as written, for messages.
char* display_name(const RowPolicy* p) {
    size_t n = 8;
    for (const char* s : {p->func_schema, p->package, p->func_name}) n += s ? strlen(s) + 1 : 0;
    auto* t = static_cast<char*>(mc_alloc(curr_mem(), n));
    t[0] = '\0';
    for (const char* s : {p->func_schema, p->package, p->func_name}) {
        if (!s || !*s) continue;
        if (*t) strcat(t, ".");
        strcat(t, s);
    }
    return t;
}

char* policy_predicate(const RowPolicy* p) {
    char* name = display_name(p);
    const bool has_schema = p->func_schema && *p->func_schema;
    const bool has_package = p->package && *p->package;
    // the names are spliced into SQL text: anything but plain identifiers is refused
    if (!vpd_name_ok(p->func_name) || (has_schema && !vpd_name_ok(p->func_schema)) ||
        (has_package && !vpd_name_ok(p->package)))
        om_raise(ERR_LVL_ERROR, ERR_OBJ_NAME_ERR, name);
    Thd* thd = _curr_thd;
    DBC* dbc = thd->session;
    // the function runs through a cursor of the session
    if (!dbc) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, name);
    ActivePolicy guard(p, name);

    size_t n = strlen(name) + 16;
    auto* sql = static_cast<char*>(mc_alloc(curr_mem(), n));
    snprintf(sql, n, "SELECT %s();", name);
    SessionMarks marks(dbc);
    CursorHold hold{dbc, create_cursor(nullptr, sql)};
    if (!hold.c || hold.c->n_targets < 1) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, name);
    open_cursor(hold.c);
    if (!cursor_next(hold.c, false)) return nullptr;
    OMVar* v = &hold.c->row_values[0];
    if (var_is_null(v)) return nullptr;
    const int type = hold.c->targets[0].type_id;
    OMVar text{};
    if (type != TYPE_CHAR) {
        if (!convert_data(v, TypeID(type), &text, TYPE_CHAR, -1)) om_raise(ERR_LVL_ERROR, ERR_EXPR_ERR, name);
        v = &text;
    }
    const uint32_t len = var_len(v);
    auto* out = static_cast<char*>(mc_alloc(curr_mem(), len + 1));
    memcpy(out, var_data(v), len);
    out[len] = '\0';
    var_clear(&text);
    return out;
}

}  // namespace

void install_policy_eval() {
    static AnalObjsOps anal;
    anal = *anal_objs_ops;
    anal.policy_predicate = policy_predicate;
    anal_objs_ops = &anal;
}
