// The version marker a build carries: made at build time, found again in
// the file's bytes wherever the linker put it.
#include <gtest/gtest.h>

#include <string>

#include "proto/update_build.h"

namespace vorlek {
namespace {

// Copies the marker's bytes into a string so tests can splice markers into made-up file contents
// with plain concatenation.
std::string marker(const std::string& ver) {
    versionMarker m = makeVersionMarker(ver);
    return std::string(m.begin(), m.end());
}

// Hands the string's bytes and length to buildVersionText, the same pointer-and-size form a scan
// over a real file's bytes would take.
std::optional<std::string> read(const std::string& file) {
    return buildVersionText(reinterpret_cast<const uint8_t*>(file.data()), file.size());
}

TEST(VersionMarker, TheBuildsVersionIsFoundInItsBytes) {
    const std::string magic(versionMagic);
    const std::string alone = magic + std::string(1, '\0');  // the reader's own copy of the magic text
    struct row {
        const char* what;
        std::string file;
        std::optional<std::string> want;
    } rows[] = {
        {"one marker", "MZ..." + marker("5") + "...", "5"},
        {"at the very end", "MZ" + marker("12"), "12"},
        {"the field full", marker("12345678901234567890"), "12345678901234567890"},
        {"beside the bare magic text", alone + "xx" + marker("7") + alone, "7"},
        {"twice the same", marker("7") + "..." + marker("7"), "7"},
        {"two that disagree", marker("7") + marker("8"), std::nullopt},
        {"none", "MZ no version here", std::nullopt},
        {"only the magic text", alone + std::string(40, '\0'), std::nullopt},
        {"cut short", "MZ" + marker("5").substr(0, versionMarkerSize - 1), std::nullopt},
        {"bytes after the zero padding", magic + "5" + std::string(18, '\0') + "x", std::nullopt},
    };
    // The rows expect one answer when every full marker found carries the same version, and
    // nullopt when two disagree, when none is whole, or when the field holds a non-zero byte after
    // its zero padding. In the last row the "x" is the twentieth byte after the magic, inside the
    // field where the twenty-digit version fits. The magic text followed only by a zero counts as
    // no marker.
    for (const row& r : rows) EXPECT_EQ(read(r.file), r.want) << r.what;
}

TEST(VersionMarker, NumbersAndTheMarkersOwnText) {
    EXPECT_EQ(versionText(marker("42").data()), "42");
    EXPECT_EQ(versionText(marker("12345678901234567890").data()), "12345678901234567890");
    struct row {
        std::string text;
        int64_t want;
    } rows[] = {
        {"5", 5}, {"0", 0}, {"", 0}, {"4b", 0}, {"9223372036854775807", INT64_MAX}, {"9223372036854775808", 0}};
    // versionNumber gives 0 for empty text, for any non-digit, and for a value one past INT64_MAX,
    // so 0 doubles as "no number".
    for (const row& r : rows) EXPECT_EQ(versionNumber(r.text), r.want) << r.text;
    std::string m = "x" + marker("6");
    // The marker sits one byte in, so buildVersion scans for it rather than reading from the
    // start; a marker holding "0" then gives nullopt, not 0.
    EXPECT_EQ(buildVersion(reinterpret_cast<const uint8_t*>(m.data()), m.size()), 6);
    m = marker("0");
    EXPECT_EQ(buildVersion(reinterpret_cast<const uint8_t*>(m.data()), m.size()), std::nullopt);
}

}  // namespace
}  // namespace vorlek
