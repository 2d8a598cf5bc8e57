// vorlek-home against a member or a stranger who tries what the client never
// does: other devices' ids, pipelined frames, floods, look-alike names.
#include "home_fixture.h"
#include "proto/json.h"

namespace vorlek::hometest {
namespace {

// The first line a command printed (an invitation code).
std::string firstLine(const std::optional<std::string>& out) {
    return out ? out->substr(0, out->find('\n')) : std::string();
}

// Mamie's device id, a wrong (or no) key and a valid code from the tray.
TEST_F(Home, AnInvitationCodeNeverTakesOverAKnownDevice) {
    Member tonton = member("Tonton");
    Member carole = member("Carole");
    Msg dm = msg("dm_open");
    dm.ID = carole.id;
    admin->send(dm);
    auto room = admin->wait("room_ok");
    ASSERT_TRUE(room);
    admin->send(say("entre nous", room->Room));
    ASSERT_TRUE(admin->wait("chat"));
    admin->forget();

    const std::string code = newCode();
    for (const std::string& key : {std::string(64, 'b'), std::string()}) {
        auto cl = Client::dial(h.addr, h.pin);
        auto r = greet(*cl, helloMsg(admin.id, key, code));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->T, "fatal");
        EXPECT_EQ(r->Code, "invite_bad");
        EXPECT_TRUE(r->Key.empty());
        EXPECT_TRUE(r->Chats.empty());
        cl->untilClosed();
    }
    // Mamie was not disturbed, and her key still works.
    EXPECT_FALSE(admin->gets("fatal", 300ms));
    admin->send(say("toujours là"));
    auto echo = admin->wait("chat");
    ASSERT_TRUE(echo && echo->Chat);
    EXPECT_EQ(echo->Chat->Text, "toujours là");
    auto again = connect(h, admin);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->Admin);
    EXPECT_EQ(again->Nick, "Mamie");
    // The refused code was not spent: it still makes a new member.
    Member newcomer = join(h, code, "Nouveau");
    auto w = connect(h, newcomer);
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->Admin);
}

TEST_F(Home, WithdrawnDeviceComesBackWithACodeAsSomeoneNew) {
    Member tonton = member("Tonton");
    std::string g = group("Les cousins", {tonton.id});
    admin->send(say("secret de famille", g));
    ASSERT_TRUE(tonton->wait("chat"));
    Msg rv = msg("revoke");
    rv.Nick = "Tonton";
    admin->send(rv);
    ASSERT_TRUE(tonton->untilClosed());

    auto cl = Client::dial(h.addr, h.pin);
    auto w = greet(*cl, helloMsg(tonton.id, tonton.key, newCode()));
    ASSERT_TRUE(w && w->T == "welcome");
    EXPECT_EQ(w->Key.size(), 64u);
    EXPECT_NE(w->Key, tonton.key);
    EXPECT_FALSE(w->Admin);
    EXPECT_TRUE(w->Nick.empty());
    EXPECT_TRUE(w->Rooms.empty());
    for (auto& c : w->Chats) EXPECT_NE(c.Text, "secret de famille");
    // The name stays Tonton's, whose device id the newcomer holds; the group
    // still refuses the newcomer and shows the old entries to Mamie.
    Msg n = msg("nick");
    n.Nick = "Tonton";
    cl->send(n);
    EXPECT_TRUE(cl->wait("nick_err"));
    cl->send(say("je reviens", g));
    EXPECT_TRUE(cl->wait("error"));
    auto wa = connect(h, admin);
    ASSERT_TRUE(wa && !wa->Chats.empty());
    EXPECT_EQ(wa->Chats.back().Text, "secret de famille");
    // A restoring code for Tonton brings the real Tonton back to his PC, with
    // his name and group; the one who joined with his id is out.
    const std::string code = firstLine(runHome({"invite", h.dir, "--for", "Tonton"}));
    ASSERT_EQ(code.size(), 8u);
    auto back = Client::dial(h.addr, h.pin);
    auto wb = greet(*back, helloMsg(tonton.id, {}, code));
    ASSERT_TRUE(wb && wb->T == "welcome") << (wb ? wb->Code : "");
    EXPECT_EQ(wb->Nick, "Tonton");
    ASSERT_EQ(wb->Rooms.size(), 1u);
    EXPECT_EQ(wb->Rooms[0].ID, g);
    auto ended = cl->untilClosed();
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->Code, "replaced");
}

// A restoring code made before a withdrawal does not undo it.
TEST_F(Home, WithdrawalVoidsEarlierRestoringCodes) {
    Member dan = member("Dan");
    const std::string code = firstLine(runHome({"invite", h.dir, "--for", "Dan"}));
    ASSERT_EQ(code.size(), 8u);
    Msg rv = msg("revoke");
    rv.Nick = "Dan";
    admin->send(rv);
    ASSERT_TRUE(dan->untilClosed());
    auto cl = Client::dial(h.addr, h.pin);
    auto r = greet(*cl, helloMsg(dan.id, {}, code));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->T, "fatal");
    EXPECT_EQ(r->Code, "invite_bad");
    // One made after the withdrawal undoes it.
    const std::string later = firstLine(runHome({"invite", h.dir, "--for", "Dan"}));
    auto cl2 = Client::dial(h.addr, h.pin);
    auto w = greet(*cl2, helloMsg(dan.id, {}, later));
    ASSERT_TRUE(w && w->T == "welcome");
    EXPECT_EQ(w->Nick, "Dan");
}

TEST_F(Home, RestoringCodeReKeysOnlyTheMemberItWasMadeFor) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    std::string g = group("Famille", {tonton.id});
    ASSERT_FALSE(g.empty());
    EXPECT_FALSE(runHome({"invite", h.dir, "--for", "Personne"}));
    const std::string code = firstLine(runHome({"invite", h.dir, "--for", " tonton "}));
    ASSERT_EQ(code.size(), 8u);

    // Not for another device, known or new.
    for (const std::string& id : {cousine.id, admin.id, randomId()}) {
        auto cl = Client::dial(h.addr, h.pin);
        auto r = greet(*cl, helloMsg(id, {}, code));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Code, "invite_bad") << id;
    }
    // Tonton's PC lost its key: an ordinary code cannot help, the restoring one does.
    auto cl = Client::dial(h.addr, h.pin);
    auto r = greet(*cl, helloMsg(tonton.id, {}, newCode()));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Code, "invite_bad");
    Member back;
    back.id = tonton.id;
    back.c = Client::dial(h.addr, h.pin);
    auto w = greet(*back.c, helloMsg(tonton.id, {}, code));
    ASSERT_TRUE(w && w->T == "welcome");
    EXPECT_EQ(w->Key.size(), 64u);
    EXPECT_EQ(w->Nick, "Tonton");
    ASSERT_EQ(w->Rooms.size(), 1u);
    EXPECT_EQ(w->Rooms[0].ID, g);
    EXPECT_FALSE(w->Admin);
    auto old = tonton->untilClosed();
    ASSERT_TRUE(old);
    EXPECT_EQ(old->Code, "replaced");
    // Once.
    auto cl2 = Client::dial(h.addr, h.pin);
    auto spent = greet(*cl2, helloMsg(tonton.id, {}, code));
    ASSERT_TRUE(spent);
    EXPECT_EQ(spent->Code, "invite_bad");
}

// Tonton's PC has a long burst of frames on the wire when Mamie revokes him:
// once Carole's list drops him, nothing more of his may reach her.
TEST_F(Home, NothingFromARevokedConnectionIsAppliedAfterwards) {
    Member tonton = member("Tonton");
    Member carole = member("Carole");
    Msg cr = msg("room_create");
    cr.Text = "La bande";
    cr.IDs = {carole.id};
    tonton->send(cr);
    auto g = tonton->wait("room_ok");
    ASSERT_TRUE(g && carole->wait("rooms"));
    Bytes burst;
    for (int i = 0; i < 3000; ++i) {
        Msg m = say("encore " + std::to_string(i), g->Room);
        if (i % 100 != 50) {
            m = msg("room_rename");
            m.Room = g->Room;
            m.Text = "Nom " + std::to_string(i);
        }
        appendFrame(burst, toJson(m));
    }
    ASSERT_FALSE(tonton->writeRaw(burst));
    Msg rv = msg("revoke");
    rv.Nick = "Tonton";
    admin->send(rv);

    int applied = 0, after = 0;
    bool gone = false;
    carole->forget();
    for (;;) {
        Msg one;
        Bytes body;
        carole->stream().setReadDeadline(deadlineIn(gone ? 2s : 30s));
        if (Read(carole->stream(), one, body)) break;
        const Msg* m = &one;
        bool his = m->T == "rooms" || (m->T == "chat" && m->Chat && m->Chat->FromID == tonton.id);
        if (m->T == "users") {
            gone =
                std::none_of(m->Users.begin(), m->Users.end(), [&](const User& u) { return u.ID == tonton.id; });
        } else if (his) {
            ++(gone ? after : applied);
        }
    }
    EXPECT_TRUE(gone);
    EXPECT_EQ(after, 0) << applied << " applied before the revocation";
}

// The consent card names the helper by nickname only: a name must not pass
// for another member's, nor hide characters.
TEST_F(Home, LookAlikeAndInvisibleNamesAreRefused) {
    Member carol = member("Carol");
    Member alice = member("Alice");
    Member ian = member("Ian");
    Member noemi = member("NOEMI");
    Member tonton = member("Tonton");
    struct Case {
        const char* what;
        std::string nick;
        bool ok;
    };
    std::vector<Case> cases = {
        {"zero-width space", "Carol\u200b", false},
        {"zero-width joiner", "Car\u200dol", false},
        {"right-to-left override", "\u202eloraC", false},
        {"word joiner", "To\u2060ny", false},
        {"soft hyphen", "Al\u00adice", false},
        {"full-width C", "\uff23arol", false},
        {"Cyrillic Es and a", "\u0421\u0430rol", false},
        {"digit one for l", "Caro1", false},
        {"upper case", "CAROL", false},
        {"capital i for l", "CaroI", false},
        {"capital i for l, first", "AIice", false},
        {"small l for capital i", "lan", false},
        {"zero for O", "N0EMI", false},
        {"Latin iota for l", "Caro\u0196", false},
        {"braille blank after", "Carol\u2800", false},
        {"braille blank before", "\u2800Carol", false},
        {"null notehead", "Carol\U0001D159", false},
        {"only braille blanks", "\u2800\u2800\u2800", false},
        {"two accents alone", "\u0301\u0301", false},
        {"an accent first", "\u0301Zoe", false},
        {"line separator", "Zo\u2028e", false},
        {"Latin and Cyrillic, no look-alike", "Bo\u0431", false},
        // A combining mark belongs to its script: on Latin letters another
        // script's mark is a second script, however little it shows.
        {"Thai vowel sign on Latin", "Carol\u0e31", false},
        {"Hebrew point on Latin", "Carol\u05b4", false},
        {"Arabic fatha on Latin", "Carol\u064e", false},
        {"Devanagari candrabindu on Latin", "Alice\u0901", false},
        {"Devanagari nukta on Latin", "Tonto\u093c", false},
        {"Arabic-Indic digit with Latin", "Carol\u0661", false},
        {"Latin and Han", "Marie \u674e", false},
        {"all Cyrillic", "\u041c\u0430\u043c\u0430", true},
        {"Thai with its vowel sign", "\u0e2a\u0e31\u0e19", true},
        {"Hebrew with its points", "\u05e9\u05b8\u05dc\u05d5\u05b9\u05dd", true},
        {"Arabic with its harakat", "\u0645\u064f\u0646\u064e\u0649", true},
        {"Japanese: Han and hiragana", "\u3055\u304f\u3089\u82b1", true},
        {"two words", "Tante Zoé", true},
        {"a longer name", "Caroline", true},
        {"accents", "Élodie", true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto ans = rename(tonton, c.nick);
        ASSERT_TRUE(ans);
        EXPECT_EQ(ans->T, c.ok ? "nick_ok" : "nick_err");
        EXPECT_EQ(ans->Text.empty(), c.ok);
    }
    // A device bringing a look-alike name in its hello joins without a name.
    auto cl = Client::dial(h.addr, h.pin);
    Msg hello = helloMsg(randomId(), {}, newCode());
    hello.Nick = "\u0421arol";
    auto w = greet(*cl, hello);
    ASSERT_TRUE(w && w->T == "welcome");
    EXPECT_TRUE(w->Nick.empty());

    // Room names follow the same rule.
    for (const char* name : {"Les\u200bcousins", "\u2800\u2800", "Les\u2028cousins", "\u0301\u0301"}) {
        Msg room = msg("room_create");
        room.Text = name;
        tonton->send(room);
        EXPECT_TRUE(tonton->wait("error")) << name;
        EXPECT_FALSE(tonton->gets("room_ok", 200ms)) << name;
    }
    // Texts keep what was typed, except NUL and the C0 controls other than
    // tab and line feed.
    const std::string typed = std::string("a") + '\0' + "b\rc\td\ne\u200bf\x01\x7f";
    tonton->send(say(typed));
    auto c = carol->wait("chat");
    ASSERT_TRUE(c && c->Chat);
    EXPECT_EQ(c->Chat->Text, "abc\td\ne\u200bf\x7f");
}

// Tonton puts Carol in group after group, leaving each at once: five a day
// get through; they do not use up the groups Carol may make or be put in by
// the others, and her room list holds only those five of his.
TEST_F(Home, GroupsCannotBuryAMember) {
    Member carol = member("Carol");
    Member tonton = member("Tonton");
    int made = 0;
    for (int i = 0; i < 8; ++i) {
        Msg cr = msg("room_create");
        cr.Text = "Piège " + std::to_string(i);
        cr.IDs = {carol.id};
        tonton->forget();
        tonton->send(cr);
        auto ans = tonton->next();
        while (ans && (ans->T == "rooms" || ans->T == "users")) ans = tonton->next();
        ASSERT_TRUE(ans);
        if (ans->T == "room_ok") {
            ++made;
            Msg lv = msg("room_leave");
            lv.Room = ans->Room;
            tonton->send(lv);
        } else {
            EXPECT_NE(ans->Text.find("Tu as déjà mis Carol dans 5 groupes aujourd'hui"), std::string::npos)
                << ans->T << " " << ans->Text;
        }
    }
    EXPECT_EQ(made, 5);
    EXPECT_FALSE(group("La vraie famille", {carol.id}).empty());
    auto w = connect(h, carol);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->Rooms.size(), 6u);
}

// With room for 3 groups: those Carol made or wrote in count against her
// own 3, those others put her in against 3 more, apart.
class GroupCapHome : public Home {
protected:
    void SetUp() override { startWith({{"VORLEK_HOME_MAX_GROUPS", "3"}}); }
    // m makes a group with ids; its id, or "" and the refusal in why.
    static std::string create(Member& m, const std::vector<std::string>& ids, std::string& why) {
        Msg cr = msg("room_create");
        cr.Text = "Groupe";
        cr.IDs = ids;
        m->forget();
        m->send(cr);
        auto ans = m->next();
        while (ans && (ans->T == "rooms" || ans->T == "users")) ans = m->next();
        why = ans && ans->T != "room_ok" ? ans->Text : std::string();
        return ans && ans->T == "room_ok" ? ans->Room : std::string();
    }
};

TEST_F(GroupCapHome, OnlyGroupsAMemberChoseUseHerAllowance) {
    Member carol = member("Carol");
    Member tonton = member("Tonton");
    Member papi = member("Papi");
    std::string why;
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(create(carol, {}, why).empty()) << why;
    EXPECT_TRUE(create(carol, {}, why).empty());
    EXPECT_NE(why.find("Tu fais déjà partie de 3 groupes"), std::string::npos) << why;
    // Full of her own groups, she can still be put in others'.
    std::vector<std::string> given;
    for (Member* m : {&tonton, &tonton, &papi}) {
        given.push_back(create(*m, {carol.id}, why));
        EXPECT_FALSE(given.back().empty()) << why;
    }
    EXPECT_TRUE(create(papi, {carol.id}, why).empty());
    EXPECT_NE(why.find("Carol a déjà été mis dans 3 groupes par d'autres"), std::string::npos) << why;
    // Writing in one makes it hers: a place is free again among the others'.
    carol->send(say("merci", given[0]));
    ASSERT_TRUE(carol->wait("chat"));
    EXPECT_FALSE(create(papi, {carol.id}, why).empty()) << why;
}

// Tonton renames a group 3000 times in one burst and Mamie changes her name
// over and over: the others are neither cut nor flooded.
TEST_F(Home, RenamesCannotFloodTheOthers) {
    Member tonton = member("Tonton");
    Member carol = member("Carol");
    Msg cr = msg("room_create");
    cr.Text = "La bande";
    cr.IDs = {carol.id, admin.id};
    tonton->send(cr);
    auto g = tonton->wait("room_ok");
    ASSERT_TRUE(g);
    Bytes burst;
    for (int i = 0; i < 3000; ++i) {
        Msg m = msg("room_rename");
        m.Room = g->Room;
        m.Text = "Nom " + std::to_string(i);
        appendFrame(burst, toJson(m));
    }
    ASSERT_FALSE(tonton->writeRaw(burst));
    int nickOk = 0, nickSlowed = 0;
    for (int i = 0; i < 30; ++i) {
        Msg n = msg("nick");
        n.Nick = "Mamie" + std::to_string(i);
        admin->send(n);
        auto ans = admin->next();
        while (ans && ans->T != "nick_ok" && ans->T != "nick_err") ans = admin->next();
        ASSERT_TRUE(ans);
        if (ans->T == "nick_ok") ++nickOk;
        else if (ans->Text.find("Doucement") == 0) ++nickSlowed;
    }
    EXPECT_GT(nickOk, 0);
    EXPECT_GT(nickSlowed, 0) << nickOk;
    // Tonton's burst is over once he hears back; then Carol reads all it sent her.
    tonton->sendKind("ping");
    ASSERT_TRUE(tonton->wait("pong", nullptr, 60s));
    int rooms = 0, users = 0;
    for (;;) {
        Msg one;
        Bytes body;
        carol->stream().setReadDeadline(deadlineIn(2s));
        if (Read(carol->stream(), one, body)) break;
        EXPECT_NE(one.T, "fatal") << one.Code;
        rooms += one.T == "rooms";
        users += one.T == "users";
    }
    EXPECT_LT(rooms, 100);
    EXPECT_LT(users, 40);
    tonton->sendKind("ping");
    EXPECT_TRUE(tonton->wait("pong"));
}

}  // namespace
}  // namespace vorlek::hometest
