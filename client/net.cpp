#include "client/net.h"

#include <condition_variable>
#include <deque>
#include <mutex>

#include "client/uiqueue.h"
#include "proto/catalog.h"

namespace vorlek {

netHandlers handlers;

namespace {
constexpr size_t outCap = 256;
std::mutex connMu;
bool connected = false;
std::mutex outMu;
std::deque<outFrame> outCh;
std::mutex inviteMu;
std::string inviteCode;
std::mutex wakeMu;
std::condition_variable wakeCv;
bool wakeToken = false;
}  // namespace

void setPendingInvite(const std::string& code) {
    std::lock_guard lk(inviteMu);
    inviteCode = code;
}

std::string pendingInvite() {
    std::lock_guard lk(inviteMu);
    return inviteCode;
}

void wakeNet() {
    {
        std::lock_guard lk(wakeMu);
        wakeToken = true;
    }
    wakeCv.notify_one();
}

bool waitWake(std::chrono::steady_clock::time_point until) {
    std::unique_lock lk(wakeMu);
    if (!wakeCv.wait_until(lk, until, [] { return wakeToken; })) return false;
    wakeToken = false;
    return true;
}

void setConnected(bool on) {
    std::lock_guard lk(connMu);
    connected = on;
}

bool sendMsg(const Msg& m, Bytes body) {
    {
        std::lock_guard lk(connMu);
        if (!connected) return false;
    }
    std::lock_guard lk(outMu);
    if (outCh.size() >= outCap) return false;
    outCh.push_back(outFrame{m, std::move(body)});
    return true;
}

bool popOut(outFrame& f) {
    std::lock_guard lk(outMu);
    if (outCh.empty()) return false;
    f = std::move(outCh.front());
    outCh.pop_front();
    return true;
}

void clearOut() {
    std::lock_guard lk(outMu);
    outCh.clear();
}

void dispatch(const Msg& m, Bytes body) {
    const std::string& t = m.T;
    auto call = [](auto& h, auto&&... args) {
        if (h) h(std::forward<decltype(args)>(args)...);
    };
    if (t == kinds::img) call(handlers.gotImage, m, std::move(body));
    else if (t == kinds::pong) return;
    else if (t == kinds::rcAck) call(handlers.hostAck, m);
    else if (t == kinds::rcFrame) call(handlers.viewerFrame, m, std::move(body));
    else if (t == kinds::rcInput) call(handlers.hostInput, m);
    else if (t == kinds::updateData) call(handlers.applyUpdate, m, std::move(body));
    else if (t == kinds::rcNote) ui([text = m.Text] { if (handlers.viewerNote) handlers.viewerNote(text); });
    else ui([m] { if (handlers.onMessage) handlers.onMessage(m); });
}

}  // namespace vorlek
