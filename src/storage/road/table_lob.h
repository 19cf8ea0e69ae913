// table_lob.h: the large-object columns of table rows. A BLOB or CLOB cell that reaches a
// store holds either its bytes (tag '(', small values) or a 16-byte reference to a large
// object of the row's LOB chain (tag '"'); these converters turn every other form a
// statement produces into one of the two before the row is stored, and rewrite the
// object a row owns on update. Design: storage/lob/DESIGN-lob.md "Large-object columns".
#pragma once
#include <stdint.h>

struct LobCtlRec;
struct Record;
struct Table;

// Values up to this many bytes stay in the row of a column that allows it.
constexpr int LOB_INROW_MAX = 511;
// Bytes before the data of an in-row value: tag, character-set byte, u32 length.
constexpr int LOB_INROW_HEAD = 8;
// Size of a stored reference: tag, character-set byte, u32 length, u64 address.
constexpr int LOB_REF_SIZE = 16;

// Every LOB column of a new record in its stored form; flags are the insert flags, passed
// to the large-object writes. ERR_DATA_FORMAT for a value of unknown form.
void try_insert_blob(Table* table, Record* record, int flags);
// The same for records whose values are all in memory (imports, rebuild transfers):
// memory values are stored, every other form is left as it is.
void try_insert_mblob(Table* table, Record* record, int flags);
// The assigned LOB columns of an update in stored form, rewriting in place the objects
// the old row owns (their addresses stay).
void try_update_blob(Table* table, Record* old_rec, Record* new_rec, int flags);
// Queues the deletion of every stored object of a deleted row. It runs after the commit
// record, and only for commands that ended well and were not rolled back to a savepoint.
void try_delete_blob(Table* table, Record* old_rec);
// Objects that committed deletes and replacing updates let go wait until every
// transaction active at that commit has ended: a snapshot reader among them may still see
// the old row and follow its reference. Frees the objects whose wait is over (all: every
// one, when no reader can be left, as after the sessions closed at shutdown); returns how
// many it freed. A failed release is traced and the object stays allocated.
int purge_freed_lobs(bool all);
int freed_lob_count();  // objects waiting
