// str_funcs.h: the workers of the string functions that other files (and the regular-
// expression and pinyin functions) share. Texts are in the current character set; sizes
// are checked against the value cell's length field. Design: types/DESIGN-text.md ("Text values").
#pragma once

struct OMVar;

// 1-based character position of the occurrence-th occurrence of s in t, searching forward
// from character start (start >= 1, overlapping occurrences count) or backward from
// character N + start + 1 (start < 0); 0 when there is none; -1 when the result must be
// NULL (an empty text while def_empty_str_as_null is on).
int str_str_p(const char* t, int tl, const char* s, int sl, int start, int occurrence);
// Offset after stripping the characters of set from the left (from_left) or the right:
// the new start or the new end.
int str_trim(const char* p, int len, const char* set, int set_len, bool from_left);
