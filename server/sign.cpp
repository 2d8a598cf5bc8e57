// vorlek-home sign: the signature of a program build, made where the update
// key is kept, so that the always-running home server never needs it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "proto/frame.h"
#include "server/updates.h"

namespace vorlek::home {

// Reads the whole file; a file that cannot be read, is empty or is larger than maxBody fails,
// since the build must fit in one frame.
Error readBuild(const std::string& file, Bytes& data) {
    std::ifstream f(file, std::ios::binary);
    if (!f) return Error(ErrKind::io, "cannot read " + file);
    data.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) return Error(ErrKind::io, "cannot read " + file);
    if (data.empty()) return Error(ErrKind::io, file + " is empty");
    if (data.size() > maxBody) return Error(ErrKind::io, file + " is larger than a frame can carry (48 MiB)");
    return {};
}

// The signature is written as a line of text with mode 0644.
Error signBuild(const std::string& keyPath, const std::string& file, const std::string& sigPath) {
    Bytes data;
    if (Error e = readBuild(file, data)) return e;
    std::string sig;
    if (Error e = signEd25519(keyPath, data, sig)) return e;
    return writeTextFile(sigPath, sig + "\n", 0644, false);
}

// "sign KEY FILE" writes FILE.sig; "--out SIGFILE" must be exactly argv[4] and argv[5]. Usage
// errors exit 2, signing errors 1.
int runSign(int argc, char** argv) {
    if (argc != 4 && !(argc == 6 && std::strcmp(argv[4], "--out") == 0)) {
        std::fprintf(stderr, "usage: vorlek-home sign KEY FILE [--out SIGFILE]\n");
        return 2;
    }
    // For example FILE "app.bin" gives "app.bin.sig".
    std::string out = argc == 6 ? argv[5] : std::string(argv[3]) + ".sig";
    if (Error e = signBuild(argv[2], argv[3], out)) {
        std::fprintf(stderr, "vorlek-home: %s\n", e.text.c_str());
        return 1;
    }
    std::printf("signature: %s\n", out.c_str());
    return 0;
}

}  // namespace vorlek::home
