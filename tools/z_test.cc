// The archiver z: round trips, replacing and keeping files, hostile and
// damaged archives, and the inventory exchange's command files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/batch.h"
#include "platform/test_files.h"
#include "testsupport/scratch_dir.h"

namespace {

using pb_test::slurp;

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

class Z : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = scratch_.root();
        mkdir((dir_ + "/src").c_str(), 0755);
        mkdir((dir_ + "/src/sub").c_str(), 0755);
        mkdir((dir_ + "/out").c_str(), 0755);
    }
    void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    // Runs z in `cwd` and returns its exit status; stderr lands in err_.
    int z(const std::vector<std::string>& args, const std::string& cwd) {
        std::string prog = std::string(PARBOOK_BIN_DIR) + "/z";
        std::string err_path = dir_ + "/stderr.txt";
        pid_t pid = fork();
        if (pid == 0) {
            if (chdir(cwd.c_str()) != 0) _exit(126);
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            std::vector<char*> argv{const_cast<char*>(prog.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        err_ = slurp(err_path);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    // An archive written directly with libzip, entries as named.
    void make_zip(const std::string& path,
                  const std::vector<std::pair<std::string, std::string>>& e) {
        int err = 0;
        zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
        ASSERT_NE(nullptr, za);
        for (auto& [name, data] : e) {
            zip_source_t* s = zip_source_buffer(za, data.data(), data.size(), 0);
            ASSERT_GE(zip_file_add(za, name.c_str(), s, 0), 0) << name;
        }
        ASSERT_EQ(0, zip_close(za));
    }
    std::vector<std::string> listing(const std::string& folder) {
        std::string out = dir_ + "/ls.txt";
        (void)!system(("cd '" + folder + "' && find . | sort > '" + out + "'").c_str());
        std::vector<std::string> lines;
        std::istringstream in(slurp(out));
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }

    pb::test::ScratchDir scratch_{"pbz"};
    std::string dir_, err_;
};

TEST_F(Z, AddThenExtractGivesTheSameBytes) {
    std::mt19937 rng(7);
    std::string big(300000, '\0');
    for (char& c : big) c = char(rng());
    std::string zeros("\0\0\x01\0", 4);
    write(dir_ + "/src/qxbinven", big);
    write(dir_ + "/src/zeros.bin", zeros);
    write(dir_ + "/src/empty", "");
    write(dir_ + "/src/sub/x.dat", "in a folder");
    ASSERT_EQ(0,
              z({"-add", "inv.zip", "qxbinven", "zeros.bin", "empty", "sub/x.dat"}, dir_ + "/src"))
        << err_;
    ASSERT_EQ(0, z({"-extract", "-overwrite", dir_ + "/src/inv.zip", dir_ + "/out"}, dir_)) << err_;
    EXPECT_EQ(big, slurp(dir_ + "/out/qxbinven"));
    EXPECT_EQ(zeros, slurp(dir_ + "/out/zeros.bin"));
    EXPECT_TRUE(exists(dir_ + "/out/empty"));
    EXPECT_EQ("in a folder", slurp(dir_ + "/out/sub/x.dat"));
    EXPECT_EQ((std::vector<std::string>{".", "./empty", "./qxbinven", "./sub", "./sub/x.dat",
                                        "./zeros.bin"}),
              listing(dir_ + "/out"))
        << "unpacking left stray files";

    // Adding a file again replaces its entry; an absolute name keeps its
    // last part only.
    write(dir_ + "/src/qxbinven", "new inventory");
    ASSERT_EQ(0, z({"-add", "inv.zip", dir_ + "/src/qxbinven"}, dir_ + "/src")) << err_;
    ASSERT_EQ(0, z({"-extract", "-overwrite", "src/inv.zip", "out"}, dir_)) << err_;
    EXPECT_EQ("new inventory", slurp(dir_ + "/out/qxbinven"));
    EXPECT_EQ(6u, listing(dir_ + "/out").size());
}

TEST_F(Z, AddExpandsWildcardsWithoutRegardToCase) {
    write(dir_ + "/src/fv.txt", "f");
    write(dir_ + "/src/WEB.TXT", "w");
    write(dir_ + "/src/other.dat", "o");
    write(dir_ + "/src/sub/deep.txt", "d");
    ASSERT_EQ(0, z({"-add", "lists.zip", "*.txt", "sub/*.TXT"}, dir_ + "/src")) << err_;
    ASSERT_EQ(0, z({"-extract", "../src/lists.zip"}, dir_ + "/out")) << err_;
    EXPECT_EQ((std::vector<std::string>{".", "./WEB.TXT", "./fv.txt", "./sub", "./sub/deep.txt"}),
              listing(dir_ + "/out"));
    EXPECT_EQ(1, z({"-add", "none.zip", "*.xyz"}, dir_ + "/src"));
    EXPECT_FALSE(exists(dir_ + "/src/none.zip"));
}

TEST_F(Z, ExistingFilesAreKeptUnlessOverwriteIsGiven) {
    make_zip(dir_ + "/inv.zip", {{"qxbinven", "from the archive"}, {"other", "o"}});
    // The folder holds the file under another spelling.
    write(dir_ + "/out/QXBINVEN", "local");
    EXPECT_EQ(1, z({"-extract", "inv.zip", "out"}, dir_));
    EXPECT_NE(std::string::npos, err_.find("exists")) << err_;
    EXPECT_EQ("local", slurp(dir_ + "/out/QXBINVEN"));
    EXPECT_EQ("o", slurp(dir_ + "/out/other"));  // the rest is still unpacked

    EXPECT_EQ(0, z({"-extract", "-overwrite", "../inv.zip"}, dir_ + "/out")) << err_;
    EXPECT_EQ("from the archive", slurp(dir_ + "/out/QXBINVEN"));
    EXPECT_FALSE(exists(dir_ + "/out/qxbinven"));
}

TEST_F(Z, EntryNamesThatLeaveTheFolderAreRefused) {
    mkdir((dir_ + "/out/deep").c_str(), 0755);
    make_zip(dir_ + "/evil.zip", {{"../escaped", "x"},
                                  {"/tmp/absolute-from-zip", "x"},
                                  {"a/../../escaped2", "x"},
                                  {"c:evil", "x"},
                                  {"..\\escaped3", "x"},
                                  {"fine.txt", "kept"}});
    EXPECT_EQ(1, z({"-extract", "-overwrite", "../evil.zip", "deep"}, dir_ + "/out"));
    EXPECT_EQ("kept", slurp(dir_ + "/out/deep/fine.txt"));
    EXPECT_EQ((std::vector<std::string>{".", "./deep", "./deep/fine.txt"}), listing(dir_ + "/out"));
    EXPECT_FALSE(exists("/tmp/absolute-from-zip"));
    EXPECT_FALSE(exists(dir_ + "/escaped"));
}

TEST_F(Z, DamagedArchiveLeavesTheOldFileWhole) {
    std::mt19937 rng(3);
    std::string data(100000, '\0');
    for (char& c : data) c = char('a' + rng() % 3);
    make_zip(dir_ + "/inv.zip", {{"qxbinven", data}});
    std::string zipped = slurp(dir_ + "/inv.zip");
    // Spoil a byte of the compressed data, past the 30-byte local header
    // and the 8-byte name.
    zipped[200] = char(zipped[200] ^ 0x55);
    write(dir_ + "/inv.zip", zipped);
    write(dir_ + "/out/qxbinven", "the good old inventory");
    EXPECT_EQ(1, z({"-extract", "-overwrite", "inv.zip", "out"}, dir_));
    EXPECT_EQ("the good old inventory", slurp(dir_ + "/out/qxbinven"));
    EXPECT_EQ(2u, listing(dir_ + "/out").size()) << "a half-written file was left";
}

TEST_F(Z, EntryClaimingAHugeSizeIsRefused) {
    make_zip(dir_ + "/big.zip", {{"qxbinven", "tiny"}, {"ok.txt", "fine"}});
    std::string zipped = slurp(dir_ + "/big.zip");
    // Claim an uncompressed size of almost 4 GiB for the first entry, in its
    // local header (offset 22) and in its central directory entry (offset 24).
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) zipped[at + size_t(i)] = char(v >> (8 * i));
    };
    put32(22, 0xFFFFFFF0u);
    size_t central = zipped.find(std::string("PK\x01\x02", 4));
    ASSERT_NE(std::string::npos, central);
    put32(central + 24, 0xFFFFFFF0u);
    write(dir_ + "/big.zip", zipped);
    EXPECT_EQ(1, z({"-extract", "-overwrite", "big.zip", "out"}, dir_));
    EXPECT_NE(std::string::npos, err_.find("refused")) << err_;
    EXPECT_EQ((std::vector<std::string>{".", "./ok.txt"}), listing(dir_ + "/out"));
}

TEST_F(Z, BadCallsFailWithoutSideEffects) {
    write(dir_ + "/src/a", "a");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 2},
        {{"-frobnicate", "x.zip"}, 2},
        {{"-add"}, 2},
        {{"-add", "-extract", "x.zip"}, 2},
        {{"-add", "x.zip"}, 1},
        {{"-add", "x.zip", "a", "missing"}, 1},
        {{"-add", "x.zip", "sub"}, 1},
        {{"-extract", "-overwrite", "missing.zip"}, 1},
        {{"-extract", "-overwrite", "a"}, 1},  // not a zip
        {{"-extract", "-overwrite", "a", "nofolder"}, 1},
        {{"--help"}, 0},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (auto& a : c.args) joined += a + " ";
        EXPECT_EQ(c.status, z(c.args, dir_ + "/src")) << joined;
        EXPECT_FALSE(exists(dir_ + "/src/x.zip")) << joined;
    }
    EXPECT_EQ("a", slurp(dir_ + "/src/a"));
}

TEST_F(Z, InventoryExchangeCommandFilesRun) {
    // The site as the server sees it, drive A as the diskette.
    setenv("PARBOOK_ROOT", dir_.c_str(), 1);
    setenv("PARBOOK_DRIVE_A", (dir_ + "/out").c_str(), 1);
    mkdir((dir_ + "/SITE").c_str(), 0755);
    mkdir((dir_ + "/SITE/IMPEXP").c_str(), 0755);
    write(dir_ + "/SITE/QXBINVEN", "inventory records");
    pb::BatchOptions opt;
    opt.program_dir = PARBOOK_BIN_DIR;
    pb::BatchResult res;

    write(dir_ + "/SITE/expinv.bat",
          "cd \\SITE\n\\tradeset\\z -add inv.zip qxbinven\ncopy inv.zip a:\\\n");
    ASSERT_EQ(0, pb::run_batch_file(dir_ + "/SITE/expinv.bat", dir_ + "/SITE", opt, &res))
        << res.failure;
    ASSERT_TRUE(exists(dir_ + "/out/inv.zip"));

    // The receiving site unpacks the diskette's archive in its exchange
    // folder; z maps the DOS path of the archive itself.
    write(dir_ + "/SITE/expinv.bat",
          "cd \\SITE\\impexp\n\\tradeset\\z -extract -overwrite a:\\INV.ZIP\n");
    ASSERT_EQ(0, pb::run_batch_file(dir_ + "/SITE/expinv.bat", dir_ + "/SITE", opt, &res))
        << res.failure;
    EXPECT_EQ("inventory records", slurp(dir_ + "/SITE/IMPEXP/QXBINVEN"));
    unsetenv("PARBOOK_DRIVE_A");
}

}  // namespace
