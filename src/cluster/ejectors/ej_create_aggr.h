// ej_create_aggr.h: the creation calls of the aggregate ejector (exec/group/aggr_ej.h `AggrEj`:
// one-node code 136, many-node code 10), the hash group ejector (exec/group/hash_grp_ej.h
// `HashGrpEj`: 133, 7) and the grouping-sets ejector (exec/group/grping_ej.h `GroupingEj`: 135,
// 9), on the creation frame of cluster/ejectors/ej_create.h. None carries a transaction. Layouts:
// format_messages.md "Ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"

struct Eval;
struct GroupingCore;
struct MsgBuff;

constexpr int EJ_RFC_CRE_HASHGRP = 133;
constexpr int EJ_RMC_CRE_HASHGRP = 7;
constexpr int EJ_RFC_CRE_GRPING = 135;
constexpr int EJ_RMC_CRE_GRPING = 9;
constexpr int EJ_RFC_CRE_AGGR = 136;
constexpr int EJ_RMC_CRE_AGGR = 10;

// Aggregation without GROUP BY: target i is the argument of aggregate aggr_ids[i] (1-based
// built-in numbers), distinct[i] its DISTINCT flag (null: none), `senders` the producers of
// in-pipe 1, mode 1 complete, 2 partial, 3 merge.
void rfc_cre_aggr_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                     uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                     int target_num, Eval** targets, Eval* filter, int* aggr_ids, bool* distinct, int senders,
                     int mode);
void rmc_cre_aggr_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t eje_mode,
                     int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num, Eval** targets,
                     Eval* filter, int* aggr_ids, bool* distinct, int senders, int mode);

// Hash GROUP BY: the targets are the k group keys, the c carried values and the a
// aggregate arguments; aggr_ids (a) the 1-based built-in numbers; mode 0 to 4 as the
// ejector takes it.
void rfc_cre_hashgrp_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* aggr_ids,
                        int senders, int buckets, int mode);
void rmc_cre_hashgrp_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* aggr_ids,
                        int senders, int buckets, int mode);

// GROUPING SETS, ROLLUP and CUBE over the partial rows of the first-stage hash group
// ejectors: k keys of the given type ids, c carried values, a aggregates, g cores.
void rfc_cre_grping_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* key_types,
                       int* aggr_ids, int core_num, GroupingCore* cores, int senders, unsigned int buckets);
void rmc_cre_grping_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t eje_mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, int k, int c, int a, int* key_types,
                       int* aggr_ids, int core_num, GroupingCore* cores, int senders, unsigned int buckets);

// Boot (from init_upd_comm) and tests: registers the six handlers and puts the senders the
// operators call into exec's creation-call table, keeping the other entries in force.
void install_ej_create_aggr();
