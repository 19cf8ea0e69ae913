// utils.h: small helpers used everywhere: integer text, ASCII comparisons, the server
// clock in microseconds, the monotonic clock in milliseconds and the sleep, base64 and
// CRC-16 (both stored formats: never change their results), release of held resources,
// binding to a transaction, import warnings.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DBC;
struct Thd;
struct TransCtl;
struct CharSet;
struct MemCtx;
struct List;

// Decimal text of value with a leading "-" for negatives, NUL-terminated (the most
// negative value included); returns the text's length. buf needs 12 / 21 bytes.
int i4toa(int32_t value, char* buf);
int i8toa(int64_t value, char* buf);

// -1, 0, 1: byte-wise comparison of two NUL-terminated texts as signed characters, ASCII
// letters upper-cased (astricmp) or not (astrcmp); a prefix is smaller.
// UTF-8 cuts: drop a character left incomplete at the end of len bytes (a bounded
// formatter cuts bytes), or cut to at most max bytes on a character boundary.
int utf8_complete(const char* s, int len);
int utf8_cut_to(const char* s, int len, int max);
int astricmp(const char* a, const char* b);
int astrcmp(const char* a, const char* b);

// Local time of the server in microseconds: (epoch seconds + g_sys_timez) x 10^6 + us.
int64_t get_sys_time();
// Milliseconds of the monotonic clock: for intervals, deadlines and retry times only (its
// zero is arbitrary; it never steps back when the wall clock is set).
int64_t mono_ms();
// Sleeps the calling thread for ms milliseconds (a negative count as none); a signal may
// end the sleep early. These three read the clock table (core/os_clock.h).
void sleep_ms(int ms);

// Releases the thread's held-resource stack from the top (mutexes unlocked, buffer
// latches released without checks) and empties it. For the calling thread only: the
// request handler and task workers call it when an error unwinds.
void FreeAllRs(Thd* thd);

// Binds the calling thread to trans (nothing when it already is): it leaves the list of
// threads bound to its old transaction and joins the new one's.
void bind_trans(TransCtl* trans);

// The character set of a database; null when there is no such database.
CharSet* get_db_charset(int db_id);

// Sends a warning to the client in the error-reply framing: "W", a big-endian u32 length
// (text + NUL [+ length2]), the text (UTF-8 converted to the session's character set)
// and its NUL [, then data2], then flushes.
void send_import_err_info(DBC* session, const char* text);
void send_import_err_info(DBC* session, const char* text, int length2, const void* data2);

// Standard base64 ("=" padding, no line breaks), NUL-terminated, in a block of
// curr_mem(); *out_len (when given) gets the text length.
char* base64_encode(const void* data, int length, int* out_len);
// The same into buf (4 x ((length + 2) / 3) + 1 bytes); returns the text length.
int base64_encode(const void* data, int length, char* buf);
// Decodes a NUL-terminated base64 text (length only sizes the result): characters
// outside the alphabet are skipped; decoding stops at the first "=" (after two or three
// characters of a group; after none or one the text is invalid and null is returned).
// The bytes, followed by a NUL, are in a block of curr_mem(); *out_len gets their count.
uint8_t* base64_decode(const char* text, int length, int* out_len);
// The same into buf (3 x ((length + 3) / 4) + 1 bytes) without the validity check;
// returns the byte count.
int base64_decode(const char* text, int length, uint8_t* buf);
// Size of a decode buffer for a text of length bytes, unpadded input included.
inline size_t base64_decode_room(int length) { return 3 * (((size_t)(length < 0 ? 0 : length) + 3) / 4) + 1; }

// CRC-16/XMODEM (polynomial 0x1021, initial 0, not reflected) of length bytes; 0 for
// length <= 0. The result is below 65536 (callers store it as a u16).
uint32_t crc(const void* data, int length);
extern const uint16_t crctttab[256];

// The pluggable lexer is not provided: load_lexer returns null, free_lexer does nothing.
void* load_lexer(const char* path);
void free_lexer(void* lexer);
