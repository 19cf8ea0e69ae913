// node_fields.h: how copy, the parameter walk and the tests see the fields of parse-tree
// records: each record kind has a table of its fields with a category. The tables are
// generated from the same field lists as the records (nodes/parse_nodes.h), so a field can
// never be missing from them. Design: nodes/README.md ("Nodes, copy, walkers and
// parameter markers", N3).
#pragma once
#include <stdint.h>

// What a field holds, which decides how it is copied.
enum FieldCat : uint8_t {
    FC_SCALAR,        // number, flag or code: copied by value
    FC_TEXT,          // zero-terminated text: duplicated (null stays null)
    FC_NODE,          // child node: copied by clone_node
    FC_NLIST,         // List of nodes (a null element stays null)
    FC_SLIST,         // List of texts (a null element stays null)
    FC_LLIST,         // List of Lists of nodes (rows of values)
    FC_SHARED,        // reference shared by the copy (a resolved type descriptor)
    FC_VALUE,         // a Value literal node: copied as a new Value, text duplicated
    FC_LITWORD,       // data word of an embedded literal; its kind is the field before it
    FC_SEQOPTS,       // List of SeqOption records
    FC_DFSPEC,        // one DataFileSpec record
    FC_DFSPECS,       // List of DataFileSpec records
    FC_ROWS,          // INSERT values: rows (FC_LLIST), or one row (FC_NLIST) in an INTO branch
    FC_INTOS,         // List of InsertStmt INTO branches of a multi-table INSERT
    FC_WHENS,         // List of InsertWhen branches of a multi-table INSERT
    FC_PRAGMA_ARGS,   // PRAGMA arguments: one ExceptionItem for EXCEPTION_INIT, else texts
    FC_PATTERN_LEFT,  // TextPattern left side: a text for leaves ('t') and '[' items, else a node
};

struct NodeField {
    const char* name;
    uint16_t off;   // byte offset in the record
    uint16_t size;  // bytes
    FieldCat cat;
};

struct NodeKind {
    int32_t tag;
    const char* record;       // record type name
    uint32_t size;            // sizeof the record
    const NodeField* fields;  // after the tag and the span, in declaration order
    int nfields;
    bool cloned;  // clone_node copies this kind when met on its own
};

// The parse-tree record kind of a tag, or null when the tag has no parse record.
const NodeKind* parse_node_kind(int tag);
// Every parse-tree record kind, in tag order.
const NodeKind* parse_node_kinds(int* count);
