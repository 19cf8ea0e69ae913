// sql_text.h: the SQL text printer: turns parse trees, analysed trees and trees mixing
// both back into SQL that the parser reads again as the same tree (stored view texts,
// defaults, checks, keys, prepared texts, names in messages). Names are double-quoted,
// strings single-quoted, keywords upper case, line breaks CR LF. Design: nodes/README.md.
#pragma once

struct Node;
struct XString;

// Appends the text of node (nothing for null or a kind without a rule) to out.
// Raises 850 (a literal or constant it cannot write), 279 (a FOR UPDATE OF name of more
// than three parts), 64 at level 9 when memory runs out.
void node2str(Node* node, XString& out);

// The text of node as one block of curr_mem() ending in two zero bytes (owned by that
// context). The builder is freed also when an error passes through.
char* strof(Node* node);
