// vorlek-home against test clients over real TLS on loopback.
#include "home_fixture.h"

namespace vorlek::hometest {
namespace {

// Four refusal cases are checked, and the code is accepted only after it is trimmed and its case
// folded. A key is issued once, and the next welcome carries no key.
TEST_F(Home, JoiningAndDeviceKeys) {
    // The init code made Mamie the administrator; it cannot be used twice.
    auto again = Client::dial(h.addr, h.pin);
    // The id is fresh, so only the spent invite can decide this answer. The reply must give a
    // reason text, and then the server closes the socket, which untilClosed waits for.
    auto r = greet(*again, helloMsg(randomId(), {}, h.invite));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, "invite_bad");
    EXPECT_FALSE(r->Text.empty());
    again->untilClosed();

    // The code must be fresh and unused, because the case-folding check further down spends it
    // exactly once.
    std::string code = newCode();
    EXPECT_EQ(code.size(), 8u);
    struct Case {
        const char* name;
        bool knownDevice;
        std::string key, invite, wantCode;
    };
    // Each case pairs an identity with a credential. When knownDevice is set, the administrator's
    // id is used, which exercises the key path. Otherwise a random id exercises the invite path.
    // The 64-character wrong key has the same length as a real issued key, so only its value can
    // cause the "key" refusal.
    std::vector<Case> refusals = {
        {"unknown device without code", false, "", "", "invite"},
        {"unknown device with a wrong code", false, "", "ZZZZZZZZ", "invite_bad"},
        {"known device with a wrong key", true, std::string(64, 'a'), "", "key"},
        {"known device without key", true, "", "", "key"},
    };
    for (auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto cl = Client::dial(h.addr, h.pin);
        // Only the id depends on knownDevice. Key and invite come straight from the case, so an
        // empty string leaves that field blank.
        auto ans = greet(*cl, helloMsg(c.knownDevice ? admin.id : randomId(), c.key, c.invite));
        ASSERT_TRUE(ans);
        EXPECT_NE(ans->T, "welcome");
        EXPECT_EQ(ans->Code, c.wantCode);
        EXPECT_FALSE(ans->Text.empty());
        // Every refusal must be followed by the server closing the socket. A refused device cannot
        // keep a session open.
        cl->untilClosed();  // refused connections are closed
    }

    // A code typed in lower case with spaces still works, once; the device is no admin.
    Member tonton;
    tonton.id = randomId();
    tonton.c = Client::dial(h.addr, h.pin);
    // The code gets two leading spaces and one trailing space, then every letter is lowered. It
    // can only match if the server trims and folds case before comparing.
    std::string typed = "  " + code + " ";
    for (auto& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    auto w = greet(*tonton.c, helloMsg(tonton.id, {}, typed));
    ASSERT_TRUE(w && w->T == "welcome");
    // The issued key has 64 characters, the same length as the wrong key in the refusal cases.
    EXPECT_EQ(w->Key.size(), 64u);
    EXPECT_FALSE(w->Admin);
    // The key is stored so connect can present it. The empty Key in the next welcome shows that
    // the stored key is reused, not replaced.
    tonton.key = w->Key;

    // The issued key is accepted on reconnection, and no new key is given.
    auto w2 = connect(h, tonton);
    ASSERT_TRUE(w2);
    EXPECT_TRUE(w2->Key.empty());
    // The administrator reconnects with the setup key and must still carry the Admin flag and the
    // nick "Mamie".
    auto wa = connect(h, admin);
    ASSERT_TRUE(wa);
    EXPECT_TRUE(wa->Admin);
    EXPECT_EQ(wa->Nick, "Mamie");
}

// The mask 077 covers the group and other permission bits. Each secret file must have all six
// cleared, so only the owner can read or write it.
TEST_F(Home, CommandLineKeepsSecretsPrivate) {
    for (const char* f : {"tls.key", "update.key", "vorlek.db"}) {
        struct stat st {};
        ASSERT_EQ(stat((h.dir + "/" + f).c_str(), &st), 0) << f;
        EXPECT_EQ(st.st_mode & 077, 0u) << f;
    }
    std::string certBefore = slurp(h.dir + "/tls.crt");
    // Running init again on a directory that is already set up must fail. It must also leave
    // tls.crt byte-for-byte unchanged, so certificate pins held by existing clients stay valid.
    EXPECT_FALSE(runHome({"init", h.dir}));
    EXPECT_EQ(slurp(h.dir + "/tls.crt"), certBefore);
    EXPECT_FALSE(runHome({"publish", h.dir, h.dir + "/tls.crt", "zero"}));
    EXPECT_FALSE(runHome({"invite", h.root + "/nowhere"}));

    // A scripted invitation works like one from the tray, and makes no administrator.
    auto out = runHome({"invite", h.dir});
    ASSERT_TRUE(out);
    // Only the first line of the command output is taken as the code. The check on the next line
    // expects exactly eight characters.
    std::string code = out->substr(0, out->find('\n'));
    EXPECT_EQ(code.size(), 8u);
    Member tonton = join(h, code, "Tonton");
    auto w = connect(h, tonton);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->Admin);
    // The log names connections, never a key or a code.
    std::string log = h.log();
    // The log must record that a connection was welcomed. Yet it must contain neither device key,
    // nor the setup invite, nor the scripted code.
    EXPECT_NE(log.find("welcome"), std::string::npos);
    for (const std::string& secret : {admin.key, tonton.key, h.invite, code})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(Home, SpeaksOnlyTls13WithThePinnedCertificate) {
    auto [tcp, err] = dialTCP(h.addr, 5s);
    ASSERT_FALSE(err);
    TlsOptions old = pinned(h.pin);
    // Setting both minVersion and maxVersion to 1.2 means the client offers only TLS 1.2. A server
    // limited to 1.3 must fail the handshake and return no session.
    old.minVersion = old.maxVersion = TlsVersion::tls12;
    auto [tls, terr] = tlsClient(std::move(tcp), old);
    EXPECT_FALSE(tls);
    EXPECT_TRUE(terr);
    auto [tcp2, err2] = dialTCP(h.addr, 5s);
    ASSERT_FALSE(err2);
    // The version is right but the pin is a different 64-character value. The error text shows the
    // failure comes from the pin check and not from version negotiation.
    auto [tls2, terr2] = tlsClient(std::move(tcp2), pinned(std::string(64, '0')));
    EXPECT_FALSE(tls2);
    EXPECT_NE(terr2.text.find("certificat inattendu"), std::string::npos) << terr2.text;
    // A TLS 1.3 session that never says hello is closed by the server.
    auto silent = Client::dial(h.addr, h.pin);
    ASSERT_TRUE(silent);
    // At normal scale the hello limit is 15 s, since FastHome's comment gives 1.5 s at a tenth.
    // That is well inside the 60 s wait, so the test fails only if the server never closes the
    // session.
    silent->untilClosed(60s);
}

TEST_F(Home, ChatFanOutOrderAndUnread) {
    Member tonton = member("Tonton");
    std::vector<int64_t> seqs;
    // The three posts are sent back-to-back before anything is read. Both the sender and the other
    // member must then get them in send order. The text with markup characters must come back
    // exactly as typed.
    for (const char* t : {"un", "deux <&> trois", "quatre"}) admin->send(say(t));
    for (Member* m : {&admin, &tonton}) {
        int64_t prev = 0;
        for (const char* t : {"un", "deux <&> trois", "quatre"}) {
            auto c = (*m)->wait("chat");
            ASSERT_TRUE(c && c->Chat);
            EXPECT_EQ(c->Chat->Text, t);
            EXPECT_EQ(c->Chat->From, "Mamie");
            EXPECT_EQ(c->Chat->FromID, admin.id);
            EXPECT_EQ(c->Chat->Kind, "text");
            // Seq must rise strictly within each member's stream. The first comparison uses the
            // starting value 0, so every Seq must be positive.
            EXPECT_GT(c->Chat->Seq, prev);
            prev = c->Chat->Seq;
            // Only the administrator's pass records Seq values, so seqs[1] is the Seq of "deux <&>
            // trois".
            if (m == &admin) seqs.push_back(prev);
        }
    }
    // Tonton saw up to "deux", leaves; two more arrive, one of them his own.
    tonton.c.reset();
    admin->send(say("cinq"));
    // Waiting for the echo makes sure "cinq" is stored before Tonton reconnects.
    admin->wait("chat");
    // The third argument is the last Seq Tonton read. The entries after it are "quatre" and
    // "cinq", giving Unread 2, while the welcome history still holds all four posts.
    auto back = connect(h, tonton, seqs[1]);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Unread, 2);  // "quatre" and "cinq"
    ASSERT_EQ(back->Chats.size(), 4u);
    EXPECT_EQ(back->Chats.front().Text, "un");
    EXPECT_EQ(back->Chats.back().Text, "cinq");
    // The history in the welcome must be in strictly ascending Seq order, just like live delivery.
    for (size_t i = 1; i < back->Chats.size(); ++i) EXPECT_LT(back->Chats[i - 1].Seq, back->Chats[i].Seq);
    tonton->send(say("six"));
    auto six = admin->wait("chat");
    ASSERT_TRUE(six && six->Chat);
    EXPECT_EQ(six->Chat->From, "Tonton");
    // Senders get their own posts back. So Tonton's copy of "six" must be taken off his queue
    // before the check that no chat arrives.
    ASSERT_TRUE(tonton->wait("chat"));  // his own, back from the server

    // Users carry online flags; a blank message is not an entry.
    bool tontonOnline = false;
    for (auto& u : back->Users)
        if (u.ID == tonton.id) tontonOnline = u.Online;
    EXPECT_TRUE(tontonOnline);
    tonton->send(say("   "));
    // The pong comes only after the server has handled the blank post sent just before it. So a
    // missing chat in the next 300 ms means no entry was made, not that delivery was slow.
    tonton->send(msg("ping"));
    EXPECT_TRUE(tonton->wait("pong"));
    EXPECT_FALSE(tonton->gets("chat", 300ms));
}

TEST_F(Home, LongTextsCountAsTheyAreSent) {
    Member tonton = member("Tonton");
    // The limit is on the escaped text: "<" costs six bytes.
    struct Case {
        std::string text;
        bool ok;
    };
    // 65536 plain bytes fit exactly, and one more is refused. Each '<' costs six bytes once
    // escaped. 10922 of them cost 65532 bytes and pass, while 10923 cost 65538 and fail. The last
    // case, 65536 '<', is far over the limit.
    std::vector<Case> cases = {{std::string(65536, 'x'), true},
                               {std::string(65537, 'x'), false},
                               {std::string(65536 / 6, '<'), true},
                               {std::string(65536 / 6 + 1, '<'), false},
                               {std::string(65536, '<'), false}};
    for (auto& c : cases) {
        tonton->send(say(c.text));
        // A refused post is answered to the sender with "error" only. An accepted one comes back
        // as a chat, whose Text must equal what was sent.
        auto ans = tonton->wait(c.ok ? "chat" : "error");
        ASSERT_TRUE(ans) << c.text.size();
        if (c.ok) {
            EXPECT_EQ(ans->Chat->Text, c.text);
        }
    }
    for (int i = 0; i < 2; ++i) ASSERT_TRUE(admin->wait("chat"));  // the two accepted above
    // Four members post fifteen of the largest each (what their pace allows
    // at once): together more than one frame. What everyone gets stays readable.
    Member cousine = member("Cousine"), carole = member("Carole"), papi = member("Papi");
    // 10919 '<' cost 65514 escaped bytes. Adding an index of at most two digits keeps each post at
    // or under 65516 bytes, the largest that still passes.
    const std::string angles(65536 / 6 - 3, '<');
    for (Member* m : {&admin, &cousine, &carole, &papi})
        for (int i = 0; i < 15; ++i) (*m)->send(say(angles + std::to_string(i)));
    int seen = 0;
    int64_t newest = 0;
    // seen counts only entries carrying the prefix. newest follows the Seq of every chat read, so
    // it ends at the latest entry delivered.
    while (seen < 60) {
        auto c = tonton->wait("chat");
        ASSERT_TRUE(c && c->Chat);
        if (c->Chat->Text.substr(0, angles.size()) == angles) ++seen;
        newest = c->Chat->Seq;
    }
    // The welcome history must be cut to fit the frame limit. It must not be empty, must hold
    // fewer than the 60 large posts, and must still end at the newest Seq.
    auto w = connect(h, tonton);  // Read refuses frames over 4 MiB of JSON
    ASSERT_TRUE(w && w->T == "welcome");
    ASSERT_FALSE(w->Chats.empty());
    EXPECT_LT(w->Chats.size(), 60u);
    EXPECT_EQ(w->Chats.back().Seq, newest);
    // A rename is answered with a history (Full set). That history is built under the same size
    // limit and must also end at newest.
    Msg n = msg("nick");
    n.Nick = "Tonton Léon";
    tonton->send(n);
    auto ok = tonton->wait("nick_ok");
    ASSERT_TRUE(ok && ok->Full);
    EXPECT_EQ(ok->Chats.back().Seq, newest);
    // The renamed author's entries carry the new name; fairness kept his two.
    int his = 0;
    for (auto& c : ok->Chats)
        if (c.FromID == tonton.id) {
            EXPECT_EQ(c.From, "Tonton Léon");
            ++his;
        }
    EXPECT_EQ(his, 2);
}

TEST_F(Home, RoomsGuardPostsAndGroupOperations) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    tonton->forget();
    // The name has spaces around it, and the list repeats tonton and includes the creator. The
    // room must come back with the name trimmed, the creator as owner, and the members reduced to
    // exactly admin and tonton. A group id has 32 characters.
    std::string g = group("  Les cousins ", {tonton.id, admin.id, tonton.id});
    ASSERT_EQ(g.size(), 32u);
    auto rooms = tonton->wait("rooms");
    ASSERT_TRUE(rooms);
    ASSERT_EQ(rooms->Rooms.size(), 1u);
    const Room& r = rooms->Rooms[0];
    EXPECT_EQ(r.Name, "Les cousins");
    EXPECT_EQ(r.Kind, "group");
    EXPECT_EQ(r.Owner, admin.id);
    EXPECT_EQ(*r.Members, (std::vector<std::string>{admin.id, tonton.id}));
    EXPECT_GT(r.Created, 0);

    // Posts reach members only; an outsider's post into the group is refused.
    admin->send(say("entre nous", g));
    auto c = tonton->wait("chat");
    ASSERT_TRUE(c && c->Chat);
    EXPECT_EQ(c->Chat->Room, g);
    // The administrator's own copy is taken off the queue here. That way the later "no chat" check
    // on the administrator sees only what the refused post might cause.
    ASSERT_TRUE(admin->wait("chat"));
    cousine->send(say("je m'invite", g));
    auto err = cousine->wait("error");
    ASSERT_TRUE(err);
    EXPECT_FALSE(err->Text.empty());
    // The outsider's refused post must reach nobody, not its sender and not the group's members.
    EXPECT_FALSE(cousine->gets("chat", 300ms));
    EXPECT_FALSE(admin->gets("chat", 100ms));

    // Operations by an outsider and names out of bounds are refused with a notice.
    struct Bad {
        const char* what;
        Member* who;
        Msg m;
    };
    Msg addByOutsider = msg("room_add");
    addByOutsider.Room = g;
    addByOutsider.IDs = {cousine.id};
    Msg renameShort = msg("room_rename");
    renameShort.Room = g;
    renameShort.Text = " x ";
    Msg renameLong = renameShort;
    renameLong.Text = std::string(31, 'n');
    Msg createShort = msg("room_create");
    createShort.Text = "a";
    Msg leaveOutsider = msg("room_leave");
    leaveOutsider.Room = g;
    Msg addUnknown = msg("room_add");
    addUnknown.Room = g;
    addUnknown.IDs = {randomId()};
    // The cases are an outsider adding someone, a name of one character once " x " is trimmed, a
    // name of 31 characters, a group of one character, an outsider leaving, and an unknown member
    // id. Each must be answered to its sender with "error".
    for (Bad b : {Bad{"outsider adds", &cousine, addByOutsider}, Bad{"name of 1", &admin, renameShort},
                  Bad{"name of 31", &admin, renameLong}, Bad{"group of 1", &admin, createShort},
                  Bad{"outsider leaves", &cousine, leaveOutsider}, Bad{"unknown member", &admin, addUnknown}}) {
        SCOPED_TRACE(b.what);
        (*b.who)->send(b.m);
        EXPECT_TRUE((*b.who)->wait("error"));
    }
    // None of the refused operations may send a new room list to Tonton.
    EXPECT_FALSE(tonton->gets("rooms", 300ms));

    // Add, rename (30 characters after trimming), leave: every member gets the new list.
    Msg add = msg("room_add");
    add.Room = g;
    add.IDs = {cousine.id};
    admin->send(add);
    auto cr = cousine->wait("rooms");
    ASSERT_TRUE(cr && cr->Rooms.size() == 1);
    EXPECT_EQ(cr->Rooms[0].Members->size(), 3u);
    Msg ren = msg("room_rename");
    ren.Room = g;
    // Thirty 'z' characters with spaces around them trim to exactly 30, which is accepted while 31
    // was refused. Tonton is a member but not the owner, so members other than the owner may
    // rename.
    ren.Text = " " + std::string(30, 'z') + " ";
    tonton->send(ren);
    for (Member* m : {&admin, &tonton, &cousine}) {
        std::optional<Msg> got;
        // Each member may still have the list from the add queued. So each one reads lists until
        // one shows the single room under its new name.
        do got = (*m)->wait("rooms");
        while (got && got->Rooms.size() == 1 && got->Rooms[0].Name != std::string(30, 'z'));
        ASSERT_TRUE(got);
    }
    Msg leave = msg("room_leave");
    leave.Room = g;
    admin->send(leave);
    auto mine = admin->wait("rooms");
    ASSERT_TRUE(mine);
    // After the owner leaves, her own list is empty. The remaining members keep the group, and
    // Tonton becomes its owner.
    EXPECT_TRUE(mine->Rooms.empty());
    auto theirs = tonton->wait("rooms");
    ASSERT_TRUE(theirs && theirs->Rooms.size() == 1);
    EXPECT_EQ(theirs->Rooms[0].Owner, tonton.id);  // the group keeps an owner
    admin->send(say("encore là ?", g));
    // A member who has left can no longer post into the group.
    EXPECT_TRUE(admin->wait("error"));

    // dm_open twice gives the same two-person room, which cannot be left.
    Msg dm = msg("dm_open");
    dm.ID = cousine.id;
    tonton->send(dm);
    auto ok1 = tonton->wait("room_ok");
    tonton->send(dm);
    auto ok2 = tonton->wait("room_ok");
    ASSERT_TRUE(ok1 && ok2);
    // Opening a DM with the same person twice must return the same room id, not create a second
    // room.
    EXPECT_EQ(ok1->Room, ok2->Room);
    std::optional<Msg> cl;
    // Cousine may first get older lists. She reads until she has two rooms, the group and the DM,
    // and expects the DM second.
    do cl = cousine->wait("rooms");
    while (cl && cl->Rooms.size() < 2);
    ASSERT_TRUE(cl);
    EXPECT_EQ(cl->Rooms[1].Kind, "dm");
    Msg leaveDm = msg("room_leave");
    leaveDm.Room = ok1->Room;
    tonton->send(leaveDm);
    // A DM cannot be left. Tonton's request must be refused.
    EXPECT_TRUE(tonton->wait("error"));
}

TEST_F(Home, NicknameRules) {
    Member tonton = member("Tonton");
    struct Case {
        std::string typed;
        bool ok;
        std::string stored;
    };
    // The cases run in order against the same member. The bounds are 1 character refused, 20
    // accepted and 21 refused, all counted after trimming. Names match other members' names
    // whatever the case, and a newline is refused. "éLODIE" is accepted because the only name it
    // folds to is Tonton's own current "Élodie".
    std::vector<Case> cases = {
        {"A", false, ""},
        {"   B   ", false, ""},  // one character once trimmed
        {std::string(21, 'x'), false, ""},
        {"mamie", false, ""},  // taken, whatever the case
        {"MAMIE ", false, ""},
        {"Tonton\nRené", false, ""},
        {"  Élodie  ", true, "Élodie"},
        {"éLODIE", true, "éLODIE"},  // own name in another case is fine
        {std::string(20, 'y'), true, std::string(20, 'y')},
        {"Zoé", true, "Zoé"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.typed);
        auto ans = rename(tonton, c.typed);
        ASSERT_TRUE(ans);
        if (!c.ok) {
            EXPECT_EQ(ans->T, "nick_err");
            EXPECT_FALSE(ans->Text.empty());
            continue;
        }
        EXPECT_EQ(ans->T, "nick_ok");
        EXPECT_EQ(ans->Nick, c.stored);
    }
    // Accents fold too: another device cannot take "ZOÉ".
    Msg n = msg("nick");
    // Tonton's last accepted nick is "Zoé". The administrator asking for "ZOÉ" must be refused,
    // because accented letters fold as well.
    n.Nick = "ZOÉ";
    admin->send(n);
    EXPECT_TRUE(admin->wait("nick_err"));

    // A rename rewrites the author of past entries and hands the history over.
    tonton->send(say("coucou"));
    tonton->wait("chat");
    // "coucou" was posted while Tonton was named "Zoé". After the rename, that entry must read
    // "Tonton" both in the nick_ok history and in a fresh welcome. This shows the stored entry was
    // rewritten.
    n.Nick = "Tonton";
    tonton->send(n);
    auto ok = tonton->wait("nick_ok");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->Full);
    ASSERT_EQ(ok->Chats.size(), 1u);
    EXPECT_EQ(ok->Chats[0].From, "Tonton");
    auto w = connect(h, admin);
    ASSERT_TRUE(w && w->Chats.size() == 1);
    EXPECT_EQ(w->Chats[0].From, "Tonton");
}

TEST_F(Home, InviteAndRevokeNeedAdministrator) {
    Member tonton = member("Tonton");
    // A member who is not an administrator gets an error for invite and revoke. Per the check on
    // "fatal", his connection is not ended.
    tonton->sendKind("invite");
    EXPECT_TRUE(tonton->wait("error"));
    Msg rv = msg("revoke");
    rv.Nick = "Mamie";
    tonton->send(rv);
    EXPECT_TRUE(tonton->wait("error"));
    EXPECT_FALSE(tonton->gets("fatal", 300ms));

    Msg rvSelf = msg("revoke");
    rvSelf.Nick = "mamie";
    // The administrator revoking her own nick, given in lower case, is refused. The lookup folds
    // case, and she cannot revoke herself.
    admin->send(rvSelf);
    EXPECT_TRUE(admin->wait("error"));

    // The nick " tonton " is trimmed and its case folded before the lookup. The revoked device's
    // connection ends with a fatal message whose code is "key".
    rv.Nick = " tonton ";
    admin->send(rv);
    auto last = tonton->untilClosed();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->T, "fatal");
    EXPECT_EQ(last->Code, "key");
    std::optional<Msg> users;
    // The administrator may first get other user lists. She reads until only one user is left, who
    // must be herself.
    do users = admin->wait("users");
    while (users && users->Users.size() != 1);
    ASSERT_TRUE(users);
    EXPECT_EQ(users->Users[0].ID, admin.id);

    // The withdrawn key is refused.
    auto cl = Client::dial(h.addr, h.pin);
    auto r = greet(*cl, helloMsg(tonton.id, tonton.key));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, "key");
}

TEST_F(Home, ImagesAreCheckedStoredAndServedToMembersOnly) {
    // The test is skipped rather than failed when the PngSuite files cannot be read.
    if (fileBytes(pngDir + "basn2c08.png").empty()) GTEST_SKIP() << "no PngSuite at " << pngDir;
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    struct Good {
        const char* name;
        Bytes body;
        int64_t w, h;
    };
    // Each valid image has a known size. The chat entry must report these widths and heights, read
    // from the image itself.
    std::vector<Good> good = {{"png", fileBytes(pngDir + "basn2c08.png"), 32, 32},
                              {"interlaced png", fileBytes(pngDir + "basi0g01.png"), 32, 32},
                              {"jpeg", jpegOf(40, 24), 40, 24}};
    std::string g = group("Photos", {tonton.id});
    for (auto& c : good) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.body.empty());
        Msg up = msg("image");
        up.Room = g;
        tonton->send(up, c.body);
        auto ch = admin->wait("chat");
        ASSERT_TRUE(ch && ch->Chat);
        EXPECT_EQ(ch->Chat->Kind, "image");
        EXPECT_EQ(ch->Chat->ImgW, c.w);
        EXPECT_EQ(ch->Chat->ImgH, c.h);
        EXPECT_EQ(ch->Chat->Room, g);
        Msg get = msg("get_img");
        get.Img = ch->Chat->Img;
        admin->send(get);
        Bytes body;
        // The body pointer collects the binary part of the reply. It must equal the uploaded bytes
        // exactly, so the image is stored and served unchanged.
        auto img = admin->wait("img", &body);
        ASSERT_TRUE(img);
        EXPECT_EQ(img->Img, get.Img);
        EXPECT_TRUE(img->Code.empty());
        EXPECT_EQ(body, c.body);
        // Not a member of the group: the image does not exist for her.
        cousine->send(get);
        Bytes none;
        auto refused = cousine->wait("img", &none);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->Code.empty());
        EXPECT_TRUE(none.empty());
    }
    EXPECT_FALSE(cousine->gets("chat", 200ms));

    Bytes jpeg = jpegOf(16, 16);
    struct Bad {
        const char* name;
        Bytes body;
    };
    // Each bad body must be refused with an error text. They are empty input, plain text, PNGs
    // with broken checksums, a PNG with no image data, a PNG with an invalid colour type, and the
    // first 12 bytes of a valid JPEG.
    std::vector<Bad> bad = {{"empty", {}},
                            {"text", Bytes{'h', 'e', 'l', 'l', 'o'}},
                            {"bad IDAT checksum", fileBytes(pngDir + "xcsn0g01.png")},
                            {"bad IHDR checksum", fileBytes(pngDir + "xhdn0g08.png")},
                            {"no IDAT", fileBytes(pngDir + "xdtn0g01.png")},
                            {"colour type 1", fileBytes(pngDir + "xc1n0g08.png")},
                            {"half a jpeg", Bytes(jpeg.begin(), jpeg.begin() + 12)}};
    for (auto& b : bad) {
        SCOPED_TRACE(b.name);
        tonton->send(msg("image"), b.body);
        auto e = tonton->wait("error");
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->Text.empty());
    }
    // None of the refused uploads may create a chat entry.
    EXPECT_FALSE(admin->gets("chat", 300ms));
    // A well-formed but unknown id, a relative path, and an empty id must each be answered with a
    // non-empty Code.
    for (const char* id : {"0123456789abcdef0123456789abcdef", "../../data/vorlek.db", ""}) {
        Msg get = msg("get_img");
        get.Img = id;
        admin->send(get);
        auto img = admin->wait("img");
        ASSERT_TRUE(img);
        EXPECT_FALSE(img->Code.empty()) << id;
    }
}

// ---- remote help ----

class Help : public Home {
protected:
    // Every Help test starts with Mamie as administrator and two more members, Tonton and Cousine.
    void SetUp() override {
        Home::SetUp();
        tonton = member("Tonton");
        cousine = member("Cousine");
        tonton->forget();
    }
    // Mamie asks in the common room; the help entry as everyone sees it.
    Chat ask() {
        Msg req = msg("help_req");
        req.Text = "  l'imprimante ne marche plus  ";
        admin->send(req);
        Chat seen;
        for (Member* m : {&admin, &tonton, &cousine}) {
            auto c = (*m)->wait("chat");
            EXPECT_TRUE(c && c->Chat);
            if (c && c->Chat) seen = *c->Chat;
        }
        return seen;
    }
    // Tonton offers; Mamie's consent question with its session id.
    std::string offer(const Chat& entry) {
        Msg o = msg("help_offer");
        o.Seq = entry.Seq;
        tonton->send(o);
        auto wait = tonton->wait("rc_wait");
        EXPECT_TRUE(wait && wait->Peer == "Mamie");
        auto q = admin->wait("rc_ask");
        EXPECT_TRUE(q && q->Peer == "Tonton" && q->Sess.size() == 32);
        EXPECT_EQ(stateSeen(cousine), "asking");
        return q ? q->Sess : std::string();
    }
    void answer(const std::string& sess, const char* code) {
        Msg a = msg("help_answer");
        a.Sess = sess;
        a.Code = code;
        admin->send(a);
    }
    // The result is "?" when no update arrives, so a missing update shows up as a visible
    // mismatch.
    static std::string stateSeen(Member& m) {
        auto u = m->wait("update");
        return u && u->Chat ? u->Chat->State : std::string("?");
    }
    Member tonton, cousine;
};

TEST_F(Help, FullSessionCarriesMessagesIntactBothWays) {
    Chat entry = ask();
    EXPECT_EQ(entry.Kind, "help");
    EXPECT_EQ(entry.State, "open");
    EXPECT_EQ(entry.Text, "l'imprimante ne marche plus");
    std::string sess = offer(entry);
    answer(sess, "yes");
    auto host = admin->wait("rc_start");
    auto view = tonton->wait("rc_start");
    ASSERT_TRUE(host && view);
    EXPECT_EQ(host->Sess, sess);
    EXPECT_EQ(host->Role, "host");
    EXPECT_EQ(host->Peer, "Tonton");
    EXPECT_EQ(view->Sess, sess);
    EXPECT_NE(view->Role, "host");
    EXPECT_EQ(view->Peer, "Mamie");
    // After the consent, onlookers see the entry's state become "active".
    EXPECT_EQ(stateSeen(cousine), "active");

    // The byte pattern does not repeat on short periods. At i = 1 it gives 7, and at i = 512 it
    // gives 3585, stored as 1. So a reordered or truncated relay breaks the equality check.
    Bytes frame(200000);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    Msg f = msg("rc_frame");
    f.Sess = sess;
    f.FrameID = 1;
    f.W = 1920;
    f.H = 1080;
    admin->send(f, frame);
    Bytes got;
    auto rf = tonton->wait("rc_frame", &got);
    ASSERT_TRUE(rf);
    EXPECT_EQ(got, frame);
    EXPECT_EQ(rf->FrameID, 1);
    EXPECT_EQ(rf->W, 1920);
    EXPECT_EQ(rf->H, 1080);

    // Acknowledgements go from viewer to host, and their frame id and Full flag must be kept.
    Msg ack = msg("rc_ack");
    ack.Sess = sess;
    ack.FrameID = 1;
    ack.Full = true;
    tonton->send(ack);
    auto ra = admin->wait("rc_ack");
    ASSERT_TRUE(ra);
    EXPECT_EQ(ra->FrameID, 1);
    EXPECT_TRUE(ra->Full);

    // Key input goes from viewer to host. The Scan, Ext and Up fields must arrive unchanged.
    Msg in = msg("rc_input");
    in.Sess = sess;
    in.Kind = "key";
    in.Scan = 0x1d;
    in.Ext = true;
    in.Up = true;
    tonton->send(in);
    auto ri = admin->wait("rc_input");
    ASSERT_TRUE(ri);
    EXPECT_EQ(ri->Kind, "key");
    EXPECT_EQ(ri->Scan, 0x1d);
    EXPECT_TRUE(ri->Ext && ri->Up);

    Msg note = msg("rc_note");
    note.Sess = sess;
    note.Text = "Écran inaccessible";
    admin->send(note);
    auto rn = tonton->wait("rc_note");
    ASSERT_TRUE(rn);
    EXPECT_EQ(rn->Text, "Écran inaccessible");

    // The viewer ends the session. The host is told with a reason, and onlookers see the entry
    // closed with Tonton as its helper.
    Msg end = msg("rc_end");
    end.Sess = sess;
    tonton->send(end);
    auto re = admin->wait("rc_end");
    ASSERT_TRUE(re);
    EXPECT_EQ(re->Sess, sess);
    EXPECT_FALSE(re->Reason.empty());
    auto u = cousine->wait("update");
    ASSERT_TRUE(u && u->Chat);
    EXPECT_EQ(u->Chat->State, "closed");
    EXPECT_EQ(u->Chat->Helper, "Tonton");
    // The session is gone: frames go nowhere.
    admin->send(f, frame);
    EXPECT_FALSE(tonton->gets("rc_frame", 300ms));
}

TEST_F(Help, RefusalReopensAndDisconnectEndsTheSession) {
    Chat entry = ask();
    std::string sess = offer(entry);
    answer(sess, "no");
    auto end = tonton->wait("rc_end");
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->Reason.empty());
    // A refusal ends the pending session for the helper and puts the request back to "open".
    EXPECT_EQ(stateSeen(cousine), "open");

    // Asking for oneself is refused, and so is the refused helper's offer on
    // the same request; once she asks again he may offer; the host leaving
    // ends it.
    Msg self = msg("help_offer");
    self.Seq = entry.Seq;
    admin->send(self);
    EXPECT_TRUE(admin->wait("error"));
    tonton->send(self);
    auto again = tonton->wait("error");
    ASSERT_TRUE(again);
    EXPECT_NE(again->Text.find("déjà répondu"), std::string::npos) << again->Text;
    // A new request is a new entry. Tonton's offer on it leads to a session id different from the
    // refused one.
    std::string sess2 = offer(ask());
    EXPECT_NE(sess2, sess);
    answer(sess2, "yes");
    ASSERT_TRUE(tonton->wait("rc_start"));
    EXPECT_EQ(stateSeen(cousine), "active");
    admin.c.reset();
    // The host's connection closing must end the active session for the viewer and close the
    // entry.
    auto gone = tonton->wait("rc_end");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->Sess, sess2);
    EXPECT_EQ(stateSeen(cousine), "closed");
}

TEST_F(Help, AskerWithdrawsARequestWithAPendingOffer) {
    Chat entry = ask();
    offer(entry);
    Msg cancel = msg("help_cancel");
    cancel.Seq = entry.Seq;
    // Only the asker may cancel her own request. Tonton gets an error.
    tonton->send(cancel);  // not his request
    EXPECT_TRUE(tonton->wait("error"));
    admin->send(cancel);
    auto end = tonton->wait("rc_end");
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->Reason.empty());
    auto u = cousine->wait("update");
    ASSERT_TRUE(u && u->Chat);
    EXPECT_EQ(u->Chat->State, "closed");
    // The request is closed before any session started, so it records no helper.
    EXPECT_TRUE(u->Chat->Helper.empty());
    Msg late = msg("help_offer");
    late.Seq = entry.Seq;
    // An offer on a closed request is refused, and the asker is never asked for consent.
    cousine->send(late);
    EXPECT_TRUE(cousine->wait("error"));
    EXPECT_FALSE(admin->gets("rc_ask", 300ms));
}

TEST_F(Help, OnlyTheTwoMembersOfASessionReachEachOther) {
    Chat entry = ask();
    std::string sess = offer(entry);
    // Only the asker's answer counts.
    Msg yes = msg("help_answer");
    yes.Sess = sess;
    yes.Code = "yes";
    // Cousine answering "yes" to someone else's question must start nothing.
    cousine->send(yes);
    EXPECT_FALSE(tonton->gets("rc_start", 300ms));
    answer(sess, "yes");
    ASSERT_TRUE(admin->wait("rc_start"));
    ASSERT_TRUE(tonton->wait("rc_start"));

    // Cousine writes into the session; the host sends input the wrong way.
    Msg inject = msg("rc_input");
    inject.Sess = sess;
    inject.Kind = "combo";
    inject.Combo = "taskmgr";
    cousine->send(inject);
    Msg fake = msg("rc_frame");
    fake.Sess = sess;
    fake.FrameID = 99;
    cousine->send(fake, Bytes(10, 1));
    Msg endIt = msg("rc_end");
    endIt.Sess = sess;
    cousine->send(endIt);
    Msg backwards = msg("rc_input");
    backwards.Sess = sess;
    backwards.Kind = "move";
    admin->send(backwards);
    // Then the helper's own input: the first input the host sees must be it.
    Msg real = msg("rc_input");
    real.Sess = sess;
    real.Kind = "move";
    real.X = 100;
    real.Y = 200;
    tonton->send(real);
    // The first input the host receives must be Tonton's move at (100, 200). That proves none of
    // the intrusions was relayed ahead of it.
    auto got = admin->wait("rc_input");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Kind, "move");
    EXPECT_EQ(got->X, 100);
    // Now the test checks that no intrusion leaked. The viewer must get no input or frame, the
    // host no end, and Cousine nothing.
    EXPECT_FALSE(tonton->gets("rc_input", 300ms));
    EXPECT_FALSE(tonton->gets("rc_frame", 100ms));
    EXPECT_FALSE(admin->gets("rc_end", 100ms));
    EXPECT_FALSE(cousine->gets("rc_input", 100ms));

    // The host ends it: the viewer is told.
    Msg hostEnd = msg("rc_end");
    hostEnd.Sess = sess;
    admin->send(hostEnd);
    auto end = tonton->wait("rc_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Sess, sess);
    EXPECT_FALSE(end->Reason.empty());
}

// Before the asker's yes nothing of the session crosses: neither frames and
// notes from the asker nor acknowledgements and input from the helper. What
// each side receives first once the session is active is what was sent after
// the yes.
TEST_F(Help, NothingCrossesBeforeTheAskersYes) {
    Chat entry = ask();
    std::string sess = offer(entry);
    // Every message built here carries the session id. Frame id 1 gets the input kind "combo" and
    // any other id gets "move". So the host's first input being "move" proves the early "combo"
    // was dropped, not held back until the yes.
    auto rc = [&](const char* t, int64_t fid = 0, const char* text = "") {
        Msg m = msg(t);
        m.Sess = sess;
        m.FrameID = fid;
        m.W = m.H = 8;
        m.Text = text;
        m.Kind = fid == 1 ? "combo" : "move";
        m.Combo = "taskmgr";
        return m;
    };
    // These four are sent while the session still waits for consent, and none of them may be
    // delivered.
    admin->send(rc("rc_frame", 1), Bytes(10, 1));
    admin->send(rc("rc_note", 1, "avant"));
    tonton->send(rc("rc_ack", 1));
    tonton->send(rc("rc_input", 1));
    // The helper's messages are handled before the answer below.
    tonton->sendKind("ping");
    ASSERT_TRUE(tonton->wait("pong"));
    answer(sess, "yes");
    ASSERT_TRUE(admin->wait("rc_start"));
    ASSERT_TRUE(tonton->wait("rc_start"));

    admin->send(rc("rc_frame", 2), Bytes(10, 2));
    admin->send(rc("rc_note", 2, "après"));
    tonton->send(rc("rc_ack", 2));
    tonton->send(rc("rc_input", 2));
    auto frame = tonton->wait("rc_frame");
    auto note = tonton->wait("rc_note");
    auto ack = admin->wait("rc_ack");
    auto input = admin->wait("rc_input");
    ASSERT_TRUE(frame && note && ack && input);
    EXPECT_EQ(frame->FrameID, 2);
    EXPECT_EQ(note->Text, "après");
    EXPECT_EQ(ack->FrameID, 2);
    EXPECT_EQ(input->Kind, "move");
}

// ---- robustness ----

TEST_F(Home, BadFramesCloseOnlyThatConnection) {
    Member tonton = member("Tonton");
    struct Case {
        const char* name;
        Bytes raw;
    };
    std::string js = R"({"t":"say","text":"x"})";
    // The first two numbers are the declared JSON and body lengths. 4194305 is 4 MiB + 1 and
    // 50331649 is 48 MiB + 1, each one byte over its limit, so those frames are rejected from
    // their lengths alone.
    std::vector<Case> cases = {
        {"JSON length 0", frameBytes(0, 0, "")},
        {"JSON over 4 MiB", frameBytes(4194305, 0, "")},
        {"body over 48 MiB", frameBytes(10, 50331649, "")},
        {"not JSON", frameBytes(5, 0, "{nope")},
        {"fraction in seq", frameBytes(27, 0, R"({"t":"help_offer","seq":1.5})")},
        {"unknown kind", frameBytes(15, 0, R"({"t":"bonjour"})")},
        {"hello again", frameBytes(13, 0, R"({"t":"hello"})")},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens a new connection with Tonton's credentials, because every bad frame ends
        // the connection it was sent on.
        Member m;
        m.id = tonton.id;
        m.key = tonton.key;
        auto w = connect(h, m);
        ASSERT_TRUE(w);
        // The raw write itself must succeed. The fatal message and the close that follow are the
        // server's answer.
        ASSERT_FALSE(m->writeRaw(c.raw));
        auto last = m->untilClosed();
        ASSERT_TRUE(last);
        EXPECT_EQ(last->T, "fatal");
        EXPECT_FALSE(last->Text.empty());
        // Mamie's connection is untouched.
        admin->send(say(c.name));
        auto echo = admin->wait("chat");
        ASSERT_TRUE(echo && echo->Chat);
        EXPECT_EQ(echo->Chat->Text, c.name);
    }
    // Before "hello": anything else is refused too.
    auto cl = Client::dial(h.addr, h.pin);
    // A chat post as the first message, before any hello, must get a fatal answer.
    cl->send(say("hop"));
    auto first = cl->untilClosed();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->T, "fatal");
    js.clear();
}

TEST_F(Home, DataSurvivesRestart) {
    Member tonton = member("Tonton");
    std::string g = group("Famille", {tonton.id});
    admin->send(say("avant", g));
    auto sent = admin->wait("chat");
    ASSERT_TRUE(sent && sent->Chat);
    Msg up = msg("image");
    const Bytes picture = jpegOf(40, 24);
    tonton->send(up, picture);
    auto img = admin->wait("chat");
    ASSERT_TRUE(img && img->Chat);
    admin.c.reset();
    tonton.c.reset();
    EXPECT_EQ(h.stop(), 0);

    ASSERT_TRUE(h.start()) << h.log();
    // After the restart, the nick, the group, both entries and the image id must all come back.
    // The last Seq read is "avant", so Unread counts only the image.
    auto w = connect(h, tonton, sent->Chat->Seq);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Nick, "Tonton");
    ASSERT_EQ(w->Rooms.size(), 1u);
    EXPECT_EQ(w->Rooms[0].Name, "Famille");
    ASSERT_EQ(w->Chats.size(), 2u);
    EXPECT_EQ(w->Chats[0].Text, "avant");
    EXPECT_EQ(w->Chats[1].Img, img->Chat->Img);
    EXPECT_EQ(w->Unread, 0);  // the image after "avant" is his own
    Msg get = msg("get_img");
    get.Img = img->Chat->Img;
    tonton->send(get);
    Bytes body;
    ASSERT_TRUE(tonton->wait("img", &body));
    // The image bytes read back after the restart must equal the uploaded picture.
    EXPECT_EQ(body, picture);
    auto wa = connect(h, admin);
    ASSERT_TRUE(wa);
    EXPECT_TRUE(wa->Admin);
    // New entries keep numbering after the old ones.
    admin->send(say("après"));
    auto after = tonton->wait("chat");
    ASSERT_TRUE(after && after->Chat);
    // Sequence numbers must continue above those stored before the restart.
    EXPECT_GT(after->Chat->Seq, img->Chat->Seq);
}

class SlowHome : public Home {
protected:
    // The queue limit is set to 1,000,000 bytes for this fixture.
    void SetUp() override { startWith({{"VORLEK_HOME_QUEUE_BYTES", "1000000"}}); }
};

TEST_F(SlowHome, StalledClientIsDroppedWithoutHoldingOthers) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    // Tonton views Mamie's screen and stops reading.
    std::string sess = viewScreen(tonton);
    ASSERT_FALSE(sess.empty());

    Msg f = msg("rc_frame");
    f.Sess = sess;
    // 120 frames of 262144 bytes make 31,457,280 bytes. This far exceeds the 1,000,000-byte queue
    // once the kernel buffers fill.
    Bytes big(256 * 1024, 0x5a);
    for (int i = 1; i <= 120; ++i) {
        f.FrameID = i;
        admin->send(f, big);
        // Others are served at once all along.
        if (i % 20 == 0) {
            std::string text = "toujours là " + std::to_string(i);
            admin->send(say(text));
            std::optional<Msg> c;
            do c = cousine->wait("chat", nullptr, std::chrono::seconds(10));
            while (c && c->Chat && c->Chat->Text != text);
            ASSERT_TRUE(c && c->Chat);
        }
    }
    // Tonton reads again: what the kernel held, then "fatal", then the end.
    auto last = tonton->untilClosed(std::chrono::seconds(60));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->T, "fatal");
    EXPECT_EQ(last->Code, "slow");
    auto end = admin->wait("rc_end");
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Sess, sess);
}

// The connection limits at a tenth of their length: hello 1.5 s, pong after
// 4.5 s of server silence, "timeout" after 12 s without a word from the
// client, cut after 6 s of a write that makes no progress.
class FastHome : public Home {
protected:
    void SetUp() override { startWith({{"VORLEK_HOME_TIME_SCALE", "10"}}); }
};

TEST_F(FastHome, SilentClientGetsPongsThenTimeoutWhileAPingingOneStays) {
    Member quiet = member("Tonton");
    Member busy = member("Cousine");
    auto t0 = Clock::now();
    // busy pings every second; quiet says nothing at all.
    std::vector<std::string> quietGot;
    std::optional<Msg> last;
    while (Clock::now() - t0 < 40s) {
        busy->sendKind("ping");
        Msg m;
        Bytes b;
        // Each read waits at most 1 s. A timeout only means nothing arrived, so the loop pings
        // again. Any other error means the server closed the connection.
        quiet->stream().setReadDeadline(deadlineIn(1s));
        Error e = Read(quiet->stream(), m, b);
        if (!e) {
            quietGot.push_back(m.T);
            last = m;
            continue;
        }
        if (e.kind != ErrKind::timeout) break;  // the server closed it
    }
    auto quietFor = Clock::now() - t0;
    ASSERT_TRUE(last);
    EXPECT_EQ(last->T, "fatal");
    EXPECT_EQ(last->Code, "timeout");
    EXPECT_FALSE(last->Text.empty());
    // The keep-alive came before the end, unasked.
    EXPECT_NE(std::find(quietGot.begin(), quietGot.end(), "pong"), quietGot.end());
    // At this scale the silence limit is 12 s. The lower bound of 11 s leaves slack for timing,
    // and the 40 s loop bound catches a server that never times out.
    EXPECT_GE(quietFor, 11s);
    EXPECT_LT(quietFor, 40s);
    // The pinging member outlived the silent one's limit and is still served.
    busy->forget();
    busy->send(say("encore là"));
    auto c = busy->wait("chat");
    ASSERT_TRUE(c && c->Chat);
    EXPECT_EQ(c->Chat->Text, "encore là");
}

TEST_F(FastHome, ClientThatStopsReadingIsCutAfterTheStallLimit) {
    Member tonton = member("Tonton");
    std::string sess = viewScreen(tonton);
    ASSERT_FALSE(sess.empty());
    // Tonton stops reading; 32 MiB of screen updates stay far below the
    // queue's limit, so only the stalled write can end his connection.
    Msg f = msg("rc_frame");
    f.Sess = sess;
    Bytes big(256 * 1024, 0x5a);
    // 128 frames of 256 KiB make exactly 32 MiB, sent while Tonton reads nothing.
    for (int i = 1; i <= 128; ++i) {
        f.FrameID = i;
        admin->send(f, big);
    }
    // The 40 s wait leaves room above the scaled 6 s write stall, and the log must name that
    // cause.
    auto end = admin->wait("rc_end", nullptr, 40s);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->Sess, sess);
    EXPECT_NE(h.log().find("client stopped reading"), std::string::npos) << h.log();
}

}  // namespace
}  // namespace vorlek::hometest
