// request.h: the request handler (one client request on a task worker: read, log,
// parse, run, reply, always ending with 'K' unless the connection is gone), anonymous
// blocks and the command log "./OMLOG/COMMAND.LOG" (server README "Request handler").
#pragma once
#include <pthread.h>
#include <stdint.h>

#include <atomic>

struct DBC;
struct MemCtx;
struct OMParam;
struct ProcDef;
struct Procedure;
struct Thd;

constexpr int REQUEST_MAX_LEN = 2097152;  // bytes of one request text
constexpr int CMD_LOG_SQL_CHARS = 16384;  // characters of SQL kept per command-log line
constexpr int64_t TASK_MEM_TRACE_BYTES = int64_t(128) << 20;

// One request, on the handler's stack.
struct Request {
    DBC* dbc;
    int n_rows;       // parameter rows
    int n_params;     // parameters per row
    OMParam* params;  // n_params x n_rows, row by row (current context)
};

// Runs one client request (the data of task kind 1). Catches every OMEx raised while
// it runs and repairs the transaction by the error's level; other exceptions pass.
void request_handler(DBC* dbc);
// Compiles and runs a procedural block sent as a request; req may be null (then no OUT
// parameters are sent). An error is raised again as a plain OMEx of its level and number.
void run_anonymous_proc(Request* req, ProcDef* def);

// Command log: one line per request (nothing for a null text or length 2). The text is
// written with the secrets the parser registered for it replaced by "***".
void reg_command(DBC* dbc, const char* text, int length);
void open_command_log();
void close_command_log();

extern int h_cmdlog;  // command log's descriptor, -1 closed (guarded by: cmd_log_mutex)
extern pthread_mutex_t cmd_log_mutex;
extern std::atomic<int64_t> all_req_num;  // requests counted while "enable_monitor" bit 16 is set
