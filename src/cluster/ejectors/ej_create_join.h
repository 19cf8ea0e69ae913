// ej_create_join.h: the creation calls of the joining ejectors on other nodes: the hash
// join ejector (one-node code 138, many-node code 12), the hash link ejector (140, 14)
// and the nested-loop join ejector (143, 17), on the frame of cluster/ejectors/ej_create.h. None
// carries the caller's transaction; the inputs are never inside a request (they arrive
// as rows on the in-pipes from ejectors built by separate requests). Design:
// cluster/ejectors/DESIGN-ejectors.md "Ejector creation"; layout: format_messages.md "Ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "types/value.h"  // TypeID

struct Eval;
struct MsgBuff;

constexpr int EJ_RFC_CRE_HASHJOIN = 138;
constexpr int EJ_RMC_CRE_HASHJOIN = 12;
constexpr int EJ_RFC_CRE_HASHLINK = 140;
constexpr int EJ_RMC_CRE_HASHLINK = 14;
constexpr int EJ_RFC_CRE_NESTJOIN = 143;
constexpr int EJ_RMC_CRE_NESTJOIN = 17;

// Hash join: the join filter, k hash keys over the inner and over the outer rows, the
// join type (`JType`, 0 to 3) and the producers of in-pipe 2 (inner) and in-pipe 1 (outer).
void rfc_cre_hashjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int hash_key_num, Eval** inner_keys,
                         Eval** outer_keys, int jtype, int inner_senders, int outer_senders);
void rmc_cre_hashjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int hash_key_num, Eval** inner_keys,
                         Eval** outer_keys, int jtype, int inner_senders, int outer_senders);

// Hash link (no targets: the outer rows are the output): the link filter, the sub-link
// kind (`SubLkT`, 0 to 8) and operator (`ROp`, 1 to 6), c compared values with the
// sub-query columns they meet and those columns' types, k correlation keys over the outer
// row, two settings passed through, the producers of in-pipe 1 (outer) and in-pipe 2
// (sub-query), and the reverse flag (non-zero: the outer rows are hashed).
void rfc_cre_hashlink_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* link_filter, int sublk_type, int rop, int cmp_num,
                         Eval** cmp_exprs, int* cmp_cols, TypeID* cmp_types, int hash_key_num, Eval** hash_keys,
                         int setting1, int setting2, int outer_senders, int sub_senders, int reverse);
void rmc_cre_hashlink_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* link_filter, int sublk_type, int rop, int cmp_num,
                         Eval** cmp_exprs, int* cmp_cols, TypeID* cmp_types, int hash_key_num, Eval** hash_keys,
                         int setting1, int setting2, int outer_senders, int sub_senders, int reverse);

// Nested-loop join: the join filter, the join type (0 inner, 1 left, 2 full: a right join
// travels as a left one with its inputs exchanged) and the producers of in-pipe 2 (inner)
// and in-pipe 1 (outer).
void rfc_cre_nestjoin_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int jtype, int inner_senders,
                         int outer_senders);
void rmc_cre_nestjoin_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, Eval* join_filter, int jtype, int inner_senders,
                         int outer_senders);

// Boot (from init_upd_comm) and tests: registers the six handlers and puts the senders
// the operators call into exec's creation-call table, keeping the other entries.
void install_ej_create_join();
