// Deleting, reordering and retitling user folders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "client/store/records.h"
#include "platform/dos/file.h"

namespace korvan {

// The menu loop (keys o, d, r, v, ESC, and ? in voice mode); returns on ESC.
void folder_maintenance_menu();
// Each loops over the folder chooser and returns on ESC there, or after a
// failure, which it has reported. The table is changed only by a work file
// renamed over it: on any failure the old table stays as it was.
// Deletes an empty folder's files and its record (msg::kFolderNotEmpty: not empty).
void delete_folder();
// Moves a record to another position of the table.
void move_folder_in_table();
// Gives a folder a new title.
void rename_folder();

// One record of mbox.tbl as stored.
using FolderTableRecord = std::array<uint8_t, store::kFolderRecordSize>;

// Reads the whole records of the table at `path`; a short tail left by an
// interrupted append is no record. kNotFound: there is no table; kFailed: it
// could not be read (`records` then holds what was read).
dos::Status read_folder_table(const std::string& path, std::vector<FolderTableRecord>* records);
// Replaces the table at `path` with `records` through a work file
// "<path>.NNN" beside it (never a name a folder file can have), every write
// and the close checked, then renamed over it. 1 replaced; 0 not: the
// file-error line has been shown, the work file is gone and the old table
// is untouched.
int replace_folder_table(const std::string& path, const std::vector<FolderTableRecord>& records);

}  // namespace korvan
