// ej_create_misc.h: the creation calls of the level tree (one-node code 146, many-node 20)
// and sub-query (147, 21) ejectors, of sub-query ejectors chained behind a host ejector
// (148, 22), and the WITH query's calls: create (many-node 23), prepare (24), clean (25)
// and its references (26). None carries a transaction. Layout: format_messages.md
// "Ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"

struct Eval;
struct MsgBuff;

constexpr int EJ_RFC_CRE_LTREE = 146;
constexpr int EJ_RMC_CRE_LTREE = 20;
constexpr int EJ_RFC_CRE_SUBQRY = 147;
constexpr int EJ_RMC_CRE_SUBQRY = 21;
constexpr int EJ_RFC_CRE_SUBQRY_CHAIN = 148;
constexpr int EJ_RMC_CRE_SUBQRY_CHAIN = 22;
constexpr int EJ_RMC_CRE_WITH_QRY = 23;
constexpr int EJ_RMC_PREPARE_WITH_QRY = 24;
constexpr int EJ_RMC_CLEAN_WITH_QRY = 25;
constexpr int EJ_RMC_CRE_WITH_REF = 26;

// ---- creation senders: the common arguments of ej_create.h, then the kind's. They
// return once the ejectors are registered, or raise as the frame's senders do.

// Level tree: the column expressions over each input row, the link-key pairs (PRIOR side,
// child side; link_num each), CONNECT BY, START WITH, the filter of every sent row,
// NOCYCLE and the producers of in-pipe 1.
void rfc_cre_ltree_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                      uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, Eval** col_exprs, int col_num, Eval** prior_keys,
                      Eval** child_keys, int link_num, Eval* connect_cond, Eval* start_cond, Eval* row_filter,
                      bool nocycle, int producers);
void rmc_cre_ltree_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                      int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, Eval** col_exprs, int col_num, Eval** prior_keys,
                      Eval** child_keys, int link_num, Eval* connect_cond, Eval* start_cond, Eval* row_filter,
                      bool nocycle, int producers);

// Standalone sub-query: the stop condition (null: none) and the producers of in-pipe 1.
void rfc_cre_subqry_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval* stop_cond, int producers);
void rmc_cre_subqry_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                       int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval* stop_cond, int producers);

// Chained sub-query: a sub-query ejector behind the host ejector (query, host_step) of
// the target's unit (one-node), or of each {node, unit} of the host list (many-node: one
// message per entry, addressed to its unit; a host list entry of node 0 is skipped, a
// dead node refuses the call before anything is sent). ERR_EJECTOR_CHAIN_CREATE when a host is not
// registered (or already started or chained).
void rfc_cre_subqry_chain(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                          uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                          int target_num, Eval** targets, Eval* filter, uint16_t host_step);
void rmc_cre_subqry_chain(int host_num, const int16_t* hosts, char* ws, uint64_t query, uint16_t step,
                          uint16_t aim_step, uint16_t aim_pipe, uint8_t mode, int npe, const int16_t* pes, PE aim_pe,
                          int key_num, Eval** keys, int target_num, Eval** targets, Eval* filter,
                          uint16_t host_step);

// WITH query: a part on every {node, unit} of the list (one message per node) with the n
// output expressions and the producers of its in-pipe; prepare fills each entry's part
// (returning once all are filled), clean drops it (one message per entry). Node 0 or a
// dead node in the list refuses the call before anything is sent.
void rmc_cre_with_qry_ej(char* ws, int npe, const int16_t* pes, uint64_t query, uint16_t step, int n,
                         Eval** outputs, int producers);
void rmc_prepare_with_qry_ej(int npe, const int16_t* pes, uint64_t query, uint16_t step);
void rmc_clean_with_qry_ej(int npe, const int16_t* pes, uint64_t query, uint16_t step);
// WITH reference: the step of the WITH query it reads on its own unit.
void rmc_cre_with_ref_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, uint16_t with_step);

// ---- handlers (ERR_RPC_PARAM_BAD for a request that does not read back whole)

// Boot (from init_upd_comm) and tests: the handlers, and the senders the operators call
// into exec's creation-call table (the other entries kept).
void install_ej_create_misc();
