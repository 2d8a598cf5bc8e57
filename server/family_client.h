#pragma once
// `vorlek-home client`: the family's Vorlek.exe, made from the generic
// program by writing this server's pin, its update key and the family's
// addresses into the program's settings block. No compiler involved.
#include <optional>
#include <string>

#include "stream/error.h"

namespace vorlek::home {

struct ClientOptions {
    std::optional<std::string> lan;       // --lan HOST[:PORT]
    std::optional<std::string> relay;     // --relay URL ("" for none)
    std::optional<std::string> download;  // --download URL ("" for none)
    std::string from;                     // --from FILE; default: the packaged generic program
};

struct FamilyProgram {
    std::string bytes;    // the program file
    std::string summary;  // what went in, for the administrator (stderr)
};

// The command: argv[2] is DIR, options follow; the program goes to stdout.
int clientCommand(int argc, char** argv);

// Addresses not given are those of the previous call (kept in DIR/client.json),
// and the home network address is looked up on this machine the first time.
// The addresses given are kept for the next call (the family's next build).
Error familyProgram(const std::string& dir, const ClientOptions& o, FamilyProgram& out);

// "host", "host:port", "[v6]:port" or a bare IPv6 address as host:port, the
// port 8094 when none is given.
Error lanAddress(const std::string& given, std::string& out);
// Whether a relay or download address is one a client can use ("" is).
Error checkRelay(const std::string& url);
Error checkDownload(const std::string& url);

// The generic program installed beside this one: ../share/vorlek-home/Vorlek.exe.
std::string packagedGeneric();

}  // namespace vorlek::home
