// dispatch.h: the statement dispatcher (run_command) and the session cursor calls the
// request handler makes after each statement. All go through the table stmt_ops, so
// tests can record the calls; design: stmt/README.md.
#pragma once

struct DBC;
struct Node;

struct StmtOps {
    void (*run_command)(Node* stmt);       // runs one statement by its tag
    void (*close_all_cursor)(DBC* dbc);    // every cursor of a session
    void (*close_proc_cursors)(DBC* dbc);  // the cursors a procedure left open
};
extern const StmtOps* stmt_ops;
extern const StmtOps stmt_ops_default;

// Runs one statement; a statement kind that the dispatcher does not handle raises 3/245.
inline void run_command(Node* stmt) { stmt_ops->run_command(stmt); }
inline void close_all_cursor(DBC* dbc) { stmt_ops->close_all_cursor(dbc); }
inline void close_proc_cursors(DBC* dbc) { stmt_ops->close_proc_cursors(dbc); }
