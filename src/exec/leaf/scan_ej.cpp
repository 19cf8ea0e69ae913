// scan_ej.cpp: the table scan ejectors. Each one drives the local scan it stands for (the
// storage scan of one heap store, the file scans, the row makers of the virtual tables)
// and sends every row that passes its filter through eject_result, which evaluates the
// targets over the current table row and sends the packed row by the distribution mode.
// The storage scan copies a row out of its block before the row is sent, so no block
// stays latched while a send waits for a consumer's credit.
#include "exec/leaf/scan_ej.h"

#include <string.h>

#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/xvector.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/leaf/scan_ej_int.h"
#include "exec/op_util.h"
#include "nodes/nodes.h"
#include "storage/block/row.h"
#include "storage/btree/btidx.h"
#include "storage/buffer/buffer.h"
#include "storage/scan/uscan.h"
#include "storage/store/store.h"
#include "storage/road/file_table.h"
#include "storage/table/vtab_rows.h"

// ---------------------------------------------------------------- shared
uint32_t* ej_copy_stores(int n, const uint32_t* stores) {
    auto* out = static_cast<uint32_t*>(ej_alloc(sizeof(uint32_t) * size_t(n > 0 ? n : 1)));
    if (n > 0 && stores) memcpy(out, stores, sizeof(uint32_t) * size_t(n));
    return out;
}

void ej_free_list(void* p) {
    if (p) mc_free(p);
}

int ej_ws_after_reserve() { return int(_curr_thd->ws_len); }

void ej_trace_sent(const DataEj* e, long long sent) {
    if (g_debug_print)
        debug_printf("execute", "step=%d lpu=%d aim_step=%d eje_mode=%d eje_num=%d", e->step, e->lpu, e->aim_step,
                     e->eje_mode, int(sent));
}

bool ej_send_cells(DataEj* e, char* ws, OMVar* cells, int n, Eval* post) {
    SRow* packed = make_srow(cells, n, &e->row_cell);
    Thd* t = _curr_thd;
    SRow* s1 = t->row_slot1;
    SRow* s2 = t->row_slot2;
    struct Put {
        Thd* t;
        SRow *s1, *s2;
        ~Put() {
            t->row_slot1 = s1;
            t->row_slot2 = s2;
        }
    } put{t, s1, s2};
    t->row_slot1 = t->row_slot2 = packed;
    if (post && !op_cond_true(post, ws)) return false;
    e->eject_srow(ws, packed, int(var_len(&e->row_cell)));
    return true;
}

EjScanRun::EjScanRun(Scan* scan, char* w) : s(scan), ws(w) { s->init(ws); }

EjScanRun::~EjScanRun() {
    try {
        s->stop(ws);
    } catch (OMEx&) {
        clear_error_slot();
    }
    s->clean(ws);
}

// ---------------------------------------------------------------- SeqScanEj
SeqScanEj::SeqScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                     int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                     Eval** targets_, Eval* filter_, int store_count_, const uint32_t* stores_)
    : DataEj(T_SeqScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      store_count(store_count_ > 0 ? store_count_ : 0),
      stores(ej_copy_stores(store_count_, stores_)),
      scan(nullptr) {
    // The filter runs inside the storage scan, on the stored row in its block; the
    // targets run in eject_result once the row has been copied out.
    scan = new USeqScan(nullptr, 0, filter_, false, false);
    work_len = ej_ws_after_reserve();
}

SeqScanEj::~SeqScanEj() {
    delete scan;
    ej_free_list(stores);
}

void SeqScanEj::execute(char* ws) {
    EjRowCtx keep;
    keep.t->cur_rec = nullptr;  // column references read the packed row
    long long sent = 0;
    {
        EjScanRun run(scan, ws);
        UScanState* st = scan->us(ws);
        for (int i = 0; i < store_count; i++) {
            Store* s = get_store(stores[i]);
            if (!s) continue;  // not held on this node
            if (s->HOT_BLK_NO < 0) continue;  // empty: no block to read
            if (g_ena_eje_big_blk) load_chunk_buffs(s->SPACE_ID, s->CHUNK_NO, s->HOT_BLK_NO, int(s->STORE_NO));
            st->node_id = uint16_t(my_node_id);
            st->sto_no = stores[i];
            if (scan->begin(ws))
                while (scan->next(ws)) {
                    eject_result(ws);
                    sent++;
                }
            scan->stop(ws);
        }
    }
    end_eject();
    ej_trace_sent(this, sent);
}

int seqscan_ej_split(int store_count, int per_node, int* first, int* count) {
    if (store_count < 0) store_count = 0;
    if (per_node < 2) {
        first[0] = 0;
        count[0] = store_count;
        return 1;
    }
    int w = per_node < store_count ? per_node : store_count;
    if (w < 1) w = 1;
    const int each = store_count / w;
    for (int k = 0; k < w; k++) {
        first[k] = k * each;
        count[k] = k < w - 1 ? each : store_count - (w - 1) * each;
    }
    return w;
}

// ---------------------------------------------------------------- HeapScanEj
HeapScanEj::HeapScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                       int target_num_, Eval** targets_, Eval* filter_, FileTable* t)
    : DataEj(T_HeapScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      table(t),
      scan(nullptr) {
    // No outputs: the scan reads and checks the records and runs the filter over each
    // row; the targets are evaluated over the record's packed row here.
    scan = new HeapScan(curr_mem(), t, nullptr, 0, filter_, step_, 1);
    work_len = ej_ws_after_reserve();
}

HeapScanEj::~HeapScanEj() { delete scan; }

void HeapScanEj::execute(char* ws) {
    EjRowCtx keep;
    {
        EjScanRun run(scan, ws);
        if (scan->begin(ws))
            while (scan->next(ws)) {
                keep.t->cur_srow = const_cast<SRow*>(scan->cur_row(ws));
                keep.t->cur_rec = nullptr;
                eject_result(ws);
                keep.t->cur_srow = nullptr;
            }
    }
    end_eject();
}

// ---------------------------------------------------------------- TextScanEj
TextScanEj::TextScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_,
                       uint8_t mode, int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_,
                       int target_num_, Eval** targets_, Eval* filter_, FileTable* t)
    : DataEj(T_BtreeScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      table(t),
      field_num(t->field_num),
      scan(nullptr) {
    scan = new TextScan(curr_mem(), t, nullptr, 0, nullptr, step_, 1);
    work_len = ej_ws_after_reserve();
}

TextScanEj::~TextScanEj() { delete scan; }

bool TextScanEj::next_row(char* ws) { return scan->next_row(ws); }

void TextScanEj::execute(char* ws) {
    EjRowCtx keep;
    {
        EjScanRun run(scan, ws);
        if (scan->begin(ws))
            // Each row is the record of its fields (the packed-row slot cleared) while the
            // filter and the targets run.
            while (next_row(ws)) {
                if (filter && !op_cond_true(filter, ws)) continue;
                eject_result(ws);
            }
    }
    end_eject();
}

// ---------------------------------------------------------------- VTScanEj
VTScanEj::VTScanEj(uint64_t q, uint16_t step_, uint16_t aim_step_, uint8_t lpu_, uint16_t aim_pipe_, uint8_t mode,
                   int16_t cs, int npe, const int16_t* pes, int aim_pe, int key_num_, Eval** keys_, int target_num_,
                   Eval** targets_, Eval* filter_, int table_id_)
    : DataEj(T_BtreeScanEj, q, step_, aim_step_, lpu_, aim_pipe_, mode, cs, npe, pes, aim_pe, key_num_, keys_,
             target_num_, targets_, filter_),
      table_id(table_id_) {}

void VTScanEj::execute(char* ws) {
    EjRowCtx keep;
    XVector<SRow*> rows;
    int i = 0;
    struct FreeRows {
        XVector<SRow*>& rows;
        int& from;
        ~FreeRows() {
            for (int k = from; k < rows.size(); k++)
                if (rows[k]) mc_free(rows[k]);
            rows.clear();
        }
    } free_rows{rows, i};
    make_vtab_rows(curr_mem(), table_id, rows);
    for (; i < rows.size(); i++) {
        keep.t->cur_srow = rows[i];
        keep.t->cur_rec = nullptr;
        if (!filter || op_cond_true(filter, ws)) {
            eject_result(ws);
        }
        keep.t->cur_srow = nullptr;
        mc_free(rows[i]);
        rows[i] = nullptr;
    }
    end_eject();
}
