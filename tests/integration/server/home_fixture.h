#pragma once
// The fixture of the vorlek-home tests: a running server with its
// administrator, and the small builders the tests share.
#include <turbojpeg.h>

#include "harness.h"
#include "tests/support/proc_status.h"

namespace vorlek::hometest {

inline const std::string pngDir = std::string(VORLEK_SOURCE_DIR) + "/../shared/testdata/pngsuite/";

// A running server with its administrator (joined with the init code).
class Home : public ::testing::Test {
protected:
    void SetUp() override { startWith({}); }
    void startWith(const std::map<std::string, std::string>& env) {
        ASSERT_EQ(h.pin.size(), 64u) << "init failed";
        ASSERT_TRUE(h.start(env)) << h.log();
        admin = join(h, h.invite, "Mamie");
        ASSERT_TRUE(admin.c);
    }
    std::string newCode() {
        admin->sendKind("invite");
        auto ok = admin->wait("invite_ok");
        return ok ? ok->Code : std::string();
    }
    Member member(const std::string& nick) {
        Member m = join(h, newCode(), nick);
        admin->forget();
        return m;
    }
    static Msg say(const std::string& text, const std::string& room = {}) {
        Msg m = msg("say");
        m.Text = text;
        m.Room = room;
        return m;
    }
    // Creates a group of the admin with the given members; its id.
    std::string group(const std::string& name, const std::vector<std::string>& ids) {
        Msg m = msg("room_create");
        m.Text = name;
        m.IDs = ids;
        admin->send(m);
        auto ok = admin->wait("room_ok");
        return ok ? ok->Room : std::string();
    }

    // viewer offers help on a request of the admin's, who consents: the
    // session id once the admin's side has started, else "".
    std::string viewScreen(Member& viewer) {
        admin->send(msg("help_req"));
        auto entry = admin->wait("chat");
        if (!entry || !entry->Chat) return {};
        Msg o = msg("help_offer");
        o.Seq = entry->Chat->Seq;
        viewer->send(o);
        auto q = admin->wait("rc_ask");
        if (!q) return {};
        Msg a = msg("help_answer");
        a.Sess = q->Sess;
        a.Code = "yes";
        admin->send(a);
        return admin->wait("rc_start") ? q->Sess : std::string();
    }

    // Asks for a nickname; the answer ("nick_ok" or "nick_err").
    static std::optional<Msg> rename(Member& m, const std::string& nick) {
        Msg n = msg("nick");
        n.Nick = nick;
        m->forget();
        m->send(n);
        auto ans = m->next();
        while (ans && ans->T == "users") ans = m->next();
        return ans;
    }

    HomeServer h;
    Member admin;
};

// A JPEG of a flat grey (or, with noise, incompressible) picture; colour
// when channels is 3, grey when 1; progressive when asked.
inline Bytes jpegOf(int w, int hgt, int channels = 3, bool noise = false, bool progressive = false) {
    std::vector<uint8_t> px(static_cast<size_t>(w) * static_cast<size_t>(hgt) * static_cast<size_t>(channels),
                            0x80);
    uint32_t seed = 7;
    if (noise)
        for (auto& p : px) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16);
    tjhandle t = tjInitCompress();
    unsigned char* out = nullptr;
    unsigned long size = 0;
    tjCompress2(t, px.data(), w, 0, hgt, channels == 1 ? TJPF_GRAY : TJPF_RGB, &out, &size,
                channels == 1 ? TJSAMP_GRAY : TJSAMP_420, channels == 1 ? 90 : 80,
                progressive ? TJFLAG_PROGRESSIVE : 0);
    Bytes b(out, out + size);
    tjFree(out);
    tjDestroy(t);
    return b;
}

using test::procBytes;

// A frame header and JSON as raw bytes; b is announced, not sent.
inline Bytes frameBytes(uint32_t j, uint32_t b, const std::string& json) {
    Bytes out(8 + json.size());
    for (int i = 0; i < 4; ++i) {
        out[i] = static_cast<uint8_t>(j >> (24 - 8 * i));
        out[4 + i] = static_cast<uint8_t>(b >> (24 - 8 * i));
    }
    std::copy(json.begin(), json.end(), out.begin() + 8);
    return out;
}

// Appends a whole frame of json (no body) to a burst written in one go.
inline void appendFrame(Bytes& burst, const std::string& json) {
    Bytes f = frameBytes(static_cast<uint32_t>(json.size()), 0, json);
    burst.insert(burst.end(), f.begin(), f.end());
}

}  // namespace vorlek::hometest
