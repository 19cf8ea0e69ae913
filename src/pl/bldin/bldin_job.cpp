// bldin_job.cpp: the job routines. A NULL among an entry's required arguments makes the
// routine do nothing; other NULL texts count as empty.
#include "pl/bldin/bldin_job.h"

#include <string.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "pl/bldin/bldin_int.h"
#include "pl/job/job_calendar.h"
#include "pl/job/job_catalog.h"
#include "pl/job/job_params.h"

namespace {

// Needs a session bound to the calling thread, since _curr_thd is dereferenced directly.
int curr_db() { return _curr_thd->db_id; }

// A text argument in UTF-8; NULL gives "".
char* text_of(const OMVar* a) { return arg_null(a) ? const_cast<char*>("") : bldin_text_utf8(a); }

bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (arg_null(&args[i])) return true;
    return false;
}

// Takes job name, attribute name and value, all three required. A text value is converted to UTF-8
// and wrapped in a temporary cell; a value of another type goes to the catalog in the caller's own
// cell.
void set_attr(OMVar* args, int type_id) {
    if (any_null(args, 3)) return;
    const char* job = text_of(&args[0]);
    const char* attr = text_of(&args[1]);
    if (type_id != TYPE_CHAR) {
        set_job_attr(curr_db(), job, attr, type_id, &args[2]);
        return;
    }
    const char* v = text_of(&args[2]);
    OMVar cell{};
    // The length comes from strlen, so the stored value ends at the first zero byte.
    var_set_bytes(&cell, v, uint32_t(strlen(v)));
    try {
        set_job_attr(curr_db(), job, attr, type_id, &cell);
    } catch (...) {
        // The temporary cell has to be released on the error path too; the bare throw then hands
        // the same error on to the caller.
        var_clear(&cell);
        throw;
    }
    var_clear(&cell);
}

// Turns the JOB_NO_NEXT marker into NULL, so that a caller does not take it for a real time.
void set_res_dt(OMVar* r, int64_t us) {
    if (us == JOB_NO_NEXT) set_res_null(r);  // no next run
    else set_res_i8(r, us);
}

// The value cell goes on as it arrived; the job catalog converts it to the parameter's type.
void arg_by_ord(OMVar* args, int type_id) {
    // Only the job name and the position are required. The value is not tested, so a NULL value
    // still reaches the catalog, unlike in set_attr.
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    set_job_param_by_ord(curr_db(), text_of(&args[0]), arg_i4(&args[1]), type_id, &args[2]);
}
void arg_by_name(OMVar* args, int type_id) {
    if (arg_null(&args[0]) || arg_null(&args[1])) return;
    set_job_param_by_name(curr_db(), text_of(&args[0]), text_of(&args[1]), type_id, &args[2]);
}

}  // namespace

// Each use defines two entries that differ from the other stems' only in the type id: (i4,
// TYPE_I4) gives bldin_set_job_i4_arg_by_ord and bldin_set_job_i4_arg_by_name. A new stem also
// needs its line in the header's list, which declares the pair.
#define BLDIN_JOB_ARG_SETTERS(stem, type_id)                                                         \
    void bldin_set_job_##stem##_arg_by_ord(OMVar* args, OMVar*) { arg_by_ord(args, type_id); }   \
    void bldin_set_job_##stem##_arg_by_name(OMVar* args, OMVar*) { arg_by_name(args, type_id); }
BLDIN_JOB_ARG_SETTERS(str, TYPE_CHAR)
BLDIN_JOB_ARG_SETTERS(i1, TYPE_I1)
BLDIN_JOB_ARG_SETTERS(i2, TYPE_I2)
BLDIN_JOB_ARG_SETTERS(i4, TYPE_I4)
BLDIN_JOB_ARG_SETTERS(i8, TYPE_I8)
BLDIN_JOB_ARG_SETTERS(r4, TYPE_R4)
BLDIN_JOB_ARG_SETTERS(r8, TYPE_R8)
BLDIN_JOB_ARG_SETTERS(num, TYPE_NUM)
BLDIN_JOB_ARG_SETTERS(bool, TYPE_BOOL)
BLDIN_JOB_ARG_SETTERS(time, TYPE_TIME)
BLDIN_JOB_ARG_SETTERS(date, TYPE_DATE)
BLDIN_JOB_ARG_SETTERS(dt, TYPE_DT)
#undef BLDIN_JOB_ARG_SETTERS

void bldin_create_job(OMVar* args, OMVar* result) {
    const char* name = text_of(&args[0]);
    const char* type = text_of(&args[1]);
    // text_of turns NULL into an empty text, so one test catches a missing and an empty name or
    // type. Unlike the other entries, this one raises an error instead of returning quietly.
    if (!*name || !*type) om_raise2(ERR_LVL_ERROR, ERR_JOB_CREATE_FEW_PARAMS);
    // Counted in UTF-8 bytes, not characters; the longest name accepted has JOB_NAME_MAX_BYTES - 1
    // bytes.
    if (strlen(name) >= size_t(JOB_NAME_MAX_BYTES)) om_raise(ERR_LVL_ERROR, ERR_IDENT_TOO_LONG, JOB_NAME_MAX_BYTES);
    const char* action = text_of(&args[2]);
    const int argc = arg_null(&args[3]) ? 0 : arg_i4(&args[3]);
    // no begin time: from now; no end time: none
    const int64_t begin = arg_null(&args[4]) ? get_sys_time() : arg_i8(&args[4]);
    const char* calendar = text_of(&args[5]);
    const int64_t end = arg_null(&args[6]) ? 0 : arg_i8(&args[6]);
    (void)text_of(&args[7]);  // accepted for compatibility; nothing reads it
    // NULL counts as false for both flags, so a job is created disabled unless the caller asks
    // otherwise.
    const bool enabled = !arg_null(&args[8]) && var_truth(&args[8]) > 0;
    const bool auto_drop = !arg_null(&args[9]) && var_truth(&args[9]) > 0;
    const char* comments = text_of(&args[10]);
    const int id = create_job(curr_db(), name, type, action, argc, begin, end, calendar, enabled, auto_drop, comments);
    set_res_i4(result, id);
}

void bldin_set_str_attr(OMVar* args, OMVar*) { set_attr(args, TYPE_CHAR); }
void bldin_set_i4_attr(OMVar* args, OMVar*) { set_attr(args, TYPE_I4); }
void bldin_set_dt_attr(OMVar* args, OMVar*) { set_attr(args, TYPE_DT); }
void bldin_set_bool_attr(OMVar* args, OMVar*) { set_attr(args, TYPE_BOOL); }

void bldin_run_job(OMVar* args, OMVar*) {
    if (any_null(args, 2)) return;
    run_job(curr_db(), text_of(&args[0]), var_truth(&args[1]) > 0);
}

void bldin_enable_job(OMVar* args, OMVar*) {
    if (!arg_null(&args[0])) set_job_enable(curr_db(), text_of(&args[0]), true);
}

void bldin_disable_job(OMVar* args, OMVar*) {
    if (!arg_null(&args[0])) set_job_enable(curr_db(), text_of(&args[0]), false);
}

void bldin_drop_job(OMVar* args, OMVar*) {
    if (!arg_null(&args[0])) drop_job(curr_db(), text_of(&args[0]));
}

// On a NULL argument the result cell is left exactly as it came in; set_res_dt is not reached.
void bldin_get_next_runtime(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    set_res_dt(result, get_next_schd_time(text_of(&args[0]), arg_i8(&args[1])));
}

void bldin_get_job_next_runtime(OMVar* args, OMVar* result) {
    if (any_null(args, 2)) return;
    set_res_dt(result, get_job_next_schd_time(text_of(&args[0]), arg_i8(&args[1])));
}
