// trans_bind.h: the list of threads bound to a transaction control block. A thread is
// on at most one list; each change is made under the transaction's operation mutex
// (trans_op_lock, indexed by the transaction's first byte).
#pragma once
#include "core/base/thd_trans.h"

struct TransCtl;
struct Thd;

// Links thd at the head of trans's list of bound threads.
void trans_link_thd(TransCtl* trans, Thd* thd);
// Unlinks thd from trans's list of bound threads.
void trans_unlink_thd(TransCtl* trans, Thd* thd);

// The manager's side of core's thread-transaction table (core/base/thd_trans.h): these two,
// begin_trans, commit_trans, discard_trans, and a thread's own block from the pool at read
// committed (given back taken out of the table when still active). The boot installs it.
extern const ThdTransOps trans_thd_ops;
