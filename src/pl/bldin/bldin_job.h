// bldin_job.h: the job routines of the built-in table: create a job, change its
// attributes, run, enable, disable and drop it, and next run times. Each converts its
// text arguments to UTF-8, acts in the session's current database and makes one call into
// the job catalog (pl/job/job_catalog.h). Design: pl/README.md ("Jobs").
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
