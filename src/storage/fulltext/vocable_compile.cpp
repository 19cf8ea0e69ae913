// vocable_compile.cpp: compiling a word list (N.TXT) into a vocable file (N.VOC): words
// upper-cased (ASCII), sorted and made distinct, a byte trie built breadth-first over them.
// The file is written under a temporary name, synced and renamed over N.VOC, so concurrent
// compiles never interleave and a crash leaves the old file or the new one, never half.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/err_names.h"
#include "core/base/error.h"
#include "core/os/file_io.h"
#include "core/base/memctx.h"
#include "storage/fulltext/vocable.h"
#include "storage/fulltext/vocable_int.h"

namespace {

constexpr uint32_t HEAD_STEP = 4000;

bool is_sep(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Writes the image as the file at path: a temporary file of the folder, synced, renamed
// over the old file, then the folder synced. False (nothing left behind) on any failure.
bool write_file_atomic(const std::string& path, const uint8_t* image, size_t size) {
    std::string tmp = path + ".XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) return false;
    bool ok = fchmod(fd, 0660) == 0 && file_write_all(fd, image, size) && file_ops->fsync(fd) == 0;
    ok = file_ops->close(fd) == 0 && ok;
    if (ok) ok = file_ops->rename(tmp.c_str(), path.c_str()) == 0;
    if (!ok) {
        file_ops->unlink(tmp.c_str());
        return false;
    }
    int dfd = file_ops->open(g_voc_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (dfd >= 0) {
        file_ops->fsync(dfd);
        file_ops->close(dfd);
    }
    return true;
}

// Growable edge array in the current context.
struct EdgeVec {
    uint32_t* v = nullptr;
    int32_t n = 0;
    int32_t cap = 0;
    void push(uint32_t e) {
        if (n == cap) {
            cap = cap ? cap * 2 : 1024;
            v = static_cast<uint32_t*>(v ? mc_realloc(curr_mem(), v, sizeof(uint32_t) * size_t(cap))
                                         : mc_alloc(curr_mem(), sizeof(uint32_t) * size_t(cap)));
        }
        v[n++] = e;
    }
};

}  // namespace

int add_voc_head(VocHeadTab* tab, int word_index, unsigned char* prefix, int length) {
    if (uint32_t(tab->count) + 1 >= tab->capacity) {
        // Grows by at least the step and by half the table, so a large list is not
        // copied over and over.
        uint32_t grow = tab->capacity / 2 > HEAD_STEP ? tab->capacity / 2 : HEAD_STEP;
        uint32_t cap = tab->capacity + grow;
        size_t bytes = sizeof(VocHeadRec) * size_t(cap);
        tab->heads = static_cast<VocHeadRec*>(tab->heads ? mc_realloc(curr_mem(), tab->heads, bytes)
                                                         : mc_alloc(curr_mem(), bytes));
        tab->capacity = cap;
    }
    VocHeadRec& h = tab->heads[tab->count];
    h = VocHeadRec{word_index, length, prefix, 0, 0, 0};
    return tab->count++;
}

void compile_vocable_table(const char* name, bool load) {
    if (!voc_name_ok(name)) om_raise(ERR_LVL_ERROR, ERR_PATH);
    char* list;
    size_t size;
    {
        std::string txt = voc_path(name, ".TXT");
        VocFd f;
        f.fd = voc_open_read(txt);
        if (f.fd == VOC_OPEN_OUTSIDE) om_raise(ERR_LVL_ERROR, ERR_PATH);
        if (f.fd < 0 || !voc_read_all(f.fd, &list, &size))
            om_raise(ERR_LVL_ERROR, ERR_VOCAB_SOURCE_NOT_FOUND, name, name);
    }
    // Count the words up to the first NUL, then cut them out in place.
    size_t words = 0;
    for (size_t i = 0; i < size && list[i];) {
        if (is_sep(uint8_t(list[i]))) {
            i++;
            continue;
        }
        words++;
        while (i < size && list[i] && !is_sep(uint8_t(list[i]))) i++;
    }
    Vocable* voc = static_cast<Vocable*>(mc_alloc(curr_mem(), sizeof(Vocable) * (words + 1)));
    int32_t w = 0;
    for (size_t i = 0; i < size && list[i];) {
        if (is_sep(uint8_t(list[i]))) {
            i++;
            continue;
        }
        size_t start = i;
        for (; i < size && list[i] && !is_sep(uint8_t(list[i])); i++)
            if (list[i] >= 'a' && list[i] <= 'z') list[i] = char(list[i] - 'a' + 'A');
        size_t len = i - start;
        if (i < size && list[i]) list[i++] = 0;
        if (len <= size_t(VOC_WORD_MAX)) voc[w++] = {list + start, int32_t(len)};
    }
    if (w == 0) om_raise(ERR_LVL_ERROR, ERR_VOCAB_SOURCE_EMPTY, name);

    int turn = 2;  // the first pivot is the middle
    QuickSort<Vocable>(voc, 0, w - 1, turn);
    int32_t kept = 0;
    for (int32_t i = 0; i < w; i++)
        if (kept == 0 || voc_word_cmp(voc[kept - 1], voc[i]) != 0) voc[kept++] = voc[i];
    w = kept;
    int64_t text_size = 0;
    for (int32_t i = 0; i < w; i++) text_size += voc[i].length;
    std::string voc_file = voc_path(name, ".VOC");
    // The file keeps the text size in 32 bits.
    if (text_size > INT32_MAX) om_raise(ERR_LVL_ERROR, ERR_VOCAB_FILE_CREATE, voc_file.c_str());

    // The trie, breadth-first. The words beginning with a head's prefix are one run of the
    // sorted list: the word equal to the prefix (when there is one) first, then the runs of
    // each next byte in ascending order, which become the head's children in that order.
    VocHeadTab tab{0, 0, nullptr};
    EdgeVec edges;
    int root = add_voc_head(&tab, -1, nullptr, 0);
    tab.heads[root].lo = 0;
    tab.heads[root].hi = w;
    for (int32_t h = 0; h < tab.count; h++) {
        int32_t len = tab.heads[h].length, i = tab.heads[h].lo, hi = tab.heads[h].hi;
        if (i < hi && voc[i].length == len) i++;
        int32_t n_edges = 0;
        while (i < hi) {
            uint8_t b = uint8_t(voc[i].text[len]);
            int32_t j = i + 1;
            while (j < hi && uint8_t(voc[j].text[len]) == b) j++;
            int word = voc[i].length == len + 1 ? i : -1;
            int child = add_voc_head(&tab, word, reinterpret_cast<unsigned char*>(const_cast<char*>(voc[i].text)),
                                     len + 1);
            // The edge keeps its target in 24 bits: a list this large cannot be stored.
            if (child > VOC_HEAD_MAX) om_raise(ERR_LVL_ERROR, ERR_VOCAB_FILE_CREATE, voc_file.c_str());
            tab.heads[child].lo = i;
            tab.heads[child].hi = j;
            edges.push(uint32_t(b) | uint32_t(child) << 8);
            n_edges++;
            i = j;
        }
        tab.heads[h].edge_count = n_edges;
    }

    int32_t* head_word = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(tab.count)));
    int32_t* head_edges = static_cast<int32_t*>(mc_alloc(curr_mem(), sizeof(int32_t) * size_t(tab.count)));
    for (int32_t h = 0; h < tab.count; h++) {
        head_word[h] = tab.heads[h].word;
        head_edges[h] = tab.heads[h].edge_count;
    }
    VocSource src{w, voc, text_size, tab.count, head_word, head_edges, edges.n, edges.v};
    size_t bytes = voc_encoded_size(src);
    uint8_t* image = static_cast<uint8_t*>(mc_alloc(curr_mem(), bytes));
    voc_encode(src, image);
    bool written = write_file_atomic(voc_file, image, bytes);
    mc_free(image);
    mc_free(head_word);
    mc_free(head_edges);
    if (edges.v) mc_free(edges.v);
    mc_free(tab.heads);
    mc_free(voc);
    mc_free(list);
    if (!written) om_raise(ERR_LVL_ERROR, ERR_VOCAB_FILE_CREATE, voc_file.c_str());
    if (load) load_vocable_table(name);
}
