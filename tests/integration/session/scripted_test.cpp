// The session against small scripted TLS servers that do one thing each,
// well or badly.
#include "harness.h"

#include "client/flows.h"
#include "proto/catalog.h"

using namespace vorlek;
using namespace vorlek::test;
using namespace std::chrono_literals;

namespace {

// Each test gets a freshly made certificate, and certPin is set to its pin so the client accepts
// the ScriptServer.
class Scripted : public SessionEnv {
protected:
    void SetUp() override {
        SessionEnv::SetUp();
        cert = makeTestCert();
        certPin = cert.pin;
    }
    void use(const ScriptServer& s) { setenv("VORLEK_SERVER", s.addr().c_str(), 1); }
    // The session starts from a 32 s backoff whose updated value is discarded; only the error it
    // ends with is returned.
    Error runOnce() {
        Clock::duration backoff = 32s;
        return session1(backoff);
    }
    TestCert cert;
};

}  // namespace

TEST_F(Scripted, WelcomeTrafficAndFatalKey) {
    cfg.Nick = "Bea";
    cfg.Last = 41;
    cfg.Key = "OLD";
    setPendingInvite("CODE1");
    Msg hello;
    // The script reads the hello, welcomes the client with key K1, waits for the client's "say",
    // then sends pong, chat, an image, a note and finally fatal "key".
    ScriptServer srv(cert, [&](Stream& s) {
        Bytes b;
        ASSERT_FALSE(Read(s, hello, b));
        Msg w = kindMsg("welcome");
        w.Key = "K1";
        w.Latest = 7;
        w.Sig = "ab";
        ASSERT_FALSE(Write(s, w));
        Msg say;
        ASSERT_TRUE(readUntil(s, "say", say));
        EXPECT_EQ(say.Text, "coucou");
        ASSERT_FALSE(Write(s, kindMsg("pong")));
        ASSERT_FALSE(Write(s, kindMsg("chat")));
        // This image carries a 5-byte body, which reaches gotImage as imgBody 5.
        ASSERT_FALSE(Write(s, kindMsg("img"), Bytes{1, 2, 3, 4, 5}));
        Msg note = kindMsg("rc_note");
        note.Text = "pause";
        ASSERT_FALSE(Write(s, note));
        Msg f = kindMsg("fatal");
        f.Code = "key";
        f.Text = "Accès retiré";
        ASSERT_FALSE(Write(s, f));
        // Waiting for the client to close means the script never closes first, so the session ends
        // on the fatal frame rather than on an early end of stream.
        drainPeer(s);
    });
    use(srv);

    std::string keyAtWelcome, fileAtWelcome;
    int64_t latest = 0;
    std::string sig;
    // This handler runs on the welcome, so the captured key and file show the new key already
    // stored, and protected, before any later traffic arrives.
    handlers.maybeUpdate = [&](int64_t l, const std::string& sg) {
        latest = l;
        sig = sg;
        {
            std::lock_guard lk(cfgMu);
            keyAtWelcome = cfg.Key;
        }
        fileAtWelcome = configText();
        Msg m = kindMsg("say");
        m.Text = "coucou";
        EXPECT_TRUE(sendMsg(m));  // connected from "welcome" on
    };
    size_t imgBody = 0;
    handlers.gotImage = [&](const Msg&, Bytes b) { imgBody = b.size(); };
    std::vector<std::string> uiSeen;
    handlers.onWelcome = [&](const Msg&) { uiSeen.push_back("welcome"); };
    handlers.onMessage = [&](const Msg& m) { uiSeen.push_back(m.T); };
    handlers.viewerNote = [&](const std::string& t) { uiSeen.push_back("note:" + t); };
    handlers.rcConnectionLost = [&] { uiSeen.push_back("lost"); };

    // needInvite is set beforehand so the final check shows that the welcome cleared it.
    needInvite = true;
    Clock::duration backoff = 32s;
    Error e = session1(backoff);
    EXPECT_EQ(e.kind, ErrKind::net);
    EXPECT_EQ(e.code, "key");
    EXPECT_EQ(e.text, "Accès retiré");
    // The session started from a 32 s backoff and reached a welcome, and it leaves the backoff at
    // 1 s.
    EXPECT_EQ(backoff, Clock::duration(1s));

    EXPECT_EQ(hello.T, "hello");
    EXPECT_EQ(hello.Proto, 1);
    EXPECT_EQ(hello.ID, cfg.ID);
    EXPECT_EQ(hello.Key, "OLD");
    EXPECT_EQ(hello.Nick, "Bea");
    EXPECT_EQ(hello.Last, 41);
    EXPECT_EQ(hello.Ver, 4);
    EXPECT_EQ(hello.Invite, "CODE1");
    EXPECT_FALSE(hello.Host.empty());

    EXPECT_EQ(keyAtWelcome, "K1");
    EXPECT_EQ(fileAtWelcome.find("K1"), std::string::npos) << "the key never lands in clear";
    EXPECT_NE(fileAtWelcome.find("\"key\": \"prot1:"), std::string::npos);
    EXPECT_NE(fileAtWelcome.find("\"via\": \"lan\""), std::string::npos);
    EXPECT_EQ(latest, 7);
    EXPECT_EQ(sig, "ab");
    EXPECT_EQ(imgBody, 5u);
    EXPECT_EQ(pendingInvite(), "");

    // "fatal" "key" forgets the key, in memory and on disk.
    EXPECT_EQ(cfg.Key, "");
    EXPECT_EQ(configText().find("\"key\""), std::string::npos);
    EXPECT_FALSE(sendMsg(kindMsg("say")));
    drainUI();
    // Pong and the image do not appear here; the remaining frames reach the UI in the order they
    // were sent, followed by the lost connection.
    EXPECT_EQ(uiSeen, (std::vector<std::string>{"welcome", "chat", "note:pause", "lost"}));
    EXPECT_FALSE(needInvite);
}

TEST_F(Scripted, EndsOfAnEstablishedConnection) {
    // Each script welcomes (without a key) and then misbehaves.
    struct Case {
        const char* name;
        std::function<void(Stream&)> after;
        ErrKind kind;
        // A null text means that the error text is not compared.
        const char* text;  // nullptr: any
        const char* code;
    } cases[] = {
        {"invalid frame",
         [](Stream& s) {
             // Eight zero bytes are refused as a frame, and the error text is "trame invalide".
             uint8_t zero[8] = {0, 0, 0, 0, 0, 0, 0, 0};
             (void)s.write(zero, 8);
             drainPeer(s);
         },
         ErrKind::invalid, "trame invalide", ""},
        {"closed inside a frame",
         [](Stream& s) {
             // Only part of a frame is written before the script returns and the server closes, so
             // the read ends mid-frame with unexpectedEof.
             uint8_t part[12] = {0, 0, 0, 100, 0, 0, 0, 0, '{', '"', 't', '"'};
             (void)s.write(part, sizeof part);
         },
         ErrKind::unexpectedEof, nullptr, ""},
        {"garbage JSON",
         [](Stream& s) {
             // The frame arrives whole, but its three '{' bytes are not valid JSON, which gives
             // ErrKind::invalid.
             uint8_t bad[11] = {0, 0, 0, 3, 0, 0, 0, 0, '{', '{', '{'};
             (void)s.write(bad, sizeof bad);
             drainPeer(s);
         },
         ErrKind::invalid, nullptr, ""},
        {"fatal with another code",
         [](Stream& s) {
             Msg f = kindMsg("fatal");
             f.Code = "replaced";
             f.Text = "Ce PC s'est reconnecté.";
             (void)Write(s, f);
             drainPeer(s);
         },
         ErrKind::net, "Ce PC s'est reconnecté.", "replaced"},
    };
    for (auto& c : cases) {
        cfg.Key = "KEEP";
        // The server lives for one iteration only; its destructor runs before the next case sets
        // up a new one.
        ScriptServer srv(cert, [&](Stream& s) {
            Msg h;
            Bytes b;
            if (Read(s, h, b)) return;
            (void)Write(s, kindMsg("welcome"));
            c.after(s);
        });
        use(srv);
        bool lost = false;
        handlers.rcConnectionLost = [&] { lost = true; };
        Error e = runOnce();
        EXPECT_EQ(e.kind, c.kind) << c.name << ": " << e.text;
        if (c.text) {
            EXPECT_EQ(e.text, c.text) << c.name;
        }
        EXPECT_EQ(e.code, c.code) << c.name;
        // The welcome carried no key, so the stored "KEEP" must still be there after each kind of
        // ending.
        EXPECT_EQ(cfg.Key, "KEEP") << c.name << ": an empty welcome key leaves the stored one";
        EXPECT_FALSE(sendMsg(kindMsg("say"))) << c.name;
        drainUI();
        EXPECT_TRUE(lost) << c.name;
    }
}

TEST_F(Scripted, SilentServersTimeOutOnTheTestClock) {
    setTimeScale(0.01);  // 15 s → 150 ms, 70 s → 700 ms, pings every 200 ms
    {
        ScriptServer srv(cert, [](Stream& s) { drainPeer(s); });  // reads "hello", never answers
        use(srv);
        auto t0 = Clock::now();
        Error e = runOnce();
        EXPECT_EQ(e.kind, ErrKind::timeout) << e.text;
        // At the 0.01 time scale, the 15 s wait for a welcome ends after about 150 ms, well inside
        // this bound.
        EXPECT_LT(Clock::now() - t0, 10s);
    }
    {
        std::atomic<int> pings{0};
        ScriptServer srv(cert, [&](Stream& s) {
            Msg h;
            Bytes b;
            if (Read(s, h, b)) return;
            (void)Write(s, kindMsg("welcome"));
            // Takes the pings but never answers, so the client's 70 s pass.
            while (!Read(s, h, b))
                if (h.T == "ping") pings++;
        });
        use(srv);
        Error e = runOnce();
        EXPECT_EQ(e.kind, ErrKind::timeout) << e.text;
        // At least two pings go out at 200 ms intervals before the 700 ms read deadline runs out.
        EXPECT_GE(pings.load(), 2);
    }
}

// The queue never empties for ten ping periods: the pings still go out.
TEST_F(Scripted, PingsWhileTheQueueStaysBusy) {
    setTimeScale(0.01);  // pings every 200 ms
    std::atomic<int> pings{0}, says{0};
    std::atomic<bool> feeding{true};
    ScriptServer srv(cert, [&](Stream& s) {
        Msg h;
        Bytes b;
        if (Read(s, h, b)) return;
        (void)Write(s, kindMsg("welcome"));
        // The script reads for 2 s of real time, about ten ping periods at this scale.
        auto until = Clock::now() + 2s;
        while (Clock::now() < until && !Read(s, h, b)) {
            std::this_thread::sleep_for(1ms);  // a slow link: the client's queue stays full
            if (h.T == "say") says++;
            if (h.T != "ping") continue;
            pings++;
            (void)Write(s, kindMsg("pong"));  // keeps the client's read deadline
        }
        // Clearing the flag before the fatal frame stops the feeder, so it is not still looping
        // when the session ends.
        feeding = false;
        Msg f = kindMsg("fatal");
        f.Code = "replaced";
        (void)Write(s, f);
        drainPeer(s);
    });
    use(srv);
    std::thread feeder([&] {
        // 64 KiB bodies keep the queue loaded; when sendMsg refuses a message, the feeder retries
        // after 100 µs.
        while (feeding)
            if (!sendMsg(kindMsg("say"), Bytes(64 * 1024))) std::this_thread::sleep_for(100us);
    });
    Error e = runOnce();
    feeding = false;
    feeder.join();
    EXPECT_EQ(e.code, "replaced") << e.text;
    EXPECT_GT(says.load(), 100);
    // Ten ping periods pass while the queue is kept busy, and at least half of those pings must
    // still reach the server.
    EXPECT_GE(pings.load(), 5);
}

// The LAN connection names the server (SNI) when given a host name, never
// for an address literal; the pin still decides.
TEST_F(Scripted, ServerNameOnlyForAHostName) {
    std::string seen;
    ScriptServer srv(cert, [&](Stream& s) {
        // The ScriptServer always hands its scripts the stream returned by tlsServer, so this cast
        // reads the SNI the client sent.
        seen = dynamic_cast<TlsStream&>(s).serverName();
        Msg h;
        Bytes b;
        if (Read(s, h, b)) return;
        Msg f = kindMsg("fatal");
        f.Code = "replaced";
        (void)Write(s, f);
    });
    setNameResolver([](const std::string&, std::vector<std::string>& addrs) -> Error {
        addrs = {"127.0.0.1"};
        return {};
    });
    // The suffix keeps the colon, for example ":43210", so it can be appended directly to a host.
    std::string port = srv.addr().substr(srv.addr().rfind(':'));
    struct Case {
        std::string addr, sni;
    } cases[] = {{"maison.test" + port, "maison.test"}, {"127.0.0.1" + port, ""}};
    for (const Case& c : cases) {
        seen = "unset";
        setenv("VORLEK_SERVER", c.addr.c_str(), 1);
        Error e = runOnce();
        EXPECT_EQ(e.code, "replaced") << c.addr << ": " << e.text;
        EXPECT_EQ(seen, c.sni) << c.addr;
    }
    // The default resolver is restored so that later tests use real lookups.
    setNameResolver({});
}

TEST_F(Scripted, HandshakeFailures) {
    // A pin of 64 '0' characters cannot match the certificate, so the client reports code "cert".
    certPin = std::string(64, '0');
    {
        ScriptServer srv(cert, [](Stream& s) { drainPeer(s); });
        use(srv);
        Error e = runOnce();
        EXPECT_EQ(e.kind, ErrKind::net);
        EXPECT_EQ(e.code, "cert");
        EXPECT_EQ(e.text, "certificat inattendu");
    }
    certPin = cert.pin;
    {
        TlsServerOptions old;
        // A server limited to TLS 1.2 fails the handshake, so ScriptServer skips the script and
        // reached stays false; the error is not the pin check.
        old.minVersion = old.maxVersion = TlsVersion::tls12;
        bool reached = false;
        ScriptServer srv(
            cert, [&](Stream&) { reached = true; }, old);
        use(srv);
        Error e = runOnce();
        EXPECT_TRUE(e);
        EXPECT_NE(e.code, "cert");
        EXPECT_FALSE(reached);
    }
    {
        // Not TLS at all: a plain TCP peer that answers with text.
        auto [l, le] = listenTCP("127.0.0.1:0");
        ASSERT_FALSE(le);
        // The listener is captured by reference and outlives the thread, which is joined before
        // the block ends.
        std::thread t([&l = l] {
            auto [c, e] = l->accept();
            if (e) return;
            std::string junk = "HTTP/1.1 400 Bad Request\r\n\r\n";
            (void)c->write(reinterpret_cast<const uint8_t*>(junk.data()), junk.size());
            c->close();
        });
        setenv("VORLEK_SERVER", ("127.0.0.1:" + std::to_string(l->port())).c_str(), 1);
        Error e = runOnce();
        EXPECT_TRUE(e);
        t.join();
    }
}

TEST_F(Scripted, RefusalsAndTheInvitationDialog) {
    std::string code;
    ScriptServer srv(cert, [&](Stream& s) {
        Msg h;
        Bytes b;
        if (Read(s, h, b)) return;
        Msg r = kindMsg("refused");
        r.Code = code;
        r.Text = "raison " + code;
        (void)Write(s, r);
        drainPeer(s);
    });
    use(srv);
    std::vector<std::string> asked;
    handlers.askInvite = [&](const std::string& t) { asked.push_back(t); };
    setPendingInvite("TYPED");
    struct Step {
        const char* code;
        const char* pendingAfter;
        size_t askedAfter;
    } steps[] = {
        {"busy", "TYPED", 0},   // another code keeps the typed code for the next try
        {"invite", "", 1},      // asks once
        {"invite", "", 1},      // not again
        {"key", "", 1},         // not again
        {"invite_bad", "", 2},  // but a bad code asks every time
        {"invite_bad", "", 3},
    };
    // One server answers every step; only the refusal code changes. The pending code and the
    // number of invitation prompts are checked after each refusal.
    for (const auto& st : steps) {
        code = st.code;
        Error e = runOnce();
        EXPECT_EQ(e.kind, ErrKind::net) << st.code;
        EXPECT_EQ(e.code, st.code);
        EXPECT_EQ(e.text, std::string("raison ") + st.code);
        EXPECT_EQ(pendingInvite(), st.pendingAfter) << st.code;
        drainUI();
        EXPECT_EQ(asked.size(), st.askedAfter) << st.code;
    }
    EXPECT_EQ(asked.back(), "raison invite_bad");
    // The "invite" refusal set inviteAsked, which is why the later "invite" and "key" refusals did
    // not prompt again.
    EXPECT_TRUE(inviteAsked);
}

// A code confirmed while a hello without it is in flight survives that
// hello's refusal and goes with the next one; the code a hello carried is
// the one a refusal forgets.
TEST_F(Scripted, RefusalKeepsACodeTypedDuringTheHello) {
    std::string code = "invite", typed;
    std::vector<std::string> carried;
    ScriptServer srv(cert, [&](Stream& s) {
        Msg h;
        Bytes b;
        if (Read(s, h, b)) return;
        carried.push_back(h.Invite);
        // This runs on the server thread after the hello has been read and before the refusal is
        // sent, simulating a user who confirms a code mid-flight.
        if (!typed.empty()) setPendingInvite(typed);  // the user confirms now
        Msg r = kindMsg("refused");
        r.Code = code;
        r.Text = "raison";
        (void)Write(s, r);
        drainPeer(s);
    });
    use(srv);
    struct Step {
        const char* typed;
        const char* pendingAfter;
    } steps[] = {
        {"K7QM2XRD", "K7QM2XRD"},  // typed during a code-less hello: kept
        {"", ""},                  // that hello carried it and was refused: dropped
        {"", ""},
    };
    for (const Step& st : steps) {
        typed = st.typed;
        (void)runOnce();
        EXPECT_EQ(pendingInvite(), st.pendingAfter) << st.typed;
    }
    // The first hello carried no code, the second carried the code typed during the first, and the
    // third carried nothing, because the second refusal dropped it.
    EXPECT_EQ(carried, (std::vector<std::string>{"", "K7QM2XRD", ""}));
    drainUI();
}
