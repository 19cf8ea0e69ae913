// ej_create_scan.h: the creation calls of the B-tree scan ejector (exec/leaf/scan_ej.h
// `BtreeScanEj`: one-node code 131, many-node code 5) and of the window ejector
// (exec/window/window_ej.h `WindowEj`: one-node code 145, many-node code 19), on the creation
// frame of cluster/ejectors/ej_create.h. The B-tree scan requests carry the sender's transaction;
// the window requests do not. Layouts: format_messages.md "Ejector creation".
#pragma once
#include <stdint.h>

#include "core/base/cluster_facts.h"

struct Eval;
struct MsgBuff;
struct WindGrp;

constexpr int EJ_RFC_CRE_BT_SCAN = 131;
constexpr int EJ_RMC_CRE_BT_SCAN = 5;
constexpr int EJ_RFC_CRE_WINDOW = 145;
constexpr int EJ_RMC_CRE_WINDOW = 19;

// A B-tree scan ejector that fetches the rows at the positions `producers` row-position
// ejectors send to its in-pipe 1, keeps those passing the filter, projects the targets and
// sends those passing the post filter on. The target node opens the table and the index:
// ERR_TABLE_DROPPED when the table is gone, ERR_INDEX_DROPPED when the index is.
void rfc_cre_bt_scan_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                        uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                        int target_num, Eval** targets, Eval* filter, Eval* post_filter, int db_id, int table_id,
                        int index_id, int producers);
void rmc_cre_bt_scan_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                        int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                        Eval** targets, Eval* filter, Eval* post_filter, int db_id, int table_id, int index_id,
                        int producers);

// A window ejector over the rows of `producers` ejectors: the base expressions and the
// window groups (each sorted and computed as the window operator does).
void rfc_cre_window_ej(char* ws, PE target, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe,
                       uint8_t mode, int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys,
                       int target_num, Eval** targets, Eval* filter, Eval** bases, int base_count, int group_count,
                       WindGrp* groups, int producers);
void rmc_cre_window_ej(char* ws, uint64_t query, uint16_t step, uint16_t aim_step, uint16_t aim_pipe, uint8_t mode,
                       int npe, const int16_t* pes, PE aim_pe, int key_num, Eval** keys, int target_num,
                       Eval** targets, Eval* filter, Eval** bases, int base_count, int group_count, WindGrp* groups,
                       int producers);

// Boot (from init_upd_comm) and tests: registers the four handlers and puts the one-node
// senders into exec's creation-call table, keeping the other entries in force.
void install_ej_create_scan();
