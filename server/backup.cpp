#include "server/backup.h"

#include <archive.h>
#include <archive_entry.h>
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

namespace vorlek::home {
namespace {

Error fail(const std::string& text) { return Error(ErrKind::io, text); }

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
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
        sqlite3_busy_timeout(src, 10000);
        sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
        if (!b) {
            err = fail(std::string("cannot start the database copy: ") + sqlite3_errmsg(dst));
        } else {
            int rc;
            do rc = sqlite3_backup_step(b, -1);
            while (rc == SQLITE_BUSY || rc == SQLITE_LOCKED);
            sqlite3_backup_finish(b);
            if (rc != SQLITE_DONE) err = fail(std::string("database copy: ") + sqlite3_errstr(rc));
        }
    }
    sqlite3_close(dst);
    sqlite3_close(src);
    return err;
}

struct ArchiveWriter {
    archive* a = archive_write_new();
    ~ArchiveWriter() { archive_write_free(a); }
    Error error(const std::string& what) const {
        return fail(what + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
    }
};

Error addEntry(ArchiveWriter& w, const std::string& name, const struct stat& st, int fd, BackupStats& stats) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), archive_entry_free);
    archive_entry_set_pathname(e.get(), name.c_str());
    archive_entry_set_mtime(e.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (fd < 0) {
        archive_entry_set_filetype(e.get(), AE_IFDIR);
        archive_entry_set_perm(e.get(), 0700);
        return archive_write_header(w.a, e.get()) == ARCHIVE_OK ? Error() : w.error(name);
    }
    archive_entry_set_filetype(e.get(), AE_IFREG);
    archive_entry_set_perm(e.get(), 0600);
    archive_entry_set_size(e.get(), st.st_size);
    if (archive_write_header(w.a, e.get()) != ARCHIVE_OK) return w.error(name);
    // The size was written first: a file that grows meanwhile is cut there,
    // one that shrinks is padded (neither happens to pictures, which are
    // never rewritten).
    std::vector<char> buf(1 << 20);
    int64_t left = st.st_size;
    while (left > 0) {
        ssize_t n = ::read(fd, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read " + name + ": " + std::strerror(errno));
        if (n == 0) {
            std::memset(buf.data(), 0, buf.size());
            n = static_cast<ssize_t>(std::min<int64_t>(left, buf.size()));
        }
        if (archive_write_data(w.a, buf.data(), static_cast<size_t>(n)) != n) return w.error(name);
        left -= n;
    }
    stats.files++;
    stats.bytes += st.st_size;
    return {};
}

Error addFile(ArchiveWriter& w, const std::string& path, const std::string& name, BackupStats& stats) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return {};  // a picture deleted meanwhile
        return fail("cannot read " + path + ": " + std::strerror(errno));
    }
    struct stat st;
    Error e = ::fstat(fd, &st) != 0 ? fail("cannot read " + path) : Error();
    if (!e && S_ISREG(st.st_mode)) e = addEntry(w, name, st, fd, stats);
    ::close(fd);
    return e;
}

// Every file and folder under dir/rel, but the database and our own
// temporary files; folders before what they hold.
Error addTree(ArchiveWriter& w, const std::string& dir, const std::string& rel, BackupStats& stats) {
    const std::string path = rel.empty() ? dir : dir + "/" + rel;
    DirPtr d(opendir(path.c_str()));
    if (!d) return fail("cannot list " + path + ": " + std::strerror(errno));
    std::vector<std::string> names;
    while (dirent* e = readdir(d.get())) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) {
        const std::string r = rel.empty() ? n : rel + "/" + n;
        if (snapshotReplaces(r)) continue;
        struct stat st;
        if (::lstat((dir + "/" + r).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (Error e = addEntry(w, r, st, -1, stats)) return e;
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
    if (::realpath(dir.c_str(), inside) && ::realpath(folderOf(file).c_str(), target) &&
        (std::string(target) + "/").rfind(std::string(inside) + "/", 0) == 0)
        return fail("write the backup outside the data folder (each backup would hold the ones before)");
    std::string tmp = file + ".XXXXXX";
    int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) return fail("cannot write in " + folderOf(file) + ": " + std::strerror(errno));
    const std::string db = tmp + ".db";
    Error e = snapshot(d.db(), db);
    {
        ArchiveWriter w;
        if (!e && (archive_write_set_format_pax_restricted(w.a) != ARCHIVE_OK ||
                   archive_write_set_bytes_in_last_block(w.a, 1) != ARCHIVE_OK ||
                   archive_write_open_fd(w.a, fd) != ARCHIVE_OK))
            e = w.error("archive");
        if (!e) e = addFile(w, db, "vorlek.db", stats);
        if (!e) e = addTree(w, dir, "", stats);
        if (!e && archive_write_close(w.a) != ARCHIVE_OK) e = w.error("archive");
    }
    ::unlink(db.c_str());
    ::unlink((db + "-journal").c_str());
    if (!e && ::fsync(fd) != 0) e = fail("cannot write " + tmp + ": " + std::strerror(errno));
    if (::close(fd) != 0 && !e) e = fail("cannot write " + tmp);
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
    std::fprintf(stderr, "backed up %lld files (%.1f MiB) into %s\n", static_cast<long long>(s.files),
                 static_cast<double>(s.bytes) / (1 << 20), argv[3]);
    return 0;
}

}  // namespace vorlek::home
