#pragma once
// Day separators of the transcript: "Aujourd'hui", "Hier", or the French
// weekday, day and month of a record's time in the local time zone.
#include <cstdint>
#include <list>
#include <map>
#include <string>

namespace vorlek {

// The label of Unix time t, with "now" read at the call.
std::string dayLabel(int64_t t);

// Labels for one layout pass: "now" is read once, when the pass starts, and
// the local calendar day of every time is remembered across passes (the day
// an instant falls on does not change; only what "today" is does), so a pass
// over a long history costs a few zone conversions, not one per record.
class dayLabeler {
public:
    // Starts a pass with the given "now".
    void setNow(int64_t now);
    // The label of t for the current pass. The reference stays valid until
    // the next setNow or clear; two labels of one pass that are the same
    // object are equal (equal labels may still be different objects).
    const std::string& label(int64_t t) {
        if (cur_ && t >= curStart_ && t < cur_->end) return labelOf(*cur_);
        return labelOf(find(t));
    }
    // Forgets the remembered days (a change of time zone shows after this).
    void clear();

private:
    struct day {
        int64_t end = 0;  // first instant of the next local day
        int year = 0, yday = 0;
        std::string name;  // "lundi 3 mars"
    };
    const day* find(int64_t t);
    const std::string& labelOf(const day* d) const;
    const std::string& labelOf(const day& d) const {
        if (d.yday == todayYday_ && d.year == todayYear_) return today_;
        if (d.yday == yesterYday_ && d.year == yesterYear_) return yesterday_;
        return d.name;
    }

    static const std::string today_, yesterday_;
    std::map<int64_t, day> days_;  // by the day's first instant
    const day* cur_ = nullptr;
    int64_t curStart_ = 0;
    int todayYear_ = 0, todayYday_ = -1, yesterYear_ = 0, yesterYday_ = -1;
    // Days whose bounds could not be trusted: not remembered beyond the pass.
    std::list<day> loose_;
};

}  // namespace vorlek
