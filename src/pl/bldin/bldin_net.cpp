// bldin_net.cpp: the node-traffic test routines: question-and-answer exchanges with a
// node, one-way test messages and a pipe's throughput, measured in wall-clock time. They
// load the cluster at will, so only the built-in administrator in the SYSTEM database
// may run them. A refused call answers the integer 0 and sends nothing.
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/thd.h"
#include "pl/bldin/bldin.h"
#include "pl/bldin/bldin_int.h"

namespace {

constexpr int MIN_MSG_SIZE = 32;
constexpr int MAX_PIPE_MB = 1000000;
constexpr int PROTOCOL_INFINIBAND = 3;  // its buffers are stand-ins: nothing can be measured
constexpr int TYPE_TEST_UNSEQ = 8, TYPE_TEST_SEQ = 12;

bool any_null(const OMVar* args, int n) {
    for (int i = 0; i < n; i++)
        if (arg_null(&args[i])) return true;
    return false;
}

// A node that may be measured: in the node table, a real id, alive.
bool node_ok(int node) {
    if (clu_protocol == PROTOCOL_INFINIBAND) return false;
    if (node < 1 || node > clu_node_num || (node & 0xFFFF) == 0) return false;
    return clu_nodes[node].state == NODE_STATE_ALIVE;
}

bool size_ok(int size) { return size >= MIN_MSG_SIZE && size <= bldin_net_ops->msg_room(); }

int32_t millis(int64_t us) { return int32_t(us / 1000); }

void ping_pong(OMVar* args, OMVar* result, bool sized) {
    set_res_i4(result, 0);
    if (any_null(args, sized ? 3 : 2)) return;
    bldin_check_admin();
    const int node = arg_i4(&args[0]);
    const int size = sized ? arg_i4(&args[1]) : 0;
    const int count = arg_i4(&args[sized ? 2 : 1]);
    if (!node_ok(node) || (sized && !size_ok(size))) return;
    bool timed_out = false;
    const int64_t us = bldin_net_ops->ping(node, size, count, 0, false, 0, nullptr, &timed_out);
    if (timed_out) reg_sys_trace("TEST", "timeout");
    set_res_i4(result, millis(us));
}

void msg_send(OMVar* args, OMVar* result, int type, bool with_lane) {
    set_res_i4(result, 0);
    if (any_null(args, 3)) return;
    bldin_check_admin();
    const int node = arg_i4(&args[0]), size = arg_i4(&args[1]), count = arg_i4(&args[2]);
    const int lane = with_lane && !arg_null(&args[3]) ? arg_i4(&args[3]) : 0;
    if (!node_ok(node) || !size_ok(size) || lane < 0) return;
    set_res_i4(result, millis(bldin_net_ops->msg_send(node, type, size, count, lane)));
}

int refuse_room() {
    om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    return 0;
}
int64_t refuse_send(int, int, int, int, int) { return refuse_room(); }
int64_t refuse_ping(int, int, int, int, bool, int, int64_t (*)[3], bool*) { return refuse_room(); }
int64_t refuse_pipe(int, int) { return refuse_room(); }

}  // namespace

// The transport installs its probes at start (install_net_probes); without it (unit
// tests of the built-ins) nothing can be measured.
static const BldinNetOps bldin_net_ops_default = {refuse_room, refuse_send, refuse_ping, refuse_pipe};
const BldinNetOps* bldin_net_ops = &bldin_net_ops_default;

void bldin_test_ping_pong1(OMVar* args, OMVar* result) { ping_pong(args, result, false); }
void bldin_test_ping_pong2(OMVar* args, OMVar* result) { ping_pong(args, result, true); }

// The exchange with statistics: " rtt = ..." with the averages and extremes of the answer
// time, the remote and the local scheduling, or "timeout".
void bldin_test_ping_pong3(OMVar* args, OMVar* result) {
    // The result is a text: a refusal's 0 is written as one, not as four bytes of an integer.
    var_set_bytes(result, "0", 1);
    if (any_null(args, 5)) return;
    bldin_check_admin();
    const int node = arg_i4(&args[0]), size = arg_i4(&args[1]), count = arg_i4(&args[2]), mode = arg_i4(&args[3]);
    const bool wait = args[4].val.b[0] != 0;
    const int lane = arg_null(&args[5]) ? 0 : arg_i4(&args[5]);
    // no exchange has no average: refused like the other arguments out of range
    if (!node_ok(node) || !size_ok(size) || mode < 0 || mode > 3 || count <= 0 || lane < 0) return;
    int64_t st[3][3];
    bool timed_out = false;
    const int64_t us = bldin_net_ops->ping(node, size, count, mode, wait, lane, st, &timed_out);
    if (timed_out) {
        var_set_bytes(result, "timeout", 7);
        return;
    }
    char buf[400];
    const long long n = count;
    snprintf(buf, sizeof buf,
             " rtt = %lld (%lld,%lld,%lld) remote_schedule(%lld,%lld,%lld)  local_schedule(%lld,%lld,%lld)",
             static_cast<long long>(us) / n, static_cast<long long>(st[2][2]), static_cast<long long>(st[0][2]) / n,
             static_cast<long long>(st[1][2]), static_cast<long long>(st[2][0]), static_cast<long long>(st[0][0]) / n,
             static_cast<long long>(st[1][0]), static_cast<long long>(st[2][1]), static_cast<long long>(st[0][1]) / n,
             static_cast<long long>(st[1][1]));
    var_set_bytes(result, buf, uint32_t(strlen(buf)));
}

void bldin_test_msg_send1(OMVar* args, OMVar* result) { msg_send(args, result, TYPE_TEST_UNSEQ, false); }
void bldin_test_msg_send2(OMVar* args, OMVar* result) { msg_send(args, result, TYPE_TEST_SEQ, false); }
void bldin_test_msg_send3(OMVar* args, OMVar* result) { msg_send(args, result, TYPE_TEST_SEQ, true); }

void bldin_test_rpc_send(OMVar* args, OMVar* result) {
    set_res_i4(result, 0);
    if (any_null(args, 2)) return;
    bldin_check_admin();
    const int node = arg_i4(&args[0]), mb = arg_i4(&args[1]);
    if (!node_ok(node) || mb < 1 || mb > MAX_PIPE_MB) return;
    const int64_t us = bldin_net_ops->pipe_send(node, mb);
    if (us < 0) set_res_null(result);
    else set_res_i4(result, millis(us));
}
