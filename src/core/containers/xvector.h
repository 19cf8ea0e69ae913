// xvector.h: paged growable arrays (XVector, XVector1K, XVector2). Elements never move
// once stored: growth makes one more zeroed page and, every P pages, resizes only the
// small page table, so element addresses stay valid (core/DESIGN-helpers.md "Containers").
#pragma once
#include <stdint.h>

#include "core/base/memctx.h"

// The header is a plain value of three fields; copying it shares the pages.
// Element i is pages[i / P][i % P]. Pages come from curr_mem() when the vector grows.
template <class T, int P>
struct XVectorT {
    T** pages = nullptr;   // page table: one pointer per page, grown P pointers at a time
    int32_t capacity = 0;  // elements for which pages exist (a multiple of P)
    int32_t count = 0;     // elements stored

    static constexpr int PAGE_ELEMS = P;

    void append(const T& value) {
        if (count == capacity) grow();
        pages[count / P][count % P] = value;
        count++;
    }
    // No bounds check: callers keep i < count.
    T& element(int i) { return pages[i / P][i % P]; }
    const T& element(int i) const { return pages[i / P][i % P]; }
    T& operator[](int i) { return element(i); }
    const T& operator[](int i) const { return element(i); }
    int size() const { return count; }

    // Frees every page and the page table (each through its owning context); all fields 0.
    void clear() {
        for (int p = 0; p < capacity / P; p++) mc_free(pages[p]);
        if (pages) mc_free(pages);
        pages = nullptr;
        capacity = count = 0;
    }

private:
    void grow() {
        MemCtx* ctx = curr_mem();
        int n_pages = capacity / P;
        if (!pages) {
            // only the first n_pages pointers are ever read: the table is not cleared (P
            // pointers are 64 KB for XVector2, made by many statements' first append)
            pages = static_cast<T**>(mc_alloc(ctx, sizeof(T*) * P));
        } else if (n_pages % P == 0) {
            pages = static_cast<T**>(mc_realloc(ctx, pages, sizeof(T*) * (size_t)(n_pages + P)));
        }
        pages[n_pages] = static_cast<T*>(mc_alloc0(ctx, sizeof(T) * P));
        capacity += P;
    }
};

template <class T>
using XVector = XVectorT<T, 256>;
template <class T>
using XVector1K = XVectorT<T, 1024>;
template <class T>
using XVector2 = XVectorT<T, 8192>;
