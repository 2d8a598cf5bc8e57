/*
 * Checks the JSON form of messages and records. toJson writes fields in a fixed order and leaves
 * out empty ones, except those each record always writes. It escapes HTML-significant characters,
 * control characters and U+2028/U+2029, and replaces every byte of invalid UTF-8 with U+FFFD.
 * fromJson matches keys exactly, or else without regard to case. It ignores unknown keys whatever
 * they hold, repairs bad strings the way the writer would, and refuses wrong types and non-integer
 * or out-of-range numbers as ErrKind::invalid. nlohmann::json parses the output to show that a
 * standard reader agrees, and the JSONTestSuite files test the parser against the wider grammar.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>

#include "proto/json.h"
#include "tests/support/testdata.h"

using namespace vorlek;

TEST(JsonWrite, MessageWithOnlyKind) {
    Msg m;
    m.T = "ping";
    EXPECT_EQ(toJson(m), R"({"t":"ping"})");
}

// The output follows the writer's own field order, not the order of assignment: invite comes
// before proto though it was set after. Full, being false, is left out.
TEST(JsonWrite, FieldOrderAndOmittedEmpties) {
    Msg m;
    m.T = "hello";
    m.Proto = 1;
    m.ID = "abc";
    m.Last = 42;
    m.Ver = 4;
    m.Invite = "K3Y";
    m.Full = false;
    EXPECT_EQ(toJson(m), R"({"t":"hello","invite":"K3Y","proto":1,"id":"abc","ver":4,"last":42})");
}

TEST(JsonWrite, RecordsAlwaysWrittenFields) {
    struct Case {
        std::string got, want;
    };
    // Members is optional: no value writes null, while an empty list writes [], and the round trip
    // below keeps them apart.
    Room noMembers;
    noMembers.ID = "r1";
    noMembers.Kind = "dm";
    Room emptyMembers = noMembers;
    emptyMembers.Members = std::vector<std::string>{};
    Room full = noMembers;
    full.Name = "Cousins";
    full.Kind = "group";
    full.Owner = "u1";
    full.Members = std::vector<std::string>{"u1", "u2"};
    full.Created = 1700000000;
    // A default Chat still writes seq, time and kind, and a User always writes id, nick and
    // online, as the expected strings show.
    Chat zero;
    Chat c;
    c.Seq = 7;
    c.Time = 9;
    c.Kind = "image";
    c.FromID = "u1";
    c.From = "Mamie";
    c.Img = "i1";
    c.ImgW = 640;
    c.ImgH = 480;
    c.Room = "r1";
    User u;
    u.ID = "u1";
    Msg withChat;
    withChat.T = "chat";
    withChat.Chat = zero;
    withChat.IDs = {"a", "b"};
    const Case cases[] = {
        // clang-format off
        {toJson(noMembers), R"({"id":"r1","kind":"dm","members":null})"},
        {toJson(emptyMembers), R"({"id":"r1","kind":"dm","members":[]})"},
        {toJson(full), R"({"id":"r1","name":"Cousins","kind":"group","owner":"u1","members":["u1","u2"],"created":1700000000})"},
        {toJson(zero), R"({"seq":0,"time":0,"kind":""})"},
        {toJson(c), R"({"seq":7,"time":9,"kind":"image","from_id":"u1","from":"Mamie","img":"i1","img_w":640,"img_h":480,"room":"r1"})"},
        {toJson(u), R"({"id":"u1","nick":"","online":false})"},
        {toJson(withChat), R"({"t":"chat","ids":["a","b"],"chat":{"seq":0,"time":0,"kind":""}})"},
        // clang-format on
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.want);
}

// Each byte of an invalid sequence becomes its own U+FFFD. The overlong C0 AF gives two, the
// encoded surrogate ED A0 80 gives three, and F4 90 80 80, above U+10FFFF, gives four. A lead byte
// with nothing after it, as in "\xc3", gives one.
TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
        // clang-format off
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"l1\nl2\r\t", R"("l1\nl2\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("nul\0x", 5), R"("nul\u0000x")"},
        {"\xe2\x80\xa8|\xe2\x80\xa9", R"("\u2028|\u2029")"},
        {"été ✓ 😀", "\"été ✓ 😀\""},
        {"a\xff" "b", R"("a\ufffdb")"},             // stray byte
        {"\xc3", R"("\ufffd")"},                     // truncated sequence
        {"\xc0\xaf", R"("\ufffd\ufffd")"},           // overlong
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // above U+10FFFF
        // clang-format on
    };
    for (const auto& k : cases) {
        std::string out;
        appendJsonString(out, k.in);
        EXPECT_EQ(out, k.want) << k.in;
    }
}

TEST(JsonRoundTrip, EscapedTextComesBack) {
    Msg m;
    m.T = "say";
    m.Text = "<b>Tom & \"Jerry\"</b>\n\xe2\x80\xa8 été";
    std::string j = toJson(m);
    // No raw < or & may reach the output, as the escapes in StringEscapes require.
    EXPECT_EQ(j.find('<'), std::string::npos);
    EXPECT_EQ(j.find('&'), std::string::npos);
    Msg back;
    ASSERT_FALSE(fromJson(j, back));
    EXPECT_EQ(back, m);
    // A standard JSON reader undoes the escapes too.
    EXPECT_EQ(nlohmann::json::parse(j)["text"].get<std::string>(), m.Text);
}

// Every field gets a value other than its default, so a field dropped in either direction fails
// the equality. Seq at INT64_MAX and Last at -5 cover the full 64-bit range and negative numbers.
TEST(JsonRoundTrip, EveryField) {
    Msg m;
    // clang-format off
    m.T = "x"; m.Token = "tk"; m.Key = "k"; m.Invite = "i"; m.Admin = true; m.Via = "v";
    m.Proto = 1; m.ID = "id"; m.Nick = "n"; m.Host = "h"; m.Ver = 4; m.Last = -5;
    m.Text = "t"; m.Code = "c"; m.Img = "img"; m.W = 1920; m.H = 1080;
    m.Users = {User{"u1", "Mamie", "PC", true}, User{"u2", "Tonton", "", false}};
    // The second room has no Members, which must come back absent rather than as an empty list.
    m.Room = "r"; m.Rooms = {Room{"r", "G", "group", "u1", std::vector<std::string>{"u1"}, 3}, Room{"d", "", "dm", "", std::nullopt, 0}};
    m.IDs = {"u1", "u2"};
    Chat c{1, 2, "help", "u1", "Mamie", "aide", "", 0, 0, "r", "open", "Tonton", "0123456789abcdef"};
    m.Chats = {c, c};
    m.Chat = c;
    m.Unread = 3; m.Latest = 5; m.Sig = "ab"; m.Seq = INT64_MAX; m.Sess = "s"; m.Peer = "p";
    m.Role = "host"; m.Reason = "r"; m.FrameID = 9; m.Full = true; m.Kind = "key"; m.X = 65535;
    m.Y = -1; m.Button = 2; m.Delta = -120; m.Scan = 255; m.Ext = true; m.Up = true; m.Combo = "win";
    m.CKey = "fedcba9876543210"; m.CKeys = true;
    // clang-format on
    Msg back;
    ASSERT_FALSE(fromJson(toJson(m), back));
    EXPECT_EQ(back, m);
    // Members null stays absent, [] stays present.
    EXPECT_FALSE(back.Rooms[1].Members.has_value());
}

TEST(JsonRead, KeysUnknownNullAndCase) {
    Msg m;
    // T, NICK and the nested SEQ and Kind match without regard to case, while nick2 matches
    // nothing. A null text leaves Text empty, and the unknown object under extra is skipped whole.
    ASSERT_FALSE(fromJson(
        R"({"T":"chat","NICK":"Mamie","nick2":"x","text":null,"extra":{"a":[1,2]},"From_Id":"no","chat":{"SEQ":3,"Kind":"text"}})",
        m));
    EXPECT_EQ(m.T, "chat");
    EXPECT_EQ(m.Nick, "Mamie");
    EXPECT_EQ(m.Text, "");
    ASSERT_TRUE(m.Chat.has_value());
    EXPECT_EQ(m.Chat->Seq, 3);
    EXPECT_EQ(m.Chat->Kind, "text");
    // The exact name wins over a case-insensitive one, whatever the order.
    ASSERT_FALSE(fromJson(R"({"T":"upper","t":"lower"})", m));
    EXPECT_EQ(m.T, "lower");
    ASSERT_FALSE(fromJson(R"({"t":"lower","T":"upper"})", m));
    EXPECT_EQ(m.T, "lower");
    // A null chat gives no Chat at all, and a null users list gives an empty one.
    ASSERT_FALSE(fromJson(R"({"t":"x","chat":null,"users":null})", m));
    EXPECT_FALSE(m.Chat.has_value());
    EXPECT_TRUE(m.Users.empty());
}

TEST(JsonRead, InvalidMessages) {
    // seq must be an integer token: 1.0 and 1e3 are refused though their values are whole, and so
    // is one past the int64 range on either side. The two strings with explicit lengths keep a NUL
    // byte, once after the document and once inside a string. Input that is not a single complete
    // object, including the empty string, is refused too.
    const std::string cases[] = {
        R"({"t":"x","seq":1.5})",
        R"({"t":"x","seq":1.0})",
        R"({"t":"x","seq":1e3})",
        R"({"t":"x","seq":9223372036854775808})",
        R"({"t":"x","seq":-9223372036854775809})",
        R"({"t":"x","seq":"1"})",
        R"({"t":1})",
        R"({"t":"x","admin":1})",
        R"({"t":"x","ids":"a"})",
        R"({"t":"x","ids":[1]})",
        R"({"t":"x","chat":[]})",
        R"({"t":"x","chats":[{"seq":true}]})",
        R"({"t":"x","rooms":[{"members":{}}]})",
        std::string("{\"t\":\"x\"}\0x", 11),
        std::string("{\"t\":\"x\0\"}", 10),
        R"(["t"])",
        R"({"t":"x")",
        R"({"t":"x"} x)",
        "",
    };
    for (std::string c : cases) {
        Msg m;
        Error e = fromJson(c, m);
        EXPECT_TRUE(e) << c;
        EXPECT_EQ(e.kind, ErrKind::invalid) << c;
    }
    Msg m;
    // The exact int64 bounds are still accepted.
    ASSERT_FALSE(fromJson(R"({"seq":9223372036854775807,"last":-9223372036854775808})", m));
    EXPECT_EQ(m.Seq, INT64_MAX);
    EXPECT_EQ(m.Last, INT64_MIN);
}

// Strings the strict parser would refuse read as the writer would have
// written them: each invalid byte and each unpaired surrogate as U+FFFD.
TEST(JsonRead, RepairsStringsLikeTheWriter) {
    const std::string fffd = "\xEF\xBF\xBD";
    // Raw bytes: the reader must give what the writer makes of them.
    const std::string raw[] = {
        // clang-format off
        "\xFF", "a\x80z", "\xE6\x97\xA5\xD1\x88\xFA", "\xED\xA0\x80", "\xF4\xBF\xBF\xBF",
        "\xC0\xAF", "\xE0\xFF", "\xFC\x83\xBF\xBF\xBF\xBF", "caf\xE9", "ok \xC3\xA9",
        // clang-format on
    };
    for (const std::string& r : raw) {
        Msg m;
        ASSERT_FALSE(fromJson("{\"t\":\"x\",\"text\":\"" + r + "\",\"ids\":[\"" + r + "\"]}", m)) << r;
        Msg w;
        w.Text = r;
        std::string written = nlohmann::json::parse(toJson(w))["text"].get<std::string>();
        EXPECT_EQ(m.Text, written) << r;
        EXPECT_EQ(m.IDs, std::vector<std::string>{written}) << r;
    }
    struct Case {
        const char* text;
        std::string want;
    };
    const Case escapes[] = {
        {R"(a\ud83d b)", "a" + fffd + " b"},
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\uDFAA)", fffd},
        {R"(\uD888\u1234)", fffd + "\xE1\x88\xB4"},
        {R"(\uDd1e\uD834)", fffd + fffd},
        {R"(\uD800\uD800\n)", fffd + fffd + "\n"},
        {R"(\ud83d)", fffd},
        {R"(\\ud83d)", "\\ud83d"},
        {R"(x\"\uDC00\")", "x\"" + fffd + "\""},
    };
    for (const Case& c : escapes) {
        Msg m;
        ASSERT_FALSE(fromJson(std::string(R"({"t":"x","nick":")") + c.text + "\"}", m)) << c.text;
        EXPECT_EQ(m.Nick, c.want) << c.text;
    }
    // In keys too: a repaired unknown key is still ignored.
    Msg m;
    ASSERT_FALSE(fromJson("{\"\\uDFAA\":1,\"t\\ud800\":2,\"\xFF\":3,\"t\":\"x\"}", m));
    EXPECT_EQ(m.T, "x");
}

TEST(JsonRead, UnknownKeysIgnoredWhateverTheyHold) {
    // 10000 nested arrays, plus numbers that overflow a double or an int64. Under an unknown key,
    // at the top or inside chat, none of them may fail the message.
    const std::string deep = std::string(10000, '[') + std::string(10000, ']');
    const std::string values[] = {
        // clang-format off
        "1e400", "-1e400", "1.5e+9999", std::string(400, '9'), "-" + std::string(400, '9') + ".5",
        "123e-10000000", "{\"a\":[1e999,\"\xFF\"]}", deep, "[{\"x\":" + deep + "}]",
        std::string(8, '[') + "1,true,-1,1.5,null,\"s\",{\"k\":2}" + std::string(8, ']'),
        // clang-format on
    };
    for (const std::string& v : values) {
        Msg m;
        Error e = fromJson(R"({"t":"chat","zz":)" + v + R"(,"chat":{"seq":4,"zz":)" + v + "}}", m);
        ASSERT_FALSE(e) << v.substr(0, 40) << ": " << e.text;
        EXPECT_EQ(m.T, "chat");
        ASSERT_TRUE(m.Chat.has_value());
        EXPECT_EQ(m.Chat->Seq, 4);
    }
    // The same numbers in an integer field are out of range; deep values
    // in a field are of the wrong type.
    for (const std::string& v : {std::string("1e400"), std::string("-1e400"), std::string(400, '9'), deep}) {
        Msg m;
        Error e = fromJson(R"({"t":"x","seq":)" + v + "}", m);
        EXPECT_EQ(e.kind, ErrKind::invalid) << v.substr(0, 40);
        e = fromJson(R"({"t":"x","rooms":[{"members":)" + v + "}]}", m);
        EXPECT_EQ(e.kind, ErrKind::invalid) << v.substr(0, 40);
    }
}

// Of several keys for one field the last counts, and a key that matches only
// without regard to case is used only when no exact key is present.
TEST(JsonRead, DuplicateAndCaseVariantKeys) {
    struct Case {
        const char* text;
        const char* nick;
        int64_t seq;
    };
    // Traced: for NICK then Nick, with no exact key, the last variant wins and gives b. Once an
    // exact nick is present, variants are ignored whatever their order or type, as with NICK:1. A
    // later exact key replaces an earlier one even when the earlier held a wrong type, and an
    // exact null leaves Nick empty.
    const Case cases[] = {
        {R"({"nick":"a","nick":"b"})", "b", 0},
        {R"({"nick":1,"nick":"b"})", "b", 0},
        {R"({"NICK":"a","Nick":"b"})", "b", 0},
        {R"({"Nick":"b","NICK":"a"})", "a", 0},
        {R"({"nick":"a","NICK":"b","Nick":"c"})", "a", 0},
        {R"({"NICK":"b","nick":"a","Nick":"c"})", "a", 0},
        {R"({"NICK":"b","nick":"a","nick":"z"})", "z", 0},
        {R"({"nick":null,"NICK":"b"})", "", 0},
        {R"({"NICK":1,"nick":"a"})", "a", 0},
        {R"({"Seq":1,"SEQ":2,"seQ":3})", "", 3},
        {R"({"seq":5,"Seq":1,"SEQ":2})", "", 5},
        {R"({"chat":{"seq":1},"CHAT":{"seq":2}})", "", 0},
    };
    for (const Case& c : cases) {
        Msg m;
        Error e = fromJson(c.text, m);
        ASSERT_FALSE(e) << c.text << ": " << e.text;
        EXPECT_EQ(m.Nick, c.nick) << c.text;
        EXPECT_EQ(m.Seq, c.seq) << c.text;
    }
    Msg m;
    // The exact chat wins over CHAT, and inside it, with no exact seq, the last variant Seq gives
    // 8.
    ASSERT_FALSE(fromJson(R"({"CHAT":{"seq":2},"chat":{"SEQ":7,"Seq":8}})", m));
    ASSERT_TRUE(m.Chat.has_value());
    EXPECT_EQ(m.Chat->Seq, 8);
    // The exact key's wrong type fails even when a case variant is fine.
    EXPECT_TRUE(fromJson(R"({"Seq":1,"seq":"x"})", m));
}

namespace {

// Reads the whole file as raw bytes, so suite files that are not UTF-8 reach fromJson unchanged.
std::string fileText(const std::filesystem::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

}  // namespace

// The JSONTestSuite: every y_ document parses as JSON (it may still not be a
// message), every n_ document is refused, nothing crashes.
TEST(JsonRead, JsonTestSuite) {
    namespace fs = std::filesystem;
    VORLEK_TESTDATA(dir, "jsontestsuite/test_parsing");
    int seen = 0, iSeen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::string text = fileText(entry.path());
        Msg m;
        Error e = fromJson(text, m);
        // A y_ document may still fail as a message, for instance when it is not an object, but
        // never with the message meaning the JSON itself is invalid.
        if (name.rfind("n_", 0) == 0) {
            EXPECT_TRUE(e) << name;
        }
        if (name.rfind("y_", 0) == 0 && e) {
            EXPECT_NE(e.text, "JSON invalide") << name << " is valid JSON";
        }
        // Implementation-defined documents: as the value of an unknown key
        // all are ignored, except those that are not UTF-8 text at all.
        if (name.rfind("i_", 0) == 0) {
            // Files whose names contain 16 or BOM count as not UTF-8 text. Even under an unknown
            // key these must fail, while every other i_ document must be skipped and leave T read.
            bool notUtf8 = name.find("16") != std::string::npos || name.find("BOM") != std::string::npos;
            e = fromJson(R"({"t":"x","zz":)" + text + "}", m);
            EXPECT_EQ(bool(e), notUtf8) << name << ": " << e.text;
            if (!notUtf8) {
                EXPECT_EQ(m.T, "x") << name;
            }
            iSeen++;
        }
        seen++;
    }
    // The counts make a missing or swapped test folder fail: more than 300 files in all, and
    // exactly 35 i_ files.
    EXPECT_GT(seen, 300);
    EXPECT_EQ(iSeen, 35);
}
