#include "server/tar_writer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "server/command.h"

namespace vorlek::home {
namespace {

constexpr int64_t record = 512;
// Written back in steps of this size, one step on its way while the next is
// written (8 MiB doubled the members' p99 during a backup in home_bench).
constexpr int64_t step = 4 << 20;

Error fail(const std::string& what) { return Error(ErrKind::io, what + ": " + std::strerror(errno)); }

// An octal field of `width` bytes: digits, then a NUL.
bool octal(char* field, size_t width, int64_t v) {
    if (v < 0) return false;
    char buf[32];
    int n =
        std::snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(v));
    if (n != static_cast<int>(width - 1)) return false;
    std::memcpy(field, buf, width);
    return true;
}

}  // namespace

Error TarWriter::put(const void* p, size_t n) {
    if (!writeAllTo(fd_, std::string_view(static_cast<const char*>(p), n)))
        return fail("cannot write the archive");
    off_ += static_cast<int64_t>(n);
    return {};
}

Error TarWriter::zeros(int64_t n) {
    static const char none[4096] = {};
    while (n > 0) {
        const size_t part = static_cast<size_t>(std::min<int64_t>(n, sizeof none));
        if (Error e = put(none, part)) return e;
        n -= static_cast<int64_t>(part);
    }
    return {};
}

Error TarWriter::header(const std::string& name, char type, int64_t size, int64_t mtime, unsigned mode) {
    char h[record] = {};
    // Longer names go into the prefix field, split at a slash.
    std::string base = name, prefix;
    if (base.size() > 100) {
        const size_t cut = name.rfind('/', 155);
        if (cut == std::string::npos || name.size() - cut - 1 > 100)
            return Error(ErrKind::invalid, "name too long for the archive: " + name);
        prefix = name.substr(0, cut);
        base = name.substr(cut + 1);
    }
    std::memcpy(h, base.data(), base.size());
    octal(h + 100, 8, mode);
    octal(h + 108, 8, 0);
    octal(h + 116, 8, 0);
    if (!octal(h + 124, 12, size)) {
        // Beyond 8 GiB: the size in base 256, as GNU tar and libarchive read it.
        h[124] = static_cast<char>(0x80);
        for (int i = 11; i > 0; --i, size >>= 8) h[124 + i] = static_cast<char>(size & 0xFF);
    }
    octal(h + 136, 12, mtime);
    h[156] = type;
    std::memcpy(h + 257, "ustar", 6);
    std::memcpy(h + 263, "00", 2);
    std::memcpy(h + 345, prefix.data(), prefix.size());
    std::memset(h + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : h) sum += c;
    std::snprintf(h + 148, 8, "%06o", sum);  // six digits, NUL, and the space already there
    h[155] = ' ';
    return put(h, sizeof h);
}

Error TarWriter::addDir(const std::string& name, int64_t mtime) { return header(name + "/", '5', 0, mtime, 0700); }

Error TarWriter::copy(int src, int64_t size) {
    off_t in = 0;
    int64_t left = size;
    bool kernel = true;
    std::vector<char> buf;
    while (left > 0) {
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(src, &in, fd_, nullptr, static_cast<size_t>(std::min(left, step)), 0);
            if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
                kernel = false;  // another file system: through user space
                continue;
            }
            if (n > 0) off_ += n;
        } else {
            buf.resize(1 << 20);
            n = ::pread(src, buf.data(), static_cast<size_t>(std::min<int64_t>(left, buf.size())), in);
            if (n > 0) {
                if (Error e = put(buf.data(), static_cast<size_t>(n))) return e;
                in += n;
            }
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot copy into the archive");
        if (n == 0) return zeros(left);  // the file was cut meanwhile
        left -= n;
        writeBehind();
    }
    return {};
}

void TarWriter::writeBehind() {
    if (off_ - started_ < step) return;
    if (started_ > waited_) {
        const auto t0 = std::chrono::steady_clock::now();
        ::sync_file_range(fd_, waited_, started_ - waited_,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        // Then as long again, 10 ms at least, for everyone else: the
        // server's commits find the disk free about half of the time.
        std::this_thread::sleep_for(std::clamp<std::chrono::steady_clock::duration>(
            std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(10), std::chrono::milliseconds(100)));
    }
    waited_ = started_;
    ::sync_file_range(fd_, started_, off_ - started_, SYNC_FILE_RANGE_WRITE);
    started_ = off_;
}

Error TarWriter::addFile(const std::string& name, int src, int64_t size, int64_t mtime) {
    if (Error e = header(name, '0', size, mtime, 0600)) return e;
    if (Error e = copy(src, size)) return e;
    return zeros((record - size % record) % record);
}

Error TarWriter::finish() { return zeros(2 * record); }

}  // namespace vorlek::home
