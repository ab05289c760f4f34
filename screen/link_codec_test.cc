// Host link framing both ways over an in-memory byte pipe, the reset
// sequence, and the client's frame channel with its scan value image.
#include "screen/link_codec.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace pb::screen {
namespace {

using Bytes = std::vector<uint8_t>;

// Two queues: what one end sends the other receives. A receive that finds
// nothing within its time-out returns -1 (the time-out only guards
// against a hung test; nothing here depends on it).
struct Pipe {
    // q[s] holds the bytes waiting for side s, and both ends share this one mutex and condition
    // variable.
    std::mutex m;
    std::condition_variable cv;
    std::deque<uint8_t> q[2];
};

class PipeEnd : public LinkTransport {
  public:
    PipeEnd(Pipe* p, int side) : p_(p), side_(side) {}
    bool send(uint8_t b) override {
        std::lock_guard<std::mutex> l(p_->m);
        // Delivers the byte to the other side's queue and keeps a copy in sent for the checks.
        p_->q[1 - side_].push_back(b);
        sent.push_back(b);
        p_->cv.notify_all();
        return true;
    }
    int recv(int timeout_s) override {
        std::unique_lock<std::mutex> l(p_->m);
        auto& q = p_->q[side_];
        // The extra five seconds keep the wait from timing out before the peer thread has had time
        // to answer.
        if (!p_->cv.wait_for(l, std::chrono::seconds(timeout_s + 5), [&] { return !q.empty(); }))
            return -1;
        uint8_t b = q.front();
        q.pop_front();
        return b;
    }
    void pause_ms(int) override {}
    Bytes sent;

  private:
    Pipe* p_;
    int side_;
};

// A transport that answers from a script and records what is sent.
class Scripted : public LinkTransport {
  public:
    explicit Scripted(Bytes answers) : in_(answers.begin(), answers.end()) {}
    bool send(uint8_t b) override {
        sent.push_back(b);
        return true;
    }
    int recv(int) override {
        // Once the script is used up, every receive acts as a time-out.
        if (in_.empty()) return -1;
        int b = in_.front();
        in_.pop_front();
        return b;
    }
    // Pauses are only added up, so reset tests do not wait.
    void pause_ms(int ms) override { paused += ms; }
    Bytes sent;
    int paused = 0;

  private:
    std::deque<uint8_t> in_;
};

// Uses values i*7+3 and plants kLinkEscape and 0xFE so that escaping occurs. n must be at least 1
// because b[n/3] is written; for n = 1 both land on index 0, leaving 0xFE.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(i * 7 + 3);
    b[n / 3] = kLinkEscape;
    b[n / 2] = 0xFE;
    return b;
}

TEST(LinkEscape, EscapeAndSumBytesFollowTheTable) {
    struct Case {
        Bytes in, out;
    } cases[] = {
        {{1, 2, 3}, {1, 2, 3}},
        {{0xFE}, {0xFE, 0xFE}},
        {{kLinkEscape}, {0xFE, 0xFD}},
        {{0xFE, kLinkEscape, 0xFD}, {0xFE, 0xFE, 0xFE, 0xFD, 0xFD}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(link_escape(c.in.data(), c.in.size()), c.out);
        Bytes back;
        ASSERT_TRUE(link_unescape(c.out.data(), c.out.size(), &back));
        EXPECT_EQ(back, c.in);
    }
    // A mark left dangling at the end and an unknown pair both fail.
    Bytes dangling = {1, 0xFE};
    Bytes bad = {0xFE, 0x01};
    Bytes out;
    EXPECT_FALSE(link_unescape(dangling.data(), dangling.size(), &out));
    EXPECT_FALSE(link_unescape(bad.data(), bad.size(), &out));
    Bytes sum_is_escape = {kLinkEscape};
    EXPECT_EQ(link_sum(sum_is_escape.data(), 1), 0xFE);
}

TEST(LinkRequest, HeaderAndDataWithFeDoubled) {
    Scripted t({kLinkGo, kLinkGo});
    Bytes data = {0x10, 0xFE, 0x20};
    ASSERT_EQ(link_send_request(t, 6, data.data(), data.size(), 1), 0);
    // Escaped length 4: 0x80|0, 0x80|4, 0x80|6, sum; then 10 FE FE 20 and the sum.
    uint8_t sum = static_cast<uint8_t>(0x80 + 0x84 + 0x86);
    Bytes want = {0x80, 0x84, 0x86,
                  sum,  0x10, 0xFE,
                  0xFE, 0x20, static_cast<uint8_t>(0x10 + 0xFE + 0xFE + 0x20)};
    EXPECT_EQ(t.sent, want);
}

TEST(LinkRequest, FailsOnAnyAnswerButGo) {
    Bytes data = {1, 2, 3};
    Scripted refused({0x00});
    EXPECT_EQ(link_send_request(refused, 6, data.data(), data.size(), 1), 0xFF);
    // The one Go accepts the header; the block's answer then meets an empty script and times out.
    Scripted silent({kLinkGo});
    EXPECT_EQ(link_send_request(silent, 6, data.data(), data.size(), 1), 0xFF);
}

TEST(LinkRoundTrip, RequestAndReplyAcrossSeveralBlocks) {
    // The two planted bytes each escape to two, so 511 becomes 513 escaped bytes and 512 becomes
    // 514, both crossing a block boundary; 1300 spans three blocks.
    for (size_t n : {size_t(0), size_t(1), size_t(511), size_t(512), size_t(1300)}) {
        Pipe pipe;
        PipeEnd engine(&pipe, 0), host(&pipe, 1);
        Bytes req = n ? pattern(n) : Bytes{};
        Bytes rep = pattern(n + 40);
        uint8_t got_cmd = 0;
        Bytes got_req;
        int host_rc1 = -1, host_rc2 = -1;
        // The host runs on its own thread because each side blocks waiting for the other's
        // answers.
        std::thread h([&] {
            host_rc1 = link_receive_request(host, &got_cmd, &got_req, 2);
            host_rc2 = link_send_reply(host, 0x33, rep.data(), rep.size(), 2);
        });
        int rc1 = link_send_request(engine, 10, req.data(), req.size(), 2);
        HostReply reply;
        int rc2 = link_receive_reply(engine, &reply, 2);
        h.join();
        ASSERT_EQ(rc1, 0) << n;
        ASSERT_EQ(rc2, 0) << n;
        EXPECT_EQ(host_rc1, 0);
        EXPECT_EQ(host_rc2, 0);
        EXPECT_EQ(got_cmd, 10);
        EXPECT_EQ(got_req, req);
        ASSERT_EQ(host_reply_length(reply), static_cast<int>(rep.size()));
        EXPECT_EQ(reply[2], 0x33);
        EXPECT_EQ(Bytes(reply.begin() + 4, reply.end()), rep);
        // Nothing of the exchange is left on the link.
        EXPECT_TRUE(pipe.q[0].empty() && pipe.q[1].empty());
    }
}

TEST(LinkReply, BadSumsAreAnsweredWithZeroAndFail) {
    // Header whose sum is wrong.
    Scripted bad_header({0x00, 0x02, 0x05, 0x00});
    HostReply r;
    EXPECT_EQ(link_receive_reply(bad_header, &r, 1), 0xFF);
    EXPECT_EQ(bad_header.sent, Bytes({kLinkNak}));
    // Good header, block with a wrong sum.
    Scripted bad_block({0x00, 0x02, 0x05, 0x07, 0x11, 0x22, 0x00});
    EXPECT_EQ(link_receive_reply(bad_block, &r, 1), 0xFF);
    EXPECT_EQ(bad_block.sent, Bytes({kLinkAck, kLinkNak}));
    // The same block with its right sum.
    Scripted good({0x00, 0x02, 0x05, 0x07, 0x11, 0x22, 0x33});
    ASSERT_EQ(link_receive_reply(good, &r, 1), 0);
    EXPECT_EQ(good.sent, Bytes({kLinkAck, kLinkAck}));
    EXPECT_EQ(Bytes(r.begin() + 4, r.end()), Bytes({0x11, 0x22}));
}

TEST(LinkReset, TriesFourTimesAfterAPause) {
    // Two wrong answers and then 0x80 take three tries and nine bytes. The silent script uses all
    // four tries, twelve bytes.
    Scripted answers({0x00, 0x00, kLinkResetAnswer});
    EXPECT_TRUE(link_reset(answers, 1));
    EXPECT_EQ(answers.paused, 1000);
    EXPECT_EQ(answers.sent.size(), 9u);
    EXPECT_EQ(Bytes(answers.sent.begin(), answers.sent.begin() + 3), Bytes({0xFA, 0xF0, 0xE6}));
    Scripted silent({});
    EXPECT_FALSE(link_reset(silent, 1));
    EXPECT_EQ(silent.sent.size(), 12u);
    NullChannel none;
    EXPECT_EQ(none.exchange(6, nullptr, 0, true, nullptr, 1), 0xFF);
    EXPECT_EQ(none.exchange(4, nullptr, 0, false, nullptr, 1), 0);
    EXPECT_FALSE(none.reset());
}

// The client's channel: frames out, and the scan value image.
struct FrameLog {
    std::vector<std::pair<uint8_t, Bytes>> sent;
    Bytes next_reply;
};

TEST(FrameChannel, ScanRepliesUpdateTheValueImageByPlace) {
    FrameLog log;
    FrameChannel ch([&](uint8_t code, const uint8_t* d, size_t n, bool, Bytes* reply) {
        log.sent.emplace_back(code, Bytes(d, d + n));
        if (reply) *reply = log.next_reply;
        return true;
    });
    // 300 entries of 1 byte, then one of 2 bytes: places 1..254 in group 0,
    // 255 starts group 1.
    Bytes list;
    // Byte 4 of each 8-byte entry is the size: 300 one-byte values, then one two-byte value, 302
    // bytes in all.
    for (int i = 0; i < 301; i++) {
        Bytes block = {0, 0, 0,  static_cast<uint8_t>(i), static_cast<uint8_t>(i == 300 ? 2 : 1),
                       3, 0, 'I'};
        list.insert(list.end(), block.begin(), block.end());
    }
    // Commands 4 and 5 are sent without waiting for a reply.
    ASSERT_EQ(ch.exchange(4, nullptr, 0, false, nullptr, 1), 0);
    ASSERT_EQ(ch.exchange(5, list.data(), list.size(), false, nullptr, 1), 0);
    ASSERT_EQ(ch.image().size(), 302u);
    // Trace: 1 is place 0, so v[0]. 254 is place 253. 255 opens group 1, where 47 is place 300,
    // whose two bytes sit at offsets 300 and 301.
    log.next_reply = {1, 0x11, 254, 0x22, 255, 47, 0x33, 0x44};
    HostReply r;
    ASSERT_EQ(ch.exchange(6, nullptr, 0, true, &r, 1), 0);
    ASSERT_EQ(host_reply_length(r), 302);
    const uint8_t* v = host_reply_data(r);
    EXPECT_EQ(v[0], 0x11);
    EXPECT_EQ(v[253], 0x22);
    EXPECT_EQ(v[300], 0x33);  // place 47 of group 1 is entry 300
    EXPECT_EQ(v[301], 0x44);
    EXPECT_EQ(v[1], 0);
    // A later scan with one change keeps the other values.
    log.next_reply = {2, 0x55};
    ASSERT_EQ(ch.exchange(6, nullptr, 0, true, &r, 1), 0);
    EXPECT_EQ(host_reply_data(r)[0], 0x11);
    EXPECT_EQ(host_reply_data(r)[1], 0x55);
    // A place outside the list fails the exchange.
    log.next_reply = {255, 255, 1, 0};
    EXPECT_EQ(ch.exchange(6, nullptr, 0, true, &r, 1), 0xFF);
    // Five frames were sent: 4, 5 and three scans, the failed one included.
    ASSERT_EQ(log.sent.size(), 5u);
    EXPECT_EQ(log.sent[1].first, 5);
    EXPECT_EQ(log.sent[1].second, list);
}

TEST(FrameChannel, InformationTextBecomesTheServersListingRequest) {
    Bytes sent;
    FrameChannel ch([&](uint8_t code, const uint8_t* d, size_t n, bool, Bytes* reply) {
        EXPECT_EQ(code, 10);
        sent.assign(d, d + n);
        *reply = {6, 'x'};
        return true;
    });
    std::string text = "TEMP1 (258) with OFFSET of 16 BYTES";
    HostReply r;
    ASSERT_EQ(
        ch.exchange(10, reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, &r, 1),
        0);
    // 258 is 0x0102, high byte first, followed by the name and a space.
    EXPECT_EQ(sent, Bytes({1, 2, 'T', 'E', 'M', 'P', '1', ' '}));
    EXPECT_EQ(host_reply_length(r), 2);
    // The frame's data passes through as is, so the length is 2.
    EXPECT_EQ(r[4], 6);
    // A failed send fails the exchange.
    FrameChannel down([](uint8_t, const uint8_t*, size_t, bool, Bytes*) { return false; });
    EXPECT_EQ(down.exchange(6, nullptr, 0, true, &r, 1), 0xFF);
}

}  // namespace
}  // namespace pb::screen
