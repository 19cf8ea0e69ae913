// trans_facts.h: what the system-information routines read of a transaction, through
// trans_fact_ops. The transaction control block stays the transaction manager's record
// (txn/trans.h); only its pointer passes here. The boot installs the manager's table;
// until then a call refuses (ERR_NO_SUPPORT). Design: types/seams/README.md.
#pragma once
#include <stdint.h>

struct TransCtl;

struct TransFactOps {
    // The transaction's id (0 while none is active); trans is not null.
    int64_t (*trans_id)(const TransCtl* trans);
};
extern const TransFactOps* trans_fact_ops;         // the boot installs trans_fact_ops_txn
extern const TransFactOps trans_fact_ops_default;  // refuses with ERR_NO_SUPPORT
