#include "client/chatview_days.h"

#include <ctime>

namespace vorlek {

namespace {

const char* const jours[] = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
const char* const mois[] = {"janvier", "février", "mars",      "avril",   "mai",      "juin",
                            "juillet", "août",    "septembre", "octobre", "novembre", "décembre"};

const std::string none;

bool localTm(int64_t t, std::tm& out) {
    std::time_t tt = static_cast<std::time_t>(t);
#ifdef _WIN32
    return localtime_s(&out, &tt) == 0;
#else
    return localtime_r(&tt, &out) != nullptr;
#endif
}

// The first instant of a local calendar day; mday may run past the month.
int64_t midnight(int year, int mon, int mday) {
    std::tm tm{};
    tm.tm_year = year;
    tm.tm_mon = mon;
    tm.tm_mday = mday;
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm));
}

bool sameDay(int64_t t, int year, int yday) {
    std::tm tm{};
    return localTm(t, tm) && tm.tm_year == year && tm.tm_yday == yday;
}

}  // namespace

const std::string dayLabeler::today_ = "Aujourd'hui";
const std::string dayLabeler::yesterday_ = "Hier";

std::string dayLabel(int64_t t) {
    dayLabeler d;
    d.setNow(static_cast<int64_t>(std::time(nullptr)));
    return d.label(t);
}

void dayLabeler::setNow(int64_t now) {
    loose_.clear();
    cur_ = nullptr;
    todayYday_ = yesterYday_ = -1;
    const day* d = find(now);
    if (!d) return;
    todayYear_ = d->year;
    todayYday_ = d->yday;
    if (cur_ == d) {
        // The instant before today's first one: no zone conversion once known.
        const day* prev = find(curStart_ - 1);
        if (prev) {
            yesterYear_ = prev->year;
            yesterYday_ = prev->yday;
        }
        return;
    }
    // Today's bounds were not trusted: noon of the previous calendar day,
    // which no clock change skips.
    std::tm tm{}, prev{};
    if (!localTm(now, tm)) return;
    prev.tm_year = tm.tm_year;
    prev.tm_mon = tm.tm_mon;
    prev.tm_mday = tm.tm_mday - 1;
    prev.tm_hour = 12;
    prev.tm_isdst = -1;
    std::time_t noon = std::mktime(&prev);
    if (noon != static_cast<std::time_t>(-1) && localTm(noon, prev)) {
        yesterYear_ = prev.tm_year;
        yesterYday_ = prev.tm_yday;
    }
}

void dayLabeler::clear() {
    days_.clear();
    loose_.clear();
    cur_ = nullptr;
}

const dayLabeler::day* dayLabeler::find(int64_t t) {
    if (cur_ && t >= curStart_ && t < cur_->end) return cur_;
    auto it = days_.upper_bound(t);
    if (it != days_.begin()) {
        --it;
        if (t < it->second.end) {
            cur_ = &it->second;
            curStart_ = it->first;
            return cur_;
        }
    }
    std::tm tm{};
    if (!localTm(t, tm)) return nullptr;
    day d;
    d.year = tm.tm_year;
    d.yday = tm.tm_yday;
    d.name = std::string(jours[tm.tm_wday]) + " " + std::to_string(tm.tm_mday) + " " + mois[tm.tm_mon];
    int64_t start = midnight(tm.tm_year, tm.tm_mon, tm.tm_mday);
    d.end = midnight(tm.tm_year, tm.tm_mon, tm.tm_mday + 1);
    // Remember the day only when its bounds are right in this zone (a clock
    // change at midnight can make mktime land on the neighbouring day).
    if (start > t || d.end <= t || !sameDay(start, d.year, d.yday) || !sameDay(d.end - 1, d.year, d.yday)) {
        loose_.push_back(std::move(d));
        cur_ = nullptr;
        return &loose_.back();
    }
    auto [pos, added] = days_.insert_or_assign(start, std::move(d));
    cur_ = &pos->second;
    curStart_ = start;
    return cur_;
}

const std::string& dayLabeler::labelOf(const day* d) const { return d ? labelOf(*d) : none; }

}  // namespace vorlek
