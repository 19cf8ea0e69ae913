// lob_access.h: large objects over a chain of LOB lets: creating, opening, reading,
// writing, truncating and deleting one by its address (the position of its piece 0).
// Each store-level step runs on the major copy of its let and is repeated when that copy
// turns out not to be the major one. Design: storage/lob/DESIGN-lob.md "Large-object access".
#pragma once
#include <stdint.h>

#include "storage/lob/loblet.h"

// Pieces an object of len bytes needs: piece 0 holds the control record first.
int lob_pieces_for(long long len);

// Creates an object of len bytes in the chain of global store gsto and fills ctl (its
// address is ctl.first_poss[0]). ERR_LOB_ALLOC when the chain cannot give the pieces; ERR_LOB_WRITE for a
// negative length.
void create_lob(LobCtlRec& ctl, uint32_t gsto, const char* data, int len, int flags);
// The control record of the object at addr as the caller may see it (for_write: with its
// write lock); zeroed when its let has no major copy.
void open_lob(LobCtlRec& ctl, long long addr, bool for_write);
// Reads up to n bytes from off of an open object; the bytes read (0 at or past the end).
int read_lob(LobCtlRec& ctl, unsigned off, char* buf, int n);
int read_lob(long long addr, unsigned off, char* buf, int n);
// Writes n bytes at min(off, lob_len) (0xFFFFFFFF appends) into an object opened for
// writing; ctl's length grows when the write passes the end, and the caller saves ctl
// (trunc_lob). n. ERR_LOB_WRITE for a negative n or an end beyond the i32 length; ERR_LOB_ALLOC when the
// object cannot grow.
int write_lob(LobCtlRec& ctl, unsigned off, const char* data, int n, int flags);
// Sets the length and saves the control record; ERR_INVALID_LOB beyond what the pieces hold.
void trunc_lob(LobCtlRec& ctl, unsigned len, int flags);
// Frees every piece and index piece of the object (no undo: run at commit).
void delete_lob(LobCtlRec& ctl);
void delete_lob(long long addr);

// Positions of pieces first to first + n - 1 (0 where not set yet).
void get_lob_poss(const LobCtlRec& ctl, long long first, long long* out, int n);
