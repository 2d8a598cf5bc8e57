#pragma once
// The outside test data (PngSuite, Wycheproof, JSONTestSuite in
// ../shared/testdata), read in place. A checkout without it skips the tests
// that need it, with one line naming the folder; VORLEK_REQUIRE_TESTDATA=1
// (set by .ci/run) makes that a failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace vorlek::test {

// The shared test data sits beside the project's checkout (or beside the
// folder of worktrees holding it); empty when it is not found.
inline std::filesystem::path testData(const char* sub) {
    namespace fs = std::filesystem;
    for (fs::path p = fs::absolute(VORLEK_SOURCE_DIR); p.has_relative_path(); p = p.parent_path()) {
        fs::path d = p.parent_path() / "shared" / "testdata" / sub;
        if (fs::exists(d)) return d;
    }
    return {};
}

inline bool testDataRequired() {
    const char* v = std::getenv("VORLEK_REQUIRE_TESTDATA");
    return v && *v && std::strcmp(v, "0") != 0;
}

inline std::string missingTestData(const char* sub) {
    return std::string("../shared/testdata/") + sub + " not found beside the checkout (" + VORLEK_SOURCE_DIR +
           ") or above it";
}

}  // namespace vorlek::test

// In a test body: dir is the folder of the shared test data sub, or the test
// is skipped (failed under VORLEK_REQUIRE_TESTDATA) right here.
#define VORLEK_TESTDATA(dir, sub)                                                                 \
    const std::filesystem::path dir = ::vorlek::test::testData(sub);                              \
    if (dir.empty()) {                                                                            \
        if (::vorlek::test::testDataRequired())                                                   \
            FAIL() << ::vorlek::test::missingTestData(sub) << "; VORLEK_REQUIRE_TESTDATA is set"; \
        GTEST_SKIP() << ::vorlek::test::missingTestData(sub) << ": skipped";                      \
    }
