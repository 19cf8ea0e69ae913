// space_boot.cpp: a new instance's tablespaces from "./SETUP/datafile.ini". The whole
// list is checked (section, ".DBF", confined to a mount) before the first file is made;
// sizes come from the settings, the last file of each space is unlimited, earlier ones
// are full (DESIGN-spaces.md "Tablespaces").
#include "storage/space/space_boot.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include "core/os_clock.h"
#include "storage/file/mount.h"
#include "core/base/cluster_facts.h"
#include "core/base/error.h"
#include "core/base/log.h"
#include "core/base/memctx.h"
#include "core/settings.h"
#include "core/containers/list.h"
#include "storage/file/data_file.h"
#include "storage/file/dblwr.h"
#include "storage/space/space_int.h"
#include "storage/space/tablespace.h"

namespace {

constexpr int64_t MB = 1048576;
constexpr size_t MAX_WORD = 255;

bool ends_with_dbf(const std::string& w) {
    if (w.size() < 5) return false;
    std::string tail = w.substr(w.size() - 4);
    for (char& c : tail) c = char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return tail == ".DBF";
}

[[noreturn]] void refuse(const std::string& why, int err) {
    printf("datafile.ini: %s\r\n", why.c_str());
    fflush(stdout);
    reg_sys_event("SYS_START_ERR", "SYSTEM", nullptr, "datafile.ini: %s", why.c_str());
    om_raise(ERR_LVL_ERROR, err);
    throw_ex(ERR_LVL_ERROR, err);
}

// One space's TFile list in curr_mem(): every file of size `size`, the last unlimited.
List* tfile_list(const std::vector<std::string>& paths, int64_t size) {
    List* files = nullptr;
    for (size_t i = 0; i < paths.size(); i++) {
        auto* tf = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        tf->path = mc_strdup(curr_mem(), paths[i].c_str());
        tf->size = size;
        tf->max_size = i + 1 == paths.size() ? -1 : size;
        tf->step = int64_t(g_def_step_size) * MB;
        files = mc_lappend(curr_mem(), files, tf);
    }
    return files;
}

void free_tfile_list(List* files) {
    foreach (cell, files) {
        auto* tf = static_cast<TFile*>(lfirst(cell));
        mc_free(tf->path);
        mc_free(tf);
    }
    freeList(files);
}

void make_space(const char* name, const std::vector<std::string>& paths, int64_t size, int kind) {
    // A first start writes every byte of these files: say what it makes and how big,
    // since on a slow or busy disk this is where the start spends its time.
    printf("Make tablespace %s: %zu file%s of %lld MB...", name, paths.size(), paths.size() == 1 ? "" : "s",
           (long long)(size / MB));
    fflush(stdout);
    const int64_t t0 = mono_ns();
    List* files = tfile_list(paths, size);
    try {
        create_tablespace(name, files, kind);
    } catch (...) {
        free_tfile_list(files);
        printf("failed\r\n");
        throw;
    }
    free_tfile_list(files);
    printf("ok (%.1f s)\r\n", double(mono_ns() - t0) / 1e9);
    fflush(stdout);
}

}  // namespace

bool parse_datafile_ini(const std::string& text, DatafileList* out, std::string* error) {
    std::vector<std::string>* section = nullptr;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && strchr(" \t\r\n", text[i])) i++;
        size_t start = i;
        while (i < text.size() && !strchr(" \t\r\n", text[i])) i++;
        if (start == i) break;
        std::string w = text.substr(start, i - start);
        if (w.size() > MAX_WORD) {
            *error = "a word longer than 255 bytes";
            return false;
        }
        if (w == "#DATA_FILES") section = &out->data;
        else if (w == "#TEMP_FILES") section = &out->temp;
        else if (w == "#UNDO_FILES") section = &out->undo;
        else if (!section) {
            *error = "the path '" + w + "' stands before any section (#DATA_FILES, #TEMP_FILES, #UNDO_FILES)";
            return false;
        } else if (!ends_with_dbf(w)) {
            *error = "the data file '" + w + "' does not end in \".DBF\"";
            return false;
        } else {
            section->push_back(w);
        }
    }
    return true;
}

DatafileList load_datafile_list() {
    DatafileList list;
    std::ifstream in(DATAFILE_INI, std::ios::binary);
    if (in) {
        std::stringstream s;
        s << in.rdbuf();
        if (in.bad()) refuse(std::string("cannot be read: ") + strerror(errno), ERR_CRE_FILE);
        std::string why;
        if (!parse_datafile_ini(s.str(), &list, &why)) refuse(why, ERR_PATH);
    }
    if (list.data.empty()) list.data.push_back("/DATA/MAIN1.DBF");
    if (list.temp.empty()) list.temp.push_back("/TEMP/TEMP1.DBF");
    if (list.undo.empty()) list.undo.push_back("/UNDO/UNDO1.DBF");
    // Checked before anything is made: a list refused half-way would leave a half-made
    // instance behind.
    for (auto* sec : {&list.data, &list.temp, &list.undo})
        for (const std::string& p : *sec) {
            char* os = db_path_to_os_path(p.c_str());
            if (!os)
                refuse("the path '" + p +
                           "' is not inside the instance's folders (the mount table's logical "
                           "folders, no \"..\", no link leaving them)",
                       ERR_PATH);
            mc_free(os);
        }
    return list;
}

void create_gsys_spaces() {
    for (int g = 1; g <= gsys_group_num(); g++) {
        if (!serves_group(g) || all_spaces[g]) continue;
        char* name = gsys_path(g);
        auto* tf = static_cast<TFile*>(mc_alloc0(curr_mem(), sizeof(TFile)));
        tf->path = name;
        tf->size = g_chunk_size;
        tf->max_size = -1;
        tf->step = g_chunk_size > 8 * MB ? g_chunk_size : 8 * MB;
        List* files = mc_lappend(curr_mem(), nullptr, tf);
        int made = 0;
        try {
            made = create_data_files(files);
        } catch (...) {
            freeList(files);
            mc_free(tf);
            mc_free(name);
            throw;
        }
        freeList(files);
        DataFile* f = made ? open_data_file(name, -1, tf->step, space_file_flags(SPACE_GSYS)) : nullptr;
        mc_free(tf);
        mc_free(name);
        if (!f) om_raise(ERR_LVL_ERROR, ERR_CRE_FILE);
        auto* ts = static_cast<Tablespace*>(mc_alloc0(cata_mem, sizeof(Tablespace)));
        ts->kind = SPACE_GSYS;
        ts->name = mc_strdup(cata_mem, "GSYS");
        ts->id = uint16_t(g);
        pthread_mutex_init(&ts->mutex, nullptr);
        ts->files = f;
        ts->file_num = 1;
        enter_space(ts, false);
        build_space_ctl(ts);
    }
}

void create_basic_spaces() {
    DatafileList list = load_datafile_list();
    create_gsys_spaces();
    all_space_num = FIRST_LOCAL_SPACE_ID;
    // The system and undo system spaces hold control tables only: one extension step
    // each, grown by the same step when their tables need room.
    const int64_t step = int64_t(g_def_step_size) * MB;
    make_space("SYSTEM", {"/DATA/SYSTEM1.DBF"}, step, SPACE_SYSTEM);
    make_space("USYS", {"/UNDO/USYS1.DBF"}, step, SPACE_UNDO_SYS);
    make_space("MAIN", list.data, int64_t(g_def_dfile_size) * MB, SPACE_DATA);
    make_space("TEMP", list.temp, int64_t(g_def_temp_size) * MB, SPACE_TEMP);
    // Every later block write of the new instance is guarded against a torn write.
    (void)dw_start();
}

void create_undo_spaces() {
    DatafileList list = load_datafile_list();
    make_space("UNDO", list.undo, int64_t(g_def_undo_size) * MB, SPACE_UNDO);
}
