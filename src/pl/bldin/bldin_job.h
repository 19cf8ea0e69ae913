// bldin_job.h: the job routines of the built-in table: create a job, change its
// attributes, run, enable, disable and drop it, and next run times. Each converts its
// text arguments to UTF-8, acts in the session's current database and makes one call into
// the job catalog (pl/job/job_catalog.h). Design: pl/DESIGN-jobs.md ("Jobs").
#pragma once

struct OMVar;

void bldin_create_job(OMVar* args, OMVar* result);
void bldin_set_str_attr(OMVar* args, OMVar* result);
void bldin_set_i4_attr(OMVar* args, OMVar* result);
void bldin_set_dt_attr(OMVar* args, OMVar* result);
void bldin_set_bool_attr(OMVar* args, OMVar* result);
void bldin_run_job(OMVar* args, OMVar* result);
void bldin_enable_job(OMVar* args, OMVar* result);
void bldin_disable_job(OMVar* args, OMVar* result);
void bldin_drop_job(OMVar* args, OMVar* result);
void bldin_get_next_runtime(OMVar* args, OMVar* result);
void bldin_get_job_next_runtime(OMVar* args, OMVar* result);

// The argument setters: (job name, position or parameter name, value of the stem's type).
#define BLDIN_JOB_ARG_SETTERS(stem)                                     \
    void bldin_set_job_##stem##_arg_by_ord(OMVar* args, OMVar* result); \
    void bldin_set_job_##stem##_arg_by_name(OMVar* args, OMVar* result);
BLDIN_JOB_ARG_SETTERS(str)
BLDIN_JOB_ARG_SETTERS(i1)
BLDIN_JOB_ARG_SETTERS(i2)
BLDIN_JOB_ARG_SETTERS(i4)
BLDIN_JOB_ARG_SETTERS(i8)
BLDIN_JOB_ARG_SETTERS(r4)
BLDIN_JOB_ARG_SETTERS(r8)
BLDIN_JOB_ARG_SETTERS(num)
BLDIN_JOB_ARG_SETTERS(bool)
BLDIN_JOB_ARG_SETTERS(time)
BLDIN_JOB_ARG_SETTERS(date)
BLDIN_JOB_ARG_SETTERS(dt)
#undef BLDIN_JOB_ARG_SETTERS
