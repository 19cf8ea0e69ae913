// const_sql.h: the plan cache of procedures' constant SQL. A slot of a procedure's
// constant data holds one SQL text and, once planned, a shared plan (in proc_gmem, under
// reference counts). A plan serves only callers of the database, user and schema it was
// planned for and only while the catalog epoch it was planned under is current.
// Design: types/composite/README.md ("Constant-SQL plan cache").
#pragma once
#include <pthread.h>
#include <stdint.h>

struct DMLNode;
struct PLPackage;
struct Procedure;

// CAUTION: the slot layout is written by the procedural compiler; both change together.
constexpr int CSQL_PLAN_OFF = 8;   // DMLNode* of the cached plan, null when none
constexpr int CSQL_USES_OFF = 16;  // i64 uses of the cached plan
constexpr int CSQL_LEN_OFF = 24;   // i32 length of the SQL text
constexpr int CSQL_FLAG_OFF = 28;  // u8: 1 once planning gave no plan (CSQL_NOT_PLANNABLE)
constexpr int CSQL_TEXT_OFF = 29;  // the SQL text
constexpr uint8_t CSQL_NOT_PLANNABLE = 1;
constexpr uint8_t CSQL_PLANNING = 2;  // transient: this slot is being planned by its mutex holder

// 16 slot mutexes (slot address >> 3 & 15), recursive so that planning that reaches
// another slot of the same mutex does not wait for itself; then dml_list_spin.
constexpr int PROC_SQL_MUTEXES = 16;
extern pthread_mutex_t proc_sql_mutex[PROC_SQL_MUTEXES];
// Guards the plan lists (Procedure::const_plans) of all procedures.
extern pthread_spinlock_t dml_list_spin;

// The plan for the slot at data + offset with one reference taken for the caller, or a
// text node (PreparedText, tag 878, in curr_mem()) when there is no plan for this caller.
// Plans anew on first use, after proc_reuse_cnt uses (0: never for that reason), for a
// caller of another database, user or schema, and after a catalog change. Planning errors
// of level 3 or below are swallowed (the next call tries again); higher ones pass.
DMLNode* load_const_sql(Procedure* procedure, char* data, int offset);

// The package of the member routine whose constant SQL is planned at run time on this
// thread (its private routines are in reach of that SQL, as when it compiled); else null.
// Set here around planning, read by the compiler's analysis hooks.
extern __thread PLPackage* pl_planning_package;

// Plans are given back with release_dml_plan (sql/dml_plan.h).
