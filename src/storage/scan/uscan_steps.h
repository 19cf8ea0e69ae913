// uscan_steps.h: the steps the update scans share (those here and iot/'s over
// index-organised lets): latching, copying the current row out, the current-row context,
// the version a reader may see, the filter and the row lock.
#pragma once
#include <stdint.h>

#include "storage/scan/uscan.h"

struct Store;
struct TransCtl;

// The store of a local copy: ERR_STORE_SWITCHING at level 7 when it is unknown (the data store is being switched).
Store* us_get_store(uint32_t sto);
// Latches block blk shared into st->buff (report_store_error and ERR_BLK_ERROR at level 7 when it cannot).
void us_latch(UScanState* st, int blk);
// Releases the latch; a tuple read inside the block is no longer current.
void us_unlatch(UScanState* st);
// Copies the current version of the current slot out of the latched block (img_state 3).
void us_copy_ai(UScanState* st);
// Sets the current-row context for the current image: body (expanded when compressed),
// row address, writer id.
void us_set_ctx(UScanState* st);
// The row address of the current slot: global store << 32 | block << 16 | slot.
uint64_t us_row_addr(const UScanState* st);
// Evaluates the filter on the current row context: true when it passes (or is absent).
bool us_filter_passes(Eval* filter, char* ws);
// Finds where the reader's rows of st->store written since its command began start
// (own_blk, own_slot), after begin or a change of store.
void us_own_rows_from(UScanState* st);
// Steps 5 to 12 of the visible-version readers on the tuple at st->row_no of the latched
// block: 1 a row is in the outputs, 0 the slot is passed over (the latch still held, or
// released after a failed lock and taken again).
int us_read_visible(UScan* s, char* ws, bool in_place, bool for_update, bool read_newest);
// The row lock of the locking readers (the latch released on every way out).
bool us_lock_row(UScan* s, char* ws);
// Deleted rows whose deleter is below this no running reader can see: the oldest active
// transaction's snapshot base, or the next id when none is active.
uint64_t us_horizon();
// --- the requester's side of a pipe (uscan_remote.cpp)
// A request for this scan and state.
UScanReq us_request(const UScan* s, const UScanState* st, int service, char* ws);
// Opens the pipe; with a status byte (sequential and position scans) reads it: true on 1;
// on 0 reads the code (after the global store with gsto), finishes the pipe and forgets
// it, and returns false.
bool us_remote_begin(UScanState* st, const UScanReq& req, bool status, uint32_t* gsto = nullptr);
// Reads the next row into row_copy: false at the u16 0 end (at_end set).
bool us_remote_row(UScanState* st);
// Decodes the received packed row into the outputs; a row that does not hold what its
// header says, or not the output count, is refused (ERR_ROW_LEN_MISMATCH).
void us_remote_outputs(UScan* s, char* ws);
// The next row of those scans from the pipe (outputs, writer, delete mark): 0 at the end.
int us_remote_next_tid(UScan* s, char* ws);
// begin of the change-window scans on the remote path: the request with the window.
int us_window_remote_begin(UScan* s, UScanState* st, int service, uint64_t low, uint64_t high, char* ws);
// begin of the block-by-block walks on the local path: blocks 0 to the store's last one.
void us_walk_begin(UScanState* st);
// Whether two images of one row hold the same version: the same bytes, but for the 3-byte
// lock mark at lock_off, which a lock writes after the row was copied.
bool us_same_version(const uint8_t* a, int a_len, const uint8_t* b, int b_len, int lock_off);
