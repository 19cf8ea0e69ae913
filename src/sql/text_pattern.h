// text_pattern.h: full-text search patterns: the text of a CONTAINS search on a full-text
// index read into a tree of TextPattern nodes (words, optional words, AND, OR, AND NOT).
#pragma once

struct TextPattern;

// The pattern tree of the text, a value in the current database's character set (words
// come out in it; curr_mem()). A text the grammar rejects raises 3/90. The thread's parser
// state is kept as it was.
TextPattern* parse_pattern(const char* text, int length);
