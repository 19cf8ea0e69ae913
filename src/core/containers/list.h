// list.h: List, the one sequence type of the trees and of much other server code: a
// singly linked chain of cells from memory contexts. An empty list is always the null
// pointer; operations that may change the first cell return it
// (core/containers/DESIGN-containers.md "Lists and stored hashes", L1-L3).
#pragma once
#include <stdint.h>

struct MemCtx;

// One cell: three 8-byte words. Only the first cell's tail is read (it names the last
// cell; a one-cell list points to itself). A list holds elements of one kind: pointers,
// int32 values (low half of the word, high half zero) or int64 values.
struct List {
    List* next;  // following cell; null in the last cell
    List* tail;  // first cell only: the last cell (null in lists grown by linserti)
    union {
        void* ptr_value;     // lcons, lappend and their variants
        int32_t int_value;   // lappendi, linserti, cata_lappendi
        int64_t long_value;  // lappendl
    } data;
};
static_assert(sizeof(List) == 24, "a list cell is three 8-byte words");

// Cell access (no checks: the caller knows the element kind).
inline List* lnext(const List* cell) { return cell->next; }
inline void* lfirst(const List* cell) { return cell->data.ptr_value; }
inline int32_t lfirsti(const List* cell) { return cell->data.int_value; }
inline int64_t lfirstl(const List* cell) { return cell->data.long_value; }
// Walks every cell of a list (null: none); the body must not free the current cell.
#define foreach(cell, list) for (List* cell = (list); cell != nullptr; cell = cell->next)

// --- building. New cells come from the named context (curr_mem() when none is
// named, cata_mem for the cata_ forms); allocation failure raises ERR_MEM_ALLOC at level 9. Every form
// returns the list's first cell.
List* lcons(void* datum, List* list);  // new first cell
List* mc_lcons(MemCtx* ctx, void* datum, List* list);
List* lappend(List* list, void* datum);  // new last cell, O(1)
List* mc_lappend(MemCtx* ctx, List* list, void* datum);
List* cata_lappend(List* list, void* datum);
List* lappendi(List* list, int32_t datum);
List* cata_lappendi(List* list, int32_t datum);
List* lappendl(List* list, int64_t datum);
// Inserts into an ascending int32 list before the first value >= datum (at the end
// when none). Lists grown only this way keep a null tail (core/containers/DESIGN-containers.md L2).
List* linserti(List* list, int32_t datum);

// --- joining and cutting (in place; nothing is copied or freed).
// Links second behind first; null on either side returns the other. The same
// non-null list on both sides raises ERR_NCONC and leaves it unchanged.
List* lconc(List* first, List* second);
// Keeps the first n cells (n <= 0: null); a list of n cells or fewer is unchanged.
List* ltruncate(int n, List* list);

// --- reading (pointers compared as addresses, integers as values).
int length(const List* list);                     // cells; 0 for null
void* nth(int n, const List* list);               // element n from 0 (n <= 0: the first); null past the end
int member(const void* datum, const List* list);  // 1 when some cell holds it, else 0
int int_member(int32_t datum, const List* list);
int long_member(int64_t datum, const List* list);
int member_no(const void* datum, const List* list);  // first position, -1 when absent

// --- removing and freeing (cells go back to their own context).
// Unlinks and frees the first cell holding datum; returns what remains (null when
// empty); an absent datum leaves the list unchanged.
List* lremove(const void* datum, List* list);
List* lremovei(int32_t datum, List* list);
void freeList(List* list);   // frees the cells, not the elements
void freeListD(List* list);  // frees each non-null element block, then its cell
