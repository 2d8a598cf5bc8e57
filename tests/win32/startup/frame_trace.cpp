// Frame timing for the end-to-end remote-help benchmark: with
// VORLEK_RC_TRACE naming a file, the test build appends one line per frame
// sent ("sent FID MICROSECONDS TOOK": the start of its screen copy, and the
// microseconds from there to the send) and per frame shown by the viewer
// ("shown FID MICROSECONDS 0"); and per pointer move the viewer sent
// ("moved X*65536+Y MICROSECONDS 0") and per marker drawn on the helped PC
// ("pointed X*65536+Y MICROSECONDS 0"). Times are wall-clock
// microseconds since 1970, which every process of the machine reads alike.
#include "frame_trace.h"

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "client/config.h"
#include "client/rctrace.h"
#include "winkit.h"

namespace vorlek {

namespace {

std::mutex traceMu;
FILE* traceFile = nullptr;

// Microseconds since 1970, as the shell's clock counts them.
int64_t wallMicros() {
    constexpr int64_t from1601To1970 = 11644473600LL * 1000000;
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    return int64_t((uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10) - from1601To1970;
}

void line(const char* what, int64_t fid, int64_t us, int64_t took = 0) {
    std::lock_guard lk(traceMu);
    std::fprintf(traceFile, "%s %lld %lld %lld\n", what, static_cast<long long>(fid), static_cast<long long>(us),
                 static_cast<long long>(took));
    std::fflush(traceFile);
}

}  // namespace

void installFrameTrace() {
    const std::wstring path = u16(envUtf8("VORLEK_RC_TRACE"));
    if (path.empty()) return;
    traceFile = _wfopen(path.c_str(), L"a");
    if (!traceFile) return;
    rcTrace.sent = [](int64_t fid, Clock::duration sinceCopy) {
        const int64_t took = std::chrono::duration_cast<std::chrono::microseconds>(sinceCopy).count();
        line("sent", fid, wallMicros() - took, took);
    };
    rcTrace.shown = [](int64_t fid) { line("shown", fid, wallMicros()); };
    rcTrace.moved = [](int32_t x, int32_t y) { line("moved", int64_t(x) * 65536 + y, wallMicros()); };
    rcTrace.pointed = [](int32_t x, int32_t y) { line("pointed", int64_t(x) * 65536 + y, wallMicros()); };
}

}  // namespace vorlek
