#include "server/owner.h"

#include <cerrno>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlek::home {

Error actAsOwnerOf(const std::string& dir) {
    struct stat st;
    if (::geteuid() != 0 || ::stat(dir.c_str(), &st) != 0 || st.st_uid == 0) return {};
    // Group first: once the user is changed, the group can no longer be.
    if (::setgroups(0, nullptr) != 0 || ::setgid(st.st_gid) != 0 || ::setuid(st.st_uid) != 0)
        return Error(ErrKind::io, "cannot act as the owner of " + dir + ": " + std::strerror(errno));
    return {};
}

}  // namespace vorlek::home
