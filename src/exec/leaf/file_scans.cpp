// file_scans.cpp: HeapScan and TextScan, the readers of file tables. Bytes from the file
// are checked before use: a heap record's lengths against each other and its packed row
// against N and the table's columns; a text row is cut only at its separators.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "catalog/systables/file_table.h"
#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/ejector/dist_calls.h"
#include "exec/leaf/ej_here.h"
#include "exec/leaf/leaf_scans.h"
#include "exec/op_util.h"
#include "exec/leaf/scan_ej.h"
#include "storage/block/row.h"
#include "txn/lock/lock.h"
#include "types/composite/composite.h"

namespace {

// Unpacks a checked packed row into n cells: NULL, up to 8 bytes inline, longer values
// referenced in place (valid while the row is).
void unpack_cells(const SRow* row, int len, OMVar* cells, int n) {
    for (int i = 0; i < n; i++) {
        OMVar* c = &cells[i];
        const uint8_t* d = nullptr;
        int l = 0;
        const int got = srow_get_col(row, len, i, &d, &l);
        if (got < 0) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        var_clear(c);  // frees an object the cell owned
        if (got == 0) {
            var_set_null(c);
        } else if (l <= 8) {
            var_set_bytes(c, d, uint32_t(l));
        } else {
            c->val.ptr = const_cast<uint8_t*>(d);
            c->len_word = VAR_NOTNULL | VAR_INDIRECT | uint32_t(l);
        }
    }
}

// The thread's current rows while a file row is evaluated; put back on every way out.
struct CurRows {
    Thd* t;
    Record* rec;
    SRow* srow;
    CurRows() : t(_curr_thd), rec(t->cur_rec), srow(t->cur_srow) {}
    ~CurRows() {
        t->cur_rec = rec;
        t->cur_srow = srow;
    }
};

void refuse_leaf() { om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT); }

// A file table is read only on the node that runs the scan: one ejector there.
int file_scan_run(Scan* s, FileTable* table, char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list,
                  int parent_step, int target_pe, int route_kind, int key_num, Eval** keys, XList* started,
                  XList* second) {
    leaf_ej_calls->cre_file_ej(ws, query_id, s->node_no, uint16_t(parent_step), s->para, uint8_t(route_kind), pe_num,
                               pe_list, target_pe, key_num, keys, s->col_num, s->targets, s->filter2, s->tag, table);
    eje_append(started, PE{int16_t(my_node_id), 0}, s->node_no);
    eje_append(second, PE{int16_t(my_node_id), 0}, s->node_no);
    return 1;
}

// Opens the file read-only; O_NOATIME is refused (EPERM) on files the server does not
// own, so it is tried without. -1 with errno as open left it.
int open_read_only(const char* path) {
    int fd = file_ops->open(path, O_RDONLY | O_NOATIME | O_CLOEXEC, 0);
    if (fd < 0 && errno == EPERM) fd = file_ops->open(path, O_RDONLY | O_CLOEXEC, 0);
    return fd;
}

}  // namespace

namespace {

// A file table and a table function are read by one ejector on the node that runs this
// piece of the plan: both are made here, with their own copies of the expressions.
void cre_file_ej_here(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                      uint8_t mode, int npe, const int16_t* pes, int consumer, int key_num, Eval** keys, int col_num,
                      Eval** outputs, Eval* filter, int tag, FileTable* table) {
    if (tag != TAG_HEAP_SCAN && tag != TAG_TEXT_SCAN) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    ej_make_here(ws, key_num, keys, col_num, outputs, filter, [&](const EjHereCopies& c) -> DataEj* {
        if (tag == TAG_HEAP_SCAN)
            return ej_new<HeapScanEj>(query, step, consumer_step, uint8_t(0), consumer_input, mode, c.charset_id, npe,
                                      pes, consumer, key_num, c.keys, col_num, c.targets, c.filter, table);
        return ej_new<TextScanEj>(query, step, consumer_step, uint8_t(0), consumer_input, mode, c.charset_id, npe, pes,
                                  consumer, key_num, c.keys, col_num, c.targets, c.filter, table);
    });
}

// The collection is the caller's to give: the ejector gets a copy in its own memory, so
// that it lives as long as the ejector whatever becomes of the statement's memory, and
// the given one is freed once the ejector is registered.
void cre_funct_ej_here(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                       uint8_t mode, int npe, const int16_t* pes, int consumer, int key_num, Eval** keys, int col_num,
                       Eval** outputs, Eval* filter, PlsObj* collection, uint8_t composite) {
    ej_make_here(ws, key_num, keys, col_num, outputs, filter, [&](const EjHereCopies& c) -> DataEj* {
        PlsObj* own = collection ? clone_obj(c.mem, collection) : nullptr;
        return ej_new<FuncTEj>(query, step, consumer_step, uint8_t(0), consumer_input, mode, c.charset_id, npe, pes,
                               consumer, key_num, c.keys, col_num, c.targets, c.filter, own, composite != 0);
    });
    if (collection) free_obj(collection);
}

}  // namespace

// The virtual-table scans of other nodes are the cluster's to make (it installs its
// creation at start); without it (unit tests of the executor) that creation refuses.
const LeafEjCalls leaf_ej_calls_default = {
    cre_file_ej_here,
    cre_funct_ej_here,
    [](char*, uint16_t, uint64_t, uint16_t, uint16_t, uint16_t, uint8_t, int, const int16_t*, int, int, Eval**, int,
       Eval**, Eval*, int, int) -> int {
        refuse_leaf();
        return 0;
    },
};
const LeafEjCalls* leaf_ej_calls = &leaf_ej_calls_default;

// ---------------------------------------------------------------- HeapScan

struct HeapScan::State {
    ScanState h;
    uint64_t fetch_count;
    uint8_t ended;
    uint8_t locked;     // this scan took the file-name lock (a lock the transaction held stays)
    int32_t fd;         // -1 closed
    int32_t rec_state;  // -1 before the first record, 0 reading, 1 after the end
    int64_t end_pos;    // reading stops at this offset
    int64_t pos;        // start of the current record
    uint8_t* rec;       // the last record's packed row
    uint32_t rec_cap;
    uint64_t lock_id;
};

HeapScan::State* HeapScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

HeapScan::HeapScan(MemCtx*, FileTable* t, Eval** outputs, int output_count, Eval* filter, uint16_t step,
                   uint8_t in_slot)
    : Scan(TAG_HEAP_SCAN, output_count, int(sizeof(State)), in_slot), table(t) {
    targets = outputs;
    filter2 = filter;
    node_no = step;
}

void HeapScan::init(char* ws) {
    scan_init_state(this, ws, int(sizeof(State)));
    st(ws)->fd = -1;
}

int HeapScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    const char* path = file_table_os_path(table);
    if (!s->locked) {
        s->lock_id = file_name_lock_id(table->path);
        s->locked = lock(s->lock_id, LOCK_IS, -1) != LOCK_HELD;
    }
    if (s->fd < 0) {
        int fd = open_read_only(path);
        if (fd < 0) {
            const int e = errno;
            s->ended = 1;
            if (s->locked) unlock(s->lock_id, LOCK_IS);
            s->locked = 0;
            if (e == ENOENT) return 0;
            om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, path);
        }
        s->fd = fd;
    }
    s->end_pos = INT64_MAX;
    s->pos = 0;
    s->rec_state = -1;
    return 1;
}

namespace {
// Exactly n bytes at off, else false (a short read or an error ends the readable part).
bool read_at(int fd, void* buf, size_t n, int64_t off) { return file_pread_full(fd, buf, n, off_t(off)) == ssize_t(n); }
bool read_u16(int fd, int64_t off, int* v) {
    uint8_t b[2];
    if (!read_at(fd, b, 2, off)) return false;
    *v = get_u16le(b);
    return true;
}
}  // namespace

int HeapScan::next(char* ws) {
    State* s = st(ws);
    if (s->ended) return 0;
    s->fetch_count++;
    op_check_kill(this, ws);
    for (;;) {
        if (s->rec_state == 1 || s->fd < 0 || s->pos >= s->end_pos) {
            s->rec_state = 1;
            return op_end(this, ws);
        }
        s->rec_state = 0;
        // pos is the offset after the last record returned: a record appended there since
        // the last call is found now, and nothing there yet leaves pos for a later call.
        int n = 0;
        if (!read_u16(s->fd, s->pos, &n) || n == 0) return op_end(this, ws);
        if (uint32_t(n) + 2 > s->rec_cap) {
            if (s->rec) mc_free(s->rec);
            s->rec = nullptr;
            s->rec = static_cast<uint8_t*>(mc_alloc(curr_mem(), size_t(n) + 2));
            s->rec_cap = uint32_t(n) + 2;
        }
        // The row and its trailer in one read; a short record or a trailer that differs
        // ends the readable part of the file.
        if (!read_at(s->fd, s->rec, size_t(n) + 2, s->pos + 2) || get_u16le(s->rec + n) != uint32_t(n)) {
            s->rec_state = 1;
            return op_end(this, ws);
        }
        s->pos += int64_t(n) + 4;
        const SRow* row = reinterpret_cast<const SRow*>(s->rec);
        const int cols = srow_col_count(row, n);
        if (cols < 0 || srow_check(row, n) != 0 || cols > table->field_num) om_raise(ERR_LVL_ERROR, ERR_DATA_FORMAT);
        // Stored column i fills output cell i; a row shorter than the outputs leaves the
        // rest NULL, and never more cells than there are outputs are written.
        const int fill = cols < col_num ? cols : col_num;
        unpack_cells(row, n, s->h.row, fill);
        for (int i = fill; i < col_num; i++) {
            var_clear(&s->h.row[i]);
            var_set_null(&s->h.row[i]);
        }
        CurRows keep;
        keep.t->cur_srow = reinterpret_cast<SRow*>(s->rec);
        if (!filter2 || op_cond_true(filter2, ws)) return 1;
    }
}

void HeapScan::stop(char* ws) {
    State* s = st(ws);
    if (s->rec) mc_free(s->rec);
    s->rec = nullptr;
    s->rec_cap = 0;
    if (s->fd >= 0) close(s->fd);
    s->fd = -1;
    if (s->locked) unlock(s->lock_id, LOCK_IS);
    s->locked = 0;
}

void HeapScan::clean(char* ws) { scan_free_row(this, ws); }

const SRow* HeapScan::cur_row(char* ws) const { return reinterpret_cast<const SRow*>(st(ws)->rec); }

int HeapScan::run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                  int route_kind, int key_num, Eval** keys, XList* started, XList* second) {
    return file_scan_run(this, table, ws, query_id, pe_num, pe_list, parent_step, target_pe, route_kind, key_num, keys,
                         started, second);
}

// ---------------------------------------------------------------- TextScan

struct TextScan::State {
    ScanState h;
    uint64_t fetch_count;
    uint8_t ended;
    FILE* file;   // null closed
    Record* rec;  // field_num cells of the current row's fields
    char* line;   // the row's bytes, grown as needed
    uint32_t line_cap;
    int64_t line_no;  // rows read, for the position of a conversion error
};

TextScan::State* TextScan::st(char* ws) const { return reinterpret_cast<State*>(ws + state_off); }

TextScan::TextScan(MemCtx*, FileTable* t, Eval** outputs, int output_count, Eval* filter, uint16_t step,
                   uint8_t in_slot)
    : Scan(TAG_TEXT_SCAN, output_count, int(sizeof(State)), in_slot), field_num(t->field_num), table(t) {
    targets = outputs;
    filter2 = filter;
    node_no = step;
    const int L = t->row_sep_len;
    if (L < 0 || L > FILE_ROW_SEP_MAX) om_raise(ERR_LVL_ERROR, ERR_BAD_PARAMETER);
    memset(shift, 0, sizeof shift);
    const uint8_t* S = reinterpret_cast<const uint8_t*>(t->row_sep);
    shift[0] = 0;
    shift[1] = 1;
    // shift[j]: the smallest s such that S[0, j-s) equals S[s, j), so that after a
    // mismatch with j bytes matched the match goes on with j - shift[j] bytes.
    for (int j = 2; j < L; j++) {
        int s = 1;
        for (; s < j; s++)
            if (memcmp(S, S + s, size_t(j - s)) == 0) break;
        shift[j] = uint8_t(s);
    }
}

void TextScan::init(char* ws) { scan_init_state(this, ws, int(sizeof(State))); }

int TextScan::begin(char* ws) {
    State* s = st(ws);
    s->fetch_count = 0;
    s->ended = 0;
    if (op_const_not_true(filter2, ws)) {
        s->ended = 1;
        return 0;
    }
    if (!s->file) {
        const char* path = file_table_os_path(table);
        int fd = open_read_only(path);
        if (fd < 0) {
            s->ended = 1;
            if (errno == ENOENT) om_raise(ERR_LVL_ERROR, ERR_EXT_TABLE_FILE_NOT_FOUND, table->path);
            om_raise(ERR_LVL_ERROR, ERR_OPEN_FILE, table->path);
        }
        s->file = fdopen(fd, "rb");
        if (!s->file) {
            close(fd);
            om_raise(ERR_LVL_MEMER, ERR_MEM_ALLOC);
        }
    }
    if (!s->rec) {
        s->rec = static_cast<Record*>(mc_alloc0(curr_mem(), sizeof(Record) + sizeof(OMVar) * size_t(field_num)));
        s->rec->kind = RECORD_KIND;
        s->rec->n_cols = int16_t(field_num);
    }
    s->line_no = 0;
    // A begin after an earlier pass of the same execution reads from the start again.
    if (fseek(s->file, 0, SEEK_SET) != 0) return 0;
    clearerr(s->file);
    uint8_t bom[3];
    if (fread(bom, 1, 3, s->file) == 3 && bom[0] == 0xEF && bom[1] == 0xBB && bom[2] == 0xBF) return 1;
    return fseek(s->file, 0, SEEK_SET) == 0;
}

bool TextScan::next_row(char* ws) {
    State* s = st(ws);
    if (s->ended || !s->file) return false;
    const int L = table->row_sep_len;
    if (L <= 0) return false;
    const uint8_t* S = reinterpret_cast<const uint8_t*>(table->row_sep);
    FILE* f = s->file;
    uint32_t n = 0;
    int m = 0;
    // Each byte is read once; the row's bytes are kept as they are read, so the row need
    // not be read a second time once its separator is seen.
    while (m < L) {
        const int c = getc_unlocked(f);
        if (c == EOF) return false;  // an unterminated last row is not returned
        if (n + 1 >= s->line_cap) {
            uint32_t cap = s->line_cap ? s->line_cap * 2 : 256;
            char* grown = static_cast<char*>(mc_alloc(curr_mem(), cap));
            if (s->line) {
                memcpy(grown, s->line, n);
                mc_free(s->line);
            }
            s->line = grown;
            s->line_cap = cap;
        }
        s->line[n++] = char(c);
        for (;;) {
            if (uint8_t(c) == S[m]) {
                m++;
                break;
            }
            if (m == 0) break;
            m -= shift[m];
        }
    }
    s->line_no++;
    char* text = s->line;
    char* end = text + (n - uint32_t(L));
    *end = 0;
    for (int j = 0; j < field_num; j++) str2var_reset(&s->rec->cols[j]);
    bool found = false;
    const char sep0 = table->col_sep_len > 0 ? table->col_sep[0] : 0;
    char* p = text;
    try {
        for (int j = 0; j < field_num; j++) {
            const TField& fd = table->fields[j];
            char* q = table->col_sep_len > 0 ? static_cast<char*>(memchr(p, sep0, size_t(end - p))) : nullptr;
            if (!q) {
                str2var(fd.type->type_id, fd.prec, p, end, table->file_cs, &s->rec->cols[j], table->time_fmt);
                break;
            }
            found = true;
            str2var(fd.type->type_id, fd.prec, p, q, table->file_cs, &s->rec->cols[j], table->time_fmt);
            p = q + table->col_sep_len;
            if (p > end) p = end;
        }
    } catch (OMEx&) {
        // Name the row of the file in the message (the error itself is the parser's).
        Thd* t = _curr_thd;
        const size_t used = strnlen(t->err_text, sizeof t->err_text);
        snprintf(t->err_text + used, sizeof t->err_text - used, " (%s, line %lld)", table->path,
                 static_cast<long long>(s->line_no));
        throw;
    }
    Thd* t = _curr_thd;
    t->cur_rec = s->rec;
    t->cur_srow = nullptr;
    return found;
}

int TextScan::next(char* ws) {
    State* s = st(ws);
    s->fetch_count++;
    if (s->ended) return 0;
    op_check_kill(this, ws);
    CurRows keep;
    for (;;) {
        if (!next_row(ws)) {
            // An unterminated or separator-less row ends the scan for good.
            s->ended = 1;
            return op_end(this, ws);
        }
        if (filter2 && !op_cond_true(filter2, ws)) continue;
        eval_targets(ws);
        return 1;
    }
}

void TextScan::stop(char* ws) {
    State* s = st(ws);
    if (s->file) fclose(s->file);
    s->file = nullptr;
    if (s->rec) {
        for (int j = 0; j < s->rec->n_cols; j++) var_clear(&s->rec->cols[j]);
        mc_free(s->rec);
        s->rec = nullptr;
    }
    if (s->line) mc_free(s->line);
    s->line = nullptr;
    s->line_cap = 0;
}

void TextScan::clean(char* ws) { scan_free_row(this, ws); }

int TextScan::run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
                  int route_kind, int key_num, Eval** keys, XList* started, XList* second) {
    return file_scan_run(this, table, ws, query_id, pe_num, pe_list, parent_step, target_pe, route_kind, key_num, keys,
                         started, second);
}
