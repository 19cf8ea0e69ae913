// analyze_names.h: naming services of the analysis that printers and messages share:
// the quoted form of a (dotted) name, the one quoting of a name spliced into SQL the
// server builds, and the display name of an analysed column. All are pure functions of
// their input. Design: nodes/README.md ("Analysed records").
#pragma once
#include <stddef.h>

#include <string>

struct Expr;
struct Ident;

// Bytes std_name needs for name, the terminating NUL included: every byte may become
// three (a full stop), plus the two outer quotes and the NUL.
size_t std_name_size(const char* name);

// Writes name into buf in double quotes: every double quote doubled, every full stop
// written as '"."' (so a dotted name comes out as its parts, each quoted), and the byte
// 0x01 (a full stop inside a quoted name, as the lexer stores it) written as a full stop
// inside the quotes. Returns buf, which must hold std_name_size(name) bytes.
char* std_name(const char* name, char* buf);
// The same as a string: the dotted form for texts that may name schema.object (or
// package.routine) in one dotted text.
std::string std_name(const char* name);

// The name as one identifier for SQL the server builds (generated DDL, rebuild, check and
// link statements, change-capture texts), which reads back as the same name: always in
// double quotes (unquoted, a lower-case name or a reserved word would read back as
// another), every double quote doubled, the byte 0x01 written as the full stop it stands
// for; a full stop stays inside the quotes. A null name is written as an empty one ("",
// which the parser refuses rather than reading another name).
std::string quote_name(const char* name);
// schema.object as two such identifiers joined by a full stop.
std::string quote_name(const char* schema, const char* object);

// Display name of an analysed column expression with its qualifier ("table.column"),
// or of a pseudo column or another expression (its name), in new memory of the current
// context; "" for an expression without a name.
char* get_detail_expr_name(const Expr* expr);

// Display name of an analysed expression: a column's name, else a pseudo column's field
// name, else its relation slot's alias or name; ROWNUM's name or "ROWNUM"; any other
// expression's name. Never null ("" when there is none).
const char* get_expr_name(const Expr* expr);

// The expression a column stands for: the member expression beneath a column of a join
// or plain sub-query without an alias; the column itself for a pseudo column, a slot
// with nothing beneath, an aliased relation or a view; null for what is no column.
Expr* get_orig_expr(Expr* expr);

// The parts of an identifier chain up to its first call part (or part without a name)
// joined by full stops, in new memory of the current context; "" for none.
char* ident2names(const Ident* ident);
// A chain of name identifiers, one per part of the dotted text (copied once).
Ident* names2ident(const char* text);
