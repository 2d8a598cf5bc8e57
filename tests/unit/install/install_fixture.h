/*
 * Gives each install test a private root under the temporary directory, points LOCALAPPDATA into
 * it and hands the install unit a fakeSys, so the files the unit touches land under root and its
 * platform calls are recorded. SetUp also resets the shared config, version, busy handler, update
 * state and outgoing queue. TearDown detaches the fake before removing root. The helpers take
 * paths relative to root.
 */
#pragma once
// A user's folders in a temporary directory: LOCALAPPDATA, a download folder
// and the install unit over the fake platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "client/config.h"
#include "client/install.h"
#include "client/net.h"
#include "client/uiqueue.h"
#include "client/update.h"
#include "fake_sys.h"
#include "tests/support/files.h"

namespace vorlek::test {

class InstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps concurrent test processes apart, and remove_all then clears
        // whatever an earlier killed run with the same id left behind.
        root = std::filesystem::temp_directory_path() / ("vorlek-install-" + std::to_string(::getpid()));
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root / "Local" / "Vorlek" / "cache");
        std::filesystem::create_directories(root / "Downloads");
        setenv("LOCALAPPDATA", (root / "Local").c_str(), 1);
        cfg = config{};
        version = "4";
        setInstallSys(&sys);
        handlers.rcBusy = nullptr;
        resetUpdateState();
        clearOut();
        setConnected(true);
    }
    void TearDown() override {
        setInstallSys(nullptr);
        setConnected(false);
        clearOut();
        drainUI();
        std::filesystem::remove_all(root);
    }
    std::string path(const std::string& rel) const { return (root / rel).string(); }
    void put(const std::string& rel, const std::string& text) const {
        std::ofstream(root / rel, std::ios::binary) << text;
    }
    std::string get(const std::string& rel) const { return slurp(root / rel); }
    bool has(const std::string& rel) const { return std::filesystem::exists(root / rel); }

    std::filesystem::path root;
    fakeSys sys;
};

inline const std::string exeRel = "Local/Vorlek/Vorlek.exe";

}  // namespace vorlek::test
