#pragma once
// The platform under the install unit for tests: the real file operations in
// a temporary folder, any of them made to fail by name, and a log of the
// platform's calls (registry, processes, windows, messages, quit).
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/install.h"

namespace vorlek::test {

inline std::string leaf(const std::string& p) { return std::filesystem::path(p).filename().string(); }

struct fakeSys : installSys {
    std::string self;                // selfPath's answer
    std::set<std::string> failing;   // "copy", "write:NAME", "rename:FROM>TO", "start"
    std::vector<std::string> calls;  // platform calls in order
    bool runValue = false;
    Bytes runData;
    bool instanceRunning = false;

    Error refused(const std::string& op) {
        if (!failing.count(op)) return {};
        return Error(ErrKind::io, "refus de " + op);
    }
    Error copyFile(const std::string& from, const std::string& to) override {
        if (Error e = refused("copy")) return e;
        return installSys::copyFile(from, to);
    }
    Error writeFile(const std::string& p, const Bytes& d) override {
        if (Error e = refused("write:" + leaf(p))) return e;
        return installSys::writeFile(p, d);
    }
    Error rename(const std::string& from, const std::string& to) override {
        if (Error e = refused("rename:" + leaf(from) + ">" + leaf(to))) return e;
        return installSys::rename(from, to);
    }
    std::string selfPath() override { return self; }
    void setRunValue(const Bytes& d) override {
        calls.push_back("setRun");
        runValue = true;
        runData = d;
    }
    void deleteRunValue() override {
        calls.push_back("deleteRun");
        runValue = false;
    }
    bool hasRunValue() override { return runValue; }
    Error startProgram(const std::string& exe, const std::vector<std::string>& args) override {
        std::string c = "start " + exe;
        for (auto& a : args) c += " " + a;
        calls.push_back(c);
        return refused("start");
    }
    Error startInterpreter(const std::string& line) override {
        calls.push_back("cmd " + line);
        return {};
    }
    bool askRunningToQuit() override {
        calls.push_back("askQuit");
        return instanceRunning;
    }
    void sleepMs(int ms) override { calls.push_back("sleep " + std::to_string(ms)); }
    void showError(const std::string& text) override { calls.push_back("box " + text); }
    void quitApp() override { calls.push_back("quitApp"); }
};

}  // namespace vorlek::test
