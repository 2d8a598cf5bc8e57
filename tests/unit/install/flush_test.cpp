// The program file reaches the disk before it is renamed into place: this
// binary's own fsync, which the file code calls instead of the C library's,
// notes each flushed file, its bytes and what Vorlek.exe held at that moment.
#include <climits>
#include <sys/syscall.h>
#include <unistd.h>

#include "update_fixture.h"

using namespace vorlek;
using namespace vorlek::test;

namespace {

struct flushed {
    std::string file, bytes, exeThen;
};
struct {
    bool on = false;
    std::string exe;
    std::vector<flushed> seen;
} flushes;

}  // namespace

extern "C" int fsync(int fd) {
    if (flushes.on) {
        char path[PATH_MAX];
        const std::string link = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), path, sizeof path - 1);
        const std::string p = n > 0 ? std::string(path, size_t(n)) : std::string();
        flushes.seen.push_back({std::filesystem::path(p).filename().string(), slurp(p), slurp(flushes.exe)});
    }
    return int(syscall(SYS_fsync, fd));
}

TEST_F(UpdateTest, TheNewProgramFileIsFlushedBeforeItIsRenamedIntoPlace) {
    struct c {
        const char* what;
        std::function<void()> swap;
        std::string fresh;  // what ".new" holds when flushed
    } cases[] = {
        {"an update",
         [&] {
             deliver(v5, hex(key.sign(v5)));
             installWaitingUpdate();
         },
         text(v5)},
        {"an installation",
         [&] {
             put("Downloads/Vorlek.exe", text(build("6")));
             sys.self = path("Downloads/Vorlek.exe");
             ensureInstalled();
         },
         text(build("6"))},
    };
    for (auto& k : cases) {
        SCOPED_TRACE(k.what);
        put(exeRel, text(v4));
        flushes.seen.clear();
        flushes.exe = installedExe();
        flushes.on = true;
        k.swap();
        flushes.on = false;
        ASSERT_EQ(get(exeRel), k.fresh);
        auto it = std::find_if(flushes.seen.begin(), flushes.seen.end(),
                               [](const flushed& f) { return f.file == "Vorlek.exe.new"; });
        ASSERT_NE(it, flushes.seen.end()) << "Vorlek.exe.new was never flushed";
        EXPECT_EQ(it->bytes, k.fresh) << "flushed whole";
        EXPECT_EQ(it->exeThen, text(v4)) << "flushed before the swap";
    }
}
