// dump_sql.cpp: "BLDIN_DUMP_TABLE", the rows of one table (optionally filtered) as SQL
// INSERT statements, optionally after the table's CREATE TABLE and CREATE INDEX texts, to
// the calling client as a one-column result set, to a new text file, or both. The
// condition is client text: the query built around it must parse as exactly one SELECT,
// which the caller must have the rights for. A file is created only where a dump may be
// written (a database path inside a mount, never an instance folder), never over an
// existing file, and needs the backup right.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "core/os/file_io.h"
#include "types/seams/catalog_lookups.h"
#include "catalog/cache/cata_cache.h"
#include "catalog/security/security.h"
#include "catalog/tables/table_open.h"
#include "core/byte_order.h"
#include "core/err_names.h"
#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/session.h"
#include "core/base/thd.h"
#include "exec/expr/eval.h"
#include "net/session_mgr.h"
#include "core/containers/list.h"
#include "nodes/analyze_names.h"
#include "nodes/parse_nodes.h"
#include "pl/ddl_text.h"
#include "sql/analyze/analyze_later.h"
#include "sql/dml_plan.h"
#include "sql/parser/parse_request.h"
#include "sql/plan/plan.h"
#include "sql/stored/plan_auth.h"
#include "stmt/dml/dml_write.h"
#include "storage/file/mount.h"
#include "storage/scan/scan.h"
#include "storage/table/table.h"
#include "tools/backup_int.h"
#include "tools/import_int.h"
#include "tools/import_stmt.h"
#include "types/charset.h"
#include "types/convert.h"
#include "types/value.h"

namespace {

constexpr int OP_BACKUP = 41;
constexpr int FLUSH_ROWS = 200;

bool flag_arg(OMVar* a) { return !var_is_null(a) && var_truth(a) > 0; }

// The SQL literal of a value: numbers as written, every other kind as a quoted text that
// converts back to the column's type.
void append_literal(std::string& out, OMVar* v, int type) {
    if (var_is_null(v)) {
        out += "NULL";
        return;
    }
    if (type == TYPE_BOOL) {
        out += var_truth(v) > 0 ? "TRUE" : "FALSE";
        return;
    }
    // large objects and composite values have no literal here
    if (type == TYPE_CLOB || type == TYPE_BLOB || type > TYPE_BLOB) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    OMVar text{};
    if (type == TYPE_CHAR) {
        var_set_bytes(&text, var_data(v), var_len(v));
    } else if (!convert_data(v, TypeID(type), &text, TYPE_CHAR, -1)) {
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    std::string s(static_cast<const char*>(var_data(&text)), var_len(&text));
    var_clear(&text);
    bool number = type >= TYPE_I1 && type <= TYPE_R8;
    if (number) {
        out += s;
        return;
    }
    out += '\'';
    for (char c : s) {
        if (c == '\'') out += '\'';
        out += c;
    }
    out += '\'';
}

struct DumpOut {
    DBC* client = nullptr;  // null: no client output
    int fd = -1;
    ~DumpOut() {
        if (fd >= 0) close(fd);
    }
    void send_text(const std::string& utf8) {
        int n = int(utf8.size());
        const char* p = utf8.data();
        CharSet* to = client->client_charset;
        if (to && om_charset_utf8_general_ci && !charset_same_ops(to, om_charset_utf8_general_ci))
            p = strconv(curr_mem(), om_charset_utf8_general_ci, to, p, n, &n);
        if (dbc_send_lv(client, p, uint32_t(n)) < 0) net_error();
    }
    void describe() {
        if (dbc_send(client, "A", 1) < 0 || dbc_send_u32be(client, 1) < 0) net_error();
        send_text("SQL");
        if (dbc_send_u32be(client, uint32_t(TYPE_CHAR)) < 0 || dbc_send_u32be(client, 0xFFFFFFFFu) < 0 ||
            dbc_send_u32be(client, 0) < 0)
            net_error();
    }
    void row(const std::string& utf8) {
        if (dbc_send(client, "R", 1) < 0) net_error();
        send_text(utf8);
    }
    void write_line(const std::string& text) {
        std::string line = text + "\n";
        const char* p = line.data();
        size_t left = line.size();
        while (left > 0) {
            ssize_t w = write(fd, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
            p += w;
            left -= size_t(w);
        }
    }
    void write_text(const char* text) {
        size_t n = strlen(text);
        if (n && write(fd, text, n) != ssize_t(n)) om_raise2(ERR_LVL_ERROR, ERR_DISK_SPACE);
    }
};

// A new file at a database path: 41 when it exists, 834 when it cannot be made.
int create_dump_text(const std::string& path) {
    refuse_instance_path(path.c_str());
    char* os = db_path_to_os_path(path.c_str());
    if (!os) om_raise(ERR_LVL_ERROR, ERR_PATH_NOT_MAPPED, path.c_str());
    int fd = file_ops->open(os, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd < 0 && errno == EEXIST) om_raise(ERR_LVL_ERROR, ERR_FILE_EXIST, path.c_str());
    if (fd < 0) om_raise(ERR_LVL_ERROR, ERR_EXPORT_FILE_CREATE, path.c_str());
    return fd;
}

}  // namespace

std::string utf8_arg(const OMVar* a) {
    if (var_is_null(a) || var_len(a) == 0) return std::string();
    Thd* thd = _curr_thd;
    int n = int(var_len(a));
    const char* p = static_cast<const char*>(var_data(a));
    if (thd->db_charset && om_charset_utf8_general_ci && !charset_same_ops(thd->db_charset, om_charset_utf8_general_ci))
        p = strconv(curr_mem(), thd->db_charset, om_charset_utf8_general_ci, p, n, &n);
    return std::string(p, size_t(n));
}

void bldin_dump_table(OMVar* args, OMVar*) {
    Thd* thd = _curr_thd;
    if (var_is_null(&args[0]) || var_len(&args[0]) == 0) om_raise2(ERR_LVL_ERROR, ERR_NULL_ARGUMENT);
    ImportRegion region;
    std::string name = utf8_arg(&args[0]);
    std::string cond = utf8_arg(&args[1]);
    std::string path = utf8_arg(&args[2]);
    bool to_client = flag_arg(&args[3]);
    bool with_ddl = flag_arg(&args[4]);
    Table* t = open_table(thd->db_id, name.c_str(), LOCK_IS, -1);
    if (!t) om_raise(ERR_LVL_ERROR, ERR_TAB_NO_EXIST, name.c_str());
    char* schema = get_schema_name(t->hdr.db_id, t->hdr.schema_id);
    std::string qualified = schema ? quote_name(schema, t->hdr.name) : quote_name(t->hdr.name);
    std::string sql = "SELECT * FROM " + qualified + (cond.empty() ? std::string(" ;") : " WHERE " + cond + ";");
    List* stmts = parse_str(sql.data(), false, int(sql.size()));
    Node* n = length(stmts) == 1 ? static_cast<Node*>(lfirst(stmts)) : nullptr;
    if (!n || n->tag != T_SelectStmt || stmt_cast<SelectStmt>(n)->setop != 0) om_raise2(ERR_LVL_ERROR, ERR_PARSE);
    Query* q = parse_select(nullptr, n, 1, nullptr);
    // A dump is a SELECT: the caller needs what the statement would need, for the table
    // and for everything the condition reads, before any row or any DDL text goes out.
    check_access_auth(q);
    SelectNode* plan = plan_select(curr_mem(), q);
    if (!plan || !plan->root) {
        if (thd->err_level > ERR_LVL_NOTICE) om_raise0();
        om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    }
    std::string head = "INSERT INTO " + quote_name(t->hdr.name) + " (";
    int cols = 0;
    for (int f = 0; f < t->field_num; f++) {
        const TField& fd = t->fields[f];
        if (fd.deleted || (fd.hidden && fd.ols_pid)) continue;
        head += (cols++ ? "," : "") + quote_name(fd.name);
    }
    head += ") VALUES (";
    if (cols != plan->out_count) om_raise2(ERR_LVL_ERROR, ERR_NO_SUPPORT);
    DumpOut out;
    if (to_client && thd->session && thd->session->ops && thd->session->sess_type != DBC_INTERNAL)
        out.client = thd->session;
    if (!path.empty()) {
        if (!sys_check_auth(thd->db_id, thd->user_id, 0, 0, 0, 0, OP_BACKUP)) om_raise2(ERR_LVL_ERROR, ERR_NO_AUTH);
        out.fd = create_dump_text(path);
    }
    dml_set_count(0);
    if (out.client) out.describe();
    if (with_ddl) {
        char* table_text = table2sql(t, false, false);
        int count = 0;
        char* index_text = index2sql(t, false, count);
        if (out.client) {
            out.row(table_text ? table_text : "");
            if (count > 0 && index_text) out.row(index_text);
        }
        if (out.fd >= 0) {
            out.write_text(table_text ? table_text : "");
            if (count > 0 && index_text) out.write_text(index_text);
        }
    }
    char* ws = dml_workspace(plan->work_len + 8);
    OMVar cell{};
    uint32_t rows = 0;
    RootPass pass(plan->root, ws);
    try {
        if (pass.start()) {
            while (plan->root->next(ws)) {
                std::string stmt = head;
                for (int k = 0; k < plan->out_count; k++) {
                    compute_expr(plan->out_cols[k].eval, &cell, ws);
                    if (k) stmt += ",";
                    append_literal(stmt, &cell, plan->out_cols[k].type_id);
                    var_clear(&cell);
                }
                stmt += ");";
                if (out.client) out.row(stmt);
                if (out.fd >= 0) out.write_line(stmt);
                rows++;
                if (out.client && rows % FLUSH_ROWS == 0) {
                    DBC* c = out.client;
                    if (c->ops->flush) c->ops->flush(c);
                    // a '.' from the client stops the dump as if the rows had ended
                    char b = 0;
                    if (c->ops->test_in && c->ops->test_in(c) > 0 && c->ops->read(c, &b, 1) == 1 && b == '.') break;
                }
            }
        }
        pass.finish();
    } catch (...) {
        var_clear(&cell);
        dml_set_count(rows);
        throw;
    }
    dml_set_count(rows);
}
