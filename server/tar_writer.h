#pragma once
// A tar archive (POSIX ustar) written straight to a file descriptor, file
// contents copied by the kernel (copy_file_range) rather than through user
// space. The archive goes to the disk as it is written, 4 MiB at a time, and
// after each step the writer leaves the disk to others for as long as the
// step took (10 ms at least): the server's own commits, each synced, keep
// finding it free about half of the time instead of queueing behind a
// gigabyte written back at once. Reading archives back (restore) is
// libarchive's job.
#include <cstdint>
#include <string>

#include "stream/error.h"

namespace vorlek::home {

class TarWriter {
public:
    explicit TarWriter(int fd) : fd_(fd) {}

    Error addDir(const std::string& name, int64_t mtime);
    // size bytes of src from its start. A file that turns out shorter (cut
    // meanwhile) is padded with zeros to the size already written.
    Error addFile(const std::string& name, int src, int64_t size, int64_t mtime);
    // The end of the archive: two empty records.
    Error finish();

private:
    Error header(const std::string& name, char type, int64_t size, int64_t mtime, unsigned mode);
    Error put(const void* p, size_t n);
    Error zeros(int64_t n);
    Error copy(int src, int64_t size);
    void writeBehind();

    int fd_;
    int64_t off_ = 0;
    int64_t started_ = 0;  // written back from here on: started, not waited for
    int64_t waited_ = 0;   // on the disk up to here
};

}  // namespace vorlek::home
