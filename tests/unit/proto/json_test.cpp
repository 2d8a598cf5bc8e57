#include <gtest/gtest.h>

#include <fstream>
#include <filesystem>

#include "proto/json.h"

using namespace vorlek;

TEST(JsonWrite, MessageWithOnlyKind) {
    Msg m;
    m.T = "ping";
    EXPECT_EQ(toJson(m), R"({"t":"ping"})");
}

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
        {toJson(noMembers), R"({"id":"r1","kind":"dm","members":null})"},
        {toJson(emptyMembers), R"({"id":"r1","kind":"dm","members":[]})"},
        {toJson(full), R"({"id":"r1","name":"Cousins","kind":"group","owner":"u1","members":["u1","u2"],"created":1700000000})"},
        {toJson(zero), R"({"seq":0,"time":0,"kind":""})"},
        {toJson(c), R"({"seq":7,"time":9,"kind":"image","from_id":"u1","from":"Mamie","img":"i1","img_w":640,"img_h":480,"room":"r1"})"},
        {toJson(u), R"({"id":"u1","nick":"","online":false})"},
        {toJson(withChat), R"({"t":"chat","ids":["a","b"],"chat":{"seq":0,"time":0,"kind":""}})"},
    };
    for (const auto& k : cases) EXPECT_EQ(k.got, k.want);
}

TEST(JsonWrite, StringEscapes) {
    struct Case {
        std::string in, want;
    };
    const Case cases[] = {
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
    EXPECT_EQ(j.find('<'), std::string::npos);
    EXPECT_EQ(j.find('&'), std::string::npos);
    Msg back;
    ASSERT_FALSE(fromJson(j, back));
    EXPECT_EQ(back, m);
    // A standard JSON reader undoes the escapes too.
    EXPECT_EQ(nlohmann::json::parse(j)["text"].get<std::string>(), m.Text);
}

TEST(JsonRoundTrip, EveryField) {
    Msg m;
    m.T = "x"; m.Token = "tk"; m.Key = "k"; m.Invite = "i"; m.Admin = true; m.Via = "v";
    m.Proto = 1; m.ID = "id"; m.Nick = "n"; m.Host = "h"; m.Ver = 4; m.Last = -5;
    m.Text = "t"; m.Code = "c"; m.Img = "img"; m.W = 1920; m.H = 1080;
    m.Users = {User{"u1", "Mamie", "PC", true}, User{"u2", "Tonton", "", false}};
    m.Room = "r"; m.Rooms = {Room{"r", "G", "group", "u1", std::vector<std::string>{"u1"}, 3}, Room{"d", "", "dm", "", std::nullopt, 0}};
    m.IDs = {"u1", "u2"};
    Chat c{1, 2, "help", "u1", "Mamie", "aide", "", 0, 0, "r", "open", "Tonton"};
    m.Chats = {c, c};
    m.Chat = c;
    m.Unread = 3; m.Latest = 5; m.Sig = "ab"; m.Seq = INT64_MAX; m.Sess = "s"; m.Peer = "p";
    m.Role = "host"; m.Reason = "r"; m.FrameID = 9; m.Full = true; m.Kind = "key"; m.X = 65535;
    m.Y = -1; m.Button = 2; m.Delta = -120; m.Scan = 255; m.Ext = true; m.Up = true; m.Combo = "win";
    Msg back;
    ASSERT_FALSE(fromJson(toJson(m), back));
    EXPECT_EQ(back, m);
    // Members null stays absent, [] stays present.
    EXPECT_FALSE(back.Rooms[1].Members.has_value());
}

TEST(JsonRead, KeysUnknownNullAndCase) {
    Msg m;
    ASSERT_FALSE(fromJson(R"({"T":"chat","NICK":"Mamie","nick2":"x","text":null,"extra":{"a":[1,2]},"From_Id":"no","chat":{"SEQ":3,"Kind":"text"}})", m));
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
    ASSERT_FALSE(fromJson(R"({"t":"x","chat":null,"users":null})", m));
    EXPECT_FALSE(m.Chat.has_value());
    EXPECT_TRUE(m.Users.empty());
}

TEST(JsonRead, InvalidMessages) {
    const char* cases[] = {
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
        R"(["t"])",
        R"({"t":"x")",
        R"({"t":"x"} x)",
        "",
    };
    for (const char* c : cases) {
        Msg m;
        Error e = fromJson(c, m);
        EXPECT_TRUE(e) << c;
        EXPECT_EQ(e.kind, ErrKind::invalid) << c;
    }
    Msg m;
    ASSERT_FALSE(fromJson(R"({"seq":9223372036854775807,"last":-9223372036854775808})", m));
    EXPECT_EQ(m.Seq, INT64_MAX);
    EXPECT_EQ(m.Last, INT64_MIN);
}

// The JSONTestSuite: every y_ document parses as JSON (it may still not be a
// message), every n_ document is refused, nothing crashes.
TEST(JsonRead, JsonTestSuite) {
    namespace fs = std::filesystem;
    fs::path dir = fs::path(VORLEK_SOURCE_DIR) / ".." / "shared" / "testdata" / "jsontestsuite" / "test_parsing";
    if (!fs::exists(dir)) GTEST_SKIP() << "no test data at " << dir;
    int seen = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
        std::string name = entry.path().filename().string();
        std::ifstream f(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        Msg m;
        Error e = fromJson(text, m);
        if (name.rfind("n_", 0) == 0) {
            EXPECT_TRUE(e) << name;
        }
        if (name.rfind("y_", 0) == 0 && e) {
            EXPECT_NE(e.text, "JSON invalide") << name << " is valid JSON";
        }
        seen++;
    }
    EXPECT_GT(seen, 300);
}
