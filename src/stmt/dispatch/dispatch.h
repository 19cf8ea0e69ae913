// dispatch.h: the statement dispatcher: run_command (one parsed statement through its
// checks, command bracket and handler), exec_dml (a planned DML statement to its
// executor) and exec_sql (SQL text run from inside the server); and the session cursor
// calls the request handler makes after each statement. run_command and the cursor calls
// go through the table stmt_ops, so tests can record them; design: stmt/README.md.
#pragma once

struct DBC;
struct Node;
struct DMLNode;

struct StmtOps {
    void (*run_command)(Node* stmt);       // runs one statement by its tag
    void (*close_all_cursor)(DBC* dbc);    // every cursor of a session
    void (*close_proc_cursors)(DBC* dbc);  // the cursors a procedure left open
};
extern const StmtOps* stmt_ops;
// The dispatcher's body with the cursors' closes, filled statically at stmt's top
// (stmt_hooks.cpp), since the cursors stand above the dispatcher.
extern const StmtOps stmt_ops_default;
// The dispatcher's own run_command, behind stmt_ops_default.
void dispatch_stmt(Node* stmt);

// Runs one statement; a statement kind that the dispatcher does not handle raises ERR_NO_SUPPORT.
// Every check runs before the handler, so a refused statement changes nothing; when the
// handler raises, the command it opened stays open for the caller to roll back.
inline void run_command(Node* stmt) { stmt_ops->run_command(stmt); }
inline void close_all_cursor(DBC* dbc) { stmt_ops->close_all_cursor(dbc); }
inline void close_proc_cursors(DBC* dbc) { stmt_ops->close_proc_cursors(dbc); }

// Executes one planned DML statement by its planned kind (tags 882 to 887); send is
// handed to the SELECT handler only (true: rows go to the client). Other tags do nothing.
void exec_dml(DMLNode* plan, bool send);

// Runs the one statement of an internal SQL text (length bytes) on the calling thread,
// inside the caller's transaction without ending it. True when it ran; false when an
// error escaped (the error stays in the thread's error slot and the failed command stays
// open). A text holding more than one statement, or a database switch (which would commit
// the caller's transaction), is refused (ERR_NO_SUPPORT) and nothing runs.
bool exec_sql(char* text, int length);

// The statement kinds whose handlers belong to other parts of the server register them
// here (DDL, cursors, prepared statements, backup ...); an unregistered kind is refused
// with ERR_NO_SUPPORT after the dispatcher's own checks. tag: the statement's node tag.
typedef void (*StmtHandler)(Node* stmt);
void set_stmt_handler(int tag, StmtHandler handler);
