// bldin_diag.cpp: the diagnostic and test routines that run on this node: the hand-over
// between the calling thread and a task worker, argument passing of the call itself,
// a function's value turned into a predicate text, and the B-tree index check. The
// measuring routines hold a worker or run arbitrary functions, so they are kept to the
// built-in administrator in the SYSTEM database, as the session kills are.
#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

#include <string>

#include "catalog/tables/index_catalog.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/os_clock.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "core/containers/list.h"
#include "pl/bldin/bldin_int.h"
#include "sql/parser/parse_request.h"
#include "sql/stored/stored_text.h"
#include "storage/btree/btidx.h"
#include "storage/table/table.h"

namespace {

constexpr uint32_t TEST_ANY_MAX_FIRST = 30;

int64_t now_us() { return wall_us(); }

// An identifier, or identifiers joined by dots: letters, digits, '_', '$', '#' and bytes
// of multi-byte characters, or a double-quoted name without a quote inside.
bool is_routine_name(const char* s) {
    bool want_part = true;
    while (*s) {
        if (want_part) {
            if (*s == '"') {
                const char* e = strchr(s + 1, '"');
                if (!e || e == s + 1) return false;
                s = e + 1;
            } else {
                const char* b = s;
                while (*s && (isalnum(static_cast<unsigned char>(*s)) || *s == '_' || *s == '$' || *s == '#' ||
                              (static_cast<unsigned char>(*s) & 0x80)))
                    s++;
                if (s == b || isdigit(static_cast<unsigned char>(*b))) return false;
            }
            want_part = false;
        } else {
            if (*s != '.') return false;
            s++;
            want_part = true;
        }
    }
    return !want_part;
}

}  // namespace

// n hand-overs with a task worker: the routine posts B and waits on A, the worker waits
// on B and posts A.
void bldin_test_sched1(OMVar* args, OMVar* result) {
    if (arg_null(&args[0])) {
        // The result is a text: the refusal's 0 is written as one.
        var_set_bytes(result, "0", 1);
        return;
    }
    bldin_check_admin();
    int n = arg_i4(&args[0]);
    if (n <= 0) n = 1;
    sem_t a, b;
    sem_init(&a, 0, 0);
    sem_init(&b, 0, 0);
    auto* h = static_cast<SemHandover*>(mc_alloc0(curr_mem(), sizeof(SemHandover)));
    h->a = &b;  // the worker waits on B
    h->b = &a;  // and posts A
    h->n = n;
    try {
        add_task(TASK_SEM_HANDOVER, h, 1, 0);
    } catch (...) {
        sem_destroy(&a);
        sem_destroy(&b);
        throw;
    }
    const int64_t start = now_us();
    for (int i = 0; i < n; i++) {
        sem_post(&b);
        while (sem_wait(&a) != 0 && errno == EINTR) {}
    }
    const long long t = (now_us() - start) + 1;
    sem_destroy(&a);
    sem_destroy(&b);
    char buf[160];
    snprintf(buf, sizeof buf, "task number %lld,time %lld us,%lld us/op,%lld ops/sec,wait suspend %d",
             static_cast<long long>(n), t, t / n, static_cast<long long>(n) * 1000000 / t, 0);
    var_set_bytes(result, buf, uint32_t(strlen(buf)));
}

// Both arguments given and the first of at most 30 bytes: the result stays as the call
// made it; otherwise the integer 0.
void bldin_test_any(OMVar* args, OMVar* result) {
    if (!arg_null(&args[0]) && !arg_null(&args[1]) && arg_len(&args[0]) <= TEST_ANY_MAX_FIRST) return;
    set_res_i4(result, 0);
}

// "SELECT name(arguments);" evaluated, its value the result as text; the value must then
// read as a predicate ("WHERE value"), else ERR_PARSE after the result is written. The name
// must be a (qualified) routine name, so the text cannot become another statement.
void bldin_test_function_execute(OMVar* args, OMVar* result) {
    bldin_check_admin();
    if (arg_null(&args[1])) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    const char* name = bldin_text_utf8(&args[1]);
    const char* list = arg_null(&args[2]) ? "" : bldin_text_utf8(&args[2]);
    if (!is_routine_name(name)) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    const std::string call = std::string(name) + "(" + list + ")";
    Eval* e = compile_default_text(curr_mem(), call.c_str(), nullptr, -1);
    if (!e) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    OMVar v{};
    compute_expr(e, &v, nullptr);
    const uint32_t n = var_is_null(&v) ? 0 : var_len(&v);
    std::string text(n ? static_cast<const char*>(var_data(&v)) : "", n);
    var_clear(&v);
    // the value's bytes as a text, two zero bytes after them
    if (text.size() <= 6) {
        char b[8] = {};
        memcpy(b, text.data(), text.size());
        var_set_fixed(result, uint32_t(text.size()));
        result->len_word &= ~VAR_INDIRECT;
        memcpy(result->val.b, b, 8);
    } else {
        auto* p = static_cast<char*>(var_reserve(result, uint32_t(text.size() + 2)));
        memcpy(p, text.data(), text.size());
        p[text.size()] = p[text.size() + 1] = 0;
        result->val.ptr = p;
        result->len_word = (result->len_word & VAR_RESERVED30) | VAR_NOTNULL | VAR_INDIRECT | uint32_t(text.size());
    }
    // The predicate is only read, never run: exactly one query with that condition.
    const std::string where = "SELECT 0 FROM DUAL WHERE " + text;
    List* stmts = parse_str(where.c_str(), false, int(where.size()));
    if (!stmts || length(stmts) != 1) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
}

// The consistency check of the table's B-tree indexes (all, or the one named); the result
// is the number examined. The table name is taken as written; the caller needs some
// privilege on the table, whose rows the check reads under a shared lock.
void bldin_check_index(OMVar* args, OMVar* result) {
    set_res_i4(result, 0);
    if (arg_null(&args[0])) return;
    Thd* thd = _curr_thd;
    Table* t = open_table(thd->db_id, bldin_text(&args[0]), LOCK_S, -1);
    if (!t) return;
    const OMDBObj& h = t->hdr;
    if (thd->user_id != h.owner_id && thd->user_id != SYS_USER_INTERNAL &&
        !sys_check_any_auth(h.db_id, thd->user_id, h.obj_id, h.schema_id, h.owner_id, OBJ_TYPE_TABLE))
        om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
    const char* want = arg_null(&args[1]) ? nullptr : bldin_text(&args[1]);
    int n = 0;
    foreach (c, t->indexes) {
        Index* idx = static_cast<Index*>(lfirst(c));
        if (!idx || idx->kind != 0) continue;
        if (want && !(idx->name && bldin_name_eq(idx->name, want, g_cata_caps != 0))) continue;
        check_index(idx);
        n++;
    }
    set_res_i4(result, n);
}
