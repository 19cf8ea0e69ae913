// params.h: numbering of the unnamed "?" parameter markers of a statement's parse tree
// before a prepared statement is analysed. Numbers follow the order of the markers in
// the statement text. Design: nodes/README.md ("Nodes, copy, walkers and
// parameter markers").
#pragma once

struct Node;

// Replaces every kind-0 ParamRef reachable from slot (the root itself included) by a new
// Ident of kind 6 whose host_number is counter (then raised by one), with the marker's
// position words; other markers are left alone. depth counts nested visits: above 2048
// raises ERR_SQL_RECURSION_LIMIT ("pretreat params", 2048), leaving counter and depth as they stand.
void pretreat_qry_params(Node*& slot, int& counter, int& depth);
