// set_show.h: SET and SHOW of variables, tried in order: the session's connection
// parameters, the named server variables of sys_var_tab, the settings of the settings file;
// and cluster message 20, which carries one change to the other nodes. The session
// parameters live in net, a floor above, which installs them into sess_param_ops at boot
// (until then they refuse with ERR_NO_SUPPORT). Design: stmt/dispatch/DESIGN-show-explain.md ("SET and SHOW").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"

struct DBC;
struct SRow;
struct MemCtx;
struct List;

struct SessParamOps {
    // 1 when applied; 0 for an unknown name with fallback set (else it raises ERR_SESSION_VAR).
    int (*set_builtin)(DBC* dbc, const char* name, char* value, bool fallback);
    // the parameter's token when answered (or deliberately not), 0 to go on
    int (*show_builtin)(DBC* dbc, const char* name);
    void (*append_rows)(MemCtx* mem, List** rows);
};
extern const SessParamOps* sess_param_ops;

typedef uint32_t VarToken;  // 0: not a named variable

// One named server variable.
struct SysVarEntry {
    const char* name;         // upper case
    VarToken token;           // 2 to 33
    uint8_t is_global;        // shown "T"/"F"
    uint8_t read_only;        // shown "R", else "R/W"
    const char* description;  // UTF-8
};
constexpr int SYS_VAR_NUM = 30;
// Sorted by get_var_token's order (README I3).
extern const SysVarEntry sys_var_tab[SYS_VAR_NUM];

// The token of a named variable, 0 when name is none. check: a read-only one raises ERR_SYSVAR_CANNOT_MODIFY.
VarToken get_var_token(const char* name, bool check);

// SET name = value; raises on refusal and then has changed nothing.
void set_variable(DBC* dbc, const char* name, char* value);
// SHOW name: answers the session's client; an unknown name raises ERR_SESSION_VAR.
void show_variable(DBC* dbc, const char* name);

// ---- cluster message 20 (MsgSetup): 96 bytes in host byte order
constexpr int MSG_SETUP_TYPE = 20;
constexpr int MSG_SETUP_SIZE = 96;
constexpr int MSG_SETUP_TOKEN_OFF = 24;  // u32 token
constexpr int MSG_SETUP_VALUE_OFF = 32;  // the 64-byte value area (SetupVal)
constexpr int SETUP_VAL_SIZE = 64;
struct SetupVal {
    uint8_t bytes[SETUP_VAL_SIZE];  // by token: 0 name NUL value NUL; 20 a byte; 22 an i32;
                                    // 23 an i64; 29 an i32; unused bytes 0
};

// The cluster transport as message 20 uses it; tests point it at a fake.
struct SetupMsgOps {
    // Posts the message to node; ib asks for the InfiniBand pool. False when no buffer
    // of that pool could be had (nothing was sent).
    bool (*post)(int node, const uint8_t* msg, int len, bool ib);
    // The node of the cluster setup that sends from ip:port (network order), 0 when none.
    int (*node_of_addr)(uint32_t ip, uint16_t port);
};
extern const SetupMsgOps* setup_msg_ops;
extern const SetupMsgOps setup_msg_ops_default;

// Applies a received message 20 of len bytes from ip:port: only from a live node of the
// cluster setup, and only with values in range; true when applied, false when dropped
// (with a trace line). An error of the setting's own checks stays on this node.
bool on_msg_setup(const uint8_t* msg, int len, uint32_t from_ip, uint16_t from_port);

// SYS_VARS rows: the settings, the named variables but MAINTENANCE_MODE (no value, no
// range), then the session parameters (rows packed in ctx).
void sys_vars_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
