// backup_allnode.cpp: the cluster-wide BACKUP of a table. The statement's node writes the
// table folder's small files ("META.INFO" with the character set, "table.sql" with the
// CREATE TABLE text, "index.sql" with the index texts); every node that holds the
// writable copy of some of the table's parts writes those parts' rows into its own data
// file of the folder, all nodes at once, and reports its row count by message 67.
// Format: tools/format_dump_file.md ("Cluster-wide dumps").
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "cluster/stores/backup_pipes.h"
#include "cluster/calls/rpc_pipe.h"
#include "core/os/file_io.h"
#include "core/byte_order.h"
#include "core/base/cluster_facts.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/base/thd.h"
#include "exec/expr/make_eval.h"
#include "stmt/ddl/ddl.h"
#include "storage/gstore/gstore.h"
#include "storage/file/mount.h"
#include "storage/scan/scan.h"
#include "storage/scan/uscan.h"
#include "storage/sort/rowpos.h"
#include "storage/table/table.h"
#include "tools/backup_file.h"
#include "tools/backup_int.h"
#include "tools/dump_file.h"
#include "types/charset.h"
#include "types/value.h"

namespace {

constexpr int MODEL_NODE_PARTS = 5;  // progress model: the table parts of one node
constexpr int WS_SLACK = 32;         // every scan's workspace is followed by this much

// A container closed on success only, so that a half-written file never takes its name.
struct Container {
    BackupFile* f = nullptr;
    ~Container() { delete f; }
    void close() { f->close_file(); }
};

std::string joined(const std::string& folder, const std::string& name) {
    char* p = make_path_name(folder.c_str(), name.c_str());
    std::string out = p;
    mc_free(p);
    return out;
}

// A new container at path with both modes off: 834 when it cannot be made.
BackupFile* create_container(const std::string& path) {
    refuse_instance_path(path.c_str());
    BackupFile* f = create_simple_backup_file(path.c_str());
    if (!f) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, path.c_str());
    return f;
}

// A file of one entry "Ombu Dump Attr" whose data the writer gives, in clear.
template <class W>
void write_small_file(const std::string& path, W write) {
    Container c;
    c.f = create_container(path);
    c.f->entry_begin(DUMP_ATTR_ENTRY);
    write(c.f);
    c.f->entry_end();
    c.close();
}

// "META.INFO": header and attribute entries, then the table's "schema.table" entry
// holding the character-set name, in clear.
void export_meta_define(const std::string& folder, const std::string& entry, const char* password,
                        int compression) {
    std::string path = joined(folder, "META.INFO");
    Container c;
    c.f = create_container(path);
    backup_write_header(c.f);
    backup_write_file_attr(c.f, password, compression);
    // the character-set name is no secret, and the nodes that read it are given no
    // password: its entry stays in clear (compressed as the attribute entry says)
    c.f->set_encrypt_mode(0, nullptr, 0);
    c.f->entry_begin(entry.c_str());
    const CharSet* cs = _curr_thd->db_charset;
    const char* cs_name = cs && cs->csname ? cs->csname : "";
    dump_write_sstring(c.f, cs_name, uint32_t(strlen(cs_name)));
    c.f->entry_end();
    c.close();
}

// The writable copy of every part of the table, by node: the parts of a gstore chain
// whose major copy cannot be found raise (a backup must not leave rows out).
void collect_tab_store(Table* t, XVector<Tablet>& out) {
    if (!t->gsto_nos) return;
    const int parts = t->parti_num > 0 ? t->parti_num : 1, per = t->subparti_num > 0 ? t->subparti_num : 1;
    for (int p = 0; p < parts; p++) {
        if (t->parti_online && !((t->parti_online[p / 8] >> (p % 8)) & 1)) continue;
        for (int s = 0; s < per; s++)
            for (uint32_t g = t->gsto_nos[p * per + s]; g; g = get_next_gstore(g, nullptr)) {
                uint16_t node = 0;
                uint32_t sto = 0, split = 0;
                get_major_info(g, node, sto, split);
                if (node == 0) om_raise2(ERR_LVL_ERROR, ERR_STORE_SWITCHING);
                out.append(Tablet{node, 0, sto});
            }
    }
    sort_tablet_tab(out);
}

struct TabletList {
    XVector<Tablet> v;
    ~TabletList() { v.clear(); }
};

// A table name as one folder name: a name holding "/" would leave the backup folder.
std::string table_folder(const char* path, const char* table) {
    if (!table || !*table || strchr(table, '/')) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, path);
    return joined(path, std::string("TABLE$") + table);
}

}  // namespace

void run_with_node_pipes(const std::function<void(std::vector<RpcPipe*>& pipes)>& start,
                         const std::function<void()>& own) {
    std::vector<RpcPipe*> pipes;
    try {
        start(pipes);
        own();
        while (!pipes.empty()) {
            RpcPipe* p = pipes.front();
            pipes.erase(pipes.begin());
            rpc_stop(p);
        }
    } catch (OMEx&) {
        for (RpcPipe* p : pipes) rpc_abort(p);
        throw;
    }
}

void make_folder_everywhere(const std::string& folder) {
    try {
        dir_call_ops->rmc_cre_dir(0, folder.c_str());
    } catch (OMEx1& e) {
        // a folder left by an earlier backup is written into again
        if (e.number != ERR_FOLDER_EXISTS) throw;
        clear_error_record();
    }
}

int64_t backup_table_allnode(const char* path, Table* t, const char* password, int compression) {
    if (t->kind == TAB_IOT) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    BackupProgress prog(BackupProgress::BACKUP, BackupProgress::TABLE, path);
    prog.set_all(1);
    const std::string folder = table_folder(path, t->hdr.name);
    make_folder_everywhere(folder);
    reg_sys_trace("BACKUP", "backup table %s to %s start", t->hdr.name, folder.c_str());
    char* schema = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    if (!schema) om_raise(ERR_LVL_ERROR, ERR_SCHEMA_NOT_EXIST, std::to_string(t->hdr.schema_id).c_str());
    export_meta_define(folder, std::string(schema) + "." + t->hdr.name, password, compression);
    write_small_file(joined(folder, "table.sql"), [&](BackupFile* f) {
        char* def = dump_ddl_text_ops->table2sql(t, true, false);
        if (!def) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, joined(folder, "table.sql").c_str());
        dump_write_sstring(f, def, uint32_t(strlen(def)));
    });
    int64_t rows = 0;
    if (t->kind == TAB_HEAP) {
        MemCtx* m = curr_mem();
        std::vector<Eval*> exprs;
        for (int i = 0; i < t->field_num; i++)
            if (!t->fields[i].deleted) exprs.push_back(reinterpret_cast<Eval*>(make_field_val(m, t, i, 0, 0)));
        TabletList tl;
        collect_tab_store(t, tl.v);
        NodeResultWait wait;
        std::vector<std::pair<int, int>> runs;  // first tablet and count, by slot
        for (int i = 0; i < tl.v.size();) {
            int j = i + 1;
            while (j < tl.v.size() && tl.v[j].node_id == tl.v[i].node_id) j++;
            wait.add(tl.v[i].node_id);
            runs.push_back({i, j - i});
            i = j;
        }
        char* fold = const_cast<char*>(folder.c_str());
        char* pw = const_cast<char*>(password && *password ? password : "");
        // every other node is asked first and exports while this node writes its own
        run_with_node_pipes(
            [&](std::vector<RpcPipe*>& pipes) {
                for (size_t slot = 0; slot < runs.size(); slot++) {
                    if (wait.nodes[slot] == my_node_id) continue;
                    pipes.push_back(rpc_backup_store_begin(wait.nodes[slot], tl.v, runs[slot].first,
                                                           runs[slot].second, fold, exprs.data(), int(exprs.size()),
                                                           pw, compression, wait.cookie, int(slot)));
                }
            },
            [&] {
                for (size_t slot = 0; slot < runs.size(); slot++) {
                    if (wait.nodes[slot] != my_node_id) continue;
                    std::vector<uint32_t> stos;
                    for (int i = runs[slot].first; i < runs[slot].first + runs[slot].second; i++)
                        stos.push_back(tl.v[i].sto_no);
                    wait.report(slot, export_table_local_data(folder.c_str(), stos.data(), int(stos.size()),
                                                              exprs.data(), int(exprs.size()), pw, compression));
                }
            });
        rows = wait.wait();
    }
    write_small_file(joined(folder, "index.sql"), [&](BackupFile* f) { export_index_define(f, t); });
    prog.add_done(rows);
    reg_sys_trace("BACKUP", "backup table %s finish", t->hdr.name);
    return rows;
}

int64_t export_table_local_data(const char* folder, const uint32_t* stos, int n, Eval** exprs, int k,
                                const char* password, int compression) {
    char name[40];
    snprintf(name, sizeof name, "data_%04d_%06d.exp", int(my_node_id), 0);
    const std::string path = joined(folder, name);
    BackupProgress prog(BackupProgress::BACKUP, MODEL_NODE_PARTS, folder);
    prog.set_all(n);
    Container c;
    try {
        c.f = create_container(path);
    } catch (OMEx&) {
        prog.set_failed();
        throw;
    }
    backup_write_header(c.f);
    // The rows follow in the attribute entry, after its fields. The cipher is started
    // for them here: it otherwise starts with the next entry, and a node's rows would be
    // written in the clear whatever the password.
    backup_write_file_attr(c.f, password, compression);
    if (password && *password) c.f->init_encryptor();
    MemCtx* m = curr_mem();
    std::vector<uint8_t> lob(size_t(k) + 1, 0);
    for (int j = 0; j < k; j++) {
        TType* ty = exprs[j] ? get_sys_type(exprs[j]->type) : nullptr;
        lob[size_t(j)] = ty && ty->is_lob;
    }
    int64_t ws_len;
    USeqScan* scan;
    {
        PlanBuild pb;
        scan = new USeqScan(exprs, k, nullptr, false, false);
        ws_len = pb.done();
    }
    char* ws = static_cast<char*>(mc_alloc0(m, size_t(ws_len + WS_SLACK)));
    std::vector<uint8_t> bitmap(size_t((k + 3) / 4 + 1));
    struct Clean {
        USeqScan* s;
        char* ws;
        ~Clean() {
            s->stop(ws);
            s->clean(ws);
            delete s;
            mc_free(ws);
        }
    } clean{scan, ws};
    scan->init(ws);
    static_assert(sizeof(bool) == 1, "the large-object flags are read as bools");
    int64_t rows = 0;
    for (int i = 0; i < n; i++) {
        UScanState* st = scan->us(ws);
        st->node_id = uint16_t(my_node_id);
        st->sto_no = stos[i];
        int64_t got = 0;
        if (scan->begin(ws)) {
            while (scan->next(ws)) {
                dump_write_row(c.f, st->h.row, reinterpret_cast<const bool*>(lob.data()), k, bitmap.data());
                got++;
            }
        }
        scan->stop(ws);
        rows += got;
        prog.add_done(got);
    }
    c.f->entry_end();
    c.close();
    reg_sys_trace("BACKUP", "    export node %d parts of %s rows %ld", int(my_node_id), folder, long(rows));
    return rows;
}

namespace {

// Pipe service 65: a node's export is a reader of its own transaction, ended when the
// file is written.
int64_t node_export(char* folder, uint32_t* stos, int n, Eval** exprs, int k, char* password, int compression) {
    return run_in_own_trans([&] { return export_table_local_data(folder, stos, n, exprs, k, password, compression); });
}

}  // namespace

void install_backup_node_ops() {
    static BackupNodeOps ops;
    ops = *backup_node_ops;
    ops.export_table_local_data = node_export;
    backup_node_ops = &ops;
}
