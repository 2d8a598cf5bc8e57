/*
 * Writes a data folder into one tar archive. The SQLite database is first copied with the online
 * backup API into a scratch file beside the target, and that copy goes in as vorlek.db. The rest
 * of the folder's tree follows, minus what snapshotReplaces names. backupDir runs the sequence: it
 * checks that the folder holds a database and that the target lies outside it, writes into a
 * mkostemp file, syncs it, renames it over FILE and syncs the folder. backupCommand is the
 * command-line front end.
 */
#include "server/backup.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <vector>

#include "server/command.h"
#include "server/owner.h"
#include "server/serve.h"
#include "server/tar_writer.h"

namespace vorlek::home {
namespace {

Error fail(const std::string& text) { return Error(ErrKind::io, text); }

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    // For example, "a/b.tar" gives "a", "/b.tar" gives "/" and "b.tar" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// The live database copied page by page into `to`, as of one moment: the
// copy runs in one read transaction, so writers (members posting) go on
// into the write-ahead log meanwhile and are not waited for.
Error snapshot(const std::string& from, const std::string& to) {
    sqlite3 *src = nullptr, *dst = nullptr;
    Error err;
    if (sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
        sqlite3_open_v2(to.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        err = fail("cannot open the database: " + std::string(sqlite3_errmsg(src ? src : dst)));
    } else {
        // Readers and writers on the live database may hold locks; each step waits up to 10 s for
        // them.
        sqlite3_busy_timeout(src, 10000);
        // A scratch copy: the archive it goes into is synced, not this file.
        sqlite3_exec(dst, "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        if (!b) {
            err = fail(std::string("cannot start the database copy: ") + sqlite3_errmsg(dst));
        } else {
            int rc;
            // A page count of -1 copies all remaining pages in one step. Busy or locked results
            // are retried until the copy finishes or fails otherwise.
            do rc = sqlite3_backup_step(b, -1);
            while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE) err = fail(std::string("database copy: ") + sqlite3_errstr(rc));
        }
    }
    // Both handles are closed on every path. sqlite3_close on a null handle does nothing.
    sqlite3_close(dst);
    sqlite3_close(src);
    return err;
}

Error addFile(TarWriter& w, const std::string& path, const std::string& name, BackupStats& stats) {
    // With O_NOFOLLOW, a symbolic link makes the open fail instead of reading its target. Only a
    // vanished file is tolerated.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};  // a picture deleted meanwhile
        return fail("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    Error e = ::fstat(fd, &st) != 0 ? fail("cannot read " + path) : Error();
    // Only regular files go into the archive. Anything else is closed and skipped.
    if (!e && S_ISREG(st.st_mode)) {
        e = w.addFile(name, fd, st.st_size, st.st_mtim.tv_sec);
        stats.files++;
        stats.bytes += st.st_size;
    }
    ::close(fd);
    return e;
}

// Every file and folder under dir/rel, but the database and our own
// temporary files; folders before what they hold.
Error addTree(TarWriter& w, const std::string& dir, const std::string& rel, BackupStats& stats) {
    const std::string path = rel.empty() ? dir : dir + "/" + rel;
    DirPtr d(opendir(path.c_str()));
    if (!d) return fail("cannot list " + path + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get())) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    // Sorted names give the same entry order on every backup of an unchanged folder.
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        // The database names match only at the top level, while ".tmp" files are skipped at any
        // depth.
        if (snapshotReplaces(r)) continue;
        struct stat st;
        // lstat does not follow links, so a link is neither a folder nor a regular file and is
        // left out. An entry gone since the listing is skipped.
        if (::lstat((dir + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (Error e = w.addDir(r, st.st_mtim.tv_sec)) return e;
            if (Error e = addTree(w, dir, r, stats)) return e;
        } else if (S_ISREG(st.st_mode)) {
            if (Error e = addFile(w, dir + "/" + r, r, stats)) return e;
        }
    }
    return {};
}

}  // namespace

bool snapshotReplaces(const std::string& rel) {
    if (rel == "vorlek.db" || rel.rfind("vorlek.db-", 0) == 0) return true;
    // Files being written by the server or by a command (a build being
    // published, client.json being replaced) are taken once they are whole.
    return rel.size() > 4 && rel.compare(rel.size() - 4, 4, ".tmp") == 0;
}

Error backupDir(const std::string& dir, const std::string& file, BackupStats& stats) {
    DataDir d{dir};
    struct stat st;
    if (::stat(d.db().c_str(), &st) != 0) return fail(dir + " is not a vorlek-home data folder");
    char inside[PATH_MAX], target[PATH_MAX];
    // The trailing slash keeps "/data2" from counting as inside "/data". If either path cannot be
    // resolved, this check does not stop the backup.
    if (::realpath(dir.c_str(), inside) && ::realpath(folderOf(file).c_str(), target) &&
        (std::string(target) + "/").rfind(std::string(inside) + "/", 0) == 0)
        return fail("write the backup outside the data folder (each backup would hold the ones before)");
    std::string tmp = file + ".XXXXXX";
    // The XXXXXX is replaced in tmp itself, so tmp names the created file from here on.
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail("cannot write in " + folderOf(file) + ": " + std::strerror(errno));
    // The scratch database sits beside the temporary archive, in FILE's folder, and is never
    // inside the data folder.
    const std::string db = tmp + ".db";
    Error e = snapshot(d.db(), db);
    if (!e) {
        TarWriter w(fd);
        e = addFile(w, db, "vorlek.db", stats);
        if (!e) e = addTree(w, dir, "", stats);
        if (!e) e = w.finish();
    }
    ::unlink(db.c_str());
    ::unlink((db + "-journal").c_str());
    if (!e && ::fsync(fd) != 0) e = fail("cannot write " + tmp + ": " + std::strerror(errno));
    if (::close(fd) != 0 && !e) e = fail("cannot write " + tmp);
    // FILE is replaced only after the data is synced and closed without error, so it is never left
    // holding a partial archive.
    if (!e && ::rename(tmp.c_str(), file.c_str()) != 0)
        e = fail("cannot write " + file + ": " + std::strerror(errno));
    if (e) {
        ::unlink(tmp.c_str());
        return e;
    }
    int dfd = ::open(folderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);  // the rename itself survives a power cut
        ::close(dfd);
    }
    return {};
}

int backupCommand(int argc, char** argv) {
    if (argc != 4) return commandUsage("backup DIR FILE");
    BackupStats s;
    if (Error e = backupDir(argv[2], argv[3], s)) return commandFailed(e);
    // files includes the database snapshot. bytes divided by 2^20 gives MiB.
    std::fprintf(stderr, "backed up %lld files (%.1f MiB) into %s\n", static_cast<long long>(s.files),
                 static_cast<double>(s.bytes) / (1 << 20), argv[3]);
    return 0;
}

}  // namespace vorlek::home
