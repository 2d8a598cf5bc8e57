// The file half of installSys: the same code on Windows (wide paths) and on
// Linux, so the real operations are tested natively too.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "client/config.h"
#include "client/install.h"

#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace vorlek {

namespace {

using file = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Opens in binary mode, and for writing creates or truncates. The handle closes itself with fclose
// when it goes out of scope. On Windows the UTF-8 path goes through fsPath to the wide-character
// open. A null handle means the open failed, with errno holding the reason.
file openFile(const std::string& path, bool write) {
#ifdef _WIN32
    std::FILE* f = _wfopen(fsPath(path).c_str(), write ? L"wb" : L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), write ? "wb" : "rb");
#endif
    return file(f, std::fclose);
}

// Callers pass errno straight after the failing call, before anything else can overwrite it; the
// Error is of kind io and carries the action, the path and the strerror text.
Error ioError(const std::string& what, const std::string& path, int err) {
    return Error(ErrKind::io, what + " \xC2\xAB " + path + " \xC2\xBB : " + std::strerror(err));
}

// Hands the buffered bytes to the system, flushes them to the disk (FlushFileBuffers through
// _commit on Windows, fsync elsewhere) and closes f itself so that every result is seen.
Error closeWritten(file& f, const std::string& path) {
    // Releasing the handle first keeps the unique_ptr from closing it a second time, so the fclose
    // below is the only close and its result is checked.
    std::FILE* raw = f.release();
    bool ok = std::fflush(raw) == 0;
#ifdef _WIN32
    ok = ok && _commit(_fileno(raw)) == 0;
#else
    ok = ok && ::fsync(fileno(raw)) == 0;
#endif
    // Holds the errno of a failed flush or sync; the sync is skipped once the flush has failed. A
    // failing close replaces it only when nothing failed before.
    int err = errno;
    // The close runs even after a failed flush, so the handle is never left open.
    if (std::fclose(raw) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        return ioError(
            "\xC3\x89"
            "criture de",
            path, err);
    return {};
}

}  // namespace

bool installSys::exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(fsPath(path), ec);
}

Error installSys::copyFile(const std::string& from, const std::string& to) {
    // The source is opened before the destination, so an unreadable source leaves to untouched.
    file in = openFile(from, false);
    if (!in) return ioError("Lecture de", from, errno);
    file out = openFile(to, true);
    if (!out)
        return ioError(
            "Cr\xC3\xA9"
            "ation de",
            to, errno);
    std::unique_ptr<char[]> buf(new char[1 << 16]);
    for (;;) {
        size_t n = std::fread(buf.get(), 1, 1 << 16, in.get());
        // A read of zero bytes is either end of file or an error, and ferror tells the two apart.
        // An early return leaves a partial destination that its handle closes without a disk
        // flush.
        if (n == 0) {
            if (std::ferror(in.get())) return ioError("Lecture de", from, errno);
            break;
        }
        if (std::fwrite(buf.get(), 1, n, out.get()) != n)
            return ioError(
                "\xC3\x89"
                "criture de",
                to, errno);
    }
    return closeWritten(out, to);
}

Error installSys::writeFile(const std::string& path, const Bytes& data) {
    file out = openFile(path, true);
    if (!out)
        return ioError(
            "Cr\xC3\xA9"
            "ation de",
            path, errno);
    // Empty data skips fwrite, giving a zero-length file that is still flushed and closed.
    if (!data.empty() && std::fwrite(data.data(), 1, data.size(), out.get()) != data.size())
        return ioError(
            "\xC3\x89"
            "criture de",
            path, errno);
    // The mode is set after the close, and its result is ignored: a failed chmod does not fail the
    // write.
    if (Error e = closeWritten(out, path)) return e;
#ifndef _WIN32
    ::chmod(path.c_str(), 0755);
#endif
    return {};
}

Error installSys::readFile(const std::string& path, Bytes& data) {
    file in = openFile(path, false);
    if (!in) return ioError("Lecture de", path, errno);
    // Cleared only once the open has succeeded, so a failed open leaves the caller's buffer as it
    // was.
    data.clear();
    uint8_t buf[1 << 14];
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, in.get());
        data.insert(data.end(), buf, buf + n);
        // A short read ends the loop, whether at end of file or on an error; ferror below decides.
        // A file whose size is an exact multiple of 16 KiB takes one more read that returns 0.
        if (n < sizeof buf) break;
    }
    if (std::ferror(in.get())) return ioError("Lecture de", path, errno);
    return {};
}

Error installSys::rename(const std::string& from, const std::string& to) {
    std::error_code ec;
    std::filesystem::rename(fsPath(from), fsPath(to), ec);
    if (ec) return Error(ErrKind::io, "Renommage de \xC2\xAB " + from + " \xC2\xBB : " + ec.message());
    return {};
}

void installSys::remove(const std::string& path) {
    std::error_code ec;
    // Errors stay in ec, so a missing path or a failed removal is silent.
    std::filesystem::remove(fsPath(path), ec);
}

void installSys::removeTree(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove_all(fsPath(path), ec);
}

}  // namespace vorlek
