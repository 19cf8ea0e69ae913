// heap_page.h: what code writing items into heap-format blocks outside the heap (the LOB
// lets, the table roads) shares with it: the scoped block latch, item buffers, the
// enciphered redo put, the page-change mutex, the change number and the thread's
// transaction. Design: DESIGN-heap.md.
#pragma once
#include <pthread.h>
#include <stdint.h>

#include "storage/store/store.h"
#include "txn/lock/lock.h"

struct Buffer;
struct TransCtl;

// A latched block released on every way out (a raise included) unless handed on.
struct HeapBuf {
    Buffer* b = nullptr;
    HeapBuf() = default;
    explicit HeapBuf(Buffer* buf) : b(buf) {}
    ~HeapBuf() { release(); }
    HeapBuf(const HeapBuf&) = delete;
    HeapBuf& operator=(const HeapBuf&) = delete;
    void release();
};

// An item under 1024 bytes on the stack, a longer one in the current context.
struct HeapItemBuf {
    uint8_t stack[1024];
    uint8_t* p;
    explicit HeapItemBuf(int len);
    ~HeapItemBuf();
    HeapItemBuf(const HeapItemBuf&) = delete;
    HeapItemBuf& operator=(const HeapItemBuf&) = delete;
};

// Puts a redo item that carries a row's values (or a piece of them) of store sto: enciphered
// with the store's encryptor when it has one, so the log holds no clear copy of an
// encrypted table's values (txn/redo/format_redo.md "Enciphered items").
uint64_t heap_put_row_item(void* item, int len, uint32_t sto);

inline pthread_mutex_t* heap_page_mutex(const Store* s) { return op_mutex1(s->STORE_NO); }
// Raises the store's change number (the page-change mutex held), sets the changed mark.
uint64_t heap_next_lsn(Store* s);
// The thread's current transaction (internal error without one).
TransCtl* heap_trans();
