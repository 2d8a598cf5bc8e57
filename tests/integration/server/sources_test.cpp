// Invitation guesses are counted by source as connections are: an IPv6 /64
// is one source, whatever address of it each guess comes from. Loopback has
// a single IPv6 address, so the hub runs in this process and each connection
// is told the address it would have come from.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/ssl.h>

#include "harness.h"
#include "server/admission.h"
#include "server/hub.h"
#include "server/serve.h"
#include "stream/tcp.h"

namespace vorlek::hometest {
namespace {

// vorlek-home's hub and connections in this process, on a loopback listener.
struct InProcessHome {
    std::string dir;
    home::InitResult init;
    home::Store db;
    SSL_CTX* ctx = nullptr;
    std::unique_ptr<home::Hub> hub;
    int lfd = -1;
    std::string addr;
    std::vector<std::thread> threads;
    std::vector<home::ConnPtr> conns;

    bool start() {
        dir = (fs::temp_directory_path() / ("vorlek-sources-" + randomId())).string();
        Error e;
        if (home::initDir(dir, init) || db.open(home::DataDir{dir}.db())) return false;
        if (!(ctx = home::tlsContext(home::DataDir{dir}, e))) return false;
        hub = std::make_unique<home::Hub>(db, dir);
        lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), len) || ::listen(lfd, 16) ||
            ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &len))
            return false;
        addr = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
        return true;
    }
    // A client whose connection the server takes as coming from `from`.
    std::unique_ptr<Client> dialAs(const std::string& from) {
        auto [tcp, err] = dialTCP(addr, 5s);
        if (err) return nullptr;
        int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return nullptr;
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        inet_pton(AF_INET6, from.c_str(), &a.sin6_addr);
        auto conn = std::make_shared<home::Conn>(fd, ctx, "[" + from + "]:40000",
                                                 home::sourceOf(reinterpret_cast<sockaddr*>(&a)), conns.size() + 1,
                                                 home::ConnLimits{});
        conns.push_back(conn);
        threads.emplace_back([conn, this] { conn->run(*hub); });
        return Client::over(std::move(tcp), init.pin);
    }
    ~InProcessHome() {
        for (auto& c : conns) c->end();
        for (auto& t : threads) t.join();
        if (ctx) SSL_CTX_free(ctx);
        if (lfd >= 0) ::close(lfd);
        hub.reset();
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

TEST(Sources, InvitationGuessesOverIpv6AreCountedPerSlash64) {
    InProcessHome home;
    ASSERT_TRUE(home.start());
    // Ten wrong codes from ten addresses of one /64, then an eleventh: slowed.
    for (int i = 1; i <= 11; ++i) {
        SCOPED_TRACE(i);
        auto c = home.dialAs("2001:db8:1:2::" + std::to_string(i));
        ASSERT_TRUE(c);
        auto ans = greet(*c, helloMsg(randomId(), {}, "ZZZZZZZZ"));
        ASSERT_TRUE(ans);
        EXPECT_EQ(ans->Code, i <= 10 ? "invite_bad" : "wait");
    }
    // Another /64 is someone else.
    auto other = home.dialAs("2001:db8:1:3::1");
    ASSERT_TRUE(other);
    auto ans = greet(*other, helloMsg(randomId(), {}, "ZZZZZZZZ"));
    ASSERT_TRUE(ans);
    EXPECT_EQ(ans->Code, "invite_bad");
}

}  // namespace
}  // namespace vorlek::hometest
