/*
 * Checks the frame codec: Write sends a message as one frame made of an 8-byte header, the
 * message's JSON and its body, and Read takes one such frame back from a stream. The header holds
 * the JSON length and then the body length, each as four bytes with the most significant first.
 * header() rebuilds it, both for expected output and for hand-made input. Recorder serves a fixed
 * input and keeps each write call, so tests can count write calls and see how far Read got before
 * it stopped. Pipe tests cover a real round trip, a read deadline and a close.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "proto/frame.h"
#include "stream/pipe.h"

using namespace vorlek;

namespace {

// Big-endian lengths, JSON first: header(13, 3) gives 00 00 00 0D 00 00 00 03.
Bytes header(uint32_t j, uint32_t b) {
    return {uint8_t(j >> 24), uint8_t(j >> 16), uint8_t(j >> 8), uint8_t(j),
            uint8_t(b >> 24), uint8_t(b >> 16), uint8_t(b >> 8), uint8_t(b)};
}

// A stream that records each write call and serves a fixed input.
class Recorder : public Stream {
public:
    explicit Recorder(Bytes in = {}) : in_(std::move(in)) {}
    // Hands out as much of the rest of the input as fits in cap, then reports eof once all of it
    // is served. A frame cut anywhere therefore ends at that byte.
    Error read(uint8_t* buf, size_t cap, size_t& got) override {
        if (pos_ == in_.size()) return Error(ErrKind::eof, "fin de flux");
        got = std::min(cap, in_.size() - pos_);
        std::memcpy(buf, in_.data() + pos_, got);
        pos_ += got;
        reads++;
        return {};
    }
    // Each call is kept as its own Bytes, so a frame sent in pieces would show as several entries.
    Error write(const uint8_t* d, size_t n) override {
        writes.emplace_back(d, d + n);
        return {};
    }
    void close() override {}
    void setReadDeadline(Deadline) override {}
    void setWriteDeadline(Deadline) override {}
    std::vector<Bytes> writes;
    int reads = 0;
    // Bytes of input served so far; HeaderLimits checks that it stays at 8 when a header is
    // refused.
    size_t consumed() const { return pos_; }

private:
    Bytes in_;
    size_t pos_ = 0;
};

}  // namespace

TEST(Codec, WriteIsOneCallWithHeaderJsonBody) {
    Recorder r;
    Msg m;
    m.T = "image";
    Bytes body = {1, 2, 3};
    ASSERT_FALSE(Write(r, m, body));
    ASSERT_EQ(r.writes.size(), 1u);
    // This JSON is 13 bytes, so the expected frame is 00 00 00 0D 00 00 00 03, then the JSON, then
    // bytes 1, 2, 3.
    std::string j = R"({"t":"image"})";
    Bytes want = header(uint32_t(j.size()), 3);
    want.insert(want.end(), j.begin(), j.end());
    want.insert(want.end(), body.begin(), body.end());
    EXPECT_EQ(r.writes[0], want);
}

TEST(Codec, RoundTripOverPipe) {
    auto [a, b] = makePipe();
    Msg m;
    m.T = "rc_frame";
    m.Sess.assign(8, 's');
    m.FrameID = 1;
    // A 1 MiB body whose bytes follow i * 7 modulo 256, so a lost or reordered chunk breaks the
    // equality. The ping sent after it checks that the two frames stay apart on the pipe.
    Bytes big(1 << 20);
    for (size_t i = 0; i < big.size(); i++) big[i] = uint8_t(i * 7);
    ASSERT_FALSE(Write(*a, m, big));
    Msg small;
    small.T = "ping";
    ASSERT_FALSE(Write(*a, small));
    Msg got;
    Bytes body;
    ASSERT_FALSE(Read(*b, got, body));
    EXPECT_EQ(got, m);
    EXPECT_EQ(body, big);
    ASSERT_FALSE(Read(*b, got, body));
    EXPECT_EQ(got.T, "ping");
    EXPECT_TRUE(body.empty());
}

// Header limits: a rejected header reads nothing past its 8 bytes.
TEST(Codec, HeaderLimits) {
    struct Case {
        uint32_t j, b;
        bool ok;
    };
    // As the cases show, the JSON length must be from 1 to 4194304 (4 MiB) and the body at most
    // 50331648 (48 MiB). A zero JSON length is refused even when a body follows, and one byte past
    // either limit is refused.
    const Case cases[] = {
        {0, 0, false},
        {0, 5, false},
        {4194305, 0, false},
        {1, 50331649, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
        {4194304, 0, true},
        {2, 50331648, true},
    };
    for (const auto& c : cases) {
        Bytes in = header(c.j, c.b);
        if (c.ok) {
            // A JSON of exactly J bytes: "{}" padded with spaces.
            std::string j = "{}" + std::string(c.j - 2, ' ');
            in.insert(in.end(), j.begin(), j.end());
            in.resize(in.size() + c.b, 0xAB);
        } else {
            // Refused headers are followed by 16 more bytes, so a Read that went on past the
            // header would leave consumed() above 8.
            in.resize(in.size() + 16, '{');
        }
        Recorder r(in);
        Msg m;
        Bytes body;
        Error e = Read(r, m, body);
        if (c.ok) {
            EXPECT_FALSE(e) << c.j << " " << c.b << " " << e.text;
            EXPECT_EQ(body.size(), c.b);
        } else {
            EXPECT_EQ(e.text, "trame invalide") << c.j << " " << c.b;
            EXPECT_EQ(r.consumed(), 8u);
        }
    }
}

TEST(Codec, TruncatedAndBadFrames) {
    std::string j = R"({"t":"chat"})";
    Bytes full = header(uint32_t(j.size()), 4);
    full.insert(full.end(), j.begin(), j.end());
    full.insert(full.end(), {1, 2, 3, 4});
    struct Case {
        size_t keep;
        ErrKind want;
    };
    // The frame is 8 + 12 + 4 = 24 bytes. Ending before its first byte is a clean eof, while
    // ending after any of its bytes is unexpectedEof: 13 keeps 5 JSON bytes, and 23 lacks the last
    // body byte.
    const Case cases[] = {
        {0, ErrKind::eof},                          // clean end between frames
        {3, ErrKind::unexpectedEof},                // inside the header
        {8, ErrKind::unexpectedEof},                // before the JSON
        {8 + 5, ErrKind::unexpectedEof},            // inside the JSON
        {full.size() - 1, ErrKind::unexpectedEof},  // inside the body
    };
    for (const auto& c : cases) {
        Recorder r(Bytes(full.begin(), full.begin() + static_cast<long>(c.keep)));
        Msg m;
        Bytes body;
        EXPECT_EQ(Read(r, m, body).kind, c.want) << c.keep;
    }
    // Bad JSON and a fractional seq fail the whole frame.
    for (std::string bad : {std::string("{nope}"), std::string(R"({"t":"chat","seq":1.5})")}) {
        Bytes in = header(uint32_t(bad.size()), 0);
        in.insert(in.end(), bad.begin(), bad.end());
        Recorder r(in);
        Msg m;
        Bytes body;
        EXPECT_EQ(Read(r, m, body).kind, ErrKind::invalid) << bad;
    }
}

TEST(Codec, ReadTimesOutOnSilentPeer) {
    auto [a, b] = makePipe();
    b->setReadDeadline(Clock::now() + std::chrono::milliseconds(20));
    Msg m;
    Bytes body;
    EXPECT_EQ(Read(*b, m, body).kind, ErrKind::timeout);
    // Close from another end wakes a reader: eof.
    b->setReadDeadline(Deadline{});
    a->close();
    EXPECT_EQ(Read(*b, m, body).kind, ErrKind::eof);
}
