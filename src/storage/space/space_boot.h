// space_boot.h: the tablespaces of a new instance, made from "./SETUP/datafile.ini"
// (sections "#DATA_FILES", "#TEMP_FILES", "#UNDO_FILES" of blank-separated database
// paths). Every path is checked before any file is made, so a bad list leaves nothing
// behind (DESIGN-spaces.md "Tablespaces").
#pragma once
#include <string>
#include <vector>

constexpr const char* DATAFILE_INI = "./SETUP/datafile.ini";

// The paths of each section, in file order.
struct DatafileList {
    std::vector<std::string> data, temp, undo;
};
// Reads the text of datafile.ini. False, with the reason in *error, for a path outside
// any section, a path that does not end in ".DBF", or a word over 255 bytes.
bool parse_datafile_ini(const std::string& text, DatafileList* out, std::string* error);
// Reads DATAFILE_INI (missing: every section empty) and fills empty sections with one
// default file each ("/DATA/MAIN1.DBF", "/TEMP/TEMP1.DBF", "/UNDO/UNDO1.DBF"). Raises
// ERR_PATH after printing which path lies outside the instance's folders, or ERR_CRE_FILE with the
// reason for a file that cannot be read.
DatafileList load_datafile_list();
// The GSYS space of each master group this node is master or backup master of.
void create_gsys_spaces();
// A new instance: GSYS spaces, then (ids from 258) "SYSTEM" ("/DATA/SYSTEM1.DBF") and
// "USYS" (id 257, "/UNDO/USYS1.DBF"), one "def_file_step_size" each, and "MAIN" and "TEMP"
// from the list ("def_data_space_size", "def_temp_space_size" per file).
void create_basic_spaces();
// The undo space "UNDO" from the list ("def_undo_space_size" per file; boot, when there
// is none yet).
void create_undo_spaces();
