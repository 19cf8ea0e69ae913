// job_calls.cpp: the senders and handlers of one-node calls 117 to 122.
#include "cluster/services/job_calls.h"

#include "cluster/calls/many_node.h"
#include "cluster/calls/remote_call.h"
#include "cluster/transport/msg_codec.h"
#include "core/base/error.h"
#include "pl/job/job_catalog.h"
#include "pl/job/job_sched.h"

namespace {

// Each code ties one sender to one handler, and the handler must read the fields in the order and
// widths the sender wrote them.
constexpr int RFC_ADD_JOB = 117, RFC_REMOVE_JOB = 118, RFC_SET_BEGIN_T = 119, RFC_SET_END_T = 120,
              RFC_SET_SCHED_STR = 121, RFC_SET_AUTO_DROP = 122;

// The request: i32 database id, i32 job id, then what put writes; the reply is empty.
template <class Put>
void call(int node, int code, int db, int job, Put put) {
    MsgBuff* head = rfc_new_request();
    // put may move cur on to a chained fragment when a value is long, so head is kept apart: it is
    // the buffer that is sent or freed.
    MsgBuff* cur = head;
    try {
        msg_put_i4(cur, db);
        msg_put_i4(cur, job);
        put(cur);
    } catch (OMEx&) {
        // Covers only a failure while the body is written. rfc_call stands outside the try, so a
        // request already passed to it is not freed a second time here.
        free_udp_buff(head);
        throw;
    }
    free_udp_buff(rfc_call(node, code, head));
}

// Handlers call this after the queue operation, so a sender that returns normally knows the
// operation ran; an error raised by the operation skips the reply.
void reply(MsgBuff*& req) { rfc_reply_send(call_reply_begin(req)); }

void _rfc_add_job(MsgBuff*& req) {
    // Declarators in one declaration are evaluated left to right, so db is read before job, as
    // call wrote them.
    int db = msg_get_i4(req), job = msg_get_i4(req);
    on_job_created(db, job);
    reply(req);
}
void _rfc_remove_job(MsgBuff*& req) {
    int db = msg_get_i4(req), job = msg_get_i4(req);
    sched_queue_remove_job(db, job);
    reply(req);
}
void _rfc_set_begin_t(MsgBuff*& req) {
    int db = msg_get_i4(req), job = msg_get_i4(req);
    // The signed time crosses as its 64-bit pattern: -1 is sent as 0xFFFFFFFFFFFFFFFF and turns
    // back into -1 here.
    int64_t t = int64_t(msg_get_ui8(req));
    sched_queue_set_job_begin_t(db, job, t);
    reply(req);
}
void _rfc_set_end_t(MsgBuff*& req) {
    int db = msg_get_i4(req), job = msg_get_i4(req);
    int64_t t = int64_t(msg_get_ui8(req));
    sched_queue_set_job_end_t(db, job, t);
    reply(req);
}
void _rfc_set_sched_str(MsgBuff*& req) {
    int db = msg_get_i4(req), job = msg_get_i4(req);
    // Null and empty text stay distinct: null arrives as n = 0, an empty string as n = 1 for its
    // zero byte.
    char* calendar = mc_get_text32(req);
    sched_queue_set_job_sched_str(db, job, calendar);
    reply(req);
}
void _rfc_set_auto_drop(MsgBuff*& req) {
    int db = msg_get_i4(req), job = msg_get_i4(req);
    uint8_t flag = msg_get_ui1(req);
    sched_queue_set_job_auto_drop(db, job, flag != 0);
    reply(req);
}

// Filled by position, so the order must follow the fields of JobQueueCallOps. The begin and end
// setters have the same signature, and swapping them would still compile.
const JobQueueCallOps cluster_job_calls = {rfc_add_job,
                                           rfc_sched_queue_remove_job,
                                           rfc_sched_queue_set_job_begin_t,
                                           rfc_sched_queue_set_job_end_t,
                                           rfc_sched_queue_set_job_sched_str,
                                           rfc_sched_queue_set_job_auto_drop};

}  // namespace

void rfc_add_job(int node, int db_id, int job_id) {
    call(node, RFC_ADD_JOB, db_id, job_id, [](MsgBuff*&) {});
}
void rfc_sched_queue_remove_job(int node, int db_id, int job_id) {
    call(node, RFC_REMOVE_JOB, db_id, job_id, [](MsgBuff*&) {});
}
void rfc_sched_queue_set_job_begin_t(int node, int db_id, int job_id, int64_t begin_us) {
    // Capturing by reference is sound because call runs the lambda before it returns.
    call(node, RFC_SET_BEGIN_T, db_id, job_id, [&](MsgBuff*& cur) { msg_put_ui8(cur, uint64_t(begin_us)); });
}
void rfc_sched_queue_set_job_end_t(int node, int db_id, int job_id, int64_t end_us) {
    call(node, RFC_SET_END_T, db_id, job_id, [&](MsgBuff*& cur) { msg_put_ui8(cur, uint64_t(end_us)); });
}
void rfc_sched_queue_set_job_sched_str(int node, int db_id, int job_id, const char* calendar) {
    call(node, RFC_SET_SCHED_STR, db_id, job_id, [&](MsgBuff*& cur) { mc_put_text32(cur, calendar); });
}
void rfc_sched_queue_set_job_auto_drop(int node, int db_id, int job_id, bool auto_drop) {
    call(node, RFC_SET_AUTO_DROP, db_id, job_id, [&](MsgBuff*& cur) { msg_put_ui1(cur, auto_drop ? 1 : 0); });
}

void install_job_calls() {
    rfc_set_handler(RFC_ADD_JOB, _rfc_add_job);
    rfc_set_handler(RFC_REMOVE_JOB, _rfc_remove_job);
    rfc_set_handler(RFC_SET_BEGIN_T, _rfc_set_begin_t);
    rfc_set_handler(RFC_SET_END_T, _rfc_set_end_t);
    rfc_set_handler(RFC_SET_SCHED_STR, _rfc_set_sched_str);
    rfc_set_handler(RFC_SET_AUTO_DROP, _rfc_set_auto_drop);
    // The table has static storage, so the pointer stays valid after this function returns.
    job_queue_call_ops = &cluster_job_calls;
}
