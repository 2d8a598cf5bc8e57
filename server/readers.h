#pragma once
// Database connections of their own for long reads (histories), so that
// they never wait on, or hold, the hub's lock. WAL lets them read beside
// the hub's writes; each read is one snapshot.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "server/store.h"

namespace vorlek::home {

class Readers {
public:
    explicit Readers(std::string path) : path_(std::move(path)) {}

    // A connection for the caller alone, given back when the lease ends;
    // null when the database cannot be opened.
    struct Lease {
        Readers* owner;
        std::unique_ptr<Store> db;
        ~Lease() {
            if (db) owner->giveBack(std::move(db));
        }
        Store* operator->() { return db.get(); }
        Store& operator*() { return *db; }
        explicit operator bool() const { return db != nullptr; }
    };
    Lease take() {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (!free_.empty()) {
                auto db = std::move(free_.back());
                free_.pop_back();
                return {this, std::move(db)};
            }
        }
        auto db = std::make_unique<Store>();
        if (db->open(path_)) return {this, nullptr};
        return {this, std::move(db)};
    }

private:
    void giveBack(std::unique_ptr<Store> db) {
        std::lock_guard<std::mutex> lock(mu_);
        if (free_.size() < 4) free_.push_back(std::move(db));
    }

    std::string path_;
    std::mutex mu_;
    std::vector<std::unique_ptr<Store>> free_;
};

}  // namespace vorlek::home
