// thd_trans.h: what core asks of the transaction manager: keeping a transaction's list of
// bound threads as threads change transaction (bind_trans), a thread's own control block
// from the pool while the thread lives, and a transaction of its own for a validity task.
// The manager sits above core and installs its table at boot; before that, binding only
// sets Thd::trans (no transaction has a list to keep), a thread starts without a block of
// its own (there is no pool to take one from) and a validity task's transaction is refused
// with ERR_NO_SUPPORT.
#pragma once

struct TransCtl;
struct Thd;

struct ThdTransOps {
    // Puts thd on (takes it off) trans's list of bound threads.
    void (*link_thd)(TransCtl* trans, Thd* thd);
    void (*unlink_thd)(TransCtl* trans, Thd* thd);
    // Begins a transaction for the calling thread (Thd::trans); raises when it cannot.
    void (*begin)(bool a, bool b);
    // Commits trans (null: the thread's current one); raises when it cannot.
    void (*commit)(TransCtl* trans);
    // Discards a transaction whose work failed: out of the active set, locks freed,
    // reset. Never raises; null does nothing.
    void (*discard)(TransCtl* trans);
    // The own control block of a starting thread (read committed), from the pool; null
    // while there is no pool. Raises ERR_MEM_ALLOC at level 9 when no memory is left.
    TransCtl* (*take_own)();
    // Gives a thread's own block back to the pool as the thread ends (its locks should be
    // gone: what is left is traced). The thread is bound to no transaction by then.
    void (*give_back)(TransCtl* trans);
};
// The installed table, read through its cell. The boot installs the manager's table while
// threads started before it (the redo writer, the buffer threads) may still be starting and
// reading it: the cell publishes the table with a release store and every read is an
// acquire load, so a thread that sees the new table sees the pool behind it. A test may
// point it at a fake and back.
struct ThdTransOpsCell {
    const ThdTransOps* p;
    const ThdTransOps* operator->() const { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
    operator const ThdTransOps*() const { return __atomic_load_n(&p, __ATOMIC_ACQUIRE); }
    ThdTransOpsCell& operator=(const ThdTransOps* x) {
        __atomic_store_n(&p, x, __ATOMIC_RELEASE);
        return *this;
    }
};
extern ThdTransOpsCell thd_trans_ops;
extern const ThdTransOps thd_trans_ops_default;
