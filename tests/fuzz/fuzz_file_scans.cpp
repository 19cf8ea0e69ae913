// fuzz_file_scans.cpp: libFuzzer target for the file-table readers: the bytes become a heap
// file or a text file that HeapScan or TextScan reads to its end through str2var, under
// column types the input chooses. Errors are fine; a crash, a read past a buffer or a
// sanitizer report is not. Built only with clang (tests/fuzz/CMakeLists.txt).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "catalog/systables/file_table.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "core/xlist.h"
#include "exec/expr/make_eval.h"
#include "exec/init/exec_init.h"
#include "exec/leaf/leaf_scans.h"
#include "txn/lock/lock.h"
#include "txn/trans.h"
#include "txn/txn_init.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

std::string file_path;

bool init_once() {
    init_mem_mgr();
    init_thd_mgr();
    thd_create(1, 32 * 1024, true);
    init_charsets();
    init_dtype_tab();
    init_lock_mgr(1024);
    init_exec_seams();
    // The heap scan's file-name lock belongs to a transaction: a bare record with its
    // lists made serves (the scan gives the lock back at stop).
    auto* trans = static_cast<TransCtl*>(calloc(1, sizeof(TransCtl)));
    xlist_init(&trans->owned_locks);
    xlist_init(&trans->proxy_stubs);
    xlist_init(&trans->modi_stubs);
    _curr_thd->trans = trans;
    char tmpl[] = "/tmp/sv-fuzz-files-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    file_path = std::string(tmpl) + "/t.dat";
    return true;
}

const TypeID kTypes[] = {TYPE_BOOL, TYPE_I1, TYPE_I2, TYPE_I4,   TYPE_I8,   TYPE_NUM,  TYPE_R4,
                         TYPE_R8,   TYPE_DATE, TYPE_TIME, TYPE_DT, TYPE_D2S, TYPE_CHAR, TYPE_BIN};

}  // namespace

// Input: a control byte (bit 0: heap file; bit 1: the log tables' separators; bits 2-4:
// the column count - 1), one byte per column choosing its type, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool ready = init_once();
    (void)ready;
    if (size < 1) return 0;
    const uint8_t ctl = data[0];
    const int ncols = 1 + ((ctl >> 2) & 7);
    if (size < size_t(1 + ncols)) return 0;
    FILE* f = fopen(file_path.c_str(), "wb");
    if (!f) abort();
    fwrite(data + 1 + ncols, 1, size - 1 - size_t(ncols), f);
    fclose(f);

    // The plan (table, expressions) in a context of its own, dropped whole at the end.
    MemCtx* mem = create_link_mem(nullptr, false);
    auto* t = static_cast<FileTable*>(mc_alloc0(mem, sizeof(FileTable)));
    t->hdr.mem = mem;
    t->kind = TAB_FILE;
    t->field_num = ncols;
    t->fields = static_cast<TField*>(mc_alloc0(mem, sizeof(TField) * size_t(ncols)));
    for (int i = 0; i < ncols; i++) {
        t->fields[i].type = get_sys_type(kTypes[data[1 + i] % (sizeof kTypes / sizeof kTypes[0])]);
        t->fields[i].prec = PREC_NONE;
    }
    t->path = const_cast<char*>(file_path.c_str());
    t->file_format = (ctl & 1) ? FILE_FMT_HEAP : FILE_FMT_TEXT;
    static char log_row[] = {0x1E, 0x0D, 0x0A}, log_col[] = {0x1F, 0x09};
    static char plain_row[] = "\n", plain_col[] = ",";
    t->row_sep = (ctl & 2) ? log_row : plain_row;
    t->row_sep_len = (ctl & 2) ? 3 : 1;
    t->col_sep = (ctl & 2) ? log_col : plain_col;
    t->col_sep_len = (ctl & 2) ? 2 : 1;
    t->time_fmt = const_cast<char*>("YYYY-MM-DD HH24:MI:SS");

    Eval** outs = static_cast<Eval**>(mc_alloc0(mem, sizeof(Eval*) * size_t(ncols)));
    for (int i = 0; i < ncols; i++) outs[i] = make_field_val(mem, t, i, 0, 0);
    Scan* s = nullptr;
    char* ws = nullptr;
    {
        PlanBuild pb;
        if (t->file_format == FILE_FMT_HEAP) s = new HeapScan(mem, t, outs, ncols, nullptr, 0, 0);
        else s = new TextScan(mem, t, outs, ncols, nullptr, 0, 0);
        ws = static_cast<char*>(mc_alloc0(mem, size_t(pb.done())));
    }
    s->init(ws);
    try {
        if (s->begin(ws))
            while (s->next(ws)) {
            }
    } catch (const OMEx&) {
        // a refused row or field: the expected outcome for most inputs
    }
    s->stop(ws);
    s->clean(ws);
    delete s;
    destroy_mem_ctx(mem);
    clear_error_slot();
    return 0;
}
