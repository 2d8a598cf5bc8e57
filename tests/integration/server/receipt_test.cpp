// The receipt of every remote-help session: its words, the "system" entry
// the server writes in the room where help was asked, and the
// administrator's list (`vorlek-home sessions DIR [--csv]`).
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "home_fixture.h"
#include "server/receipts.h"

namespace vorlek::hometest {
namespace {

using home::HelpRecord;

// Milliseconds of a UTC time of 5 March 2025.
int64_t at(int h, int m, int s = 0, int day = 5) {
    return (int64_t(1741132800) + (day - 5) * 86400 + h * 3600 + m * 60 + s) * 1000;
}

struct utcScope {
    std::string old;
    bool had;
    utcScope() : had(std::getenv("TZ") != nullptr) {
        if (had) old = std::getenv("TZ");
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~utcScope() {
        if (had) setenv("TZ", old.c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }
};

// Whether s has the shape of pat, where '#' stands for one digit and '*'
// for one or more.
bool shaped(const std::string& s, const std::string& pat) {
    size_t i = 0;
    for (char p : pat) {
        if (p == '#' || p == '*') {
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            ++i;
            if (p == '*')
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        } else if (i >= s.size() || s[i++] != p) {
            return false;
        }
    }
    return i == s.size();
}

HelpRecord rec(int64_t start, int64_t end, int64_t paused, std::string by, std::string reason = {}) {
    HelpRecord r;
    r.askerNick = "Mamie";
    r.helperNick = "Léo";
    r.started = start;
    r.ended = end;
    r.pausedMs = paused;
    r.endedBy = std::move(by);
    r.endReason = std::move(reason);
    return r;
}

}  // namespace

TEST(Receipt, Words) {
    utcScope utc;
    struct tc {
        const char* name;
        HelpRecord r;
        std::string want;
    };
    const std::vector<tc> cases = {
        {"paused a while, stopped by the helped person",
         rec(at(14, 2), at(14, 19, 10), 185000, "Mamie", "Mamie a terminé l'aide à distance."),
         "Aide à distance : Léo a aidé Mamie de 14:02 à 14:19 (17 min). Mamie a gardé la main pendant 3 min. "
         "Arrêtée par Mamie."},
        {"watched only", rec(at(9, 0), at(9, 0, 40), 40000, "Léo"),
         "Aide à distance : Léo a aidé Mamie de 09:00 à 09:00 (moins d'une minute). Mamie a gardé la main tout "
         "du long. Arrêtée par Léo."},
        {"a click on and off is no pause; the connection lost",
         rec(at(23, 50), at(1, 55, 0, 6), 400, "", "Léo s'est déconnecté."),
         "Aide à distance : Léo a aidé Mamie du 05/03 à 23:50 au 06/03 à 01:55 (2 h 05). Fin : Léo s'est "
         "déconnecté."},
    };
    for (const tc& c : cases) EXPECT_EQ(home::receiptText(c.r), c.want) << c.name;

    // The list: newest first as given, one line each, or CSV with quoting.
    std::vector<HelpRecord> list = {
        rec(at(14, 2), at(14, 19, 10), 185000, "Mamie", "Mamie a terminé l'aide à distance."),
        rec(at(9, 0), at(9, 5), 0, "", "Léo s'est déconnecté, \"tiens\".")};
    list[1].room = "g1";
    auto name = [](const std::string& id) { return id.empty() ? std::string("Salon commun") : "Jardin, potager"; };
    EXPECT_EQ(
        home::sessionList(list, false, name),
        "2025-03-05  Salon commun  Léo a aidé Mamie de 14:02 à 14:19 (17 min). Mamie a gardé la main pendant "
        "3 min. Arrêtée par Mamie.\n"
        "2025-03-05  Jardin, potager  Léo a aidé Mamie de 09:00 à 09:05 (5 min). Fin : Léo s'est déconnecté, "
        "\"tiens\".\n");
    EXPECT_EQ(home::sessionList(list, true, name),
              "start,end,helper,helped,room,seconds,paused_seconds,ended_by,end_reason\n"
              "2025-03-05 14:02:00,2025-03-05 14:19:10,Léo,Mamie,Salon commun,1030,185,Mamie,"
              "Mamie a terminé l'aide à distance.\n"
              "2025-03-05 09:00:00,2025-03-05 09:05:00,Léo,Mamie,\"Jardin, potager\",300,0,,"
              "\"Léo s'est déconnecté, \"\"tiens\"\".\"\n");
}

// Two sessions through the real server: one in the common room where Mamie
// keeps control a moment (her notes say so) and Tonton stops; one in a
// group, from a host that never says it pauses, cut when Tonton's PC goes.
// Each leaves one "system" entry, seen by the members of its room only, and
// the administrator lists both, newest first.
TEST_F(Home, EverySessionLeavesAReceiptInItsRoomAndInTheList) {
    Member tonton = member("Tonton");
    Member cousine = member("Cousine");
    auto receiptFor = [](Member& m) -> std::optional<Chat> {
        for (int i = 0; i < 10; ++i) {
            auto c = m->wait("chat");
            if (!c || !c->Chat) return std::nullopt;
            if (c->Chat->Kind == "system") return c->Chat;
        }
        return std::nullopt;
    };
    std::string sess = viewScreen(tonton);
    ASSERT_FALSE(sess.empty());
    ASSERT_TRUE(tonton->wait("rc_start"));
    std::this_thread::sleep_for(1200ms);  // Tonton drives a moment first
    Msg note = msg("rc_note");
    note.Sess = sess;
    note.Text = "Mamie a repris la main : tu vois son écran et tu peux montrer avec ta souris.";
    note.Code = "pause";
    admin->send(note);
    auto relayed = tonton->wait("rc_note");
    ASSERT_TRUE(relayed);
    EXPECT_EQ(relayed->Text, note.Text);
    std::this_thread::sleep_for(1200ms);
    note.Text.clear();
    note.Code.clear();
    admin->send(note);
    ASSERT_TRUE(tonton->wait("rc_note"));
    Msg end = msg("rc_end");
    end.Sess = sess;
    tonton->send(end);
    const std::string first =
        "Aide à distance : Tonton a aidé Mamie de ##:## à ##:## (moins d'une minute). Mamie a gardé la main "
        "pendant moins d'une minute. Arrêtée par Tonton.";
    std::string firstText;
    for (Member* m : {&admin, &tonton, &cousine}) {
        auto r = receiptFor(*m);
        ASSERT_TRUE(r) << (*m).nick;
        EXPECT_TRUE(shaped(r->Text, first)) << r->Text;
        EXPECT_EQ(r->Room, "");
        EXPECT_EQ(r->FromID, "");
        firstText = r->Text;
    }

    // In a group of Mamie and Tonton; no pause note ever comes.
    const std::string g = group("Réparations", {tonton.id});
    Msg req = msg("help_req");
    req.Room = g;
    admin->send(req);
    auto entry = admin->wait("chat");
    ASSERT_TRUE(entry && entry->Chat);
    Msg offer = msg("help_offer");
    offer.Seq = entry->Chat->Seq;
    tonton->send(offer);
    auto ask = admin->wait("rc_ask");
    ASSERT_TRUE(ask);
    Msg yes = msg("help_answer");
    yes.Sess = ask->Sess;
    yes.Code = "yes";
    admin->send(yes);
    ASSERT_TRUE(admin->wait("rc_start"));
    Msg plain = msg("rc_note");
    plain.Sess = ask->Sess;
    plain.Text = "Écran inaccessible";
    admin->send(plain);
    tonton.c.reset();
    auto second = receiptFor(admin);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->Room, g);
    EXPECT_TRUE(shaped(second->Text,
                       "Aide à distance : Tonton a aidé Mamie de ##:## à ##:## (moins d'une minute). "
                       "Fin : Tonton s'est déconnecté."))
        << second->Text;
    EXPECT_FALSE(cousine->gets("chat", 300ms));  // not in the group

    const std::string prefix = "Aide à distance : ";
    auto list = runHome({"sessions", h.dir});
    ASSERT_TRUE(list);
    const std::string day = list->substr(0, 10);
    EXPECT_EQ(*list, day + "  Réparations  " + second->Text.substr(prefix.size()) + "\n" + day +
                         "  Salon commun  " + firstText.substr(prefix.size()) + "\n");
    auto csv = runHome({"sessions", h.dir, "--csv"});
    ASSERT_TRUE(csv);
    const std::string at = "####-##-## ##:##:##";
    EXPECT_TRUE(shaped(*csv, "start,end,helper,helped,room,seconds,paused_seconds,ended_by,end_reason\n" + at +
                                 "," + at + ",Tonton,Mamie,Réparations,*,0,,Tonton s'est déconnecté.\n" + at +
                                 "," + at +
                                 ",Tonton,Mamie,Salon commun,*,*,Tonton,Tonton a terminé l'aide à distance.\n"))
        << *csv;
    // The pause was about 1.2 s.
    const size_t by = csv->rfind(",Tonton,Tonton a terminé");
    ASSERT_NE(by, std::string::npos);
    EXPECT_TRUE(csv->substr(by - 2, 2) == ",1" || csv->substr(by - 2, 2) == ",2") << *csv;
    EXPECT_FALSE(runHome({"sessions", h.root + "/nowhere"}));
}

}  // namespace vorlek::hometest
