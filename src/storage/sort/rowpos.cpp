// rowpos.cpp: row-position lists: one quicksort with a rotating pivot, the set operations
// over sorted lists, and the conversion of global positions to local ones.
#include "storage/gstore/gstore.h"
#include "storage/sort/rowpos.h"

#include "core/base/error.h"
#include "core/base/memctx.h"
#include "core/settings.h"

namespace {

// In-place quicksort of v[start..end]. The pivot is taken at start + (end - start) * k / 4
// with k shared by every level of one sort (2, 3, 1, 2, ...: the middle, three quarters,
// one quarter), held by value while elements swap; Hoare partition; the left part by
// recursion, the right part by the loop.
template <class V, class Less>
void rotating_qsort(V& v, int start, int end, int& k, Less less) {
    while (start < end) {
        auto pivot = v[int(start + int64_t(end - start) * k / 4)];
        k = k == 3 ? 1 : k + 1;
        int i = start, j = end;
        for (;;) {
            while (less(v[i], pivot)) i++;
            while (j > start && less(pivot, v[j])) j--;
            if (j < i) break;
            auto t = v[i];
            v[i] = v[j];
            v[j] = t;
            i++;
            j--;
            if (i >= j) break;
        }
        if (start < j) rotating_qsort(v, start, j, k, less);
        start = i;
    }
}

template <class V, class Less>
void sort_list(V& v, Less less) {
    if (v.size() < 2) return;
    int k = 2;
    rotating_qsort(v, 0, v.size() - 1, k, less);
}

template <class V>
void distinct_list(V& v) {
    if (v.size() < 2) return;
    int out = 1;
    for (int i = 1; i < v.size(); i++)
        if (v[i] != v[out - 1]) v[out++] = v[i];
    v.count = out;
}

bool gsto_obj_key(uint32_t gsto, uint64_t key) { return check_gstore_obj_key(gsto, key); }
void gsto_copy_info2(uint32_t gsto, int mode, int* node, uint32_t* sto) {
    uint16_t n = 0;
    get_copy_info2(gsto, n, *sto, mode);
    *node = n;
}
void gsto_major_info(uint32_t gsto, int* node, uint32_t* sto) {
    uint16_t n = 0;
    uint32_t split = 0;
    get_major_info(gsto, n, *sto, split);
    *node = n;
}

}  // namespace

const GPosCopyOps gpos_copy_ops_default = {gsto_obj_key, gsto_copy_info2, gsto_major_info};
const GPosCopyOps* gpos_copy_ops = &gpos_copy_ops_default;

void sort_rowpos_tab(XVector1K<long long>& poss) {
    sort_list(poss, [](long long a, long long b) { return a < b; });
}
// Local positions sort as their images, copied into one array: the same quicksort steps
// then compare plain numbers in place of decoding two positions through the paged list at
// every step (a range read through an index sorts every position it found). A list already
// in order, as an index whose keys follow the rows' order gives it, is left as it is.
static void sort_lpos_tab(XVector1K<LPos>& poss) {
    const int n = poss.size();
    if (n < 2) return;
    auto* img = static_cast<uint64_t*>(mc_alloc(curr_mem(), sizeof(uint64_t) * size_t(n)));
    struct Free {
        void* p;
        ~Free() { mc_free(p); }
    } free_img{img};
    bool in_order = true;
    for (int i = 0; i < n; i++) {
        img[i] = lpos_image(poss[i]);
        if (i > 0 && img[i] < img[i - 1]) in_order = false;
    }
    if (in_order) return;
    int k = 2;
    rotating_qsort(img, 0, n - 1, k, [](uint64_t a, uint64_t b) { return a < b; });
    for (int i = 0; i < n; i++) poss[i] = lpos_from_image(img[i]);
}
void sort_tablet_tab(XVector<Tablet>& tablets) {
    sort_list(tablets, [](const Tablet& a, const Tablet& b) {
        return a.node_id != b.node_id ? a.node_id < b.node_id : a.sto_no < b.sto_no;
    });
}
void distinct_rowpos_tab(XVector1K<long long>& poss) { distinct_list(poss); }
void distinct_lpos_tab(XVector1K<LPos>& poss) { distinct_list(poss); }

XVector1K<long long> merge_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    XVector1K<long long> r;
    int j = 0, nb = b.size();
    for (int i = 0; i < a.size(); i++) {
        long long x = a[i];
        while (j < nb && b[j] < x) r.append(b[j++]);
        r.append(x);
        if (j < nb && b[j] == x) j++;
    }
    while (j < nb) r.append(b[j++]);
    a.clear();
    b.clear();
    return r;
}

namespace {

// The elements of a that b contains (keep_found) or does not contain, walking both once;
// takes over both inputs.
XVector1K<long long> filter_rowpos_tab(XVector1K<long long>& a, XVector1K<long long>& b, bool keep_found) {
    XVector1K<long long> r;
    int j = 0, nb = b.size();
    for (int i = 0; i < a.size(); i++) {
        long long x = a[i];
        while (j < nb && b[j] < x) j++;
        if ((j < nb && b[j] == x) == keep_found) r.append(x);
    }
    a.clear();
    b.clear();
    return r;
}

}  // namespace

XVector1K<long long> intersect_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    return filter_rowpos_tab(a, b, true);
}

XVector1K<long long> minus_rowpos_tab(XVector1K<long long> a, XVector1K<long long> b) {
    return filter_rowpos_tab(a, b, false);
}

XVector1K<LPos> merge_lpos_tab(XVector1K<LPos>& a, XVector1K<LPos>& b) {
    XVector1K<LPos> r;
    int i = 0, j = 0, na = a.size(), nb = b.size();
    auto put = [&r](LPos p) {
        if (r.size() == 0 || r[r.size() - 1] != p) r.append(p);
    };
    while (i < na && j < nb) {
        if (lpos_less(b[j], a[i])) {
            put(b[j++]);
        } else {
            if (a[i] == b[j]) j++;
            put(a[i++]);
        }
    }
    while (i < na) put(a[i++]);
    while (j < nb) put(b[j++]);
    a.clear();
    b.clear();
    return r;
}

XVector1K<LPos> GPos2LPos(XVector1K<long long>& poss, int copy_mode, bool in_place, bool distinct, bool sort,
                          unsigned long long obj_key) {
    static_assert(sizeof(long long) == sizeof(LPos), "positions convert in place");
    XVector1K<LPos> out;
    bool looked_up = false, skip = false;
    uint32_t cur_gsto = 0, sto = 0;
    int node = 0;
    const bool reading = g_read_copy2 ? (copy_mode & 1) != 0 : copy_mode == 3;
    for (int i = 0; i < poss.size(); i++) {
        uint64_t g = uint64_t(poss[i]);
        uint32_t gsto = uint32_t(g >> 32);
        if (!looked_up && gsto == 0) continue;
        if (!looked_up || gsto != cur_gsto) {
            looked_up = true;
            cur_gsto = gsto;
            skip = obj_key != 0 && !gpos_copy_ops->check_gstore_obj_key(gsto, obj_key);
            if (!skip) {
                node = 0;
                sto = 0;
                if (reading) gpos_copy_ops->get_copy_info2(gsto, copy_mode, &node, &sto);
                else gpos_copy_ops->get_major_info(gsto, &node, &sto);
            }
        }
        if (skip) continue;
        LPos lp = make_lpos(node, sto, int((g >> 16) & 0xFFFF), int(g & 0xFFFF));
        if (in_place) poss[i] = (long long)lp;
        else out.append(lp);
    }
    if (in_place) {
        // The same pages now hold local positions; the list belongs to the result.
        out.pages = reinterpret_cast<LPos**>(poss.pages);
        out.capacity = poss.capacity;
        out.count = poss.count;
    }
    if (sort && out.size() >= 2) {
        sort_lpos_tab(out);
        if (distinct) distinct_lpos_tab(out);
    }
    if (in_place) poss.count = out.count;
    return out;
}
