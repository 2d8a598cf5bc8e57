// Transcript painting, hit testing, clicks, the context menu's choices and
// the scrolling arithmetic.
#include <set>

#include "tests/unit/chatview/chat_fixture.h"

namespace vorlek::testing {
namespace {

// Tests for the chat transcript: a fixture turns Chat records into laid-out items with a fixed
// clock. The tests then paint them onto the recording canvas cv and compare the drawing commands
// it logs, call by call. Other tests probe hit testing, clicks and press/release pairs, link
// extraction, context-menu plans and scroll arithmetic through the shared items, contentH,
// scrollY, dpi and sent-message state inherited from ChatTest. Each test must call lay (or
// layoutItems) first, because painting and hit testing read the positions, heights and button
// offsets that layout stores in items.
class ChatPaintTest : public ChatTest {
protected:
    // Lays the records out with a fixed "now" and makes them the transcript.
    void lay(const std::vector<Chat>& chats) {
        // Clearing first makes every call replace the transcript instead of appending to the
        // previous test's records.
        items.clear();
        for (const Chat& c : chats) {
            chatItem it;
            it.c = c;
            items.push_back(it);
        }
        // The fixed noon on 5 March makes day separators deterministic, so records from 3 March
        // are labelled 'lundi 3 mars'.
        dayLabeler d;
        d.setNow(localAt(2025, 3, 5, 12));
        // Layout measures text through cv, fills each item's top, h and button offsets, and
        // returns the total content height; meID tells it which records are one's own and go on
        // the right.
        contentH = layoutItems(items, W, cv, d, meID);
        scrollY = 0;
        // Anything layout logged on the canvas is dropped, so the paint expectations see only the
        // paint's own calls.
        cv.calls.clear();
    }

    // Bonjour (with day and name), an own message, a system line, someone's
    // open help card and an image still without thumbnail.
    void smallRoom() {
        // Img gives the image an id that a click returns, and ImgW/ImgH size its box; the paint
        // expects a 100x50 placeholder.
        Chat img = at(5, localAt(2025, 3, 3, 9, 9), "image", "mamie");
        img.Img = "img5";
        img.ImgW = 100;
        img.ImgH = 50;
        // An open State is what gives someone else's help card its 'Je l'aide' button.
        Chat card = at(4, localAt(2025, 3, 3, 9, 8), "help", "tonton");
        card.State = "open";
        // The order fixes the indexes the later tests rely on: 3 is the card (Seq 4) and 4 is the
        // image.
        lay({at(1, localAt(2025, 3, 3, 9, 5), "text", "mamie", "Bonjour"),
             at(2, localAt(2025, 3, 3, 9, 6), "text", meID, "Salut"),
             at(3, localAt(2025, 3, 3, 9, 7), "system", "", "Mamie a rejoint"), card, img});
    }
};

TEST_F(ChatPaintTest, EmptyRoom) {
    lay({});
    paintChat(cv, W, H);
    // The placeholder is centred vertically: (400 - 24) / 2 = 188.
    EXPECT_EQ(cv.calls,
              (std::vector<std::string>{
                  "FILL 0,0 600x400 #F7F2E8",
                  "TEXT 0,188 600x24 body #858076 0x21 'Le salon de la maison est encore vide. Dis bonjour !'",
              }));
}

TEST_F(ChatPaintTest, WholePaint) {
    smallRoom();
    // Checked before painting so a layout change fails here, not as a long diff of calls.
    ASSERT_EQ(contentH, 406);
    paintChat(cv, W, H);
    // The name colour is derived from the nick, so the expected strings compute it instead of
    // hard-coding a hex value.
    const std::string mamie = test::hexColour(nickColor("mamie"));
    // The exact order matters. Bubbles keep a 16 px margin on both sides: the own bubble at 525 +
    // 59 ends at 584 = 600 - 16. The time sits 6 px beside the bubble, e.g. 16 + 73 + 6 = 95 on
    // the left and 479 + 40 + 6 = 525 on the right.
    EXPECT_EQ(cv.calls, (std::vector<std::string>{
                            "FILL 0,0 600x400 #F7F2E8",
                            // Bonjour: day separator, name, bubble, text, time on the right.
                            "TEXT 0,16 600x22 small #858076 0x25 'lundi 3 mars'",
                            "TEXT 20,44 300x19 bold " + mamie + " 0x24 'mamie'",
                            "ROUND 16,64 73x34 r12 #FFFFFF",
                            "TEXT 28,72 51x18 body #262624 0x2010 'Bonjour'",
                            "TEXT 95,64 40x34 small #858076 0x24 '09:05'",
                            // Own message: no name, green bubble, time on the left.
                            "ROUND 525,108 59x34 r12 #D8E9D3",
                            "TEXT 537,116 37x18 body #262624 0x2010 'Salut'",
                            "TEXT 479,108 40x34 small #858076 0x26 '09:06'",
                            // System line.
                            "TEXT 36,156 528x18 small #858076 0x2011 'Mamie a rejoint'",
                            // Help card with its button.
                            "ROUNDLINE 16,186 460x108 r12 #FBE7CF #E5A35E",
                            "TEXT 30,196 432x22 bold #A94726 0x8024 'tonton a besoin d'aide'",
                            "TEXT 30,218 432x18 body #262624 0x2010 'Pas de précision.'",
                            "ROUND 30,244 150x32 r8 #C95A34",
                            "TEXT 30,244 150x32 btn #FFFFFF 0x25 'Je l'aide'",
                            // Image without thumbnail painter: the empty box.
                            "TEXT 20,302 300x19 bold " + mamie + " 0x24 'mamie'",
                            "ROUND 16,322 124x66 r12 #FFFFFF",
                            "FILL 28,330 100x50 #EAE2D3",
                            "TEXT 146,322 40x66 small #858076 0x24 '09:09'",
                        }));
}

TEST_F(ChatPaintTest, OwnCardAndStateLine) {
    Chat mine = at(1, localAt(2025, 3, 3, 9), "help", meID, "Mon écran");
    mine.State = "open";
    // An active card with a Helper shows a state line naming the helper instead of a button.
    Chat done = at(2, localAt(2025, 3, 3, 10), "help", "tonton");
    done.State = "active";
    done.Helper = "Léa";
    lay({mine, done});
    paintChat(cv, W, H);
    // Own card on the right with its own title and cancel button.
    EXPECT_EQ(cv.matching("TEXT 138,")[0], "TEXT 138,58 432x22 bold #A94726 0x8024 'Tu as demandé de l'aide'");
    EXPECT_EQ(cv.matching("TEXT 138,106")[0], "TEXT 138,106 150x32 btn #FFFFFF 0x25 'Annuler ma demande'");
    // The state line sits 34 below the card top plus the text, no button.
    const chatItem& d = items[1];
    // The state line's y is the card top plus its body offset, 34, and the 18 px text line.
    EXPECT_EQ(
        cv.matching("TEXT 30," + std::to_string(d.top + d.by + 34 + 18))[0],
        "TEXT 30," + std::to_string(d.top + d.by + 52) + " 432x20 small #858076 0x8024 'Léa aide en ce moment.'");
    // The prefix 'ROUND ' with its space excludes ROUNDLINE card frames, so the single match is
    // the cancel button.
    EXPECT_EQ(cv.matching("ROUND ").size(), 1u);  // the one button
}

TEST_F(ChatPaintTest, WaitingBubblesAreDimmedWithAClock) {
    // Seq 0 stands for records not yet confirmed.
    Chat waitText = at(0, localAt(2025, 3, 3, 9, 7), "text", meID, "Tu viens ?");
    Chat waitLate = at(0, localAt(2025, 3, 3, 9, 7), "text", meID, "Allô");
    Chat waitPic = at(0, localAt(2025, 3, 3, 9, 7), "image", meID);
    waitPic.ImgW = 100;
    waitPic.ImgH = 50;
    lay({at(1, localAt(2025, 3, 3, 9, 6), "text", meID, "Salut"), waitText, waitLate, waitPic});
    // The flags are set after lay, and the layout is then redone by hand with the same clock,
    // because calling lay again would rebuild items and drop them.
    for (size_t i = 1; i < items.size(); ++i) items[i].waiting = true;
    items[2].late = true;
    dayLabeler d;
    d.setNow(localAt(2025, 3, 5, 12));
    contentH = layoutItems(items, W, cv, d, meID);
    cv.calls.clear();
    paintChat(cv, W, H);
    // Each clock is a 12 px ring (a d12 circle with a d10 background circle inside) plus two 1 px
    // hands, drawn 18 px left of the bubble: 490 - 18 = 472.
    EXPECT_EQ(cv.calls, (std::vector<std::string>{
                            "FILL 0,0 600x400 #F7F2E8",
                            "TEXT 0,16 600x22 small #858076 0x25 'lundi 3 mars'",
                            "ROUND 525,44 59x34 r12 #D8E9D3",
                            "TEXT 537,52 37x18 body #262624 0x2010 'Salut'",
                            "TEXT 479,44 40x34 small #858076 0x26 '09:06'",
                            // Waiting: the same bubble, the text dimmed, a clock for the time.
                            "ROUND 490,84 94x34 r12 #D8E9D3",
                            "TEXT 502,92 72x18 body #858076 0x2010 'Tu viens ?'",
                            "CIRCLE 472,95 d12 #858076",
                            "CIRCLE 473,96 d10 #F7F2E8",
                            "FILL 478,98 1x4 #858076",
                            "FILL 478,101 3x1 #858076",
                            // Waited 10 s: says so beside the clock.
                            "ROUND 532,124 52x34 r12 #D8E9D3",
                            "TEXT 544,132 30x18 body #858076 0x2010 'Allô'",
                            "CIRCLE 514,135 d12 #858076",
                            "CIRCLE 515,136 d10 #F7F2E8",
                            "FILL 520,138 1x4 #858076",
                            "FILL 520,141 3x1 #858076",
                            "TEXT 368,124 140x34 small #858076 0x26 'pas encore arrivé'",
                            // A picture still waiting: its box, empty.
                            "ROUND 460,164 124x66 r12 #D8E9D3",
                            "FILL 472,172 100x50 #EAE2D3",
                            "CIRCLE 442,191 d12 #858076",
                            "CIRCLE 443,192 d10 #F7F2E8",
                            "FILL 448,194 1x4 #858076",
                            "FILL 448,197 3x1 #858076",
                        }));
}

TEST_F(ChatPaintTest, PaintsOnlyTheVisibleBand) {
    std::vector<Chat> chats;
    // Up to 89 trailing x's give the records varied heights, while the 'm<i>' prefix identifies
    // each one in the paint output.
    for (int i = 0; i < 200; ++i) {
        std::string text = "m";
        text += std::to_string(i);
        text.append(static_cast<size_t>(i % 90), 'x');
        chats.push_back(at(i + 1, localAt(2025, 3, 3, 9) + i * 400, "text", i % 2 ? "mamie" : "tonton", text));
    }
    lay(chats);
    // Both ends of the scroll range, plus edge cases around three chosen items.
    std::vector<int> offsets = {0, contentH - H};
    for (int k : {3, 57, 120}) {
        offsets.push_back(items[k].top + items[k].h);  // k's bottom edge at the top: still painted
        offsets.push_back(items[k].top - H);           // k's top at the bottom edge: painted
    }
    for (int off : offsets) {
        SCOPED_TRACE(off);
        scrollY = off;
        cv.calls.clear();
        paintChat(cv, W, H);
        std::set<std::string> painted, want;
        for (const std::string& call : cv.matching("TEXT ")) {
            // Only body-text calls starting with 'm are counted. The prefix runs from the opening
            // quote to the first x or the closing quote, so 'm0', which has no x, still parses,
            // and the set removes duplicates.
            size_t q = call.find(" 'm");
            if (q != std::string::npos && call.find("body") != std::string::npos)
                painted.insert(call.substr(q + 2, call.find_first_of("x'", q + 3) - q - 2));
        }
        // The visibility rule is inclusive on both edges: an item touching y 0 or y H still counts
        // as visible.
        for (const chatItem& it : items)
            if (it.top + it.h - scrollY >= 0 && it.top - scrollY <= H)
                want.insert(it.c.Text.substr(0, it.c.Text.find('x')));
        EXPECT_EQ(painted, want);
        // Guards that culling really happens, rather than everything being painted and trivially
        // matching.
        EXPECT_LT(want.size(), 40u);
    }
}

TEST_F(ChatPaintTest, ClockText) {
    EXPECT_EQ(clockText(localAt(2025, 3, 3, 9, 5)), "09:05");
    // Seconds are dropped, not rounded: 23:59:59 stays 23:59.
    EXPECT_EQ(clockText(localAt(2025, 3, 3, 23, 59, 59)), "23:59");
    EXPECT_EQ(clockText(localAt(2025, 3, 4, 0, 0)), "00:00");
}

TEST_F(ChatPaintTest, HitTesting) {
    smallRoom();
    // Card button at (30, 244) 150 x 32; image at (28, 330) 100 x 50.
    struct Case {
        int x, y, scroll;
        int index;
        bool button, image;
    };
    // Rectangles include their left and top edges and exclude the right and bottom ones: 179 and
    // 275 hit the button, 180 and 276 miss it. With scroll 6, screen y 238 is content y 244, the
    // button's top edge. Item 4 reaches y 397, so y 398 and y 5 hit nothing, while y 14 already
    // belongs to the first item.
    const Case cases[] = {
        {30, 244, 0, 3, true, false},   {179, 275, 0, 3, true, false},   {180, 244, 0, 3, false, false},
        {29, 244, 0, 3, false, false},  {30, 276, 0, 3, false, false},   {30, 243, 0, 3, false, false},
        {30, 238, 6, 3, true, false},   {28, 330, 0, 4, false, true},    {127, 379, 0, 4, false, true},
        {128, 330, 0, 4, false, false}, {28, 380, 0, 4, false, false},   {27, 330, 0, 4, false, false},
        {300, 397, 0, 4, false, false}, {300, 398, 0, -1, false, false}, {300, 5, 0, -1, false, false},
        {300, 14, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        scrollY = c.scroll;
        chatHit hit = chatHitAt(c.x, c.y);
        EXPECT_EQ(hit.index, c.index) << c.x << "," << c.y;
        EXPECT_EQ(hit.button, c.button) << c.x << "," << c.y;
        EXPECT_EQ(hit.image, c.image) << c.x << "," << c.y;
        // The hand cursor is wanted exactly where a button or an image is hit.
        EXPECT_EQ(chatWantsHand(c.x, c.y), c.button || c.image);
    }
}

TEST_F(ChatPaintTest, Clicks) {
    smallRoom();
    // A button click returns no image id; its effect is the help_offer message checked below.
    EXPECT_EQ(chatClick(100, 250), "");  // "Je l'aide" on someone's card
    EXPECT_EQ(chatClick(60, 350), "img5");
    EXPECT_EQ(chatClick(300, 250), "");  // on the card, off the button
    // y 399 is below the last item, so the click does nothing.
    EXPECT_EQ(chatClick(300, 399), "");
    std::vector<Msg> out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "help_offer");
    // The offer carries the card's Seq, 4, not its index.
    EXPECT_EQ(out[0].Seq, 4);

    Chat mine = at(9, localAt(2025, 3, 3, 9), "help", meID);
    mine.State = "open";
    lay({mine});
    chatItem& it = items[0];
    // One pixel inside the button: btnY is relative to the item's top, btnX is not.
    EXPECT_EQ(chatClick(it.btnX + 1, it.top + it.btnY + 1), "");
    // Reading sent() again yields only the cancel, so the earlier offer is not counted twice.
    out = sent();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].T, "help_cancel");
    EXPECT_EQ(out[0].Seq, 9);
}

// A release acts only on the button or image that the press was on: the
// release of a double-click on the caption that maximises the window must
// not offer help.
TEST_F(ChatPaintTest, ReleaseActsOnlyWhereThePressWas) {
    smallRoom();
    struct Case {
        const char* name;
        // The press and release points must land on the same button or image for anything to
        // happen.
        int px, py;  // px < 0: no press
        int rx, ry;
        const char* img;
        size_t offers;
    };
    const Case cases[] = {
        {"button", 100, 250, 170, 270, "", 1},
        {"image", 60, 350, 30, 332, "img5", 0},
        {"no press", -1, 0, 100, 250, "", 0},
        {"button to image", 100, 250, 60, 350, "", 0},
        {"image to button", 60, 350, 100, 250, "", 0},
        {"card to button", 300, 250, 100, 250, "", 0},
        {"button, released outside", 100, 250, -1, -1, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cases with px < 0 skip the press, to check that a bare release does nothing.
        if (c.px >= 0) chatPress(c.px, c.py);
        EXPECT_EQ(chatRelease(c.rx, c.ry), c.img);
        EXPECT_EQ(sent().size(), c.offers);
        // A second release with no new press must act on nothing.
        EXPECT_EQ(chatRelease(c.rx, c.ry), "") << "the press is used up";
        EXPECT_TRUE(sent().empty());
    }
    // The same place, another record: an update moved another card there.
    chatPress(100, 250);
    // Same position but a different Seq: the release is refused because the press is tied to the
    // record, not just to the point.
    Chat other = items[3].c;
    other.Seq = 40;
    items[3].c = other;
    EXPECT_EQ(chatRelease(100, 250), "");
    EXPECT_TRUE(sent().empty());
}

TEST(ChatLinks, FirstLink) {
    // A 300000-character link checks that extraction and trailing-punctuation stripping cope with
    // very long input.
    const std::string longLink = "https://x.fr/" + std::string(300000, 'a');
    struct Case {
        std::string text, want;
    };
    const Case cases[] = {
        {"voir https://exemple.fr/a).", "https://exemple.fr/a"},
        {"«https://exemple.fr/b»", "https://exemple.fr/b"},
        {"https://x.fr/?q=1!?;:,", "https://x.fr/?q=1"},
        {"http://a.fr, https://b.fr", "http://a.fr"},
        {"xhttps://y.fr", "https://y.fr"},
        {"lien:https://x.fr\tsuite", "https://x.fr"},
        {"https://x.fr\fsuite", "https://x.fr"},
        {"https://x.fr\r\nsuite", "https://x.fr"},
        {"https://x.fr\vsuite", "https://x.fr\vsuite"},              // not white space here
        {"https://x.fr\xC2\xA0suite", "https://x.fr\xC2\xA0suite"},  // nor a no-break space
        {"HTTPS://EXEMPLE.FR", ""},
        {"Http://exemple.fr", ""},
        {"ftp://x.fr file://c:/x javascript:alert(1)", ""},
        {"https:// rien", ""},
        {"https://", ""},
        {"http:/x.fr httpss://x.fr", ""},
        {"", ""},
        {longLink + ".", longLink},
    };
    for (const Case& c : cases) EXPECT_EQ(firstLink(c.text), c.want) << c.text.substr(0, 60);
}

TEST_F(ChatPaintTest, MenuChoices) {
    Chat img = at(2, localAt(2025, 3, 3, 9, 1), "image", "mamie");
    img.Img = "i";
    lay({at(1, localAt(2025, 3, 3, 9), "text", "mamie", "Regarde https://exemple.fr/photo). Merci"), img,
         at(3, localAt(2025, 3, 3, 9, 2), "system", "", "Tonton est parti"),
         at(4, localAt(2025, 3, 3, 9, 3), "text", "mamie", "HTTPS://EXEMPLE.FR")});
    // chatMenuAt takes a content y; 30 px below the top lands inside the first bubble.
    auto plan = chatMenuAt(items[0].top + 30);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->text, "Regarde https://exemple.fr/photo). Merci");
    EXPECT_EQ(plan->link, "https://exemple.fr/photo");
    // An image with no text offers no menu at all.
    EXPECT_FALSE(chatMenuAt(items[1].top + 30));  // image without text
    // System lines get a plan, but never a link.
    plan = chatMenuAt(items[2].top + 5);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->link, "");
    // The uppercase URL is not a link (see FirstLink), so the plan's link is empty.
    plan = chatMenuAt(items[3].top + 5);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->link, "");
    EXPECT_FALSE(chatMenuAt(contentH));  // below the last entry
}

TEST_F(ChatPaintTest, ScrollArithmetic) {
    struct Wheel {
        int dpiValue, scroll, delta, want;
    };
    // At 96 dpi a 120 notch moves 60 px, and a negative delta scrolls down. Half a notch moves 30,
    // and -1 truncates to 0. wheelTarget does not clamp, so 100 - 120 gives -20. At 120 dpi a
    // notch moves 60 * 120 / 96 = 75.
    const Wheel wheels[] = {
        {96, 100, -120, 160}, {96, 100, 120, 40},  {96, 100, 60, 70},
        {96, 100, -1, 100},   {96, 100, 240, -20}, {120, 100, -120, 175},
    };
    for (const Wheel& w : wheels) {
        dpi = w.dpiValue;
        EXPECT_EQ(wheelTarget(w.scroll, w.delta), w.want) << w.dpiValue << " " << w.delta;
    }
    dpi = 96;
    struct Bar {
        int code;
        std::optional<int> want;
    };
    // From position 500 with a 400 page and a given position of 77: codes 0 and 1 step by 40, 2
    // and 3 move by the page, 4 and 5 jump to 77, and 6 and 8 give nothing.
    const Bar bars[] = {{0, 460}, {1, 540}, {2, 100},          {3, 900},
                        {4, 77},  {5, 77},  {6, std::nullopt}, {8, std::nullopt}};
    for (const Bar& b : bars) EXPECT_EQ(scrollBarTarget(b.code, 500, 400, 77), b.want) << b.code;

    // A notch down at the end of the content changes nothing.
    contentH = 1000;
    // With 1000 of content and a 400 view, the end is 600, and setScroll clamps the 660 target
    // back to it.
    scrollToEnd();
    setScroll(wheelTarget(scrollY, -120));
    EXPECT_EQ(scrollY, 600);
    setScroll(wheelTarget(scrollY, 120));
    EXPECT_EQ(scrollY, 540);
}

}  // namespace
}  // namespace vorlek::testing
