// job_params.h: the stored arguments of a stored-procedure job. JOB_PARAM packs them
// byte by byte: u8 count, then per present argument u8 position (0-based), u8 TypeID, u8
// length (0 to 127; 0 is a NULL of that type) and the value's bytes as its cell holds them.
// Design: pl/DESIGN-jobs.md ("Jobs").
#pragma once
#include <stdint.h>

#include "types/value.h"

struct Procedure;

constexpr int JOB_PARAM_BYTES = 512;  // the column's size
constexpr int JOB_PARAM_VALUE_MAX = 127;
constexpr int JOB_PARAM_SLOTS = 100;

// One argument in memory; type_id 0: no value given.
struct JobParam {
    int32_t type_id;
    OMVar value;
};

// The packed form of params[0 .. n) into out (its own buffer). A value over 127 bytes is
// 1279; a packed form over the column's 512 bytes is 578.
void pack_job_params(int n, const JobParam* params, OMVar* out);
// Fills the entries the packed bytes name (positions below 100); true when the bytes held
// every entry they announce, false when empty, cut short or malformed.
bool unpack_job_params0(JobParam* params, const uint8_t* bytes, int len);
// Releases the cells of params[0 .. n).
void free_job_params(JobParam* params, int n);

// Setting one argument of a job by position (1-based) or by parameter name.
void set_job_param_by_ord(int db, const char* job, int position, int type_id, OMVar* value);
void set_job_param_by_name(int db, const char* job, const char* param, int type_id, OMVar* value);
// Calls proc with the job's packed arguments on the thread's value stack; false (nothing
// run) when an argument has neither a value nor a default.
bool call_job_procedure(Procedure* proc, const uint8_t* bytes, int len);
