// vorlek-home: the family's home server.
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "server/receipts.h"
#include "server/serve.h"
#include "server/updates.h"

namespace {

// Prints every command form to stderr and returns 2, the status for a malformed command line, kept
// apart from 1 for a command that ran and failed.
int usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  vorlek-home init DIR\n"
                 "  vorlek-home serve DIR [--listen ADDR:PORT]   (default port 8094)\n"
                 "  vorlek-home invite DIR [--for NICK]   (--for: restores that member's PC)\n"
                 "  vorlek-home sign KEY FILE [--out SIGFILE]   (where the update key is kept)\n"
                 "  vorlek-home publish DIR FILE VERSION (--sig SIGFILE | --key KEY) [--force]\n"
                 "  vorlek-home sessions DIR [--csv]   (remote-help sessions, newest first)\n");
    return 2;
}

// Reports an Error's text on stderr and gives exit status 1.
int failed(const vorlek::Error& e) {
    std::fprintf(stderr, "vorlek-home: %s\n", e.text.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vorlek::home;
    ::umask(077);  // the data folder holds keys and the family's messages
    // Every command takes at least a second argument (DIR, or KEY for sign), so fewer than three
    // arguments can only be a usage error.
    if (argc < 3) return usage();
    std::string cmd = argv[1], dir = argv[2];
    if (cmd == "init" && argc == 3) {
        InitResult r;
        if (auto e = initDir(dir, r)) return failed(e);
        std::printf("pin: %s\nupdate-key: %s\ninvite: %s\n", r.pin.c_str(), r.updateKey.c_str(), r.invite.c_str());
        std::fprintf(stderr,
                     "%s/update.key signs program updates: move it to the administrator's own machine\n"
                     "(serve does not need it; publish checks signatures with %s/update.pub).\n",
                     dir.c_str(), dir.c_str());
        return 0;
    }
    // The only extra form accepted is exactly "--listen ADDR"; without it serve gets an empty
    // address.
    if (cmd == "serve" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--listen") == 0))) {
        if (auto e = serve(dir, argc == 5 ? argv[4] : "")) return failed(e);
        return 0;
    }
    if (cmd == "invite" && (argc == 3 || (argc == 5 && std::strcmp(argv[3], "--for") == 0))) {
        std::string code;
        bool admin = false;
        // newInvite reports through admin whether the code it made will create the first
        // administrator; that note goes to stderr, so stdout holds the code alone.
        if (auto e = newInvite(dir, argc == 5 ? argv[4] : "", code, admin)) return failed(e);
        std::printf("%s\n", code.c_str());
        if (admin) std::fprintf(stderr, "(no administrator yet: this code makes one)\n");
        return 0;
    }
    // sign and publish parse the whole argv themselves, so their argument shapes are checked
    // there, not here.
    if (cmd == "sign") return runSign(argc, argv);
    if (cmd == "publish") return runPublish(argc, argv);
    if (cmd == "sessions" && (argc == 3 || (argc == 4 && std::strcmp(argv[3], "--csv") == 0)))
        return sessionsCommand(dir, argc == 4);
    // Any unknown command or wrong argument count ends here.
    return usage();
}
