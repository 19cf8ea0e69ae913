// gstore_call_frame.h: what the registry calls, the store calls and the index-part splits
// (indexes/) share: running a call and reading its reply, dropping an error, the empty
// reply, and the check that a registration comes from this node's master partner.
#pragma once
#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_buff.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"

namespace gsc {

// Runs the call and hands its reply (positioned at its first result) to read.
template <class Read>
void call(int node, int code, MsgBuff* req, Read read) {
    MsgBuff* r = rfc_call(node, code, req);
    try {
        read(r);
    } catch (...) {
        free_udp_buff(r);
        throw;
    }
    free_udp_buff(r);
}

inline void call_empty(int node, int code, MsgBuff* req) {
    call(node, code, req, [](MsgBuff*) {});
}

inline bool alive(int node) {
    return node > 0 && node <= CLU_MAX_NODES && clu_nodes[node].state == NODE_STATE_ALIVE;
}

// Runs f; an error of level max_level or below is dropped (the caller's error slot
// cleared) and false returned, a higher one raised on.
template <class F>
bool dropping(int max_level, F f) {
    try {
        f();
        return true;
    } catch (OMEx& e) {
        if (e.level > max_level) throw;
        clear_error_slot();
        return false;
    }
}

inline void reply_empty(MsgBuff* req) { rfc_reply_send(call_reply_begin(req)); }

// Copies and registrations are taken only from the other node of this node's master pair
// for the group (any group when the request names none): another node could otherwise
// rewrite this node's copy of the registry. ERR_RPC_PARAM_BAD otherwise.
void check_partner(const MsgBuff* req, int group);

}  // namespace gsc
