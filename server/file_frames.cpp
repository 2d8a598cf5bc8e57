#include "server/file_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proto/frame.h"
#include "proto/json.h"

namespace vorlek::home {
namespace {

// Header, JSON and the file read straight into its place: the frame is the
// only copy of the file.
Frame build(const std::string& path, const Msg& m) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    Frame out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= maxBody) {
        const auto size = static_cast<size_t>(st.st_size);
        auto f = std::make_shared<Bytes>(frameHead(m, static_cast<uint32_t>(size)));
        const size_t head = f->size();
        f->resize(head + size);
        size_t off = 0;
        while (off < size) {
            ssize_t n = ::read(fd, f->data() + head + off, size - off);
            if (n <= 0) break;
            off += static_cast<size_t>(n);
        }
        if (off == size) out = std::move(f);
    }
    ::close(fd);
    return out;
}

}  // namespace

Frame FileFrames::get(const std::string& path, const Msg& m) {
    const std::string json = toJson(m);
    const std::string key = path + '\n' + json;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (auto it = frames_.find(key); it != frames_.end())
            if (Frame f = it->second.lock()) return f;
    }
    // Read without the lock: others' pictures are not held up by this one.
    Frame f = build(path, m);
    if (!f) return nullptr;
    std::lock_guard<std::mutex> lock(mu_);
    auto& slot = frames_[key];
    if (Frame other = slot.lock()) return other;  // read meanwhile by someone else
    slot = f;
    if (frames_.size() > 256)
        for (auto it = frames_.begin(); it != frames_.end();)
            it = it->second.expired() ? frames_.erase(it) : std::next(it);
    return f;
}

}  // namespace vorlek::home
