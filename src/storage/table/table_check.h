// table_check.h: fitting the values of a new or changed row to the table's columns
// before the row is stored: NOT NULL and serial columns, NUMERIC scale and precision,
// CHAR length and padding, composite values, and the hidden label column of a table
// under a label policy. Design: storage/table/DESIGN-tables.md "Column-value checks".
#pragma once

#include <stdint.h>

struct OMVar;
struct Record;
struct Table;

// Fits every cell of an inserted record to its column, in place. Raises ERR_NULL_VAL (NULL in a
// NOT NULL or serial column, except while a rebuild copies rows in), ERR_DATA_LEN_1212 (NUMERIC out
// of the column's precision), ERR_COLUMN_DATA_EXCEPTION (CHAR too long: with "str_trunc_warning" on it is
// cut instead and ERR_COLUMN_DATA_EXCEPTION at level 1 is left in the error slot; a varying value over 59,999 bytes is
// always refused), ERR_SEC_LABEL_BELOW_USER (a label below the session user's). Cells before a refused one
// stay fitted.
void check_insert_record(Table* table, Record* record);
// Fits the assigned cells of an update's new record the same way (NUMERIC at the
// column's full preset length), checks the label column under "update_policy" (ERR_UPDATE_SSO)
// and gives every NULL cell the column's preset length. True when every assigned column
// has a fixed-length type, so the change may be made column by column in place (a hint:
// the heap update still falls back when a value outgrows its stored space).
bool check_update_record(Table* table, Record* record);
// The label of a label column's cell (8 bytes, 0 for NULL).
int64_t cell_label(const OMVar* cell);
// The session user's label (0 without a session).
int64_t user_label();
