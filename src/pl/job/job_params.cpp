// job_params.cpp: packing and unpacking a job's stored arguments, and calling its
// procedure with them. The packed bytes come from a stored row: every position, length
// and count is checked against the bytes before use.
#include "pl/job/job_params.h"

#include <string.h>

#include "catalog/seams/schema_objs.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "exec/expr/proc_call.h"
#include "core/containers/list.h"
#include "sql/analyze/analyze.h"
#include "sql/plan/plan_expr.h"
#include "storage/scan/scan.h"
#include "types/convert.h"

namespace {

constexpr int QUERY_EMPTY_KIND = 200;  // the query context of a lone expression

void set_cell(OMVar* v, int type_id, const uint8_t* data, uint32_t len) {
    if (len == 0) {
        var_set_null(v);
        return;
    }
    if (type_id == TYPE_CHAR) SetStr(v, reinterpret_cast<const char*>(data), len);
    else var_set_bytes(v, data, len);
}

// The value of a parameter's default expression, cast to its type; false when it has
// none or it does not analyse.
bool default_value(FormalParam* f, OMVar* out) {
    if (!f->default_value || !f->type) return false;
    try {
        Query* q = make_query(QUERY_EMPTY_KIND, nullptr);
        Expr* e = parse_expr(q, f->default_value);
        if (!e) return false;
        e = cast_expr(q, e, f->type, f->precision);
        Eval* ev = nullptr;
        int64_t ws_len = 0;
        {
            PlanBuild pb;
            ev = plan_expr(curr_mem(), e);
            ws_len = pb.done();
        }
        if (!ev) return false;
        char* ws = static_cast<char*>(mc_alloc0(curr_mem(), size_t(ws_len) + 8));
        compute_expr(ev, out, ws);
        mc_free(ws);
    } catch (OMEx&) {
        clear_error_slot();
        return false;
    }
    return true;
}

}  // namespace

void pack_job_params(int n, const JobParam* params, OMVar* out) {
    uint8_t buf[JOB_PARAM_BYTES];
    int len = 1, count = 0;
    if (n > JOB_PARAM_SLOTS) n = JOB_PARAM_SLOTS;
    for (int i = 0; i < n; i++) {
        const JobParam& p = params[i];
        if (p.type_id == 0) continue;
        const uint32_t l = var_is_null(&p.value) ? 0 : var_len(&p.value);
        if (l > uint32_t(JOB_PARAM_VALUE_MAX)) om_raise2(ERR_LVL_ERROR, ERR_JOB_21037);
        // 100 arguments of 127 bytes do not fit the column: refused, never cut
        if (len + 3 + int(l) > JOB_PARAM_BYTES) om_raise2(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
        buf[len++] = uint8_t(i);
        buf[len++] = uint8_t(p.type_id);
        buf[len++] = uint8_t(l);
        if (l) memcpy(buf + len, var_data(&p.value), l);
        len += int(l);
        count++;
    }
    buf[0] = uint8_t(count);
    var_set_bytes(out, buf, uint32_t(len));
}

bool unpack_job_params0(JobParam* params, const uint8_t* b, int len) {
    if (!b || len < 1) return false;
    const int count = b[0];
    int off = 1;
    for (int k = 0; k < count; k++) {
        if (off + 3 > len) return false;
        const int pos = b[off], type = b[off + 1], l = b[off + 2];
        off += 3;
        if (type == 0 || l > JOB_PARAM_VALUE_MAX || off + l > len || pos >= JOB_PARAM_SLOTS) return false;
        params[pos].type_id = type;
        set_cell(&params[pos].value, type, b + off, uint32_t(l));
        off += l;
    }
    return true;
}

// The call's arguments for proc: stored values converted to the declared types, missing
// ones from their defaults. The parameter count, or -1 when one has neither.
static int unpack_job_params(JobParam* params, Procedure* proc, const uint8_t* b, int len) {
    const int n = length(proc->params);
    for (int i = 0; i < n && i < JOB_PARAM_SLOTS; i++) params[i] = JobParam{};
    if (b && len > 0) {
        JobParam all[JOB_PARAM_SLOTS] = {};
        unpack_job_params0(all, b, len);
        for (int i = 0; i < JOB_PARAM_SLOTS; i++) {
            if (i < n) params[i] = all[i];
            else var_clear(&all[i].value);
        }
    }
    int i = 0;
    foreach (c, proc->params) {
        auto* f = static_cast<FormalParam*>(lfirst(c));
        JobParam& p = params[i++];
        const int declared = f->type ? int(f->type->type_id) : 0;
        if (p.type_id == 0) {
            if (!default_value(f, &p.value)) return -1;
            p.type_id = declared;
            continue;
        }
        if (p.type_id != declared && declared && !var_is_null(&p.value)) {
            OMVar to{};
            if (!convert_data(&p.value, TypeID(p.type_id), &to, TypeID(declared), f->precision)) return -1;
            var_clear(&p.value);
            p.value = to;
            p.type_id = declared;
        }
    }
    return n;
}

void free_job_params(JobParam* params, int n) {
    for (int i = 0; i < n; i++) var_clear(&params[i].value);
}

bool call_job_procedure(Procedure* proc, const uint8_t* bytes, int len) {
    Thd* thd = _curr_thd;
    JobParam params[JOB_PARAM_SLOTS] = {};
    const int n = unpack_job_params(params, proc, bytes, len);
    if (n < 0) {
        free_job_params(params, JOB_PARAM_SLOTS);
        return false;
    }
    auto* stack = static_cast<OMVar*>(thd->value_stack);
    const int top = thd->value_top;
    if (!stack || top + n >= g_func_stack_size - 1) {
        free_job_params(params, JOB_PARAM_SLOTS);
        om_raise2(ERR_LVL_ERROR, ERR_FUNC_STACK_OV);
    }
    // the cells move onto the stack; the call releases them
    for (int i = 0; i < n; i++) stack[top + i] = params[i].value;
    thd->value_top = top + n;
    OMVar result{};
    try {
        call_user_func(proc, &result, 0);
    } catch (OMEx&) {
        thd->value_top = top;
        var_clear(&result);
        throw;
    }
    thd->value_top = top;
    var_clear(&result);
    return true;
}
