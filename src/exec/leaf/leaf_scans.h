// leaf_scans.h: the leaf scans that read no stores: the file-table scans (HeapScan over
// binary heap records, TextScan over delimited text, str2var for one text field), the
// virtual-system-table scan (VTScan) with the row makers of DUAL and SYS_MONITORS, and
// the serving side of the remote virtual-table scan. Plans are shared by executions;
// all that changes lives in the execution's workspace. Design: exec/DESIGN-scans.md
// ("Leaf scans over files and run-time state").
#pragma once
#include <stdint.h>

#include "core/containers/xvector.h"
#include "nodes/nodes.h"
#include "storage/scan/scan.h"

struct CharSet;
struct Eval;
struct FileTable;
struct TType;
struct PlsObj;
struct MemCtx;
struct OMVar;
struct Record;
struct SRow;
struct Table;

constexpr int TAG_HEAP_SCAN = T_HeapScan;
constexpr int TAG_TEXT_SCAN = T_TextScan;
constexpr int TAG_VT_SCAN = T_VTScan;
constexpr int TAG_FUNCT_SCAN = T_FuncTScan;

// Ids from this one up are the cluster-wide (SYS_ALL_) tables, gathered from every live node.
constexpr int VTAB_GATHER_MIN_ID = 150;
// Kinds of table a remote virtual-table scan reads (the request's table kind).
constexpr int VTAB_KIND_VIRTUAL = 0;
constexpr int VTAB_KIND_HEAP_FILE = 1;
constexpr int VTAB_KIND_TEXT_FILE = 2;

// Converts the text [text, end) into cell by type id: an empty field is NULL for every
// type; integers take leading blanks, a sign and digits up to the first other character
// (none gives 0) and raise ERR_DATA_LEN when the value does not fit the type; BOOLEAN is true only
// for "T" and "TRUE" in any case; CHAR and CLOB lose trailing blanks and zero bytes (never
// the first byte) and are converted from file_cs when it differs from the session's; any
// other type id gives NULL. The parsers' own errors (608 for a date not matching
// time_fmt) pass through. Long values go into the cell's own buffer, which is kept.
void str2var(int type_id, int prec, char* text, char* end, CharSet* file_cs, OMVar* cell, const char* time_fmt);
// Makes the cell NULL and keeps its own buffer for the next value (an owned object is
// freed), so a reader that converts row after row allocates only when a value grows.
void str2var_reset(OMVar* cell);

// ---------------------------------------------------------------- HeapScan
// Records {u16 N, N-byte packed row, u16 N} (little-endian) from offset 0. Each record is
// re-read from its start at the next call and stepped over, so records appended behind
// the reader are returned. A short or inconsistent record ends the scan quietly; a packed
// row that does not fit its N bytes or the table's columns raises ERR_DATA_FORMAT. The file is opened
// read-only; a missing file gives no rows, any other open failure raises ERR_OPEN_FILE.
class HeapScan : public Scan {
public:
    HeapScan(MemCtx* mem, FileTable* table, Eval** outputs, int output_count, Eval* filter, uint16_t step,
             uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    // The packed row of the record next returned last (valid until the next call).
    const SRow* cur_row(char* ws) const;
    struct State;
    State* st(char* ws) const;

    FileTable* table;
};

// ---------------------------------------------------------------- TextScan
// Rows ended by the row separator (matched with the shift table, so no byte is read twice
// while searching), fields split by the column separator and converted with str2var. An
// unterminated last row is not returned; a row without a column separator (an empty row
// included) ends the scan. A missing file raises ERR_EXT_TABLE_FILE_NOT_FOUND; a conversion error names the
// file's line. No lock is taken: log writers append while the scan reads.
class TextScan : public Scan {
public:
    // A row separator over 32 bytes is refused with ERR_BAD_PARAMETER.
    TextScan(MemCtx* mem, FileTable* table, Eval** outputs, int output_count, Eval* filter, uint16_t step,
             uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    // Reads and splits the next row into the row record; true when the row held at least
    // one column separator.
    bool next_row(char* ws);
    struct State;
    State* st(char* ws) const;

    int32_t field_num;  // columns of the file table
    FileTable* table;
    uint8_t shift[32];  // fall-back of the row separator's matcher per matched length
};

// ---------------------------------------------------------------- FuncTScan
// One row per existing element of the collection a table function returns, in index
// order: the collection is evaluated at the first begin after init or stop and kept until
// stop; deleted nested-table elements and varray elements without data are passed over;
// scalar elements give one column (NULL for a NULL element), object elements one column
// per attribute (a NULL object is passed over), record elements are the row.
class FuncTScan : public Scan {
public:
    // collection: the planned function expression, of type `type` (the table function's
    // collection type, null when unknown); composite: its elements are objects or records.
    FuncTScan(MemCtx* mem, Eval* collection, TType* type, bool composite, Eval** outputs, int output_count,
              Eval* filter, uint16_t step, uint8_t in_slot);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    struct State;
    State* st(char* ws) const;

    uint8_t composite;  // elements are objects or records
    Eval* collection;   // the function expression (wrapped for user-defined results)
    int32_t row_cols;   // cells of the row record: the element type's attributes, at least 1
private:
    // The collection of this execution (taken over or copied), or null for a NULL value.
    PlsObj* eval_collection(char* ws);
};

// ---------------------------------------------------------------- VTScan
// Rows of a virtual system table made by its row maker at the first begin and kept until
// stop; ids from 150 up gathered node by node (ascending id, this node too) through the
// remote virtual-table scan, unless the scan is internal.
class VTScan : public Scan {
public:
    // Planner form.
    VTScan(MemCtx* mem, Table* table, Eval** outputs, int output_count, Eval* filter, uint16_t step, uint8_t in_slot);
    // Internal form (the serving side of the remote scan): never gathers.
    VTScan(Table* table, Eval** outputs, int output_count, Eval* filter);
    void init(char* ws) override;
    int begin(char* ws) override;
    int next(char* ws) override;
    void stop(char* ws) override;
    void clean(char* ws) override;
    int run(char* ws, uint64_t query_id, int pe_num, const int16_t* pe_list, int parent_step, int target_pe,
            int route_kind, int key_num, Eval** keys, XList* started, XList* second) override;
    struct State;
    State* st(char* ws) const;

    Table* table;      // its object id is the virtual-table id
    uint8_t internal;  // set by the internal form
private:
    bool gathering() const;
    int file_kind() const;
    bool open_node(char* ws, int from_node);
};

// ---------------------------------------------------------------- remote scan seam
// What a gathering VTScan asks of the cluster: the remote virtual-table scan opened on a
// node (the request's expressions run there as the internal user, in the system
// database), exact reads of its reply (u16 row length and packed row, u16 0 at the end),
// and its closing. The cluster installs its table at start; the default refuses (ERR_NO_SUPPORT).
struct VtabPipe;
struct VtabPipeOps {
    VtabPipe* (*open)(char* ws, uint16_t node, int32_t table_id, int32_t table_kind, int16_t n, Eval** targets,
                      Eval* filter);
    void (*read)(VtabPipe* p, void* out, int n);  // raises the serving node's error
    void (*finish)(VtabPipe* p);                  // read to its end marker
    void (*abort)(VtabPipe* p);                   // given up before the end
};
extern const VtabPipeOps* vtab_pipe_ops;
extern const VtabPipeOps vtab_pipe_ops_default;

// The serving side: runs the scan of table id (kind 1 HeapScan, 2 TextScan over it as a
// file table, else VTScan) over the targets and filter and writes each row as u16 length
// and packed row, then u16 0. A table id that no table of the system database has gives
// only the end marker. Errors pass through after the scan is stopped and cleaned.
struct VtabSink {
    void (*write)(void* ctx, const void* data, int n);
    void* ctx;
    // Whether the next write can go out without waiting for the reader; when it cannot,
    // the scan is paused first (its latches released). Null: always.
    bool (*has_credit)(void* ctx) = nullptr;
};
void vtab_uscan_serve(int32_t table_id, int32_t table_kind, int16_t n, Eval** targets, Eval* filter,
                      const VtabSink& sink);
// How the serving side finds a system table by id; the default asks the catalog
// (open_table of database 1 without a lock); tests point it elsewhere.
extern Table* (*vtab_open_table)(int table_id);

// ---------------------------------------------------------------- row makers
// DUAL: one row, ID = 1.
void dual_rows_maker(MemCtx* ctx, XVector<SRow*>& rows);
// One row NODEID = this node, TARG_NAME = name, TARG_VALUE = value in decimal ("-" when
// negative); texts unpadded.
void add_monitor(MemCtx* ctx, XVector<SRow*>& rows, const char* name, long long value);
// Registers the row makers of the folders up to this floor by table id, and a refusing
// maker (ERR_NO_SUPPORT) for every table of the list whose owner has not registered one yet.
void init_vtab_makers();

// ---------------------------------------------------------------- ejector creation
// The distributed forms of these scans create their ejectors through this table (the
// remote-operation layer installs its own creation of virtual-table scans on a node;
// tests point it at a recorder). The default makes the file and table-function
// ejectors on this node, each in a link memory of its own with copies of the keys,
// outputs and filter (a table function's collection copied there too, the given one
// freed), and registers them; it refuses (ERR_NO_SUPPORT) the virtual-table creation, so that no
// distributed plan runs half made.
struct LeafEjCalls {
    // On this node, the ejector that reads a file table (tag 840 heap, 841 text).
    void (*cre_file_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                        uint8_t mode, int npe, const int16_t* pes, int consumer, int key_num, Eval** keys,
                        int col_num, Eval** outputs, Eval* filter, int tag, FileTable* table);
    // On this node, the table-function ejector over a collection it takes over.
    void (*cre_funct_ej)(char* ws, uint64_t query, uint16_t step, uint16_t consumer_step, uint16_t consumer_input,
                         uint8_t mode, int npe, const int16_t* pes, int consumer, int key_num, Eval** keys,
                         int col_num, Eval** outputs, Eval* filter, PlsObj* collection, uint8_t composite);
    // On node, the virtual-table scan ejector of table_id (file kind 0, 1 or 2); answers
    // how many it made.
    int (*rpc_cre_vtscan_ej)(char* ws, uint16_t node, uint64_t query, uint16_t step, uint16_t consumer_step,
                             uint16_t consumer_input, uint8_t mode, int npe, const int16_t* pes, int consumer,
                             int key_num, Eval** keys, int col_num, Eval** outputs, Eval* filter, int table_id,
                             int file_kind);
};
extern const LeafEjCalls* leaf_ej_calls;
extern const LeafEjCalls leaf_ej_calls_default;

// The counters SYS_MONITORS reads of the floors above (request handler, front end,
// cluster transport): the boot installs the server's readers; a counter whose owner is not
// built reads 0.
struct MonitorCounterOps {
    int64_t (*req_num)();
    int64_t (*net_r_bytes)();
    int64_t (*net_w_bytes)();
    int64_t (*msg_num)(int which);  // 0 sent, 1 received, 2 resent, 3 discarded, 4 small, 5 large buffers
    int64_t (*net_mem)();           // bytes held by the front end's memory
    int64_t (*msg_mem)();           // bytes held by the message buffers
};
extern const MonitorCounterOps* monitor_counter_ops;
extern const MonitorCounterOps monitor_counter_ops_default;
// Change capture's counters for the same view: 0 transaction entries made, 1 controls
// handled, 2 rollbacks handled, 3 bytes held by its memory. Installed by the gather
// side at start; 0 until then (nothing has been captured).
extern int64_t (*monitor_modi_num)(int which);
