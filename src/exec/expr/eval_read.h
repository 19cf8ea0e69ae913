// eval_read.h: the kinds of compute_expr that read data the tree does not hold: columns of
// the thread's current rows (packed rows, records, key rows, row slots, the updated row),
// pseudo-columns, scan and sub-link outputs, cursor columns, ROWNUM and composite members.
// Every read writes its result cell (NULL when there is nothing to read); a value longer
// than 8 bytes refers into its row. Design: exec/DESIGN-expressions.md ("Row and member reads").
#pragma once
#include <stdint.h>

#include "storage/block/row.h"
#include "exec/expr/eval.h"

// ---- packed-row helpers
// Address of column's data in a packed row; the row is trusted (built or checked by its
// producer, never read here past its own offset table).
uint8_t* get_nth_field(SRow* row, int column);
// Copies exactly len bytes for len 1 to 8; other lengths copy nothing.
void smemcpy(void* destination, void* source, int len);
// A ROWID value (16 bytes: row position, then record id) in the cell's own buffer (from
// curr_mem(): capacity 16, or grown to 32 when it holds fewer than 16); out of line.
void SetROWID(OMVar* result, ROWID rowid);

// The read of a stored column (col_no >= 0) that compute_field_val makes, from a given
// packed row rather than the thread's current one.
void compute_field_of(const SRow* row, const EvalFieldVal* node, OMVar* result);

// ---- the read kinds, one entry per kind (compute_expr's switch calls them)
void compute_upd_col(EvalUpdCol* node, OMVar* result);                       // 888
void compute_field_val(EvalFieldVal* node, OMVar* result);                   // 889
void compute_key_col(EvalKeyCol* node, OMVar* result);                       // 890
void compute_row_data(EvalRowData* node, OMVar* result);                     // 891 NEW, 892 OLD
void compute_prior_col(EvalColNo* node, OMVar* result);                      // 893
void compute_ltree_col(EvalColNo* node, OMVar* result);                      // 894
void compute_connect_by_root(EvalColNo* node, OMVar* result);                // 895
void compute_connect_by_path(EvalConnectByPath* node, OMVar* result);        // 896
void compute_scan_data(EvalScanData* node, OMVar* result, char* workspace);  // 897
void compute_slot_col(EvalSlotCol* node, OMVar* result);                     // 898
void compute_cursor_col(CursorData* node, OMVar* result);                    // 899
void compute_rownum(EvalRownum* node, OMVar* result, char* workspace);       // 920
void compute_rownum_ej(EvalRownumEj* node, OMVar* result);                   // 921
void compute_sublk_ref(EvalSubLkRef* node, OMVar* result, char* workspace);  // 923

// All of the above behind one switch (tags 888-899, 913-921, 923); any other tag leaves
// the result untouched. compute_expr may call this for every read kind, or the entries
// above directly on its hot kinds.
void compute_read_expr(Eval* node, OMVar* result, char* workspace);
