// set_show.h: SET and SHOW of variables: session parameters first, then the settings;
// and the rows of SYS_VARS. The session parameters live in net, a floor above, which
// installs them into sess_param_ops at boot; until then they refuse with 3/245.
// Design: stmt/README.md.
#pragma once

struct DBC;
struct MemCtx;
struct List;

struct SessParamOps {
    // 1 when applied; 0 for an unknown name with fallback set (else it raises 3/68).
    int (*set_builtin)(DBC* dbc, const char* name, char* value, bool fallback);
    // the parameter's token when answered (or deliberately not), 0 to go on
    int (*show_builtin)(DBC* dbc, const char* name);
    void (*append_rows)(MemCtx* mem, List** rows);
};
extern const SessParamOps* sess_param_ops;
extern const SessParamOps sess_param_ops_default;

// SET of a variable: the session parameter of that name, else the setting of that name
// (in the system database only), else 3/68.
void set_variable(DBC* dbc, const char* name, char* value);
// SHOW of a variable: the session parameter, else the server's own facts (VERSION), else
// the setting; an unknown name raises 3/68.
void show_variable(DBC* dbc, const char* name);
// SYS_VARS: the settings, then the session parameters (rows and list cells in mem).
void sys_vars_rows_maker(MemCtx* mem, List** rows);
