// relaxed_cell.h: RelaxedCell, a plain field that one thread writes while others read it
// without a lock (a node's role bits, gate flags and missed counters, a thread's wait state): every
// access through it is a relaxed atomic one. It publishes nothing else, so it asks for no
// ordering; it stays a plain copyable record (tables of such fields are cleared and
// copied as bytes).
#pragma once

template <typename T>
struct RelaxedCell {
    T v;
    operator T() const { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
    T operator=(T x) {
        __atomic_store_n(&v, x, __ATOMIC_RELAXED);
        return x;
    }
    T operator++(int) { return __atomic_fetch_add(&v, T(1), __ATOMIC_RELAXED); }
    T operator--(int) { return __atomic_fetch_sub(&v, T(1), __ATOMIC_RELAXED); }
    // Setting or clearing bits is one atomic step: two writers changing different bits of
    // the same field (a node's role bits) never undo each other.
    T operator|=(T x) { return __atomic_or_fetch(&v, x, __ATOMIC_RELAXED); }
    T operator&=(T x) { return __atomic_and_fetch(&v, x, __ATOMIC_RELAXED); }
};

// PublishedCell: a pointer one thread replaces while others read it, and what it points
// to, without a lock (a text setting changed at run time). The store releases what was
// written behind the new pointer and the load acquires it, so a reader that sees the new
// pointer sees the whole text. Plain moves on x86-64, like RelaxedCell. A cell of a
// pointer to a table is called through like the pointer itself (cell->entry).
template <typename T>
struct PublishedCell {
    T v;
    operator T() const { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
    T operator->() const { return __atomic_load_n(&v, __ATOMIC_ACQUIRE); }
    T operator=(T x) {
        __atomic_store_n(&v, x, __ATOMIC_RELEASE);
        return x;
    }
};
