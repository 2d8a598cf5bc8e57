#pragma once
// Program builds for the family's PCs: signing one where the update key is
// (the administrator's own machine), and publishing a signed one on the home
// server, which holds only the public half of that key.
#include <cstdint>
#include <string>

#include "server/crypto.h"
#include "stream/error.h"

namespace vorlek::home {

// The family's update-verification key, 64 hex digits: DIR/update.pub, or
// the public half of DIR/update.key in a folder made before update.pub was.
Error updatePublicKey(const std::string& dir, std::string& hex);

// A program file as it is offered: not empty, and small enough for one frame.
Error readBuild(const std::string& file, Bytes& data);

// Signs file with the Ed25519 key in keyPath (PEM) and writes the signature
// as 128 hex digits and a newline to sigPath, created anew.
Error signBuild(const std::string& keyPath, const std::string& file, const std::string& sigPath);
// vorlek-home sign KEY FILE [--out SIGFILE] (FILE.sig by default).
int runSign(int argc, char** argv);

struct PublishRequest {
    std::string dir, file;
    int64_t version = 0;
    std::string sigFile;  // a signature made by sign
    std::string keyFile;  // or the private key itself, to sign here
    bool force = false;   // a number not above the newest, or not the file's own version
};
// Checks the build (its version marker against the number, the number
// against the newest published, the signature against the family's public
// key) before it is stored and offered. sig gets the signature; warning says
// what --force let through.
Error publish(const PublishRequest& r, std::string& sig, std::string& warning);
// vorlek-home publish DIR FILE VERSION (--sig SIGFILE | --key KEY) [--force]
int runPublish(int argc, char** argv);

}  // namespace vorlek::home
