// load_stmt.cpp: LOAD, the parallel stream import. The session's thread only receives
// pieces of lines and queues them; parser tasks turn lines into built rows and hand them
// on in lists of 100, each parser to the insert tasks in turn; insert tasks route the
// rows to their partitions and store them in batches, each through stores of its own.
// The first failing line stops its parser; its error reaches the session at the next
// piece, ends the receive loop, and goes back to the client as a warning while the rows
// already stored stay. A table with a unique index takes its rows one by one instead,
// from a single parser (see TableLoader).
#include "tools/import_stmt.h"

#include <errno.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/settings.h"
#include "core/threads/task_pool.h"
#include "core/base/thd.h"
#include "core/base/utils.h"
#include "net/session_mgr.h"
#include "nodes/parse_nodes.h"
#include "pl/bldin/bldin.h"
#include "stmt/ddl/ddl.h"
#include "stmt/dml/dml_write.h"
#include "storage/block/row.h"
#include "storage/road/table_lob.h"
#include "storage/table/table.h"
#include "storage/table/table_check.h"
#include "storage/table/table_row.h"
#include "tools/bulk_import.h"
#include "tools/import_int.h"
#include "tools/import_record.h"
#include "txn/recovery/checkpoint.h"
#include "txn/trans.h"
#include "types/composite/composite.h"

namespace {

constexpr int MAX_PARSERS = 32;
constexpr int MAX_INSERTERS = 16;
constexpr int FREE_PIECES = 100;
constexpr unsigned FREE_LISTS = 10000;
constexpr int LIST_ROWS = 100;
constexpr int LOB_MODE = 2;
constexpr int LOAD_LOCK_WAIT_MS = 1000;
constexpr uint32_t MAX_PIECE = VAR_LEN_MASK;

// One received piece: n lines, each a big-endian u32 length and its bytes, then 8 zero
// bytes.
struct LPice {
    int32_t n;
    uint32_t len;
    char bytes[];
};

// Up to LIST_ROWS built rows of one parser (made in its row memory).
struct RowList {
    int n;
    Row* rows[LIST_ROWS];
};

class TableLoader;

// Mutex and error number shared by a queue's producer and consumers.
struct Guarded {
    pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
    int err = 0;
    int get() {
        pthread_mutex_lock(&mu);
        int e = err;
        pthread_mutex_unlock(&mu);
        return e;
    }
    void record(int e) {
        pthread_mutex_lock(&mu);
        if (!err) err = e;
        pthread_mutex_unlock(&mu);
    }
};

// One insert task with its row-list queue and its own partition inserters.
class LoadInsert {
public:
    LoadInsert(Table* t, bool use_tail, int parsers) : table_(t), parsers_(parsers) {
        sem_init(&free_, 0, FREE_LISTS);
        sem_init(&full_, 0, 0);
        int parts = t->parti_type == 0 ? 1 : t->parti_num * (t->subparti_num > 0 ? t->subparti_num : 1);
        for (int i = 0; i < parts; i++) {
            uint32_t head = t->parti_type == 0 || !t->gsto_nos ? t->gsto_no : t->gsto_nos[i];
            parts_.emplace_back(std::make_unique<PartiImport1>(head, t->pct_free, use_tail));
        }
    }
    ~LoadInsert() {
        for (RowList* l : queue_) free_list(l);
        sem_destroy(&free_);
        sem_destroy(&full_);
    }
    LoadInsert(const LoadInsert&) = delete;
    LoadInsert& operator=(const LoadInsert&) = delete;

    // Queues a list (raising the inserter's recorded error instead).
    void insert_list(RowList* l) {
        sem_wait_all(&free_);
        pthread_mutex_lock(&g_.mu);
        if (g_.err) {
            int e = g_.err;
            pthread_mutex_unlock(&g_.mu);
            // left for the waiters that come after
            sem_post(&free_);
            om_raise2(ERR_LVL_ERROR, e);
        }
        queue_.push_back(l);
        pthread_mutex_unlock(&g_.mu);
        sem_post(&full_);
    }
    void flush() {
        pthread_mutex_lock(&g_.mu);
        queue_.push_back(nullptr);
        pthread_mutex_unlock(&g_.mu);
        sem_post(&full_);
    }
    void do_insert() {
        try {
            for (;;) {
                sem_wait_all(&full_);
                pthread_mutex_lock(&g_.mu);
                RowList* l = queue_.front();
                queue_.pop_front();
                pthread_mutex_unlock(&g_.mu);
                sem_post(&free_);
                if (!l) break;
                try {
                    for (int i = 0; i < l->n; i++) {
                        Row* r = l->rows[i];
                        l->rows[i] = nullptr;
                        int slot;
                        try {
                            slot = bulk_row_slot(table_, r);
                        } catch (...) {
                            mc_free(r);
                            throw;
                        }
                        // the partition's inserter owns the row from here
                        parts_[size_t(slot)]->insert(r);
                    }
                } catch (...) {
                    free_list(l);
                    throw;
                }
                free_list(l);
            }
            for (auto& p : parts_) p->flush();
        } catch (OMEx& e) {
            fail(e.number);
            clear_error_record();
        }
    }
    // Records the error that stopped the inserter; every parser blocked on it wakes and
    // meets the error.
    void fail(int number) {
        g_.record(number ? number : ERR_NO_SUPPORT);
        for (int i = 0; i < parsers_; i++) sem_post(&free_);
    }

private:
    static void free_list(RowList* l) {
        if (!l) return;
        for (int i = 0; i < l->n; i++)
            if (l->rows[i]) mc_free(l->rows[i]);
        mc_free(l);
    }
    Table* table_;
    int parsers_;
    Guarded g_;
    sem_t free_;
    sem_t full_;
    std::deque<RowList*> queue_;
    std::vector<std::unique_ptr<PartiImport1>> parts_;
};

class TableLoader {
public:
    // Bulk rows have no undo and skip the unique checks, so into a table with a unique
    // index a line repeating a key would stay beside the key while the index rebuild
    // fails. Such a table takes its rows one by one: one parser inserts each line as a
    // command of its own (a repeated key is refused and undone alone, and stops the load
    // as any bad line does); with one inserting transaction no two wait on each other's
    // keys.
    TableLoader(Table* t, char sep, int threads) : table_(t), sep_(sep), by_row_(!bulk_keeps_keys(t)) {
        Thd* thd = _curr_thd;
        client_cs_ = thd->client_charset;
        db_cs_ = thd->db_charset;
        uint32_t w = uint32_t(threads);
        parsers_ = int(w >> 16);
        if (parsers_ < 1) parsers_ = 1;
        if (parsers_ > MAX_PARSERS) parsers_ = MAX_PARSERS;
        inserters_ = int(w & 0xFFFF);
        if (inserters_ < 1) inserters_ = 1;
        if (inserters_ > MAX_INSERTERS) inserters_ = MAX_INSERTERS;
        if (by_row_) parsers_ = 1, inserters_ = 0;
        piece_mem_ = create_bin_mem(curr_mem(), 2u << 20, true);
        for (int i = 0; i < parsers_; i++) row_mem_.push_back(create_bin_mem(curr_mem(), 4u << 20, true));
        sem_init(&free_pieces_, 0, FREE_PIECES);
        sem_init(&queued_, 0, 0);
        sem_init(&parsers_done_, 0, 0);
        sem_init(&inserters_done_, 0, 0);
        try {
            if (!by_row_) lock_held_ = glock(bulk_load_lock_id(t), LOCK_X, LOAD_LOCK_WAIT_MS) != LOCK_NOT_GRANTED;
            // only the first inserter may write into the chains' last stores
            for (int i = 0; i < inserters_; i++)
                ins_.emplace_back(std::make_unique<LoadInsert>(t, i == 0 && lock_held_, parsers_));
        } catch (...) {
            release();
            throw;
        }
        for (int i = 0; i < parsers_; i++) add_task(TASK_LOAD_PARSE, this, TASK_MODE_INNER, unsigned(i));
        for (int i = 0; i < inserters_; i++) add_task(TASK_LOAD_INSERT, this, TASK_MODE_INNER, unsigned(i));
        started_ = true;
    }
    ~TableLoader() {
        if (started_) flush();
        release();
    }
    TableLoader(const TableLoader&) = delete;
    TableLoader& operator=(const TableLoader&) = delete;

    MemCtx* piece_mem() { return piece_mem_; }

    void insert_pice(LPice* p) {
        sem_wait_all(&free_pieces_);
        pthread_mutex_lock(&g_.mu);
        if (g_.err) {
            int e = g_.err;
            pthread_mutex_unlock(&g_.mu);
            sem_post(&free_pieces_);
            om_raise2(ERR_LVL_ERROR, e);
        }
        pieces_.push_back(p);
        pthread_mutex_unlock(&g_.mu);
        sem_post(&queued_);
    }

    // Stops the parsers, then the inserters, and waits for every one of them.
    void flush() {
        if (!started_) return;
        started_ = false;
        pthread_mutex_lock(&g_.mu);
        for (int i = 0; i < parsers_; i++) pieces_.push_back(nullptr);
        pthread_mutex_unlock(&g_.mu);
        for (int i = 0; i < parsers_; i++) sem_post(&queued_);
        // Parsers and inserters count their ends apart: an inserter that ended early must
        // not stand for a parser that may still hand it rows.
        for (int i = 0; i < parsers_; i++) sem_wait_all(&parsers_done_);
        for (auto& in : ins_) in->flush();
        for (int i = 0; i < inserters_; i++) sem_wait_all(&inserters_done_);
    }
    int error() { return g_.get(); }

    static void parse_task(void* data) { static_cast<TableLoader*>(data)->do_parse(); }
    static void insert_task(void* data) { static_cast<TableLoader*>(data)->do_insert(); }

private:
    void release() {
        ins_.clear();
        if (lock_held_) gunlock(bulk_load_lock_id(table_), LOCK_X);
        lock_held_ = false;
        sem_destroy(&free_pieces_);
        sem_destroy(&queued_);
        sem_destroy(&parsers_done_);
        sem_destroy(&inserters_done_);
        for (MemCtx* m : row_mem_) destroy_mem_ctx(m);
        row_mem_.clear();
        if (piece_mem_) destroy_mem_ctx(piece_mem_);
        piece_mem_ = nullptr;
    }

    void do_parse() {
        try {
            run_in_task_trans([this] { parse_body(); });
        } catch (OMEx& e) {
            g_.record(e.number ? e.number : ERR_NO_SUPPORT);
            clear_error_record();
            sem_post(&free_pieces_);
        }
        sem_post(&parsers_done_);
    }
    void parse_body() {
        Thd* thd = _curr_thd;
        pthread_mutex_lock(&g_.mu);
        int slot = next_parser_++;
        pthread_mutex_unlock(&g_.mu);
        CharSet* saved_client = thd->client_charset;
        CharSet* saved_db = thd->db_charset;
        thd->client_charset = client_cs_;
        thd->db_charset = db_cs_;
        MemCtx* rows = row_mem_[size_t(slot)];
        int target = by_row_ ? 0 : slot % inserters_;
        RowList* list = nullptr;
        try {
            Record* rec = dml_record(table_->field_num);
            for (;;) {
                sem_wait_all(&queued_);
                pthread_mutex_lock(&g_.mu);
                LPice* p = pieces_.front();
                pieces_.pop_front();
                pthread_mutex_unlock(&g_.mu);
                sem_post(&free_pieces_);
                if (!p) break;
                char* pos = p->bytes;
                char* end = p->bytes + p->len;
                for (int i = 0; i < p->n; i++) {
                    // a line running past its piece is a broken stream
                    if (end - pos < 4) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
                    uint32_t len = get_u32be(reinterpret_cast<uint8_t*>(pos));
                    pos += 4;
                    if (uint64_t(end - pos) < len) om_raise2(ERR_LVL_ERROR, ERR_BAD_STREAM_FORMAT);
                    char kept = pos[len];
                    pos[len] = 0;
                    if (by_row_) {
                        CurrMemScope in_rows(rows);
                        insert_line(pos, len, rec);
                    } else {
                        CurrMemScope in_rows(rows);
                        text2record(table_, pos, len, sep_, rec);
                        check_insert_record(table_, rec);
                        try_insert_blob(table_, rec, LOB_MODE);
                        if (!list) {
                            list = static_cast<RowList*>(mc_alloc(rows, sizeof(RowList)));
                            list->n = 0;
                        }
                        list->rows[list->n++] = make_heap_row(rows, table_, rec, table_->compress_level > 0);
                        dml_clear_record(rec);
                    }
                    pos[len] = kept;
                    pos += len;
                    if (list && list->n == LIST_ROWS) {
                        RowList* l = list;
                        list = nullptr;
                        hand_on(l, target);
                    }
                }
                if (list && list->n > 0) {
                    RowList* l = list;
                    list = nullptr;
                    hand_on(l, target);
                }
            }
        } catch (OMEx& e) {
            g_.record(e.number ? e.number : ERR_NO_SUPPORT);
            clear_error_record();
            sem_post(&free_pieces_);
        }
        if (list) {
            for (int i = 0; i < list->n; i++) mc_free(list->rows[i]);
            mc_free(list);
        }
        thd->client_charset = saved_client;
        thd->db_charset = saved_db;
    }

    // One line inserted with its undo and its unique checks, as a command of its own: a
    // refused line leaves nothing, the lines before it stay.
    void insert_line(char* line, uint32_t len, Record* rec) {
        Thd* thd = _curr_thd;
        TransCtl* tc = thd->trans;
        tc->cmd_id++;
        begin_command(false);
        try {
            text2record(table_, line, len, sep_, rec);
            check_insert_record(table_, rec);
            try_insert_blob(table_, rec, LOB_MODE);
            (void)insert_heap_table(table_, rec, 0);
        } catch (OMEx& e) {
            dml_clear_record(rec);
            if (e.level <= ERR_LVL_ERROR) {
                ErrSlot err;
                err.save(thd);
                rollback_cmd(int(tc->cmd_id));
                err.restore(thd);
            }
            throw;
        }
        dml_clear_record(rec);
        bank_row_counts(tc);
    }

    void hand_on(RowList* l, int& target) {
        try {
            ins_[size_t(target)]->insert_list(l);
        } catch (...) {
            for (int i = 0; i < l->n; i++) mc_free(l->rows[i]);
            mc_free(l);
            throw;
        }
        target = (target + 1) % inserters_;
    }

    void do_insert() {
        pthread_mutex_lock(&g_.mu);
        int slot = next_inserter_++;
        pthread_mutex_unlock(&g_.mu);
        try {
            run_in_task_trans([&] { ins_[size_t(slot)]->do_insert(); });
        } catch (OMEx& e) {
            ins_[size_t(slot)]->fail(e.number);
            clear_error_record();
        }
        sem_post(&inserters_done_);
    }

    Table* table_;
    char sep_;
    bool by_row_;
    CharSet* client_cs_ = nullptr;
    CharSet* db_cs_ = nullptr;
    bool lock_held_ = false;
    bool started_ = false;
    int parsers_ = 1, inserters_ = 1;
    int next_parser_ = 0, next_inserter_ = 0;
    Guarded g_;
    std::deque<LPice*> pieces_;
    sem_t free_pieces_, queued_, parsers_done_, inserters_done_;
    MemCtx* piece_mem_ = nullptr;
    std::vector<MemCtx*> row_mem_;
    std::vector<std::unique_ptr<LoadInsert>> ins_;
};

void read_exact(DBC* c, void* buf, uint32_t n) {
    if (n && c->ops->read(c, buf, int(n)) < 0) net_error();
}

// A load that stopped on a refused line while its client still sends: the pieces left
// are read and dropped up to the stream's end mark, or the next request would start in
// the middle of them. A broken frame ends the connection, as it does while loading.
void skip_rest_of_stream(DBC* c) {
    uint8_t scratch[16384];
    for (;;) {
        uint8_t b[4];
        read_exact(c, b, 4);
        if (get_u32be(b) == 0) return;
        read_exact(c, b, 4);
        uint32_t len = get_u32be(b);
        if (len > MAX_PIECE) net_error();
        while (len > 0) {
            uint32_t k = len < sizeof scratch ? len : uint32_t(sizeof scratch);
            read_exact(c, scratch, k);
            len -= k;
        }
    }
}

}  // namespace

namespace {

// A table made by CREATE TABLE ... AS SELECT on a cluster is filled by the batch inserter;
// an index-organised table, whose rows must go into its key order, by the queued importer.
struct BulkFill {
    Table* table;
    std::unique_ptr<TableImport> imp;
    int64_t rows = 0;      // handed to the importer so far
    bool flushed = false;  // every row stored: the fill is whole
};

// Neither importer's rows have undo: the batch inserter's batches and the queued
// importer's workers store them outside the statement's transaction, while the table was
// created committed before its fill. A fill that fails (its own error, or the SELECT
// feeding it) empties the table again, so the failed statement leaves it as it was
// created rather than half filled. The error met first is the one that stays; a table
// that cannot be emptied is traced.
void empty_failed_fill(BulkFill* f) {
    Thd* thd = _curr_thd;
    ErrSlot err;
    err.save(thd);
    // the importer goes first (its workers stopped, its lock freed): none may store a row
    // after the truncation
    f->imp.reset();
    try {
        truncate_table(f->table, false);
    } catch (OMEx& e) {
        clear_error_record();
        reg_sys_trace("LOAD_DATA", "table %s not emptied after its failed fill (err_no:%d)", f->table->hdr.name,
                      e.number);
    }
    err.restore(thd);
}

void* bulk_fill_begin(Table* t) {
    if (t->kind != TAB_HEAP && t->kind != TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    auto* f = new BulkFill{t, nullptr};
    try {
        if (t->kind == TAB_IOT) f->imp = std::make_unique<TableImport2>(t);
        else f->imp = std::make_unique<TableImport1>(t);
    } catch (...) {
        delete f;
        throw;
    }
    return f;
}

template <class Step>
void bulk_fill_step(void* p, Step step) {
    auto* f = static_cast<BulkFill*>(p);
    try {
        step(f->imp.get());
    } catch (OMEx&) {
        empty_failed_fill(f);
        om_raise0();
    }
}

void bulk_fill_insert(void* imp, Record* rec) {
    static_cast<BulkFill*>(imp)->rows++;
    bulk_fill_step(imp, [rec](TableImport* i) { i->insert(rec); });
}
void bulk_fill_flush(void* imp) {
    bulk_fill_step(imp, [](TableImport* i) { i->flush(); });
    static_cast<BulkFill*>(imp)->flushed = true;
}
// Ended without a whole flush, the fill failed on the SELECT's side (its caller is
// unwinding): the rows already stored go as well. Nothing may be raised from here.
void bulk_fill_end(void* imp) {
    auto* f = static_cast<BulkFill*>(imp);
    if (f->imp && !f->flushed && f->rows > 0) {
        try {
            empty_failed_fill(f);
        } catch (...) {
            reg_sys_trace("LOAD_DATA", "table %s: failed fill not ended cleanly", f->table->hdr.name);
        }
    }
    delete f;
}

}  // namespace

void init_import_services() {
    static const BulkFillOps fill = {bulk_fill_begin, bulk_fill_insert, bulk_fill_flush, bulk_fill_end};
    bulk_fill_ops = &fill;
    task_set_handler(TASK_LOAD_PARSE, TableLoader::parse_task);
    task_set_handler(TASK_LOAD_INSERT, TableLoader::insert_task);
    task_set_handler(TASK_IMPORT, TableImport2::import_task);
    task_set_handler(TASK_STREAM_SYNC, stream_sync_task);
    static const BldinImportOps ops = {bldin_import_table_from_txt, bldin_import_table_from_net, bldin_dump_table};
    bldin_import_ops = &ops;
}

int load_table_from_stream(Node* stmt) {
    auto* s = stmt_cast<ImportStmt>(stmt);
    Thd* thd = _curr_thd;
    char sep = s->field_terminator ? s->field_terminator[0] : 0;
    check_not_in_trigger();
    if (!g_enable_stream_import) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    DBC* c = thd->session;
    if (!c || !c->ops || !c->ops->read || c->sess_type == DBC_INTERNAL) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    reg_sys_trace("LOAD_DATA", "Load by : %s", thd->cur_sql ? thd->cur_sql : "");
    ImportRegion region;
    Table* t = open_import_table(s->name, LOCK_X, g_ddl_timeout);
    if (t->kind == TAB_IOT || t->auto_parti_type || !bulk_rebuildable(t)) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    glock(table_data_lock_id(t), LOCK_IX, -1);
    if (s->append_mode == 2) empty_import_table(t);
    ErrSlot stopped{};
    stopped.level = 0;
    {
        TableLoader loader(t, sep, s->parallel);
        int64_t number = 0, pos = 0;
        try {
            send_last_pos(c, &number, &pos);
            for (;;) {
                uint8_t b[4];
                read_exact(c, b, 4);
                uint32_t n = get_u32be(b);
                if (n == 0) break;
                read_exact(c, b, 4);
                uint32_t len = get_u32be(b);
                if (len > MAX_PIECE) net_error();
                auto* p = static_cast<LPice*>(mc_alloc0(loader.piece_mem(), sizeof(LPice) + size_t(len) + 8));
                read_exact(c, p->bytes, len);
                p->n = int32_t(n > 0x7FFFFFFF ? 0x7FFFFFFF : n);
                p->len = len;
                loader.insert_pice(p);
                if (TransCtl* tc = thd->trans) tc->modify_count += int32_t(n);
            }
        } catch (OMEx& e) {
            stopped.save(thd);
            clear_error_record();
            if (e.level <= ERR_LVL_ERROR && c->alive) {
                try {
                    skip_rest_of_stream(c);
                } catch (OMEx&) {
                    clear_error_record();  // the connection is gone: the first error stays
                }
            }
        }
        loader.flush();
        if (!stopped.level && loader.error()) {
            // a line of the last pieces failed after the data ended
            set_error(ERR_LVL_ERROR, loader.error());
            stopped.save(thd);
            clear_error_record();
        }
    }
    // LOAD registers no position: a count of 0 writes nothing
    if (stopped.level) {
        // the client learns why the data stopped; a client that is gone gets the error
        send_import_warning(stopped.text, "", 0);
    }
    commit_trans(thd->trans);
    begin_trans(false, false);
    // rows that went in one by one kept their indexes
    if (bulk_keeps_keys(t)) rebuild_table_indexes(t);
    int64_t rows = refresh_row_count(t);
    commit_trans(thd->trans);
    begin_trans(false, false);
    sys_checkpoint();
    reg_sys_trace("LOAD_DATA", "Load finish,table:%s,rownum:%ld", s->name, long(rows));
    return 0;
}
