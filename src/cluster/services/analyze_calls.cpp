// analyze_calls.cpp: the senders and handlers of the analysis calls. The analyses run
// through core's analyze_ops, each in a transaction of its own on the serving node.
#include "cluster/services/analyze_calls.h"

#include <vector>

#include "cluster/calls/remote_call.h"
#include "cluster/calls/rpc_pipe.h"
#include "cluster/transport/msg_codec.h"
#include "core/threads/analyze_registry.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"

namespace {

// Tables a reported batch registers at once: a count that claims more is read (and
// registered) in batches, so a wrong count never makes a large allocation.
constexpr uint32_t REG_BATCH = 256;

// The reply carries no data, but its buffer belongs to this side and has to be freed.
void call_empty(int node, int code, MsgBuff* req) { free_udp_buff(rfc_call(node, code, req)); }

// Handlers call this last, so an error thrown by the work leaves before the empty answer is sent.
void reply_empty(MsgBuff* req) { rfc_reply_send(call_reply_begin(req)); }

}  // namespace

// flag and over_threshold are cut to one byte, so only values from 0 to 255 arrive unchanged.
void rfc_auto_analyze_table(int node, int db, int table, int mode, int samp, int flag, int over_threshold) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db);
    msg_put_i4(req, table);
    msg_put_i4(req, mode);
    msg_put_i4(req, samp);
    msg_put_ui1(req, uint8_t(flag));
    msg_put_ui1(req, uint8_t(over_threshold));
    call_empty(node, RFC_AUTO_ANALYZE_TABLE, req);
}

void rfc_fast_analyze_indexes(int node, int db, int table, int mode, int interval, int all) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db);
    msg_put_i4(req, table);
    msg_put_i4(req, mode);
    msg_put_i4(req, interval);
    msg_put_ui1(req, uint8_t(all));
    call_empty(node, RFC_FAST_ANALYZE_INDEXES, req);
}

// Reached from outside only through statis_call_ops, where install_analyze_calls puts it.
static void rfc_unreg_statis_call(int node, int db, int table) {
    MsgBuff* req = rfc_new_request();
    msg_put_i4(req, db);
    msg_put_i4(req, table);
    call_empty(node, RFC_UNREG_STATIS, req);
}

// The bytes go out as they are; the service expects them to start with a 32-bit count, followed by
// that many items of STATIS_MSG_ITEM_BYTES each.
void rpc_reg_statis_tab(int node, const uint8_t* msg, size_t len) {
    rpc_with_pipe(
        node, RPC_SVC_REG_STATIS_TAB, [&](RpcPipe* p) { rpc_send(p, msg, int(len)); }, false);
}

// The fields are read in separate declarators because those are evaluated from left to right.
// Reading them inside the argument list of the call would leave their order open.
static void _rfc_auto_analyze_table(MsgBuff*& req) {
    int db = msg_get_i4(req), table = msg_get_i4(req), mode = msg_get_i4(req), samp = msg_get_i4(req);
    int flag = msg_get_ui1(req), over = msg_get_ui1(req);
    analyze_ops->auto_analyze_table(db, table, mode, samp, flag, over);
    reply_empty(req);
}

static void _rfc_fast_analyze_indexes(MsgBuff*& req) {
    int db = msg_get_i4(req), table = msg_get_i4(req), mode = msg_get_i4(req), interval = msg_get_i4(req);
    int all = msg_get_ui1(req);
    analyze_ops->fast_analyze_indexes(db, table, mode, interval, all);
    reply_empty(req);
}

static void _rfc_unreg_statis(MsgBuff*& req) {
    int db = msg_get_i4(req), table = msg_get_i4(req);
    sys_unreg_statis(db, table);
    reply_empty(req);
}

// Splits the report into complete smaller messages: a count of 600 is registered as 256, 256 and
// 88. Batches already registered stay so if a later read fails.
static void _rpc_reg_statis_tab(RpcPipe* pipe) {
    // The tables are registered under the pipe's peer, not under an id taken from the payload.
    const int node = rpc_peer(pipe);
    int32_t count = int32_t(rpc_read_u32(pipe));
    if (count < 0) om_raise2(ERR_LVL_ERROR, ERR_NET_FIELD_LEN);
    std::vector<uint8_t> batch;
    for (uint32_t left = uint32_t(count); left > 0;) {
        uint32_t n = left < REG_BATCH ? left : REG_BATCH;
        batch.assign(4 + size_t(n) * STATIS_MSG_ITEM_BYTES, 0);
        // Each batch gets its own count in front, since reg_statis_from_msg expects the same
        // layout as the whole report.
        put_u32le(batch.data(), n);
        rpc_read(pipe, batch.data() + 4, int(n * STATIS_MSG_ITEM_BYTES));
        reg_statis_from_msg(node, batch.data(), batch.size());
        left -= n;
    }
}

void install_analyze_calls() {
    rfc_set_handler(RFC_AUTO_ANALYZE_TABLE, _rfc_auto_analyze_table);
    rfc_set_handler(RFC_FAST_ANALYZE_INDEXES, _rfc_fast_analyze_indexes);
    rfc_set_handler(RFC_UNREG_STATIS, _rfc_unreg_statis);
    rpc_set_service(RPC_SVC_REG_STATIS_TAB, _rpc_reg_statis_tab);
    // Static, because analyze_ops keeps pointing at it after this function returns.
    static AnalyzeOps ops;
    // The current table is copied first, so entries set earlier survive; analyses put into the old
    // table after this point would not be seen.
    ops = *analyze_ops;
    ops.rfc_fast_analyze_indexes = rfc_fast_analyze_indexes;
    ops.rfc_auto_analyze_table = rfc_auto_analyze_table;
    analyze_ops = &ops;
    // This table is replaced whole, not copied, so both of its entries are set here.
    static const StatisCallOps calls = {rfc_unreg_statis_call, rpc_reg_statis_tab};
    statis_call_ops = &calls;
}
