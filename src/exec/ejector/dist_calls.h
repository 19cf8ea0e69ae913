// dist_calls.h: what the operators' distributed forms (their `run`) need of the cluster:
// processing elements, the list entries of placed and started ejectors, the distribution
// modes, and the calls that create ejectors on other nodes and start or cancel them.
// The calls are an operation table (`dist_calls`): the cluster's remote-operation layer
// installs its table at start; before that the default table refuses every call with
// a clear level-3 error, and tests point it at a recording fake. A single server plans
// for distribution only over more than one processing unit of its own. Design: exec/DESIGN-distributed.md "Distributed forms".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"
#include "core/xlist.h"
#include "core/containers/xvector.h"
#include "storage/sort/rowpos.h"
#include "types/value.h"

struct CmpItem;
struct Eval;
struct GroupingCore;
struct Key;
struct KeyEx;
struct Scan;
struct WindGrp;

// A processing element (`PE`, core/base/cluster_facts.h): a unit of a node. The PE array a
// `run` receives is `npe` pairs of int16 {node, unit}; a single consumer PE travels packed
// in an int (node << 16 | unit), 0 ({0, 0}) when the consumer runs on every element of the
// array.
inline PE pe_at(const int16_t* pes, int i) { return PE{pes[2 * i], pes[2 * i + 1]}; }
inline int pe_pack(PE p) { return int((uint32_t(uint16_t(p.node)) << 16) | uint16_t(p.unit)); }
inline PE pe_unpack(int v) { return PE{int16_t(uint32_t(v) >> 16), int16_t(uint32_t(v) & 0xffff)}; }

// An entry of the lists of ejectors to start and of placed ejectors.
struct EjeNode : XListLink {
    uint16_t node;
    uint16_t step;
    uint8_t unit;
};
// Appends {pe.node, step, pe.unit} (taken from the current memory context); nothing when
// the list is null.
void eje_append(XList* list, PE pe, uint16_t step);
// Appends one entry per element of the array, in array order.
void eje_append_all(XList* list, int npe, const int16_t* pes, uint16_t step);

// Distribution modes of an ejector's output.
enum DistMode : uint8_t {
    DIST_DROP = 0,
    DIST_HASH_KEYS = 1,   // hash of the key expressions
    DIST_HASH_LEAD = 2,   // hash of the leading key columns
    DIST_HASH_ROW = 3,    // hash of the whole row
    DIST_EVERY = 4,       // every consumer
    DIST_ROUND = 5,       // round robin over the consumers
    DIST_SINGLE = 6,      // the single consumer at the consumer PE
    DIST_EVERY_HASH = 7,  // every consumer, with the key hash
    DIST_ROUND_HASH = 8,  // round robin, with the key hash
};

// The creation calls: rfc_* asks one node (the target PE's) to build and register one
// ejector; rmc_* asks every live node of the array to build one per processing element
// of its own there. Each raises (3, 1125) when a node it needs is not live and raises
// again an error a node answers. `ws` serves only values the messages evaluate.
struct DistCallOps {
    void (*rfc_cre_aggr_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                            uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                            int key_num, Eval** keys, int n, Eval** args, Eval* filter, int* aggr_nos, bool* distinct,
                            int producers, int phase);
    void (*rmc_cre_aggr_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                            uint8_t mode, int npe, const int16_t* pes, PE consumer, int key_num, Eval** keys, int n,
                            Eval** args, Eval* filter, int* aggr_nos, bool* distinct, int producers, int phase);
    void (*rfc_cre_grping_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                              uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                              int key_num, Eval** keys, int expr_num, Eval** exprs, Eval* filter, int group_keys,
                              int carried, int aggrs, int* key_types, int* aggr_nos, int core_num, GroupingCore* cores,
                              int producers, unsigned int buckets);
    void (*rfc_cre_hashgrp_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                               uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                               int key_num, Eval** keys, int expr_num, Eval** exprs, Eval* filter, int group_keys,
                               int carried, int aggrs, int* aggr_nos, int producers, int buckets, int phase);
    void (*rmc_cre_hashgrp_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                               uint8_t mode, int npe, const int16_t* pes, PE consumer, int key_num, Eval** keys,
                               int expr_num, Eval** exprs, Eval* filter, int group_keys, int carried, int aggrs,
                               int* aggr_nos, int producers, int buckets, int phase);
    void (*rfc_cre_ltree_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                             uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                             int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, Eval** row_exprs,
                             int row_expr_num, Eval** prior_keys, Eval** child_keys, int pair_num, Eval* connect_by,
                             Eval* start_with, Eval* where_filter, bool nocycle, int producers);
    void (*rfc_cre_order_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                             uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                             int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, CmpItem* sort_keys,
                             bool distinct, bool sort_flag, int tie_limit, int producers, int level);
    void (*rfc_cre_subqry_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                              uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                              int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, Eval* stop_cond,
                              int producers);
    void (*rmc_cre_subqry_chain)(int where_num, const int16_t* where, char* ws, uint64_t query, uint16_t step,
                                 uint16_t consumer_step, uint16_t consumer_input, uint8_t mode, int npe,
                                 const int16_t* pes, PE consumer, int key_num, Eval** keys, int col_num, Eval** outputs,
                                 Eval* filter, uint16_t producer_step);
    void (*rfc_cre_window_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                              uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                              int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, Eval** pass_exprs,
                              int pass_num, int grp_num, WindGrp* groups, int producers);
    void (*rmc_cre_distinct_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** exprs, Eval* filter, int producers,
                                int buckets);
    void (*rmc_cre_hashjoin_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* post_filter,
                                Eval* join_cond, int hash_key_num, Eval** build_keys, Eval** probe_keys, int jtype,
                                int build_producers, int probe_producers);
    void (*rmc_cre_hashlink_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, Eval* match_filter,
                                int sublk_type, int rop, int cmp_num, Eval** cmp_exprs, int* cmp_cols,
                                TypeID* cmp_types, int link_key_num, Eval** link_keys, int match_type, int spare,
                                int outer_producers, int inner_producers, int dir);
    void (*rmc_cre_idxjoin_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                               uint8_t mode, int npe, const int16_t* pes, PE consumer, int key_num, Eval** keys,
                               int col_num, Eval** outputs, Eval* post_filter, Scan* index_scan, int idx_key_num,
                               Eval** idx_keys, int hash_key_num, Eval** batched_keys, Eval** index_keys,
                               Eval* join_cond, int jtype, int producers);
    void (*rmc_cre_idxlink_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                               uint8_t mode, int npe, const int16_t* pes, PE consumer, int key_num, Eval** keys,
                               int expr_num, Eval** exprs, Eval* filter, int kind, int op, int left_num,
                               Eval** left_exprs, int* cols, TypeID* types, int link_key_num, Eval** link_keys,
                               int match_type, int producers, int dir, Scan* index_side, int probe_key_num,
                               Eval** probe_keys);
    void (*rmc_cre_nestjoin_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* post_filter,
                                Eval* join_filter, int jtype, int inner_producers, int outer_producers);
    void (*rmc_cre_setoper_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                               uint8_t mode, int npe, const int16_t* pes, PE consumer, int key_num, Eval** keys,
                               int col_num, Eval** outputs, Eval* filter, int op, bool all, int first_producers,
                               int second_producers);
    void (*rmc_cre_sort_grp_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int expr_num, Eval** exprs, Eval* filter, int group_keys,
                                int carried, int aggrs, CmpItem* key_items, int* aggr_nos, bool* distinct,
                                int producers);
    void (*rmc_cre_with_qry_ej)(char* ws, int npe, const int16_t* pes, uint64_t query, uint16_t step, int col_num,
                                Eval** outputs, int producers);
    void (*rmc_cre_with_ref_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter,
                                uint16_t with_step);
    void (*rmc_prepare_with_qry_ej)(int npe, const int16_t* pes, uint64_t query, uint16_t step);
    void (*rmc_clean_with_qry_ej)(int npe, const int16_t* pes, uint64_t query, uint16_t step);
    // Sends the start signal to every ejector of the list.
    void (*fire_ejectors)(XList* started, uint64_t query);
    // Cancels every ejector of the query on the distinct live nodes of the list and waits
    // for their receipts; raises nothing (it runs while an error passes).
    void (*cancel_ejectors)(XList* started, int npe, const int16_t* pes, uint64_t query);
    // The table scans' ejectors. On `node`, the scan ejectors of the local stores of
    // tablets[first .. first + count - 1] (count 0: one ejector with no store); answers how
    // many it made, on units 0 .. k - 1.
    int (*rpc_cre_seqscan_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                              uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                              int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter,
                              XVector<Tablet>& tablets, int first, int count);
    // On the target PE, a filter ejector that takes the rows of `producers` ejectors,
    // applies the filter and sends on to the consumer.
    void (*rfc_cre_filt_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                            uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                            int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, int producers);
    // On `node`, one ejector that fetches positions[first .. first + count - 1] (all of
    // that node); answers the serving node's code.
    int (*rpc_cre_idxscan_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                              uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                              int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter,
                              XVector1K<LPos>& positions, int first, int count);
    // The B-tree index scan's ejectors. On `node`, a row-position ejector that reads the
    // key ranges from the index parts tablets[first .. first + count - 1] of that node and
    // sends each global row position to the fetching ejector of its block.
    void (*rpc_cre_bt_rpos_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                               uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                               int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, int idx_key_num,
                               int ranges, Key* lows, Key* highs, Eval* idx_filter, XVector<Tablet>& tablets,
                               int first, int count);
    // On the target PE, a fetching ejector that takes the positions of `producers`
    // row-position ejectors and sends the rows at them on, with the filter and post filter.
    void (*rfc_cre_bt_scan_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                               uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                               int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, Eval* post_filter,
                               int db_id, int tab_id, int idx_id, int producers);
    // The row positions an index part on another node holds: the range form ([low,
    // high] of local store `sto`, entries passing `filter`) and the probe-key form (the
    // entries [first, first + count) of the list, all of `node`). Each answers the
    // position answer as it came from the node (i32 count n, then n u64 positions,
    // little-endian) in the current memory context, its length in *len; the caller
    // checks it before use.
    const uint8_t* (*rpc_get_bt_rowposs)(uint16_t node, uint32_t sto, Key* low, Key* high, int key_num, Eval* filter,
                                         int* len);
    const uint8_t* (*rpc_get_bt_rowposs_keys)(uint16_t node, XVector<KeyEx*>& entries, int first, int count,
                                              int key_num, int* len);
    // On the target PE, one nested-loop join ejector (a full join runs on one element,
    // which then sees every row of both inputs).
    void (*rfc_cre_nestjoin_ej)(char* ws, PE target, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* post_filter,
                                Eval* join_filter, int jtype, int inner_producers, int outer_producers);
    // The index-organised scans' ejectors. On `node`, one ejector that reads each key
    // range [lows[i], highs[i]] of `ranges` from the lets tablets[first .. first + count -
    // 1] (all of that node), and one that reads every row of those lets. chain[2i] and
    // chain[2i + 1] are the global store of tablets[i] and the let that followed it when
    // its copy was chosen, so that an ejector whose store is gone by the time it reads
    // follows the split's lets instead.
    void (*rpc_cre_iotiscan_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, int ranges,
                                Key* lows, Key* highs, XVector<Tablet>& tablets, const uint32_t* chain, int first,
                                int count);
    void (*rpc_cre_iotsscan_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                                uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, PE consumer,
                                int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter,
                                XVector<Tablet>& tablets, const uint32_t* chain, int first, int count);
};

// The table in force; `dist_calls_default` refuses every call with (3, 245).
extern const DistCallOps* dist_calls;
extern const DistCallOps dist_calls_default;

// The first element of the array, where single ejectors go; an empty array raises
// (3, 245).
PE pe_first(int npe, const int16_t* pes);
