// xlist.h: XList, an intrusive circular doubly linked list. Every element begins with
// the two links {prev, next}; the head {last, first} is laid out the same way, so the
// list is circular through its head and an empty head points to itself in both fields.
#pragma once

struct XListLink {
    XListLink* prev;
    XListLink* next;
};

// The head: prev is the list's last element, next its first (the head when empty).
struct XList : XListLink {
    XListLink* last() const { return prev; }
    XListLink* first() const { return next; }
};

inline void xlist_init(XList* head) { head->prev = head->next = head; }
inline bool xlist_empty(const XList* head) { return head->next == head; }
// Links elem at the end of the list.
inline void xlist_append(XList* head, XListLink* elem) {
    elem->prev = head->prev;
    elem->next = head;
    head->prev->next = elem;
    head->prev = elem;
}
// Unlinks elem from whatever list holds it.
inline void xlist_remove(XListLink* elem) {
    elem->prev->next = elem->next;
    elem->next->prev = elem->prev;
    elem->prev = elem->next = elem;
}

// Moves every element of src, in order, to the end of dst and leaves src empty; nothing
// happens when src is empty.
void ListMov2List(XList* dst, XList* src);
