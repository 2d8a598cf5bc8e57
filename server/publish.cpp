// vorlek-home publish: offers a signed program build to the family's PCs,
// once the build is shown to be what it claims: its own version, a number
// above the newest, a signature the PCs will accept.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

#include "proto/update_build.h"
#include "server/serve.h"
#include "server/store.h"
#include "server/updates.h"

namespace vorlek::home {

namespace {

// Every publish failure is an io Error that carries only its text.
Error fail(const std::string& text) { return Error(ErrKind::io, text); }

// Strips spaces, tabs and line breaks from both ends; an all-blank string becomes empty.
std::string trimmed(std::string s) {
    while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.pop_back();
    size_t a = s.find_first_not_of(" \t\r\n");
    return a == std::string::npos ? std::string() : s.substr(a);
}

Error readSig(const std::string& path, std::string& sig) {
    std::ifstream f(path);
    if (!f) return fail("cannot read " + path);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    sig = trimmed(text);
    // An Ed25519 signature is 64 bytes, hence exactly 128 hex digits, and unhex must also accept
    // them.
    if (sig.size() != 128 || !unhex(sig)) return fail(path + " does not hold a signature (128 hex digits)");
    return {};
}

// The file's own version against the number asked for, and that number
// against the newest published: a PC installs only a build whose own version
// is above its running one, so a wrong number here is a download for nothing.
Error checkNumber(const PublishRequest& r, const Bytes& data, Store& db, std::string& warning) {
    // Collects every problem, each ending in "; ", so that one run reports all of them.
    std::string problems;
    auto own = buildVersionText(data.data(), data.size());
    if (!own) problems += r.file + " carries no version marker; ";
    else if (*own != std::to_string(r.version))
        problems += r.file + " reports version " + *own + ", not " + std::to_string(r.version) + "; ";
    auto newest = db.latestBuild();
    if (newest && r.version <= newest->version)
        problems += "version " + std::to_string(newest->version) + " is already published; ";
    if (problems.empty()) return {};
    // Drops the final "; " separator.
    problems.resize(problems.size() - 2);
    // Without --force, any problem stops the publish; with it, the problems come back as a warning
    // and publishing goes on.
    if (!r.force) return fail(problems + " (nothing published; --force publishes it all the same)");
    warning = problems;
    return {};
}

}  // namespace

Error updatePublicKey(const std::string& dir, std::string& hex) {
    DataDir d{dir};
    std::ifstream f(d.updatePub());
    // With no update.pub, the public key is computed from update.key through updatePublicHex.
    if (!f) return updatePublicHex(d.updateKey(), hex);
    std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    hex = trimmed(text);
    auto key = unhex(hex);
    // 32 bytes is the size of an Ed25519 public key.
    if (!key || key->size() != 32) return fail(d.updatePub() + " does not hold a public key (64 hex digits)");
    return {};
}

Error publish(const PublishRequest& r, std::string& sig, std::string& warning) {
    DataDir d{r.dir};
    if (Error e = requireInit(d)) return e;
    // runPublish already refuses a non-positive version; this check also covers other callers of
    // publish.
    if (r.version <= 0) return fail("VERSION must be a positive whole number");
    // Exactly one of the two must be given: both empty and both set are refused alike.
    if (r.sigFile.empty() == r.keyFile.empty())
        return fail("give the build's signature (--sig) or the key (--key)");
    Bytes data;
    if (Error e = readBuild(r.file, data)) return e;
    Store db;
    if (Error e = db.open(d.db())) return e;
    // The version is checked before any signing or reading of the signature, so a refused number
    // stops the publish early.
    if (Error e = checkNumber(r, data, db, warning)) return e;
    // With --key the build is signed here; with --sig a signature made elsewhere is read from its
    // file.
    if (Error e = r.sigFile.empty() ? signEd25519(r.keyFile, data, sig) : readSig(r.sigFile, sig)) return e;
    std::string pub;
    if (Error e = updatePublicKey(r.dir, pub)) return e;
    // Whichever way the signature came, it is checked against the family's public key, so a
    // signature made by another key or for another file is refused before anything is written.
    if (!ed25519VerifyHex(pub, sig, data.data(), data.size()))
        return fail("the signature does not match " + r.file + " and this family's update key; nothing published");

    // Version 12 goes to builds/12.bin, written first as builds/12.bin.tmp and then renamed, so
    // the final name never shows a half-written file.
    std::string rel = "builds/" + std::to_string(r.version) + ".bin";
    std::string tmp = d.dir + "/" + rel + ".tmp";
    {
        std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
        o.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        if (!o.flush()) return fail("cannot write " + tmp);
    }
    // The rename stays inside one directory, so the file appears whole in one step; with --force
    // it replaces a build file of the same version.
    if (::rename(tmp.c_str(), (d.dir + "/" + rel).c_str()) != 0) return fail("cannot store the build");
    // The database row (version, signature, relative path, current Unix time in seconds) is added
    // only once the file is in place.
    return db.addBuild({r.version, sig, rel}, static_cast<int64_t>(std::time(nullptr)));
}

int runPublish(int argc, char** argv) {
    PublishRequest r;
    bool ok = argc >= 5;
    if (ok) {
        r.dir = argv[2];
        r.file = argv[3];
        char* end = nullptr;
        // Through the end pointer, the number must be non-empty, read to its last character and
        // positive: "12a", "" and "0" are all usage errors.
        r.version = std::strtoll(argv[4], &end, 10);
        ok = *argv[4] && !*end && r.version > 0;
    }
    // Options come in any order after VERSION; --sig and --key each take the next argument, a flag
    // with no value or anything unknown is a usage error, and a repeated --sig keeps the last one
    // given.
    for (int i = 5; ok && i < argc; i++) {
        std::string a = argv[i];
        if (a == "--force") r.force = true;
        else if ((a == "--sig" || a == "--key") && i + 1 < argc)
            (a == "--sig" ? r.sigFile : r.keyFile) = argv[++i];
        else ok = false;
    }
    if (!ok) {
        std::fprintf(stderr,
                     "usage: vorlek-home publish DIR FILE VERSION (--sig SIGFILE | --key KEY) [--force]\n");
        return 2;
    }
    std::string sig, warning;
    Error e = publish(r, sig, warning);
    // The warning is printed even when the publish fails afterwards, because checkNumber can warn
    // under --force before a later step errs.
    if (!warning.empty()) std::fprintf(stderr, "vorlek-home: warning: %s\n", warning.c_str());
    if (e) {
        std::fprintf(stderr, "vorlek-home: %s\n", e.text.c_str());
        return 1;
    }
    std::printf("published version %lld\nsig: %s\n", static_cast<long long>(r.version), sig.c_str());
    return 0;
}

}  // namespace vorlek::home
