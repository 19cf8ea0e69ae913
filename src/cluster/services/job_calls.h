// job_calls.h: the job queue of a database lives on its job master (the acting master of
// the database's group); a job changed on another node reaches that queue by one-node
// call (codes 117 to 122), which runs the same queue operation there. Each sender raises
// ERR_NODE_FAILED when the node is 0 or not alive, and the target's error with its own level and
// number; none retries. Design: cluster/services/DESIGN-services.md ("Job queue calls").
#pragma once
#include <stdint.h>

// 117: the target re-reads the job's row and queues it when it is enabled (on_job_created).
void rfc_add_job(int node, int db_id, int job_id);
// 118 to 122: the queue operations of pl/job/job_sched.h on the target.
void rfc_sched_queue_remove_job(int node, int db_id, int job_id);
void rfc_sched_queue_set_job_begin_t(int node, int db_id, int job_id, int64_t begin_us);
void rfc_sched_queue_set_job_end_t(int node, int db_id, int job_id, int64_t end_us);
// The calendar travels as i32 n and n bytes with its zero byte (n = 0: null).
void rfc_sched_queue_set_job_sched_str(int node, int db_id, int job_id, const char* calendar);
void rfc_sched_queue_set_job_auto_drop(int node, int db_id, int job_id, bool auto_drop);
// Registers the handlers and installs the senders into pl/job's job_queue_call_ops.
// Boot (init_upd_comm, after install_many_node_calls).
void install_job_calls();
