// trans.h: the transaction control block (TransCtl) and the transaction operations the
// request handler, the task workers and the boot sequence call. Every operation goes
// through the table trans_ops, so tests can record the calls; see txn/README.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

struct Thd;
struct TransFactOps;

// The transaction control block: the fields the core reads; the transaction manager
// adds the rest here.
struct TransCtl {
    uint8_t lock_slot;        // first byte: index of the operation mutex in trans_op_lock
    uint8_t deferred_begin;   // begin deferred to the first change
    uint8_t read_only_cmd;    // the command in progress does not change data
    uint8_t implicit;         // begun implicitly (not by BEGIN)
    uint8_t in_cmd;           // a command is in progress
    volatile uint8_t killed;  // set when an administrator kills the transaction
    int cmd_num;              // command number, raised once per statement
    int64_t id;               // transaction id (0 while none is active)
    Thd* thds;                // threads bound to it (guarded by: trans_op_lock[lock_slot])
};

constexpr int TRANS_OP_LOCKS = 256;
extern pthread_mutex_t trans_op_lock[TRANS_OP_LOCKS];

// The operations, in one table; trans_ops points to the transaction manager's table
// (a test may point it to a recording table and back).
struct TransOps {
    void (*begin_trans)(bool a, bool b);    // begins (or continues); sets implicit
    void (*commit_trans)(TransCtl* trans);  // null: the thread's current transaction
    void (*abort_trans)(TransCtl* trans);
    void (*rollback_trans_to)(const char* savepoint);
    void (*create_savepoint)(const char* name);
    void (*rollback_cmd)(int cmd_num);  // undoes the current command
    void (*free_trans_locks)(TransCtl* trans);
    void (*do_all_on_cmd_err)();               // the command's on-error callbacks
    void (*inactive_trans)(TransCtl* trans);   // out of the active set
    void (*reset_trans_ctl)(TransCtl* trans);  // cleared for reuse
    void (*begin_command)(bool read_only);
    void (*end_command)();  // commits an implicit auto-commit transaction
};
extern const TransOps* trans_ops;
extern const TransOps trans_ops_default;

inline void begin_trans(bool a, bool b) { trans_ops->begin_trans(a, b); }
inline void commit_trans(TransCtl* t) { trans_ops->commit_trans(t); }
inline void abort_trans(TransCtl* t) { trans_ops->abort_trans(t); }
inline void rollback_trans_to(const char* name) { trans_ops->rollback_trans_to(name); }
inline void create_savepoint(const char* name) { trans_ops->create_savepoint(name); }
inline void rollback_cmd(int cmd_num) { trans_ops->rollback_cmd(cmd_num); }
inline void free_trans_locks(TransCtl* t) { trans_ops->free_trans_locks(t); }
inline void do_all_on_cmd_err() { trans_ops->do_all_on_cmd_err(); }
inline void inactive_trans(TransCtl* t) { trans_ops->inactive_trans(t); }
inline void reset_trans_ctl(TransCtl* t) { trans_ops->reset_trans_ctl(t); }
inline void begin_command(bool read_only) { trans_ops->begin_command(read_only); }
inline void end_command() { trans_ops->end_command(); }

// The session manager's calls: a session takes its control block from the manager's
// pool and gives it back at teardown (the pool resets it, releases leftover lock owners
// and hands its undo to delayed freeing); an administrator kills a session's root
// transaction. Through a table so that tests can record them.
struct TransPoolOps {
    TransCtl* (*take_trans_ctl)();  // a free block or a new one; isolation level 1
    void (*return_trans_ctl)(TransCtl* trans);
    void (*kill_root_trans)(TransCtl* trans);  // marks it killed, stops its work, aborts it
    bool (*runs_autonomous)(TransCtl* trans);  // an autonomous transaction runs inside it
};
extern const TransPoolOps* trans_pool_ops;
extern const TransPoolOps trans_pool_ops_default;
inline TransCtl* take_trans_ctl() { return trans_pool_ops->take_trans_ctl(); }
inline void return_trans_ctl(TransCtl* t) { trans_pool_ops->return_trans_ctl(t); }
inline void kill_root_trans(TransCtl* t) { trans_pool_ops->kill_root_trans(t); }

// True while some thread is bound to trans (read under its operation mutex).
bool trans_has_thds(TransCtl* trans);
// Discards a transaction whose repair failed: out of the active set, locks freed, reset.
// Used by the error handlers; a failure of one step is already logged by its raise and
// does not stop the others. Null does nothing.
void discard_trans(TransCtl* trans);
// The manager's answers to what floor 2 reads of a transaction (types/seams/trans_facts.h);
// the boot installs it in trans_fact_ops.
extern const TransFactOps trans_fact_ops_txn;
