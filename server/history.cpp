#include "server/history.h"

#include <algorithm>
#include <cstring>

#include "proto/frame.h"
#include "proto/json.h"

namespace vorlek::home {
namespace {

// The largest cap in [0, hi] for which fits(cap) holds (fits is monotone).
template <class F>
int64_t largestFitting(int64_t hi, F fits) {
    int64_t lo = 0;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo + 1) / 2;
        if (fits(mid)) lo = mid;
        else hi = mid - 1;
    }
    return lo;
}

}  // namespace

std::vector<int64_t> pickHistory(const std::vector<AuthorEntries>& authors, size_t maxCount, size_t maxBytes) {
    // By count: each author keeps its newest k entries, k as large as fits.
    auto countAt = [&](int64_t k) {
        size_t n = 0;
        for (auto& a : authors) n += std::min<size_t>(a.entries.size(), static_cast<size_t>(k));
        return n;
    };
    const int64_t k =
        largestFitting(static_cast<int64_t>(maxCount), [&](int64_t cap) { return countAt(cap) <= maxCount; });
    // By size: each author keeps the newest of those k whose running cost
    // stays within a share c, c as large as fits.
    std::vector<std::vector<int64_t>> runs(authors.size());
    for (size_t i = 0; i < authors.size(); ++i) {
        int64_t sum = 0;
        size_t n = std::min<size_t>(authors[i].entries.size(), static_cast<size_t>(k));
        for (size_t j = 0; j < n; ++j) runs[i].push_back(sum += authors[i].entries[j].textSize + entryOverhead);
    }
    auto takenAt = [&](int64_t c, size_t i) {
        return static_cast<size_t>(std::upper_bound(runs[i].begin(), runs[i].end(), c) - runs[i].begin());
    };
    auto bytesAt = [&](int64_t c) {
        int64_t total = 0;
        for (size_t i = 0; i < runs.size(); ++i)
            if (size_t n = takenAt(c, i)) total += runs[i][n - 1];
        return total;
    };
    const int64_t c = largestFitting(static_cast<int64_t>(maxBytes),
                                     [&](int64_t cap) { return bytesAt(cap) <= static_cast<int64_t>(maxBytes); });
    std::vector<int64_t> seqs;
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t j = 0, n = takenAt(c, i); j < n; ++j) seqs.push_back(authors[i].entries[j].seq);
    std::sort(seqs.begin(), seqs.end());
    return seqs;
}

Frame frameWithChats(const Msg& m, const std::vector<Chat>& chats, size_t maxBytes) {
    if (chats.empty()) {
        Msg plain = m;
        plain.Chats.clear();
        return encodeFrame(plain);
    }
    // The writer places "chats" among the keys; a stand-in entry marks where.
    Chat mark;
    mark.Kind = "\x01";
    Msg withMark = m;
    withMark.Chats = {mark};
    const std::string json = toJson(withMark);
    const std::string markJson = "[" + toJson(mark) + "]";
    const size_t at = json.find(markJson), rest = at + markJson.size();

    // Header, the keys before "chats", then each entry written once after a
    // comma; the oldest are cut off the front once all sizes are known.
    size_t guess = 8 + json.size() + 2;
    for (auto& c : chats) guess += c.Text.size() + entryOverhead;
    auto f = std::make_shared<Bytes>();
    Bytes& buf = *f;
    buf.reserve(guess);
    buf.resize(8);
    auto append = [&buf](const char* p, size_t n) {
        auto u = reinterpret_cast<const uint8_t*>(p);
        buf.insert(buf.end(), u, u + n);
    };
    append(json.data(), at);
    const size_t base = buf.size();
    std::vector<size_t> starts;
    starts.reserve(chats.size());
    for (auto& c : chats) {
        starts.push_back(buf.size());
        buf.push_back(',');
        std::string one = toJson(c);
        append(one.data(), one.size());
    }
    size_t first = 0;
    while (first + 1 < starts.size() && buf.size() - starts[first] + 1 > maxBytes) ++first;
    buf[starts[first]] = '[';
    if (first > 0)
        buf.erase(buf.begin() + static_cast<std::ptrdiff_t>(base),
                  buf.begin() + static_cast<std::ptrdiff_t>(starts[first]));
    buf.push_back(']');
    append(json.data() + rest, json.size() - rest);
    const size_t len = buf.size() - 8;
    for (int i = 0; i < 4; ++i) buf[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
    return f;
}

History loadHistory(Store& rd, const std::string& user, size_t maxBytes, bool countUnread, int64_t last) {
    History h;
    rd.begin();
    h.upTo = rd.maxSeq();
    auto seqs = pickHistory(rd.recentByAuthor(user, historyLimit), historyLimit, maxBytes);
    h.chats = rd.chats(seqs);
    rd.fillKeys(user, h.chats);  // its own entries say which of its posts they are
    if (countUnread) h.unread = rd.unread(user, last);
    rd.commit();
    return h;
}

size_t chatsBudget(const Msg& m) {
    Msg rest = m;
    rest.Chats.clear();
    size_t used = toJson(rest).size() + 16;  // the key and its quotes
    const size_t room = maxJSON - maxJSON / 8;
    return used < room ? room - used : 0;
}

}  // namespace vorlek::home
