#pragma once
// The outside test data (../shared/testdata), read in place.
#include <filesystem>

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

}  // namespace vorlek::test
