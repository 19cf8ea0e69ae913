// ej_create_idx.h: the creation calls of the index join (one-node code 139, many-node 13),
// index sub-link (141, 15) and set operation (144, 18) ejectors on the frame of
// ej_create.h. The index join and index sub-link requests carry the caller's transaction
// and a plan, the scan their ejector probes; every ejector built gets its own copy of the
// plan and of the expressions. Layout: format_messages.md "Ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "types/value.h"

struct Eval;
struct MsgBuff;
struct Scan;

constexpr int EJ_RFC_CRE_IDXJOIN = 139;
constexpr int EJ_RMC_CRE_IDXJOIN = 13;
constexpr int EJ_RFC_CRE_IDXLINK = 141;
constexpr int EJ_RMC_CRE_IDXLINK = 15;
constexpr int EJ_RFC_CRE_SETOPER = 144;
constexpr int EJ_RMC_CRE_SETOPER = 18;

// ---- senders: the common arguments of ej_create.h, then the kind's. They return once
// the ejectors are registered, or raise as the frame's senders do.

// Index join: the B-tree index scan to probe, the probe key expressions (over an arriving
// row, one per index key column), the hash-key expressions of the arriving (stored, not
// used) and of the index side (hash_num each), the join condition, the join type (0 to 3)
// and the producers of the arriving rows (in-pipe 2).
void rfc_cre_idxjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Scan* index, int probe_num, Eval** probe_keys, int hash_num,
                        Eval** outer_hash_keys, Eval** index_hash_keys, Eval* join_cond, int jtype, int producers);
void rmc_cre_idxjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Scan* index, int probe_num, Eval** probe_keys, int hash_num,
                        Eval** outer_hash_keys, Eval** index_hash_keys, Eval* join_cond, int jtype, int producers);

// Index sub-link: the filter is the link condition; the sub-link kind (0 to 8) and
// operator (1 to 6), the compared expressions with their columns in the sub-query row and
// those columns' type numbers (cmp_num each; none travel for 0), the hash-key
// expressions, a setting the ejector does not use, the producers of the arriving rows,
// the direction (non-zero: main rows arrive and `scan` is the sub-query's plan; 0:
// sub-query rows arrive and `scan` is the outer B-tree index scan) and the probe key
// expressions over an arriving row.
void rfc_cre_idxlink_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
                        TypeID* cmp_types, int hash_num, Eval** hash_exprs, int setting, int producers, int dir,
                        Scan* scan, int probe_num, Eval** probe_keys);
void rmc_cre_idxlink_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int kind, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
                        TypeID* cmp_types, int hash_num, Eval** hash_exprs, int setting, int producers, int dir,
                        Scan* scan, int probe_num, Eval** probe_keys);

// Set operation: the operation (1 UNION, 2 INTERSECT, 3 EXCEPT), ALL, and the producers
// of the left (in-pipe 1) and the right (in-pipe 2) input.
void rfc_cre_setoper_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int op, bool all, int producers1, int producers2);
void rmc_cre_setoper_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, int op, bool all, int producers1, int producers2);

// Boot (from init_upd_comm) and tests: the handlers, and the many-node senders into exec's
// creation-call table (the other entries kept).
void install_ej_create_idx();
