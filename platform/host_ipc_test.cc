// Host messages: the 16-byte frames and one socket per site folder.
#include "platform/host_ipc.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

// The operation type 1026 is 0x0402, so byte 0 holds 0x02 and byte 1 holds 0x04 only when the type
// is written low byte first; the result -1 fills byte 15 with 0xFF.
TEST(HostMessages, FramesRoundTripLittleEndian) {
    HostMsg m{kHostMsgOperation, 17, 0x01020304, -1};
    uint8_t buf[kHostMsgSize];
    host_msg_encode(m, buf);
    EXPECT_EQ(buf[0], 0x02);
    EXPECT_EQ(buf[1], 0x04);
    EXPECT_EQ(buf[4], 17);
    // Second parameter 0x01020304 puts its low byte 0x04 at offset 8, the start of its field.
    EXPECT_EQ(buf[8], 0x04);
    EXPECT_EQ(buf[15], 0xFF);
    HostMsg d = host_msg_decode(buf);
    EXPECT_EQ(d.type, m.type);
    EXPECT_EQ(d.a, m.a);
    EXPECT_EQ(d.b, m.b);
    EXPECT_EQ(d.result, m.result);
}

TEST(HostMessages, OneSocketPerSiteFolder) {
    test::ScratchDir scratch("pbsock");
    const std::string& dir = scratch.root();
    fs::create_directories(dir + "/a");
    fs::create_directories(dir + "/b");
    EXPECT_EQ(host_socket_name(dir + "/a"), host_socket_name(dir + "/a/"));
    EXPECT_EQ(host_socket_name(dir + "/a"), host_socket_name(dir + "/b/../a"));
    EXPECT_NE(host_socket_name(dir + "/a"), host_socket_name(dir + "/b"));
    int l = host_listen(dir + "/a");
    ASSERT_GE(l, 0);
    // A second listen on the same folder fails while the first listening descriptor is still open.
    EXPECT_LT(host_listen(dir + "/a"), 0);  // the site is taken
    int lb = host_listen(dir + "/b");
    EXPECT_GE(lb, 0);
    EXPECT_LT(host_connect(dir + "/nothing-listens"), 0);
    int c = host_connect(dir + "/a");
    ASSERT_GE(c, 0);
    int s = -1;
    // host_accept does not wait, so the test retries up to 100 times with 1 ms pauses before it
    // gives up.
    for (int i = 0; i < 100 && s < 0; ++i) {
        s = host_accept(l);
        if (s < 0) usleep(1000);
    }
    ASSERT_GE(s, 0);
    ASSERT_TRUE(host_send(c, HostMsg{kHostMsgRegister, 1, 2, 0}));
    HostMsg got;
    ASSERT_EQ(host_recv(s, &got, 2000), 1);
    EXPECT_EQ(got.type, kHostMsgRegister);
    close(c);
    // Once the user closes its end, host_recv reports 0 (peer closed) rather than -1.
    EXPECT_EQ(host_recv(s, &got, 2000), 0);
    close(s);
    close(l);
    close(lb);
}

}  // namespace
}  // namespace pb
