// ej_here.h: making a leaf ejector on this node for the distributed form of a scan whose
// source is read where the plan runs (a remote table, a file table, a table function;
// exec-internal). The ejector gets a link memory of its own, and its keys, outputs and
// filter go through the expression wire form into it, as those of an ejector made on
// another node do: parameters and the other values the form computes here travel as
// constants, so the ejector's task reads nothing of the session's thread or of the
// plan's workspace, and neither the plan nor the statement needs to outlive it.
#pragma once
#include <stdint.h>

#include <type_traits>

#include "exec/ejector/ejector.h"

struct MemCtx;

// What the maker builds the ejector from: the copies in its memory (current while it
// runs), and the session's character set.
struct EjHereCopies {
    Eval** keys;
    Eval** targets;
    Eval* filter;
    int16_t charset_id;
    MemCtx* mem;
};
using EjHereMake = DataEj* (*)(void* ctx, const EjHereCopies& c);

// Copies the expressions, calls make (which constructs the ejector with ej_new),
// sets its memory and workspace length and registers it. On an error nothing is left:
// the ejector, if made, and its memory are freed.
DataEj* ej_make_here(char* ws, int key_num, Eval** keys, int col_num, Eval** targets, Eval* filter, EjHereMake make,
                     void* ctx);
template <class F>
DataEj* ej_make_here(char* ws, int key_num, Eval** keys, int col_num, Eval** targets, Eval* filter, F&& f) {
    using Fn = std::remove_reference_t<F>;
    return ej_make_here(
        ws, key_num, keys, col_num, targets, filter,
        [](void* c, const EjHereCopies& x) -> DataEj* { return (*static_cast<Fn*>(c))(x); }, &f);
}
