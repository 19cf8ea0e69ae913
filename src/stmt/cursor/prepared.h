// prepared.h: prepared statements: the records of their three forms, the session's list
// of them, PREPARE, DEALLOCATE and executing a prepared statement. The text form (tag 878)
// is also what procedures make for constant SQL that could not be planned ahead.
// Design: stmt/cursor/DESIGN-cursors.md ("Prepared statements").
#pragma once
#include <pthread.h>
#include <stdint.h>

struct DBC;
struct DeallocateStmt;
struct ExePrepareStmt;
struct MemCtx;
struct Node;
struct PrepareStmt;
struct SelectNode;

// A statement kept as SQL text (32 bytes): prepared statements and constant SQL of
// procedures that could not be planned ahead.
struct PreparedText {
    int32_t tag;  // 878
    char* name;   // null for constant SQL
    char* text;   // zero-terminated, two zero bytes after the text
    uint8_t read_only;
};
static_assert(sizeof(PreparedText) == 32, "PreparedText is 32 bytes");

// A statement that is not planned (definition statements, SELECT ... INTO): a deep copy of
// its parse tree, run again through the dispatcher at each execution.
struct PreparedTree {
    int32_t tag;        // 880
    char* name;         // in mem
    char* text;         // the request text that prepared it, secrets masked, UTF-8; in mem
    uint8_t read_only;  // always 0
    MemCtx* mem;        // region holding the name, the text and the tree
    Node* stmt;
};

// The session's list holds PreparedText (878), PreparedTree (880) and planned statements
// (DMLNode, 882 to 887, with their prep_name, prep_text and read_only), told apart by the
// tag. Only the session's own thread changes the list, always under this mutex (one of
// 128 shared ones, by the low 7 bits of the session number); other threads read it under
// the same mutex.
pthread_mutex_t* sess_op_mutex(const DBC* dbc);

// The name of an entry of the list (planned, text or tree form), and the text it shows
// (UTF-8; a request's secrets already masked).
const char* prepared_name(const Node* entry);
const char* prepared_text(const Node* entry);
// The session's prepared statement of that name (ASCII case ignored while the catalog
// is case-insensitive), or null.
Node* find_prepared(DBC* dbc, const char* name);

// DEALLOCATE: 546 for an unknown name. A planned statement that cursors still use lives
// on until the last of them closes.
void deallocate(DeallocateStmt* stmt);
// Whether the session holds prepared statements; dropping them all (connection end and
// database switch, after the session's cursors were closed).
bool has_prepares(DBC* dbc);
void close_all_prepares(DBC* dbc);

// The SELECT a cursor declared over a prepared statement runs, with one use taken for the
// cursor: a planned SELECT's own node (shared), or a text entry planned now in the
// session's memory (the cursor's alone, use count 1, FOR UPDATE when the entry does not
// only read). *read_only: whether the entry only reads. ERR_PREPARED_NOT_FOUND when the name gives no
// SELECT.
SelectNode* prepared_select(DBC* dbc, const char* name, bool* read_only);

// Runs a prepared statement with the request's bound parameters: a planned one through
// exec_dml, a text one planned anew, a tree one through run_command (1218 when the
// request carries parameters). 547 (or the pending error) when the name is unknown.
void dml_prepare_call(ExePrepareStmt* stmt);

// Registers PREPARE, DEALLOCATE and the call of a prepared statement with the dispatcher.
void init_prepare_handlers();
