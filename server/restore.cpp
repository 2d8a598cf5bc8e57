/*
 * Restores a tar backup into an empty or absent data folder, and on any failure takes the folder
 * back to how it was. restoreDir checks and creates the folder, then extract reads each header
 * through libarchive and writes regular files with writeEntry, recording every created path in
 * made. After extraction it requires the database, TLS key and certificate and one of the update
 * keys, and opens the database and checks its integrity. restoreCommand opens the archive as the
 * caller, then switches to the folder's owner before restoreDir runs.
 */
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "server/backup.h"
#include "server/command.h"
#include "server/owner.h"
#include "server/serve.h"
#include "server/store.h"

namespace vorlek::home {
namespace {

// Gives invalid-kind errors; the file-system failures below build ErrKind::io errors directly
// instead.
Error fail(const std::string& text) { return Error(ErrKind::invalid, text); }

// A path inside the folder: relative, made of plain names.
bool plainPath(const std::string& p) {
    // Empty, absolute and over-1024-byte paths fail before splitting. For example "images/a.jpg"
    // splits into "images" and "a.jpg" and passes, while "a//b" gives an empty part and "x/../y" a
    // ".." part, and both fail.
    if (p.empty() || p.front() == '/' || p.size() > 1024) return false;
    size_t start = 0;
    for (;;) {
        const size_t end = p.find('/', start);
        const std::string part = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// True when dir is absent (ENOENT) or holds only "." and ".."; exists tells restoreDir which, so
// it knows whether to create the folder and later remove it. Any other opendir failure counts as
// not empty.
bool emptyFolder(const std::string& dir, bool& exists) {
    DirPtr d(opendir(dir.c_str()));
    exists = d != nullptr;
    if (!d) return errno == ENOENT;
    while (dirent* e = readdir(d.get()))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) return false;
    return true;
}

// Copies the current entry block by block; each block comes with its own offset, so seeking before
// each write puts data where the archive says, even when blocks are not contiguous.
Error writeEntry(archive* a, int fd, const std::string& name) {
    const void* buf;
    size_t size;
    la_int64_t offset;
    for (;;) {
        int rc = archive_read_data_block(a, &buf, &size, &offset);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK) return fail(name + ": " + (archive_error_string(a) ? archive_error_string(a) : "?"));
        if (::lseek(fd, offset, SEEK_SET) < 0 ||
            !writeAllTo(fd, std::string_view(static_cast<const char*>(buf), size)))
            return Error(ErrKind::io, "cannot write " + name + ": " + std::strerror(errno));
    }
}

// Walks the headers until end of archive and stops at the first error; anything already created
// stays listed in made for restoreDir to remove.
Error extract(archive* a, const std::string& dir, std::vector<std::string>& made, BackupStats& stats) {
    archive_entry* e;
    for (;;) {
        int rc = archive_read_next_header(a, &e);
        if (rc == ARCHIVE_EOF) return {};
        if (rc != ARCHIVE_OK)
            return fail(std::string("not a backup: ") + (archive_error_string(a) ? archive_error_string(a) : "?"));
        const char* raw = archive_entry_pathname(e);
        std::string name = raw ? raw : "";
        while (name.size() > 1 && name.back() == '/') name.pop_back();
        if (!plainPath(name)) return fail("the backup holds a path outside its folder: " + name);
        const std::string path = dir + "/" + name;
        const auto type = archive_entry_filetype(e);
        if (type == AE_IFDIR) {
            // An already existing folder is accepted, so a folder named twice does not fail.
            if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
                return Error(ErrKind::io, "cannot create " + path + ": " + std::strerror(errno));
            made.push_back(path);
            continue;
        }
        if (type != AE_IFREG) return fail("the backup holds something that is not a file or a folder: " + name);
        // O_EXCL makes a second entry with the same name fail instead of overwriting, and
        // O_NOFOLLOW refuses a symbolic link as the last path component; files are created
        // owner-only (0600).
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) return Error(ErrKind::io, "cannot create " + path + ": " + std::strerror(errno));
        // Recorded before writing, so a file whose write fails is still removed on rollback.
        made.push_back(path);
        Error err = writeEntry(a, fd, name);
        // Sets the file to the size in the header, which also gives a file its full length when
        // its last bytes came in no data block.
        if (!err && ::ftruncate(fd, archive_entry_size(e)) != 0) err = Error(ErrKind::io, "cannot write " + path);
        ::close(fd);
        if (err) return err;
        // Only regular files are counted, and bytes uses the header size.
        stats.files++;
        stats.bytes += archive_entry_size(e);
    }
}

}  // namespace

Error restoreDir(int archiveFd, const std::string& dir, BackupStats& stats) {
    bool exists = false;
    // An absent folder counts as empty and is created with mode 0700.
    if (!emptyFolder(dir, exists)) return fail(dir + " is not empty: restore into an empty folder");
    if (!exists && ::mkdir(dir.c_str(), 0700) != 0)
        return Error(ErrKind::io, "cannot create " + dir + ": " + std::strerror(errno));
    std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
    // Only the tar format is enabled, and no decompression filter is requested here.
    archive_read_support_format_tar(a.get());
    std::vector<std::string> made;
    // Reads in 1 MiB blocks (1 << 20 = 1048576 bytes).
    Error e = archive_read_open_fd(a.get(), archiveFd, 1 << 20) == ARCHIVE_OK ? extract(a.get(), dir, made, stats)
                                                                              : fail("cannot read the backup");
    DataDir d{dir};
    struct stat st;
    // Checked only after a clean extraction; the message drops "DIR/", so a missing DIR/tls.key is
    // reported as "tls.key".
    for (const std::string& need : {d.db(), d.tlsKey(), d.tlsCert()})
        if (!e && ::stat(need.c_str(), &st) != 0) e = fail("the backup holds no " + need.substr(dir.size() + 1));
    // The public update key; a folder made before it existed holds the private one only.
    if (!e && ::stat(d.updatePub().c_str(), &st) != 0 && ::stat(d.updateKey().c_str(), &st) != 0)
        e = fail("the backup holds no update.pub");
    // The rollback below also unlinks the database's -wal and -shm files, which are not recorded
    // in made.
    if (!e) {
        Store db;  // brings an older database up to this version, and checks it opens
        if (Error o = db.open(d.db())) e = fail("the database in the backup cannot be opened (" + o.text + ")");
        else if (!db.integrityOk()) e = fail("the database in the backup is damaged");
    }
    if (e) {
        // Back to the empty folder it was: files before the folders holding them.
        for (auto it = made.rbegin(); it != made.rend(); ++it) ::remove(it->c_str());
        ::unlink((d.db() + "-wal").c_str());
        ::unlink((d.db() + "-shm").c_str());
        // Only a folder that restoreDir itself created is removed; one that already existed empty
        // is left in place.
        if (!exists) ::rmdir(dir.c_str());
        return e;
    }
    // syncfs flushes the whole file system holding dir before success is reported; a failure to
    // open or sync is ignored.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::syncfs(dfd);
        ::close(dfd);
    }
    return {};
}

// Expects exactly FILE in argv[2] and DIR in argv[3].
int restoreCommand(int argc, char** argv) {
    if (argc != 4) return commandUsage("restore FILE DIR");
    // The archive is opened as whoever runs the command; the folder is
    // filled as its owner (the server's user).
    int fd = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return commandFailed(Error(ErrKind::io, std::string("cannot read ") + argv[2]));
    BackupStats s;
    // The archive descriptor opened above stays readable after the switch; if the switch fails,
    // nothing is restored.
    Error e = actAsOwnerOf(argv[3]);
    if (!e) e = restoreDir(fd, argv[3], s);
    ::close(fd);
    if (e) return commandFailed(e);
    // For example 3145728 bytes prints as "3.0 MiB".
    std::fprintf(stderr, "restored %lld files (%.1f MiB) into %s\n", static_cast<long long>(s.files),
                 static_cast<double>(s.bytes) / (1 << 20), argv[3]);
    return 0;
}

}  // namespace vorlek::home
