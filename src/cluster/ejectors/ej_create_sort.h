// ej_create_sort.h: the creation calls of the ordering ejectors on other nodes: the sort
// group ejector (one-node code 134, many-node code 8), the distinct ejector (137, 11) and
// the order ejector (142, 16), on the frame of cluster/ejectors/ej_create.h. None carries the
// caller's transaction. Sort items travel as 48-byte images (column, direction, the type
// number of the comparator, nulls-first flag) and are rebuilt as one chained array.
// Design: cluster/ejectors/DESIGN-ejectors.md "Ejector creation"; layout: format_messages.md "Ejector
// creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"

struct CmpItem;
struct Eval;
struct MsgBuff;

constexpr int EJ_RFC_CRE_SORT_GRP = 134;
constexpr int EJ_RMC_CRE_SORT_GRP = 8;
constexpr int EJ_RFC_CRE_DISTINCT = 137;
constexpr int EJ_RMC_CRE_DISTINCT = 11;
constexpr int EJ_RFC_CRE_ORDER = 142;
constexpr int EJ_RMC_CRE_ORDER = 16;

// Sort group: g group keys (the sort items, followed along their chain from the first),
// c carried columns, a aggregates with their ids and DISTINCT flags (null flags: none);
// the targets are the g + c + a expressions in that order. (3, 1138) unsent when the
// counts are negative, do not add up to the targets or outgrow their 16-bit lengths, when
// the chain is shorter than g, or when an item's comparator has no type number.
void rfc_cre_sort_grp_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int group_num, int carried_num, int aggr_num, CmpItem* items,
                         int* aggr_ids, bool* distinct, int senders);
void rmc_cre_sort_grp_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int group_num, int carried_num, int aggr_num, CmpItem* items,
                         int* aggr_ids, bool* distinct, int senders);

// Distinct: the producers of in-pipe 1 and the bucket count of the ejector's table.
void rfc_cre_distinct_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                         uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int senders, int buckets);
void rmc_cre_distinct_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                         int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                         Eval** targets, Eval* filter, int senders, int buckets);

// Order: the chain of sort items (all of it; none for null), DISTINCT, the sort flag, the
// row limit (0: none), the source count and the type (1 sort, 2 merge). The many-node
// form always builds merge ejectors.
void rfc_cre_order_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                      uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                      Eval** targets, Eval* filter, CmpItem* items, bool distinct, bool sort_flag, int limit,
                      int sources, int type);
void rmc_cre_order_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                      int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                      Eval* filter, CmpItem* items, bool distinct, bool sort_flag, int limit, int sources);

// Boot (from init_upd_comm) and tests: registers the six handlers and puts the senders
// the operators call into exec's creation-call table, keeping the other entries.
void install_ej_create_sort();
