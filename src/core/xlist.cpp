// xlist.cpp: moving a whole XList in constant time: the source's chain is spliced
// behind the destination's last element and the source head is reset.
#include "core/xlist.h"

void ListMov2List(XList* dst, XList* src) {
    if (xlist_empty(src)) return;
    XListLink* first = src->next;
    XListLink* last = src->prev;
    first->prev = dst->prev;
    dst->prev->next = first;
    last->next = dst;
    dst->prev = last;
    xlist_init(src);
}
