#include "server/file_frames.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "proto/frame.h"
#include "proto/json.h"

namespace vorlek::home {
namespace {

void putBE32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Header, JSON and the file read straight into its place: the frame is the
// only copy of the file.
Frame build(const std::string& path, const std::string& json) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    Frame out;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= maxBody) {
        const auto size = static_cast<size_t>(st.st_size);
        auto f = std::make_shared<Bytes>(8 + json.size() + size);
        putBE32(f->data(), static_cast<uint32_t>(json.size()));
        putBE32(f->data() + 4, static_cast<uint32_t>(size));
        std::copy(json.begin(), json.end(), f->begin() + 8);
        size_t off = 0;
        uint8_t* body = f->data() + 8 + json.size();
        while (off < size) {
            ssize_t n = ::read(fd, body + off, size - off);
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
    Frame f = build(path, json);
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
