#pragma once
// Reading what files and programs give back, for tests. Portable.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vorlek::test {

// The file's bytes; empty when it cannot be read.
inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The value of a "key: value" line (as `vorlek-home init` prints them);
// empty when there is none.
inline std::string field(const std::string& text, const std::string& key) {
    const std::string mark = key + ": ";
    size_t p = 0;
    while ((p = text.find(mark, p)) != std::string::npos && p != 0 && text[p - 1] != '\n') p += mark.size();
    if (p == std::string::npos) return {};
    size_t from = p + mark.size();
    return text.substr(from, text.find('\n', from) - from);
}

}  // namespace vorlek::test
