// params.h: the bound parameters of a request (OMParam, types/param.h) as the wire
// protocol reads and answers them, and the per-receiver session mutexes. Reading and the
// OUT reply go through hooks, so tests can give the request handler parameters; design:
// net/README.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "types/param.h"

struct DBC;

// Reads the parameters of a request: a big-endian u32 word (0: none; low 16 bits the
// count, high 16 bits the rows, 1 row below 65,536), then the records. More than 2,048
// parameters or more than 3,276,800 cells raise ERR_TOO_MANY_PARAMS at level 8. The array (count x rows, row by
// row) belongs to the current memory context; null when there are none.
OMParam* net_read_params(DBC* dbc, int* count, int* rows);
// Caps on large values (CHAR, CLOB, BLOB, BINARY, spatial): one value and all the values
// of one request. A length over a cap is a bad length: the connection breaks.
constexpr uint32_t PARAM_VALUE_MAX_BYTES = 16u << 20;
constexpr uint64_t PARAM_REQUEST_MAX_BYTES = 64u << 20;

// Where a request that is still arriving stands: the receiver gathers a request's bytes
// before it queues the request, so that no worker waits on a slow client. The scan goes
// over the bytes after the '?' as they arrive and resumes where it stopped.
struct RequestScan {
    uint64_t pos = 0;          // bytes of the request already walked
    uint64_t value_bytes = 0;  // value bytes of the parameter block so far
    int64_t done = 0;          // bulk values walked
    int32_t phase = 0;         // 0 length, 1 text, 2 count word, 3 row 0, 4 bulk chunks
    int32_t count = 0, rows = 0, param = 0;
};
enum class RqScan { More, Whole, Bad };
// Walks the request in p[0, n): Whole when the request ends at s->pos; More when more
// bytes are needed; Bad at the first field the request reader refuses too (the reader then
// stops there, at a byte already received). type_bytes: the login's version is 301, whose
// bulk values carry a TypeID byte each.
RqScan scan_request(RequestScan* s, const uint8_t* p, uint64_t n, bool type_bytes);
// Sends the OUT parameters back after a procedural block.
void send_qry_out_params(DBC* dbc, OMParam* params, int count);

extern OMParam* (*net_read_params_fn)(DBC* dbc, int* count, int* rows);

// Session mutexes: one per receiver bucket (DBC::bucket), recursive; each guards
// its bucket's rings and the state of their sessions (net/session_mgr.h).
constexpr int NET_MUTEX_NUM = 64;
extern pthread_mutex_t net_mutex[NET_MUTEX_NUM];
