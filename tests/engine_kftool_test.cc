// kftool end to end: create, insert (with and without duplicates), dump,
// find, delete and check, through the installed binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testsupport/scratch_dir.h"

namespace {

// Result of one kftool run: `status` is the exit code, or -1 when popen failed or the process did
// not exit normally; `out` holds stdout and stderr together.
struct ToolRun {
    int status;
    std::string out;
};

// Runs kftool with args through the shell, feeding input on stdin.
ToolRun kftool(const std::string& args, const std::string& input = "") {
    pb::test::ScratchDir scratch("kftool_in");
    const std::string in_path = scratch.path("input");
    int fd = open(in_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        (void)!write(fd, input.data(), input.size());
        close(fd);
    }
    // Stdin comes from the scratch file, and stderr is merged into stdout so that tests can search
    // the output for error texts such as "error 22".
    std::string cmd = std::string(PARBOOK_BIN_DIR) + "/kftool " + args + " < " + in_path + " 2>&1";
    ToolRun r{-1, ""};
    FILE* p = popen(cmd.c_str(), "r");
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
        int st = pclose(p);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    return r;
}

// Each test gets a fresh scratch directory, and file_ names k.idx inside it.
class Kftool : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.root();
        file_ = dir_ + "/k.idx";
    }
    pb::test::ScratchDir scratch_{"kftool_test"};
    std::string dir_, file_;
};

TEST_F(Kftool, FillDumpFindDeleteCheck) {
    ASSERT_EQ(0, kftool("create " + file_ + " 92").status);
    std::string lines;
    for (int i = 0; i < 300; ++i)
        lines += "acct" + std::to_string(1000 + (i * 37) % 300) + "\t" + std::to_string(i) + "\n";
    ASSERT_EQ(0, kftool("insert " + file_, lines).status);
    // Without --dup an equal key is refused; with it, it goes in.
    ToolRun dup = kftool("insert " + file_, "ACCT1000\t999\n");
    // ACCT1000 is refused as equal to acct1000, so the tool compares keys without regard to case;
    // the refusal gives exit status 1.
    EXPECT_EQ(1, dup.status);
    EXPECT_NE(std::string::npos, dup.out.find("error 22"));
    EXPECT_EQ(0, kftool("insert " + file_ + " --dup", "ACCT1000\t999\n").status);
    ToolRun dump = kftool("dump " + file_);
    ASSERT_EQ(0, dump.status);
    // Both acct1000 entries must come first, value 0 before 999, and dump prints the key as
    // acct1000 for both.
    EXPECT_EQ(0u, dump.out.find("acct1000\t0\nacct1000\t999\nacct1001\t"));
    // One line per entry: 300 inserted plus the one duplicate.
    EXPECT_EQ(301, std::count(dump.out.begin(), dump.out.end(), '\n'));
    ToolRun found = kftool("find " + file_ + " Acct1000");
    EXPECT_EQ(0, found.status);
    EXPECT_EQ("acct1000\t0\nacct1000\t999\n", found.out);
    EXPECT_EQ(1, kftool("find " + file_ + " acct9999").status);
    ASSERT_EQ(0, kftool("delete " + file_, "acct1000\t999\nacct1001\t73\n").status);
    EXPECT_EQ(1, kftool("delete " + file_, "acct1001\t73\n").status);
    ToolRun check = kftool("check " + file_);
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("sound: 299 entries"));
    // An input line without a tab separator makes insert fail.
    EXPECT_EQ(1, kftool("insert " + file_, "no tab here\n").status);
}

TEST_F(Kftool, CheckNamesDamageAndFailsIt) {
    ASSERT_EQ(0, kftool("create " + file_ + " 92").status);
    std::string lines;
    for (int i = 0; i < 100; ++i)
        lines += "k" + std::to_string(100 + i) + "\t" + std::to_string(i) + "\n";
    ASSERT_EQ(0, kftool("insert " + file_, lines).status);
    {
        // Break the checksum and a leaf's entry count.
        std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char h[36];
        f.read(reinterpret_cast<char*>(h), 36);
        // Bytes 10 and 11 of the header are read as a little-endian page number, and the leaf's
        // byte offset is computed with the 92-byte page size given to create; e.g. page 3 is at
        // 276, so offset 288 is overwritten.
        unsigned first_leaf = h[10] | (h[11] << 8);
        f.seekp(24);
        // Inverting the single byte at offset 24 is what makes check report a wrong header
        // checksum.
        f.put(char(h[24] ^ 0xFF));
        f.seekp(std::streamoff(first_leaf) * 92 + 12);
        f.put(char(0x40));
    }
    ToolRun check = kftool("check " + file_);
    EXPECT_EQ(1, check.status);
    EXPECT_NE(std::string::npos, check.out.find("header: checksum wrong")) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("slots do not fit")) << check.out;
    // Opening refuses the damaged header.
    ToolRun dump = kftool("dump " + file_);
    EXPECT_EQ(1, dump.status);
    EXPECT_NE(std::string::npos, dump.out.find("error 16"));
    // A missing file makes check exit 2, apart from the 1 given for damage; an unknown command
    // also gives 2.
    EXPECT_EQ(2, kftool("check " + dir_ + "/missing.idx").status);
    EXPECT_EQ(0, kftool("--help").status);
    EXPECT_EQ(2, kftool("bogus " + file_).status);
}

// A header left marked by a change a crash interrupted before it reached
// the journal: check finishes it (the mark comes off) and finds the file
// sound, where a plain bad checksum stays damage.
TEST_F(Kftool, CheckFinishesAnInterruptedChange) {
    ASSERT_EQ(0, kftool("create " + file_ + " 92").status);
    ASSERT_EQ(0, kftool("insert " + file_ + " --shared", "a\t1\nb\t2\n").status);
    {
        std::fstream f(file_, std::ios::in | std::ios::out | std::ios::binary);
        unsigned char h[36];
        f.read(reinterpret_cast<char*>(h), 36);
        // Unlike the damage test, both bytes 24 and 25 are inverted; check must take this pattern
        // as the mark of an interrupted change and repair it.
        f.seekp(24);
        f.put(char(h[24] ^ 0xFF));
        f.put(char(h[25] ^ 0xFF));
    }
    ToolRun check = kftool("check " + file_);
    EXPECT_EQ(0, check.status) << check.out;
    EXPECT_NE(std::string::npos, check.out.find("sound: 2 entries")) << check.out;
}

}  // namespace

namespace {

// create refuses to replace a file unless told; check makes no journal.
TEST_F(Kftool, CreateKeepsAnExistingFileAndCheckMakesNoFiles) {
    // Here create runs without a page size argument.
    ASSERT_EQ(0, kftool("create " + file_).status);
    ASSERT_EQ(0, kftool("insert " + file_, "a\t1\n").status);
    ToolRun again = kftool("create " + file_);
    EXPECT_EQ(1, again.status);
    EXPECT_NE(std::string::npos, again.out.find("exists; give --force")) << again.out;
    EXPECT_EQ("a\t1\n", kftool("dump " + file_).out);
    EXPECT_EQ(0, kftool("create " + file_ + " --force").status);
    EXPECT_EQ("", kftool("dump " + file_).out);
    EXPECT_EQ(0, kftool("check " + file_).status);
    EXPECT_FALSE(std::filesystem::exists(file_ + ".jnl"));
    ToolRun missing = kftool("dump " + dir_ + "/missing.idx");
    // dump reports a missing file with exit 1 and the system's error text, where check gives 2.
    EXPECT_EQ(1, missing.status);
    EXPECT_NE(std::string::npos, missing.out.find("No such file or directory")) << missing.out;
}

}  // namespace
