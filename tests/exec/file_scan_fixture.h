// file_scan_fixture.h: FileScanTest: file tables made in the test over files under the
// instance's CATA folder (text and heap formats, columns of chosen types), heap records
// built byte by byte (lengths and trailers that may lie), and the rows of one execution
// of a file scan.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/systables/file_table.h"
#include "catalog/systables/sys_tables.h"
#include "exec/leaf/leaf_scans.h"
#include "scan_fixture.h"
#include "storage/file/mount.h"
#include "types/seams/mount_paths.h"

namespace {

struct FileScanTest : ScanTest {
    const MountPathOps* saved_mounts = nullptr;
    void start() override {
        ScanTest::start();
        saved_mounts = mount_path_ops;
        mount_path_ops = &mount_path_ops_storage;
    }
    void TearDown() override {
        mount_path_ops = saved_mounts;
        ScanTest::TearDown();
    }
    std::string path(const char* name) const { return root + "/CATA/" + name; }
    static void write(const std::string& p, const std::string& bytes, bool append = false) {
        std::ofstream f(p, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        f << bytes;
    }
    // A file table over p with columns of the given types (C0, C1, ...).
    static FileTable* ftab(const std::string& p, std::vector<TypeID> types, int format = FILE_FMT_TEXT,
                           const std::string& row_sep = "\n", const std::string& col_sep = ",") {
        auto* t = static_cast<FileTable*>(mc_alloc0(curr_mem(), sizeof(FileTable)));
        t->hdr.mem = curr_mem();
        t->hdr.obj_id = 9001;
        t->kind = TAB_FILE;
        t->field_num = int(types.size());
        t->fields = static_cast<TField*>(mc_alloc0(curr_mem(), sizeof(TField) * types.size()));
        for (size_t i = 0; i < types.size(); i++) {
            t->fields[i].type = get_sys_type(types[i]);
            t->fields[i].prec = PREC_NONE;
            t->fields[i].name = mc_strdup(curr_mem(), ("C" + std::to_string(i)).c_str());
        }
        t->path = mc_strdup(curr_mem(), p.c_str());
        t->file_format = format;
        t->row_sep = mc_strdup(curr_mem(), row_sep.c_str());
        t->row_sep_len = int(row_sep.size());
        t->col_sep = mc_strdup(curr_mem(), col_sep.c_str());
        t->col_sep_len = int(col_sep.size());
        t->time_fmt = const_cast<char*>("YYYY-MM-DD HH24:MI:SS");
        return t;
    }
    static Eval** cols_of(Table* t) {
        std::vector<Eval*> v;
        for (int i = 0; i < t->field_num; i++) v.push_back(make_field_val(curr_mem(), t, i, 0, 0));
        return arr(v);
    }
    // Every row, its columns joined by '|' (NULL as NULL), integers in decimal.
    static std::string cell_text(const OMVar& c, TypeID ty) {
        if (var_is_null(&c)) return "NULL";
        const void* d = var_data(&c);
        switch (ty) {
        case TYPE_BOOL: return static_cast<const uint8_t*>(d)[0] ? "true" : "false";
        case TYPE_I1: return std::to_string(*static_cast<const int8_t*>(d));
        case TYPE_I2: return std::to_string(*static_cast<const int16_t*>(d));
        case TYPE_I4: return std::to_string(*static_cast<const int32_t*>(d));
        case TYPE_I8: return std::to_string(*static_cast<const int64_t*>(d));
        default: return text(c);
        }
    }
    template <class S>
    static std::vector<std::string> run_all(Table* t, Scan& s, char* ws) {
        std::vector<std::string> out;
        s.init(ws);
        struct Clean {
            Scan& s;
            char* ws;
            ~Clean() {
                s.stop(ws);
                s.clean(ws);
            }
        } clean{s, ws};
        if (s.begin(ws))
            while (s.next(ws)) {
                std::string r;
                for (int i = 0; i < s.col_num; i++)
                    r += (i ? "|" : "") + cell_text(s.state(ws)->row[i], t->fields[i].type->type_id);
                out.push_back(r);
            }
        return out;
    }
    std::vector<std::string> text_rows(FileTable* t) {
        auto p = plan<TextScan>(curr_mem(), t, cols_of(t), t->field_num, nullptr, uint16_t(0), uint8_t(0));
        return run_all<TextScan>(t, *p.scan, p.ws());
    }
    std::vector<std::string> heap_rows(FileTable* t) {
        auto p = plan<HeapScan>(curr_mem(), t, cols_of(t), t->field_num, nullptr, uint16_t(0), uint8_t(0));
        return run_all<HeapScan>(t, *p.scan, p.ws());
    }
    // One heap record {u16 N, packed row, u16 N} of (INTEGER, VARCHAR) cells.
    static std::string record(int id, const std::string& v, int lie_n = -1, int trailer = -1) {
        OMVar cells[2]{};
        var_set_fixed(&cells[0], 4);
        cells[0].val.i4 = id;
        var_set_bytes(&cells[1], v.data(), uint32_t(v.size()));
        int len = 0;
        SRow* r = make_srow(cells, 2, len);
        var_clear(&cells[1]);
        const int n = lie_n >= 0 ? lie_n : len;
        std::string out;
        out += char(n & 0xFF);
        out += char(n >> 8);
        out.append(reinterpret_cast<const char*>(r), size_t(len));
        const int t = trailer >= 0 ? trailer : n;
        out += char(t & 0xFF);
        out += char(t >> 8);
        return out;
    }
    // A record whose N (and trailer) is 4 bytes shorter than its packed row: the row's own
    // lengths overrun the record.
    static std::string shrunk_record(int id, const std::string& v) {
        std::string r = record(id, v);
        const int n = uint8_t(r[0]) | (uint8_t(r[1]) << 8);
        std::string shrunk = r.substr(0, 2 + size_t(n) - 4);
        shrunk[0] = char((n - 4) & 0xFF);
        shrunk[1] = char((n - 4) >> 8);
        return shrunk + shrunk.substr(0, 2);
    }
};

}  // namespace
