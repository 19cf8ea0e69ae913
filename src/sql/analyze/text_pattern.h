// text_pattern.h: the SQL grammar's reader of full-text search patterns: the text of a
// CONTAINS search on a full-text index read into a tree of TextPattern nodes (words,
// optional words, AND, OR, AND NOT). The full-text scans reach it through the executor's
// parse_pattern (exec/scan/text_pattern.h), which init_sql_seams points here.
#pragma once

struct TextPattern;

// The pattern tree of the text, a value in the current database's character set (words
// come out in it; curr_mem()). A text the grammar rejects raises ERR_PARSE. The thread's parser
// state is kept as it was.
TextPattern* sql_parse_pattern(const char* text, int length);
