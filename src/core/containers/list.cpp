// list.cpp: the List operations. The first cell's tail names the last cell in every
// list not grown by linserti; the appenders also accept a null tail and walk, so a
// sorted list made by linserti can still be appended to
// (core/containers/DESIGN-containers.md "Lists and stored hashes", L2).
#include "core/containers/list.h"

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/base/sv_assert.h"

namespace {

List* new_cell(MemCtx* ctx) {
    List* c = static_cast<List*>(mc_alloc(ctx, sizeof(List)));
    c->next = nullptr;
    c->tail = nullptr;
    c->data.long_value = 0;
    return c;
}

// The last cell of a non-null list: the tail when the first cell keeps one, else a walk.
List* last_cell(List* list) {
    if (list->tail) {
        SV_ASSERT(list->tail->next == nullptr);  // L2: the tail really ends the list
        return list->tail;
    }
    List* c = list;
    while (c->next) c = c->next;
    return c;
}

List* append_cell(List* list, List* cell) {
    if (!list) {
        cell->tail = cell;
        return cell;
    }
    last_cell(list)->next = cell;
    list->tail = cell;
    return list;
}

List* cons_cell(List* cell, List* list) {
    if (!list) {
        cell->tail = cell;
        return cell;
    }
    cell->next = list;
    cell->tail = list->tail;
    return cell;
}

List* ptr_cell(MemCtx* ctx, void* datum) {
    List* c = new_cell(ctx);
    c->data.ptr_value = datum;
    return c;
}

// int32 elements sit in the low half of the word with the high half zero.
List* int_cell(MemCtx* ctx, int32_t datum) {
    List* c = new_cell(ctx);
    c->data.long_value = (int64_t)(uint32_t)datum;
    return c;
}

}  // namespace

List* lcons(void* datum, List* list) { return cons_cell(ptr_cell(curr_mem(), datum), list); }
List* mc_lcons(MemCtx* ctx, void* datum, List* list) { return cons_cell(ptr_cell(ctx, datum), list); }
List* lappend(List* list, void* datum) { return append_cell(list, ptr_cell(curr_mem(), datum)); }
List* mc_lappend(MemCtx* ctx, List* list, void* datum) { return append_cell(list, ptr_cell(ctx, datum)); }
List* cata_lappend(List* list, void* datum) { return append_cell(list, ptr_cell(cata_mem, datum)); }
List* lappendi(List* list, int32_t datum) { return append_cell(list, int_cell(curr_mem(), datum)); }
List* cata_lappendi(List* list, int32_t datum) { return append_cell(list, int_cell(cata_mem, datum)); }

List* lappendl(List* list, int64_t datum) {
    List* c = new_cell(curr_mem());
    c->data.long_value = datum;
    return append_cell(list, c);
}

List* linserti(List* list, int32_t datum) {
    List* cell = int_cell(curr_mem(), datum);
    if (!list) return cell;
    List* prev = nullptr;
    List* c = list;
    while (c && c->data.int_value < datum) {
        prev = c;
        c = c->next;
    }
    if (!prev) {  // new first cell; it carries over whatever tail the list kept
        cell->next = list;
        cell->tail = list->tail;
        return cell;
    }
    cell->next = c;
    prev->next = cell;
    // A list that keeps a tail keeps it right, so appending later never cuts the chain.
    if (!c && list->tail) list->tail = cell;
    return list;
}

List* lconc(List* first, List* second) {
    if (!first) return second;
    if (!second) return first;
    if (first == second) om_raise(ERR_LVL_ERROR, ERR_NCONC);
    List* second_last = last_cell(second);
    last_cell(first)->next = second;
    first->tail = second_last;
    return first;
}

List* ltruncate(int n, List* list) {
    if (n <= 0) return nullptr;
    List* c = list;
    for (int i = 1; c && i < n; i++) c = c->next;
    if (!c || !c->next) return list;  // n cells or fewer
    c->next = nullptr;
    list->tail = c;
    return list;
}

int length(const List* list) {
    int n = 0;
    for (const List* c = list; c; c = c->next) n++;
    return n;
}

void* nth(int n, const List* list) {
    const List* c = list;
    for (int i = 0; c && i < n; i++) c = c->next;
    return c ? c->data.ptr_value : nullptr;
}

int member(const void* datum, const List* list) {
    for (const List* c = list; c; c = c->next)
        if (c->data.ptr_value == datum) return 1;
    return 0;
}

int int_member(int32_t datum, const List* list) {
    for (const List* c = list; c; c = c->next)
        if (c->data.int_value == datum) return 1;
    return 0;
}

int long_member(int64_t datum, const List* list) {
    for (const List* c = list; c; c = c->next)
        if (c->data.long_value == datum) return 1;
    return 0;
}

int member_no(const void* datum, const List* list) {
    int i = 0;
    for (const List* c = list; c; c = c->next, i++)
        if (c->data.ptr_value == datum) return i;
    return -1;
}

namespace {

// Unlinks and frees cell (whose predecessor is prev, null for the first cell).
List* unlink_cell(List* list, List* prev, List* cell) {
    List* result = list;
    if (!prev) {
        result = cell->next;
        if (result) result->tail = cell->tail;
    } else {
        prev->next = cell->next;
        if (list->tail == cell) list->tail = prev;
    }
    mc_free(cell);
    return result;
}

}  // namespace

List* lremove(const void* datum, List* list) {
    List* prev = nullptr;
    for (List* c = list; c; prev = c, c = c->next)
        if (c->data.ptr_value == datum) return unlink_cell(list, prev, c);
    return list;
}

List* lremovei(int32_t datum, List* list) {
    List* prev = nullptr;
    for (List* c = list; c; prev = c, c = c->next)
        if (c->data.int_value == datum) return unlink_cell(list, prev, c);
    return list;
}

void freeList(List* list) {
    while (list) {
        List* next = list->next;
        mc_free(list);
        list = next;
    }
}

void freeListD(List* list) {
    while (list) {
        List* next = list->next;
        if (list->data.ptr_value) mc_free(list->data.ptr_value);
        mc_free(list);
        list = next;
    }
}
