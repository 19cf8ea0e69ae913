// anal_names.h: whether a written relation name designates a FROM relation, and which
// relation of a join tree a name designates. The name forms of the parse tree and the
// display names of analysed expressions are in nodes/analyze_names.h.
#pragma once

struct Relation;

// True when the written name (t, s.t or d.s.t) designates the relation: by its alias
// when it has one (its own name then does not), else by its name. 279 for more than three parts or a name longer than 400 bytes, 280 for an
// unknown schema.
bool cmp_rela_name(Relation* rel, const char* name);
// The relation of the join tree under left and right that the name designates, searched
// left, right, then inside the left join, then inside the right one; null when none.
Relation* get_join_member(Relation* left, Relation* right, const char* name);
