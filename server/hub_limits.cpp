/*
 * Paces what each member makes the server read and how many groups he joins or puts others in.
 * admitHeader checks and charges a frame's size against per-member limiters before it is read.
 * roomForGroups only checks, and putInGroups charges the daily pace once the change is made.
 */
#include <algorithm>

#include "proto/catalog.h"
#include "server/hub.h"

// What one member may make the server read, and how many groups he may
// make or put others in.
namespace vorlek::home {

bool Hub::admitHeader(const ConnPtr& c, uint32_t json, uint32_t body) {
    // all adds 8 bytes for the header. decoded is at least jsonPerFrame, so a frame with 10 JSON
    // bytes is charged 256.
    const double all = 8.0 + json + body, decoded = std::max<double>(json, jsonPerFrame);
    // Asking for at most the burst lets a frame larger than the burst through once the bucket is
    // full. The full size is still charged below, so the pace holds.
    if (!frameBytes_.has(c->user, std::min(all, frameBytesBurst)) ||
        !jsonBytes_.has(c->user, std::min(decoded, jsonBytesBurst)))
        return false;
    frameBytes_.charge(c->user, all);
    jsonBytes_.charge(c->user, decoded);
    return true;
}

bool Hub::keepsBody(const Msg& m) { return m.T == kinds::image || m.T == kinds::rcFrame; }

bool Hub::roomForGroups(const ConnPtr& c, bool mine, const std::vector<std::string>& others) {
    const std::string cap = std::to_string(groupCap_);
    // true counts the groups she chose; the check below passes false for those others put her in.
    if (mine && db_.groupCount(c->user, true) >= groupCap_) {
        notice(c, "Tu fais déjà partie de " + cap + " groupes : il faut en quitter un d'abord.");
        return false;
    }
    for (auto& id : others) {
        auto u = db_.user(id);
        const std::string who = u ? u->nick : std::string("Quelqu'un");
        if (db_.groupCount(id, false) >= groupCap_) {
            notice(c, who + " a déjà été mis dans " + cap +
                          " groupes par d'autres : il faut qu'il en quitte un d'abord.");
            return false;
        }
        // Each "who>whom" pair has its own allowance. Nothing is charged here, so a refusal for a
        // later member costs the earlier ones nothing.
        if (!groupsPut_.has(c->user + '>' + id, 1)) {
            notice(c, "Tu as déjà mis " + who + " dans " + std::to_string(static_cast<int>(groupsPutBurst)) +
                          " groupes aujourd'hui : réessaie demain.");
            return false;
        }
    }
    return true;
}

void Hub::putInGroups(const ConnPtr& c, const std::vector<std::string>& others) {
    for (auto& id : others) groupsPut_.charge(c->user + '>' + id, 1);
}

}  // namespace vorlek::home
