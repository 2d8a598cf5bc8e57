#pragma once
// Backups of a data folder as one archive (tar, readable with `tar tf`):
// the database as one consistent snapshot taken with SQLite's online backup
// while the server keeps serving, then every other file of the folder (the
// keys and certificate, pictures, published builds, the family's program
// settings). Written to a temporary file beside FILE, synced, then renamed
// over FILE, readable by its owner only.
#include <cstdint>
#include <string>

#include "stream/error.h"

namespace vorlek::home {

struct BackupStats {
    int64_t files = 0;  // the database snapshot included
    int64_t bytes = 0;  // of file contents
};

Error backupDir(const std::string& dir, const std::string& file, BackupStats& stats);
// Into a folder that does not exist or is empty; what was written is removed
// again when the archive is refused (a path leaving the folder, a link, a
// device, or no database, key or certificate in it).
Error restoreDir(int archiveFd, const std::string& dir, BackupStats& stats);

// The database and its journals are not copied as files: the snapshot
// stands for them.
bool snapshotReplaces(const std::string& relPath);

int backupCommand(int argc, char** argv);
int restoreCommand(int argc, char** argv);

}  // namespace vorlek::home
