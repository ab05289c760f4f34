// Frames: piece sizes, round trips over a socket pair, and the receiver's
// handling of bad lengths and early ends.
#include "server/frame.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace pb {
namespace {

// Each case traces frame_pieces: the 3-byte header comes first, then the data in pieces of at most
// 32050 bytes, so 32767 splits as 32050 + 717 and a length of 0 is the header alone.
TEST(FramePieces, HeaderThenPiecesOfAtMost32050) {
    struct Case {
        int length;
        std::vector<int> pieces;
    } cases[] = {
        {0, {3}},
        {1, {3, 1}},
        {32049, {3, 32049}},
        {32050, {3, 32050}},
        {32051, {3, 32050, 1}},
        {32767, {3, 32050, 717}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frame_pieces(c.length), c.pieces) << c.length;
        FrameBuffer f{};
        f.set_length(c.length);
        std::vector<int> seen;
        // The sink records each size it is handed, which checks that write_frame_pieces makes
        // exactly one sink call per entry of frame_pieces().
        ASSERT_TRUE(write_frame_pieces(
            f,
            [&](const uint8_t*, size_t n) {
                seen.push_back(int(n));
                return true;
            },
            nullptr));
        EXPECT_EQ(seen, c.pieces) << c.length;
    }
}

// The sink refuses its call number fail_at. For a length of 10 the pieces are {3, 10}, so call 1
// is the last piece. For 32767 they are {3, 32050, 717}, so call 1 is a middle piece and call 2 is
// the last one.
TEST(FramePieces, FailingPieceIsNamed) {
    struct Case {
        int length;
        int fail_at;  // index of the refused piece
        SendStage stage;
    } cases[] = {
        {10, 0, SendStage::header},
        {10, 1, SendStage::last_piece},
        {32767, 1, SendStage::middle_piece},
        {32767, 2, SendStage::last_piece},
    };
    for (const auto& c : cases) {
        FrameBuffer f{};
        f.set_length(c.length);
        int call = 0;
        SendStage st = SendStage::none;
        EXPECT_FALSE(write_frame_pieces(
            f, [&](const uint8_t*, size_t) { return call++ != c.fail_at; }, &st));
        EXPECT_EQ(st, c.stage) << c.length << " " << c.fail_at;
    }
}

// set_length(-1) stores 0xFFFF, so byte 0 is at least 128 and the frame counts as suppressed.
// write_frame_pieces returns true before it calls the sink at all.
TEST(FramePieces, NegativeLengthSendsNothing) {
    FrameBuffer f{};
    f.set_length(-1);
    EXPECT_TRUE(f.suppressed());
    int calls = 0;
    EXPECT_TRUE(write_frame_pieces(
        f, [&](const uint8_t*, size_t) { return ++calls, true; }, nullptr));
    EXPECT_EQ(calls, 0);
}

// One frame through a reader of its own, as a connection's first frame.
NetStatus read_frame(int fd, FrameBuffer* f, const FdWaiter& wait) {
    auto reader = std::make_unique<FrameReader>();
    return reader->read(fd, f, wait);
}

class SocketPair : public ::testing::Test {
  protected:
    // fd[0] is the sending end and fd[1] the receiving end. A test that closes an end sets it to
    // -1 so that TearDown skips it.
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    void TearDown() override {
        for (int x : fd)
            if (x >= 0) close(x);
    }
    int fd[2] = {-1, -1};
};

// The lengths cover a header-only frame (0), the largest single piece (32050), the first two-piece
// frame (32051) and the maximum (32767). The code n % 200 + 1 stays within 1..200.
TEST_F(SocketPair, RoundTripKeepsCodeDataAndAddsNul) {
    for (int n : {0, 1, 100, 32050, 32051, 32767}) {
        auto out = std::make_unique<FrameBuffer>();
        std::string data(size_t(n), '\0');
        for (int i = 0; i < n; i++) data[size_t(i)] = char('a' + i % 26);
        out->assign(uint8_t(n % 200 + 1), data.data(), data.size());
        // The sender runs on its own thread because a frame larger than the socket buffer blocks
        // in send until the reader drains it.
        std::thread sender([&] { EXPECT_EQ(send_frame(fd[0], *out, nullptr), NetStatus::ok); });
        auto in = std::make_unique<FrameBuffer>();
        // The receive buffer is filled with 0x55 first, so the NUL checked behind the data must
        // have been written by the reader.
        std::memset(in->bytes, 0x55, sizeof in->bytes);
        ASSERT_EQ(read_frame(fd[1], in.get(), nullptr), NetStatus::ok);
        sender.join();
        EXPECT_EQ(in->length(), n);
        EXPECT_EQ(in->code(), uint8_t(n % 200 + 1));
        EXPECT_EQ(in->view(), data);
        EXPECT_EQ(in->data()[n], 0);
    }
}

TEST_F(SocketPair, FrameLargerThanTheSocketBufferArrivesWhole) {
    // A non-blocking sender whose socket takes only part of the frame at
    // once: the rest follows through the waiter, in order.
    int small = 4096;
    // With a small send buffer and a non-blocking socket, send returns EAGAIN partway through the
    // frame. send_all then waits through poll_waiter(2000) and sends the rest.
    ASSERT_EQ(setsockopt(fd[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    fcntl(fd[0], F_SETFL, fcntl(fd[0], F_GETFL) | O_NONBLOCK);
    for (int n : {1, 5000, 32050}) {
        auto out = std::make_unique<FrameBuffer>();
        std::string data(size_t(n), '\0');
        for (int i = 0; i < n; i++) data[size_t(i)] = char('A' + i % 23);
        out->assign(9, data.data(), data.size());
        std::thread sender([&] {
            SendStage st;
            EXPECT_EQ(send_frame(fd[0], *out, poll_waiter(2000), &st), NetStatus::ok);
            // Every length here fits in one piece, and on success that path leaves the stage at
            // none.
            EXPECT_EQ(st, SendStage::none);
        });
        auto in = std::make_unique<FrameBuffer>();
        ASSERT_EQ(read_frame(fd[1], in.get(), nullptr), NetStatus::ok);
        sender.join();
        EXPECT_EQ(in->code(), 9);
        EXPECT_EQ(in->view(), data) << n;
    }
}

// With the peer closed, the single joined send of header and data fails at once. The one-piece
// path reports that failure as the header stage.
TEST_F(SocketPair, SendToAClosedPeerFailsAtTheHeader) {
    close(fd[1]);
    fd[1] = -1;
    auto out = std::make_unique<FrameBuffer>();
    out->assign(3, "abc", 3);
    SendStage st = SendStage::none;
    EXPECT_EQ(send_frame(fd[0], *out, nullptr, &st), NetStatus::error);
    EXPECT_EQ(st, SendStage::header);
}

TEST_F(SocketPair, ReceiverRejectsBadInput) {
    struct Case {
        const char* name;
        std::string bytes;
        NetStatus want;
    } cases[] = {
        {"negative length", std::string("\x80\x00\x05", 3), NetStatus::bad_length},
        {"length -1", std::string("\xff\xff\x05", 3), NetStatus::bad_length},
        {"short header", std::string("\x00", 1), NetStatus::closed},
        {"short data",
         std::string("\x00\x05\x01"
                     "abc",
                     6),
         NetStatus::closed},
    };
    for (const auto& c : cases) {
        int p[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, p), 0);
        ASSERT_EQ(write(p[0], c.bytes.data(), c.bytes.size()), ssize_t(c.bytes.size()));
        close(p[0]);
        auto in = std::make_unique<FrameBuffer>();
        EXPECT_EQ(read_frame(p[1], in.get(), nullptr), c.want) << c.name;
        close(p[1]);
    }
}

// Nothing is written and wait-first is off, so recv reports EAGAIN. The waiter then refuses, which
// turns into timeout.
TEST_F(SocketPair, WaiterThatGivesUpTimesOut) {
    auto in = std::make_unique<FrameBuffer>();
    int flags = fcntl(fd[1], F_GETFL);
    fcntl(fd[1], F_SETFL, flags | O_NONBLOCK);
    EXPECT_EQ(read_frame(fd[1], in.get(), [](int, bool) { return false; }), NetStatus::timeout);
}

}  // namespace
}  // namespace pb

namespace pb {
namespace {

// One reader serves every read here. The first recv takes all 12 bytes, the three frames are
// handed out from its buffer, and it ends with nothing pending.
TEST_F(SocketPair, ReaderSplitsRunsOfFramesAndJoinsPieces) {
    // Three frames in one write, then one frame in three writes.
    std::string run = std::string(
                          "\x00\x02\x07"
                          "ab",
                          5) +
                      std::string("\x00\x00\x08", 3) +
                      std::string(
                          "\x00\x01\x09"
                          "z",
                          4);
    ASSERT_EQ(write(fd[0], run.data(), run.size()), ssize_t(run.size()));
    auto reader = std::make_unique<FrameReader>();
    auto f = std::make_unique<FrameBuffer>();
    struct Want {
        uint8_t code;
        std::string data;
    } wants[] = {{7, "ab"}, {8, ""}, {9, "z"}};
    for (const auto& w : wants) {
        ASSERT_EQ(reader->read(fd[1], f.get(), nullptr), NetStatus::ok);
        EXPECT_EQ(f->code(), w.code);
        EXPECT_EQ(f->view(), w.data);
        EXPECT_EQ(f->data()[w.data.size()], 0);
    }
    EXPECT_EQ(reader->pending(), 0u);
    std::thread writer([&] {
        // The header is split across writes, one byte and then two, so fill keeps calling recv
        // until all 3 header bytes and then the 4 data bytes are present.
        for (std::string part : {std::string("\x00", 1),
                                 std::string("\x04\x05"
                                             "ab",
                                             4),
                                 std::string("cd")}) {
            EXPECT_EQ(write(fd[0], part.data(), part.size()), ssize_t(part.size()));
            std::this_thread::yield();
        }
    });
    ASSERT_EQ(reader->read(fd[1], f.get(), nullptr), NetStatus::ok);
    writer.join();
    EXPECT_EQ(f->code(), 5);
    EXPECT_EQ(f->view(), "abcd");
    // A negative length is refused by the reader too.
    ASSERT_EQ(write(fd[0], "\xff\x00\x01", 3), 3);
    EXPECT_EQ(reader->read(fd[1], f.get(), nullptr), NetStatus::bad_length);
}

}  // namespace
}  // namespace pb
