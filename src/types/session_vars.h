// session_vars.h: the session's variables (SET_SVAR and its kin): one entry per name,
// names matched whole without regard to ASCII case, everything in the session's memory
// context; they last until the session ends or CLR_VARS. Also the session's context
// entries that SYS_CONTEXT reads. Design: net/README.md.
#pragma once
#include "types/value.h"

struct DBC;

struct SessVar {
    SessVar* next;
    char* name;   // NUL-terminated copy
    char kind;    // 'S' text, 'I' integer, 'F' FLOAT, 'R' DOUBLE
    OMVar value;  // its own buffer comes from the session's memory context
};

// The variable of that name, created at the head of the session's list when absent; an
// existing one is emptied (kind 0, its text buffer or owned object released) for the
// caller to fill.
SessVar* create_session_var(DBC* dbc, const char* name, int name_len);
// "INTEGER", "FLOAT", "DOUBLE" or "STRING" by the variable's kind; null when there is no
// such variable or it has no kind.
const char* get_session_var_type(DBC* dbc, const char* name, int name_len);
// Removes one variable: 1, or 0 when there is none of that name.
int del_session_var(DBC* dbc, const char* name, int name_len);
// The variable of that name, or null. The kind letter is not used: a variable set by
// one SET function is handed to any GET function as stored.
SessVar* get_session_var(DBC* dbc, const char* name, int name_len, char kind);
// Unlinks every variable of the session and frees its name and value.
void del_all_session_var(DBC* dbc);

// The value the session's last NEXTVAL of a sequence gave, which its CURRVAL answers.
struct SeqLastVal {
    SeqLastVal* next;
    int32_t db_id;
    int32_t seq_id;
    int64_t value;
};
// Records value as the session's current value of sequence (db, id); an entry is made in
// the session's memory the first time only. No session: nothing is recorded.
void note_seq_val(DBC* session, int db, int seq_id, int64_t value);
// The session's current value of sequence (db, id): false when the session has taken no
// NEXTVAL of it (or there is no session).
bool find_seq_val(DBC* session, int db, int seq_id, int64_t* value);

// One entry of a session's context list (DBC::contexts); texts are UTF-8 and belong to
// the session's memory.
struct SessionContext {
    char* name_space;  // namespace
    char* attribute;
    char* value;
};

// The entry of the session's context list for that namespace and attribute (both compared
// ASCII case-insensitively), or null when absent or without a session.
SessionContext* get_session_context(DBC* session, const char* name_space, const char* attribute);
// Sets or replaces the value (may be null) of (namespace, attribute); a new entry goes to
// the head of the list. Everything is copied into the session's memory.
void set_session_context(DBC* session, const char* name_space, const char* attribute, const char* value);
