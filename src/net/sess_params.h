// sess_params.h: the session parameters: the table of their names (session_var_tab),
// SET and SHOW of one parameter, and the session rows of SYS_VARS. Design:
// net/DESIGN-login.md "Session parameters".
#pragma once
#include <stdint.h>

struct DBC;
struct MemCtx;
struct List;

struct SessionVarDef {
    const char* name;
    int token;           // 1..32; aliases share a token
    const char* range;   // the RANGE text of SYS_VARS (empty when none)
    bool read_only;      // ACCESS "R"
    const char* descri;  // UTF-8 DESCRI text
};
constexpr int SESSION_VAR_NUM = 36;
extern const SessionVarDef session_var_tab[SESSION_VAR_NUM];

// Token of a parameter name (whole name, ASCII case-insensitive), 0 when none.
int get_session_var_token(const char* name);
// SET of one parameter. value is writable (may be upper-cased in place); null is taken as
// "DEFAULT" by CHAR_SET and TIME_ZONE and as the empty text by every other parameter.
// Returns 1 when applied; 0 for an unknown name when fallback is set (else ERR_SESSION_VAR). Every
// check runs before a field is written.
int set_session_builtin_var(DBC* dbc, const char* name, char* value, bool fallback);
// SHOW of one parameter through the single-value senders: its token, also for DATABASE,
// PASSWORD and ENCRYPTOR, which send nothing; 0 for a name that is none and for VERSION.
int show_session_builtin_var(DBC* dbc, const char* name);
// One SYS_VARS row per table entry, in table order, appended to *rows (rows in mem).
void append_session_var_rows(MemCtx* mem, List** rows);
// OPTIMIZER_MODE text: 0 for ALL_ROWS, n for FIRST_ROWS(n) (FIRST_ROWS alone: 1); other
// texts raise ERR_BAD_VARIABLE.
int parse_opti_mode(const char* text);

// Whether the user holds the administrator's (DBA) privileges in the database; the
// server's internal user always does. Raises when the privileges cannot be read.
bool holds_admin(int db, int user);
// Installs SET and SHOW of the parameters into the statement layer's seam (boot).
void init_sess_param_seam();
