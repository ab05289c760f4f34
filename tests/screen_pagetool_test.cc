// pagetool run as a program: its commands, exit codes and what they write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/process.h"
#include "screen/image_io.h"
#include "testsupport/scratch_dir.h"

namespace pb::screen {
namespace {

class PagetoolTest : public ::testing::Test {
  protected:
    void SetUp() override { dir = scratch.root(); }
    // Runs pagetool with stdout into `out`; returns the exit status.
    int run(const std::vector<std::string>& args, std::string* out = nullptr) {
        std::string log = dir + "/out.txt";
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The test's own stdout is saved and fd 1 is pointed at the log before the spawn, so the
        // child inherits the log as its stdout. fd 1 is restored right after the spawn and before
        // the wait, so later test output is not written into the log.
        int saved = dup(1);
        dup2(fd, 1);
        ::close(fd);
        std::vector<std::string> argv{std::string(PARBOOK_BIN_DIR) + "/pagetool"};
        argv.insert(argv.end(), args.begin(), args.end());
        int pid = spawn_process(argv);
        dup2(saved, 1);
        ::close(saved);
        // A failed spawn gives -1, which matches none of the exit codes the test expects.
        int rc = pid < 0 ? -1 : wait_process(pid);
        if (out) {
            // The log is read only after the child has been waited for, so its output is complete.
            // The next run truncates it.
            std::ifstream in(log);
            out->assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        }
        return rc;
    }
    pb::test::ScratchDir scratch{"pagetool_test"};
    std::string dir;
};

TEST_F(PagetoolTest, CommandsAndExitCodes) {
    std::string out;
    EXPECT_EQ(run({"--help"}, &out), 0);
    EXPECT_NE(out.find("pagetool dump"), std::string::npos);
    // No command and an unknown command both give 2. A book file that does not exist gives 1.
    EXPECT_EQ(run({}), 2);
    EXPECT_EQ(run({"frobnicate", "x"}), 2);
    EXPECT_EQ(run({"dump", dir + "/missing.bk"}), 1);
    EXPECT_EQ(run({"png", dir + "/missing.bk", dir + "/x.png"}), 1);

    ASSERT_EQ(run({"sample", dir}), 0);
    ASSERT_EQ(run({"dump", "--records", dir + "/sample.bk", "2"}, &out), 0);
    EXPECT_EQ(out.substr(0, 5), "0000 ");
    EXPECT_NE(out.find("BD frame len=12 colour=red"), std::string::npos);
    EXPECT_NE(out.find(" ok\n"), std::string::npos);

    ASSERT_EQ(run({"png", dir + "/sample.bk", "2", dir + "/p2.png"}), 0);
    Framebuffer fb;
    ASSERT_TRUE(read_png(dir + "/p2.png", &fb));
    EXPECT_EQ(fb.width, 640);
    EXPECT_EQ(fb.height, 480);
    EXPECT_EQ(fb.at(10, 200), 0xFF0000u);  // the red frame of page 2
}

}  // namespace
}  // namespace pb::screen
