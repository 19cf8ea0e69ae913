// ftidx.h: full-text indexes: the words of a row's indexed column entered into the lets of
// its partition slot (with splits of full lets), removed at commit (at once for temporary
// tables), the positions of every word a given word begins, the let split's move and the
// index's build. Let arrays and the split protocol are the bitmap index's (bmpidx.h): a
// full-text let header has the layout of a one-column bitmap header. Design: README.md.
#pragma once
#include <stdint.h>

#include <vector>

#include "core/containers/xvector.h"
#include "storage/btree/btidx.h"
#include "storage/fulltext/ftlet.h"

struct Record;
struct OMVar;
struct Row;
struct GStore;
struct Table;
struct Filter;
struct VocableTable;

constexpr int FTIDX_MAX_SPLITS = 100;  // splits for one word, then ERR_DISK_SPACE
constexpr int FTIDX_RETRIES = 100;     // 1132 answers for one word, 10 ms apart, then ERR_NOT_MAJOR_COPY

// The vocable table of the index's VOCABLE name into idx->vocable (null when none is named
// or it does not load; the index then splits by n-grams of its word length).
void ftidx_load_vocable(Index* idx, const char* name);
// The distinct words of a text as the index enters them (curr_mem(); null for none): by
// the vocable table (Latin letters upper-cased) or as n-grams of the word length; words
// over FT_WORD_MAX bytes left out.
Word* ftidx_split(Index* idx, const char* text, int len);
// The words of a value of the index's column by the same rule (null for NULL or empty):
// the bytes of a large object are read through its descriptor (types/lob/lob.h
// lob_row_bytes), whole, into hold: the words may point into it, so the caller clears it
// after freeing them.
Word* ftidx_split_value(Index* idx, const OMVar* v, OMVar* hold);
// The same rule by the vocable table (or null) and the n-gram length themselves: what a
// node that picks an index build's words for another enters in its rows.
Word* ft_split_words(VocableTable* vocable, int word_len, const char* text, int len);
// The document filters of full-text indexes are empty: no name loads one.
Filter* load_filter(const char* name);
void free_filter(Filter* filter);

// Enters the words of the record's indexed column (row position pos). Raises on failure.
void insert_ftidx(Index* idx, Record* rec, long long pos);
// The form of a stored heap row of len bytes (the import path).
void insert_ftidx(Index* idx, Row* row, int len, long long pos);
// Removes the record's words: at commit (dropped when the command fails or the
// transaction rolls back), at once for a temporary table. A later insert of the same word
// at the same position in the transaction cancels its pending removal.
void delete_ftidx(Index* idx, Record* rec, long long pos);
void delay_del_ftidx(void* record, bool ok);
// The major copies of the slot's lets that may hold the tuple's word (curr_mem()).
Tablet* get_del_ftlets(Index* idx, int slot, FtLRow* tuple, int& count, bool reget);
// Removes one entry (word and first item) from whichever candidate let holds it: 0, or
// ERR_ROW_NOT_FOUND when none did.
int ftidx_del_irow(Index* idx, int slot, FtLRow* tuple);
// Every live position of the slot under a word the given word begins, ascending, without
// repeats.
void ftidx_get_rowposs(Index* idx, int slot, const uint8_t* word, int len, XVector1K<long long>& out);

// The let split's move for full-text lets (the holder of FTLET_SPLIT): the tuples of store sto,
// removed items left out, the lower half into the lower part, the rest into the upper;
// the old copy is then sealed for sealer (the splitting node; 0: this one).
Ftlet* split_ftlet(uint16_t node, uint32_t sto, GStore& lower, GStore& upper, int sealer = 0);
// On the let's group master: splits let gsto unless its split number moved on (the
// shared driver, sys_split_let_with, with split_ftlet).
extern const LetSplitForm FTLET_SPLIT;
void sys_split_ftlet(int db_id, int table_id, int index_id, int slot, uint32_t head, uint32_t gsto, uint32_t split,
                     int copy_num);
// How an insert has a full let split (tests count the requests and can force them).
extern void (*ftidx_split_let)(Index* idx, int slot, uint32_t gsto, uint32_t split);

// ---------------------------------------------------------------- bulk build (ftidx_build.cpp)
// A full-text index is built in bulk when the table holds more rows than this (and is not
// temporary): every row's words are gathered, sorted by (word, position) and written let
// by let as ready tuples; otherwise row by row through insert_ftidx. Tests lower it.
extern long long g_ftidx_bulk_rows;

// The entries of one partition slot gathered for a bulk build, then written. A
// partitioned index that is not local gathers the whole table at once: each row's
// entries go to the slot of its own index partition (by_slot), as a row-by-row insert
// places them, and write_all writes every slot.
class FtBulkBuild {
public:
    explicit FtBulkBuild(Index* idx, bool by_slot = false) : idx_(idx), by_slot_(by_slot) {}
    // The words of one row (its position pos); with by_slot rec holds the index's
    // partition keys, which give the slot (ERR_ROW_NO_PARTITION, ERR_SUBPART_NOT_LOCATED when none takes the row).
    void add(Record* rec, long long pos);
    // One word already split from a row's text (a node that picked the words for the
    // build): its bytes, its occurrences in that text, the row's position.
    void add_word(const void* word, int len, int count, long long pos);
    // Sorts what was gathered and writes it into the slot's chain, the first let into
    // the chain's head, every later one appended behind the chain's tail; then opens the
    // slot's let array again. Rows gathered so far: entries().
    void write(int slot);
    // With by_slot: writes what was gathered into every slot of the index, as write does
    // into one.
    void write_all();
    size_t entries() const { return ents_.size(); }

private:
    struct Ent {
        uint32_t off;  // of the word in text_
        uint16_t len;
        uint16_t count;
        int32_t slot;  // the row's index partition slot (by_slot), else 0
        int64_t pos;
    };
    void write_slot(int slot, size_t first, size_t end);
    Index* idx_;
    bool by_slot_;
    std::vector<char> text_;
    std::vector<Ent> ents_;
};
