// Help offers against a helper who will not take no for an answer: the
// asker is shown one offer at a time, offers wait in line behind the one
// shown instead of being turned away, and a helper whose offer she was shown
// and that ended without help does not offer on that request again.
#include <set>

#include "home_fixture.h"

namespace vorlek::hometest {
namespace {

class Offers : public Home {
protected:
    void SetUp() override {
        Home::SetUp();
        tonton = member("Tonton");
        cousine = member("Cousine");
    }
    Member& who(char w) { return w == 'T' ? tonton : w == 'C' ? cousine : admin; }
    // Everything m sent so far has been handled, and what it made the server
    // send m is in m's backlog.
    static void sync(Member& m) {
        m->taken("pong");
        m->sendKind("ping");
        ASSERT_TRUE(m->wait("pong"));
    }
    int64_t askHelp() {
        admin->send(msg("help_req"));
        // The receipt of the row before may come first.
        for (;;) {
            auto e = admin->wait("chat");
            if (!e || !e->Chat) return 0;
            if (e->Chat->Kind == "help") return e->Chat->Seq;
        }
    }
    Member tonton, cousine;
};

// Steps: who ('M' Mamie the asker, 'T' Tonton, 'C' Cousine) does what, so
// many times: "offer", "no" or "yes" (to the card shown), "leave" (drops
// the connection and comes back), "ask" (a new request), "cancel".
struct Step {
    char who;
    std::string what;
    int times = 1;
};

TEST_F(Offers, OneCardAtATimeAndNoNagging) {
    struct Row {
        const char* name;
        std::vector<Step> steps;
        std::string shown;      // the helpers on the cards Mamie is shown, in order
        int refused;            // offers turned away as already answered
        std::string toldOfEnd;  // who of C and T got "rc_end", in that order
    };
    const std::vector<Row> rows = {
        {"refused, Tonton offers 20 times more; Cousine still gets through",
         {{'T', "offer"}, {'M', "no"}, {'T', "offer", 20}, {'C', "offer"}},
         "Tonton Cousine",
         20,
         "T"},
        {"an offer while another is shown waits in line",
         {{'T', "offer"}, {'C', "offer"}, {'M', "no"}, {'M', "no"}},
         "Tonton Cousine",
         0,
         "CT"},
        {"leaving while shown and coming back does not make a new card",
         {{'T', "offer"}, {'T', "leave"}, {'T', "offer", 5}},
         "Tonton",
         5,
         ""},
        {"asking again lets a refused helper offer once more",
         {{'T', "offer"}, {'M', "no"}, {'M', "ask"}, {'T', "offer"}, {'M', "no"}, {'T', "offer"}},
         "Tonton Tonton",
         1,
         "T"},
        {"a yes ends the offers in line", {{'T', "offer"}, {'C', "offer"}, {'M', "yes"}}, "Tonton", 0, "C"},
        {"withdrawing the request ends the offer shown and those in line",
         {{'T', "offer"}, {'C', "offer"}, {'M', "cancel"}},
         "Tonton",
         0,
         "CT"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        int64_t seq = askHelp();
        ASSERT_GT(seq, 0);
        for (Member* m : {&admin, &tonton, &cousine}) (*m)->forget();
        std::string shown, sess, active;
        int cards = 0, refused = 0;
        std::set<char> ended;
        for (auto& step : row.steps) {
            Member& m = who(step.who);
            for (int i = 0; i < step.times; ++i) {
                if (step.what == "offer") {
                    Msg o = msg("help_offer");
                    o.Seq = seq;
                    m->send(o);
                } else if (step.what == "no" || step.what == "yes") {
                    ASSERT_EQ(cards, 1) << "no card to answer";
                    Msg a = msg("help_answer");
                    a.Sess = sess;
                    a.Code = step.what;
                    m->send(a);
                    --cards;
                    if (step.what == "yes") active = sess;
                } else if (step.what == "leave") {
                    m.c.reset();
                    ASSERT_TRUE(connect(h, m));
                } else if (step.what == "ask") {
                    seq = askHelp();
                } else if (step.what == "cancel") {
                    Msg c = msg("help_cancel");
                    c.Seq = seq;
                    m->send(c);
                }
            }
            sync(m);
            sync(admin);
            for (auto& end : admin->taken("rc_end")) {
                EXPECT_EQ(end.Sess, sess);
                cards = 0;
            }
            for (auto& ask : admin->taken("rc_ask")) {
                shown += (shown.empty() ? "" : " ") + ask.Peer;
                sess = ask.Sess;
                ++cards;
            }
            EXPECT_LE(cards, 1) << "two cards at once";
            for (char w : {'T', 'C'}) {
                sync(who(w));
                for (auto& e : who(w)->taken("error")) refused += e.Text.find("déjà répondu") != std::string::npos;
                if (!who(w)->taken("rc_end").empty()) ended.insert(w);
            }
        }
        EXPECT_EQ(shown, row.shown);
        EXPECT_EQ(refused, row.refused);
        EXPECT_EQ(std::string(ended.begin(), ended.end()), row.toldOfEnd);
        // Next row: nothing left running.
        if (!active.empty()) {
            Msg end = msg("rc_end");
            end.Sess = active;
            admin->send(end);
        } else {
            Msg c = msg("help_cancel");
            c.Seq = seq;
            admin->send(c);
        }
        sync(admin);
    }
}

}  // namespace
}  // namespace vorlek::hometest
