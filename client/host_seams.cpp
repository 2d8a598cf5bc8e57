// The installed platform seams of remote help: capturer factory, injector
// and the frame timing hooks.
#include <atomic>
#include <mutex>

#include "client/capturer.h"
#include "client/injector.h"
#include "client/rctrace.h"

namespace vorlek {

rcTraceHooks rcTrace;

namespace {
std::atomic<injector*> inj{nullptr};
std::mutex factoryMu;
capturerFactory factory;
}  // namespace

void setInjector(injector* i) { inj.store(i); }

void sendMouse(uint32_t flags, int32_t x, int32_t y, int32_t data) {
    if (injector* i = inj.load()) i->sendMouse(flags, x, y, data);
}

void sendScan(uint16_t scan, bool ext, bool up) {
    if (injector* i = inj.load()) i->sendScan(scan, ext, up);
}

void setCapturerFactory(capturerFactory f) {
    std::lock_guard lk(factoryMu);
    factory = std::move(f);
}

std::unique_ptr<capturer> newCapturer(int maxW) {
    capturerFactory f;
    {
        std::lock_guard lk(factoryMu);
        f = factory;
    }
    if (!f) return nullptr;
    return f(maxW);
}

}  // namespace vorlek
