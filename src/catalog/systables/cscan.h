// cscan.h: the catalog scan, the only way catalog code reads, changes and deletes rows
// of the stored system tables, with the column getters and setters. Design:
// catalog/DESIGN-system-tables.md ("Catalog scan").
#pragma once
#include <stdint.h>

#include "storage/block/row.h"
#include "types/value.h"

struct Index;
struct LinkMem;
struct Record;
struct Table;

// Every key is an equality. A text key compares ASCII-case-insensitively while catalog
// names do (g_cata_caps) and always on SYS_DATABASES, SYS_SCHEMAS and SYS_USERS; exactly
// otherwise.
class CScan {
public:
    // db above 0 adds the key DB_ID = db (the table's first column must be DB_ID, else
    // ERR_RELATION_NO_COLUMN); key_col (or null) names the next key. The index is chosen here.
    CScan(int db, Table* systab, const char* key_col, OMVar* key_value, bool for_update);
    ~CScan();
    CScan(const CScan&) = delete;
    CScan& operator=(const CScan&) = delete;

    // One more equality (ERR_RELATION_NO_COLUMN for an unknown column); the index stays as chosen.
    void add_key(const char* col, OMVar* value);
    // Reads every matching row at once and positions before the first; true when one
    // matched. Called again it reads afresh. Failures a failover clears (1125, 847,
    // 1132) are waited out 3 s at a time and read again; others pass at once.
    bool begin();
    // The next kept row decoded into the current values; false after the last.
    bool next();
    // Writes the current row back: cells of r that no setter assigned take the current
    // row's values.
    void update(Record* r);
    // Deletes the current row. No current row, or one without an address, is a broken
    // guarantee: the internal error (ERR_INTERNAL at level 7 with file and line), nothing deleted.
    void remove();

    // Rows matched by the last begin.
    int row_count() const { return row_num; }
    // The system index the scan reads through, or null for a sequential read.
    Index* chosen_index() const { return index; }

    struct KeyCell {
        int32_t field_no;
        uint8_t ci;  // compared ASCII-case-insensitively
        OMVar val;
    };
    struct Kept {
        ROWID rowid;
        uint64_t rowver;
        int32_t len;
        uint8_t bytes[];  // the packed row
    };

    Table* table;
    LinkMem* mem;
    bool for_update;
    Index* index;
    int32_t index_keys;  // leading keys the index lookup uses
    KeyCell* keys;
    int32_t key_num;
    int32_t key_cap;
    Kept*** chunks;  // row_num rows, 256 pointers per chunk
    int32_t chunk_num;
    int32_t row_num;
    int32_t cur_no;  // -1 before the first
    // Current row: the table's fields, then ROWID and ROWVER.
    OMVar* cur;
    Kept* cur_row;

    void push_key(int field, OMVar* value);
    void choose_index();
    void free_rows();
    void read_rows();
    bool matches(const uint8_t* image, int len);
    void keep(const uint8_t* image, int len, ROWID rowid);
};
constexpr int CSCAN_CHUNK = 256;
// Wait between two reads after a failover error, and the tries before the error is
// raised (20 x 3 s outlasts a failover; tests shorten both).
extern int cscan_retry_ms;
extern int cscan_retry_tries;

// An INTEGER key value (inline; nothing to free).
inline OMVar cata_i4_key(int v) {
    OMVar k{};
    var_set_fixed(&k, 4);
    k.val.i4 = v;
    return k;
}

// Getters: unknown column ERR_RELATION_NO_COLUMN (the scan stays the caller's). NULL gives 0, false,
// 0.0 or null.
int get_field_len(CScan* s, const char* col);
char get_field_char(CScan* s, const char* col);
char* get_field_str(CScan* s, const char* col);  // copy in curr_mem()
const uint8_t* get_field_bin(CScan* s, const char* col);
// The whole text of a large-object column (in the row or read from its object; a row
// written before these columns took the stored forms: the bare text), NUL-terminated in
// curr_mem(). ERR_DATA_FORMAT for a damaged cell, ERR_INVALID_LOB for an object that does not match it.
char* get_field_clob(CScan* s, const char* col);
bool get_field_bool(CScan* s, const char* col);
int8_t get_field_i1(CScan* s, const char* col);
int32_t get_field_i4(CScan* s, const char* col);
uint32_t get_field_oid(CScan* s, const char* col);
int64_t get_field_i8(CScan* s, const char* col);
double get_field_r8(CScan* s, const char* col);
bool cata_test_null(CScan* s, const char* col);

// A record of the table's column count, every cell NULL and unassigned (curr_mem()).
Record* new_sys_record(Table* systab);
// Setters: assign one cell and mark it assigned; unknown column ERR_SYS_COL_NOFOUND at level 7.
void set_field_data(Record* r, Table* systab, const char* col, const void* data, int len);
void set_field_i8(Record* r, Table* systab, const char* col, int64_t v);
void set_field_i4(Record* r, Table* systab, const char* col, int32_t v);
void set_field_oid(Record* r, Table* systab, const char* col, uint32_t v);
void set_field_bool(Record* r, Table* systab, const char* col, bool v);
void set_field_i1(Record* r, Table* systab, const char* col, int8_t v);
void set_field_r8(Record* r, Table* systab, const char* col, double v);
// Text setters; null text: NULL. On a large-object column the cell becomes a memory
// value, stored by the row's insert or update in the row or in the column's LOB chain.
void set_field_str(Record* r, Table* systab, const char* col, const char* text);
// set_field_str of the text converted from the session's character set to UTF-8.
void set_field_dbstr(Record* r, Table* systab, const char* col, const char* text);
// A large-object column's text: from the session's character set (set_field_clob) or
// already UTF-8 (set_field_clob1).
void set_field_clob(Record* r, Table* systab, const char* col, const char* text);
void set_field_clob1(Record* r, Table* systab, const char* col, const char* text);
// The character-set id that system CLOB values name: the catalog's texts are UTF-8
// whatever the database's character set is.
int8_t cata_clob_charset();
// Every cell a copy of the current row's value (cell count = the table's columns).
void init_record(Record* r, CScan* s);
