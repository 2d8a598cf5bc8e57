#pragma once
// The platform under the install unit for tests: the real file operations in
// a temporary folder, any of them made to fail by name, a power cut after
// one of them, and a log of the platform's calls (registry, processes,
// windows, messages, quit).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "client/config.h"
#include "client/install.h"

namespace vorlek::test {

inline std::string leaf(const std::string& p) { return std::filesystem::path(p).filename().string(); }

struct fakeSys : installSys {
    std::string self;                // selfPath's answer
    std::set<std::string> failing;   // "copy", "write:NAME", "rename:FROM>TO", "start"
    std::vector<std::string> calls;  // platform calls in order
    // The power goes once this operation is done: nothing after it reaches
    // the disk (or starts), as if the process had died there.
    std::string cutAfter;
    bool cut = false;
    std::string configAtCut;  // config.json as the cut left it (its later saves never happened)
    bool runValue = false;
    Bytes runData;
    bool instanceRunning = false;

    Error refused(const std::string& op) {
        if (cut) return Error(ErrKind::io, "hors tension");
        if (!failing.count(op)) return {};
        return Error(ErrKind::io, "refus de " + op);
    }
    Error done(const std::string& op, Error e) {
        if (!e && op == cutAfter) {
            cut = true;
            std::ifstream in(std::filesystem::path(appDir()) / "config.json", std::ios::binary);
            configAtCut.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return e;
    }
    Error copyFile(const std::string& from, const std::string& to) override {
        if (Error e = refused("copy")) return e;
        return done("copy", installSys::copyFile(from, to));
    }
    Error writeFile(const std::string& p, const Bytes& d) override {
        const std::string op = "write:" + leaf(p);
        if (Error e = refused(op)) return e;
        return done(op, installSys::writeFile(p, d));
    }
    Error rename(const std::string& from, const std::string& to) override {
        const std::string op = "rename:" + leaf(from) + ">" + leaf(to);
        if (Error e = refused(op)) return e;
        return done(op, installSys::rename(from, to));
    }
    void remove(const std::string& p) override {
        if (!cut) installSys::remove(p);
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
        if (cut) return Error(ErrKind::io, "hors tension");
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
