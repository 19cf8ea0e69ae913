// trans_bind_interim.cpp: until the transaction manager defines TransCtl there is no
// list of bound threads to keep; binding itself (Thd::trans) works without it.
#include "txn/trans_bind.h"

// interim: TransCtl, its bound-thread list and trans_op_lock come with the transaction manager
void trans_link_thd(TransCtl* trans, Thd* thd) {}

// interim: TransCtl, its bound-thread list and trans_op_lock come with the transaction manager
void trans_unlink_thd(TransCtl* trans, Thd* thd) {}
