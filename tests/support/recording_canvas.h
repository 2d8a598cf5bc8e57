#pragma once
// A Canvas that records each call as one line and measures text with fixed
// metrics: every code point charW pixels wide, lines lineH high, greedy word
// wrap with words longer than the width broken inside (as edit-control
// breaking does). Layout tables can then be exact.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "client/canvas.h"

namespace vorlek::test {

inline const char* fontName(fontID f) {
    switch (f) {
    case fontID::body: return "body";
    case fontID::bold: return "bold";
    case fontID::small: return "small";
    case fontID::title: return "title";
    case fontID::btn: return "btn";
    }
    return "?";
}

// #RRGGBB of a Windows colour value.
inline std::string hexColour(uint32_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "#%02X%02X%02X", c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
    return b;
}

class RecordingCanvas : public Canvas {
public:
    int charW = 7;
    int lineH = 18;
    std::vector<std::string> calls;
    int measureCalls = 0;

    void fillRect(int x, int y, int w, int h, uint32_t col) override {
        log("FILL " + box(x, y, w, h) + " " + hexColour(col));
    }
    void roundRect(int x, int y, int w, int h, int rad, uint32_t fill) override {
        log("ROUND " + box(x, y, w, h) + " r" + std::to_string(rad) + " " + hexColour(fill));
    }
    void roundRectLine(int x, int y, int w, int h, int rad, uint32_t fill, uint32_t line) override {
        log("ROUNDLINE " + box(x, y, w, h) + " r" + std::to_string(rad) + " " + hexColour(fill) + " " +
            hexColour(line));
    }
    void circle(int x, int y, int d, uint32_t fill) override {
        log("CIRCLE " + std::to_string(x) + "," + std::to_string(y) + " d" + std::to_string(d) + " " +
            hexColour(fill));
    }
    void text(const std::string& s, int x, int y, int w, int h, fontID font, uint32_t col,
              uint32_t flags) override {
        if (s.empty()) return;
        char f[12];
        std::snprintf(f, sizeof f, "0x%X", flags);
        log("TEXT " + box(x, y, w, h) + " " + fontName(font) + " " + hexColour(col) + " " + f + " '" + s + "'");
    }
    textSize measure(const std::string& s, fontID, int width) override {
        if (s.empty()) return {};
        ++measureCalls;
        return wrapSize(s, width);
    }
    void blitBGRA(const uint8_t* px, int sw, int sh, int sx, int sy, int sw2, int sh2, int dx, int dy, int dw,
                  int dh) override {
        if (!px) return;
        log("BLIT " + std::to_string(sw) + "x" + std::to_string(sh) + " " + box(sx, sy, sw2, sh2) + " -> " +
            box(dx, dy, dw, dh));
    }

    // The fixed-metric wrap, usable by tests to compute expectations.
    textSize wrapSize(const std::string& s, int width) const {
        int maxW = 0, lines = 0;
        size_t i = 0;
        while (i <= s.size()) {
            size_t nl = s.find('\n', i);
            if (nl == std::string::npos) nl = s.size();
            wrapLine(s.substr(i, nl - i), width, maxW, lines);
            i = nl + 1;
        }
        return {maxW, lines * lineH};
    }

    // Calls whose text starts with prefix.
    std::vector<std::string> matching(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) out.push_back(c);
        return out;
    }

private:
    void log(std::string s) { calls.push_back(std::move(s)); }
    static std::string box(int x, int y, int w, int h) {
        return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" + std::to_string(h);
    }
    static int codePoints(const std::string& s) {
        int n = 0;
        for (unsigned char c : s)
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    }
    // One paragraph: greedy by words; a word wider than the line is cut.
    void wrapLine(const std::string& para, int width, int& maxW, int& lines) const {
        const int cap = width > 0 ? std::max(1, width / charW) : 1 << 30;
        int cur = 0, used = 0;
        size_t i = 0;
        auto endLine = [&] {
            maxW = std::max(maxW, cur * charW);
            ++used;
            cur = 0;
        };
        while (i < para.size()) {
            size_t sp = para.find(' ', i);
            if (sp == std::string::npos) sp = para.size();
            int word = codePoints(para.substr(i, sp - i));
            if (cur > 0 && cur + 1 + word > cap) endLine();
            if (cur > 0) ++cur;  // the space before the word
            while (cur + word > cap) {
                word -= cap - cur;
                cur = cap;
                endLine();
            }
            cur += word;
            i = sp + 1;
        }
        endLine();
        lines += used;
    }
};

}  // namespace vorlek::test
