/* Loaded into vorlek-home by the soak test (LD_PRELOAD): once the file named
 * by SOAK_KILL_AFTER_COMMIT exists, the next flush of the database's
 * write-ahead log (SQLite's commit) completes and the process is killed at
 * once: the entry is on the disk, its echo never leaves. The file is removed
 * so that the script knows the kill came from here. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int afterCommit(int fd) {
    const char* trigger = getenv("SOAK_KILL_AFTER_COMMIT");
    if (!trigger || access(trigger, F_OK) != 0) return 0;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 4) return 0;
    path[n] = 0;
    if (strcmp(path + n - 4, "-wal") != 0) return 0;
    if (unlink(trigger) != 0) return 0; /* another thread took it */
    return 1;
}

int fsync(int fd) {
    static int (*real)(int) = 0;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    int r = real(fd);
    if (r == 0 && afterCommit(fd)) raise(SIGKILL);
    return r;
}

int fdatasync(int fd) {
    static int (*real)(int) = 0;
    if (!real) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    int r = real(fd);
    if (r == 0 && afterCommit(fd)) raise(SIGKILL);
    return r;
}
