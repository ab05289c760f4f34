// The AlderPrinter program as the servers start it: arguments, exit code,
// stderr, and a print queue that refuses three times before it accepts.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_files.h"
#include "spooler/spooler.h"
#include "testsupport/scratch_dir.h"

namespace {

using pb_test::slurp;

using pb_test::exists;

class AlderPrinterProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = scratch_.root();
        // The blank in "My Site" checks that patterns and paths with spaces survive both the
        // argument handling and the path mapping.
        mkdir((root_ + "/My Site").c_str(), 0755);
        mkdir(toprint().c_str(), 0755);
    }
    std::string toprint() const { return root_ + "/My Site/TOPRINT"; }
    void write(const std::string& host, const std::string& text) {
        std::ofstream(host, std::ios::binary) << text;
    }

    // Runs the program with the given arguments (no shell in between) and
    // returns its exit status; stderr is kept in err_.
    int run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::string prog = std::string(PARBOOK_BIN_DIR) + "/AlderPrinter";
        std::string err_path = root_ + "/stderr.txt";
        pid_t pid = fork();
        // The child sends stderr to a file and stdout to /dev/null, and sets PARBOOK_ROOT so that
        // C: and leading backslashes map into the scratch directory. The pause is set to 0 so that
        // folder errors do not slow the tests.
        if (pid == 0) {
            int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 2);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            setenv("PARBOOK_ROOT", root_.c_str(), 1);
            setenv("PARBOOK_SPOOL_PAUSE_MS", "0", 1);
            // putenv keeps the pointer it is given. The strings in env outlive the exec because
            // the child replaces itself or exits right after.
            for (auto& e : env) putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> argv{const_cast<char*>(prog.c_str())};
            for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        err_ = slurp(err_path);
        // A run killed by a signal reports 128 plus the signal number. This keeps it apart from
        // any normal exit status.
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

    pb::test::ScratchDir scratch_{"pbalder"};
    std::string root_, err_;
};

TEST_F(AlderPrinterProgram, PatternWithBlanksArrivesWholeQuotedOrNot) {
    write(root_ + "/ALDERPRINTERS.DAT", "\\printed.inv\n\\printed.sta\n");
    struct Case {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"one argument", {"\\My Site\\TOPRINT\\*.ORD"}},
        {"quoted in the command line", {"\"\\My", "Site\\TOPRINT\\*.ORD\"", "ignored"}},
    };
    for (const auto& c : cases) {
        // The job is written again for each case because the previous run deleted it. The output
        // file is removed afterwards so the next case's content is checked alone.
        write(toprint() + "/PTC7.ORD", "invoice 7");
        EXPECT_EQ(0, run(c.args)) << c.what;
        EXPECT_EQ("invoice 7", slurp(root_ + "/printed.inv")) << c.what;
        EXPECT_FALSE(exists(toprint() + "/PTC7.ORD")) << c.what;
        unlink((root_ + "/printed.inv").c_str());
    }
}

TEST_F(AlderPrinterProgram, QueueRefusingThreeTimesGetsTheJobOnceThenItIsDeleted) {
    // A stand-in lp that refuses its first three calls.
    std::string lp = root_ + "/lp";
    // Each call appends "try\n" (4 bytes) and fails while the count is 3 or fewer. The fourth call
    // appends its last argument, the job path, to the queue file.
    write(lp,
          "#!/bin/sh\n"
          "echo try >> \"" +
              root_ +
              "/tries\"\n"
              "[ $(wc -l < \"" +
              root_ +
              "/tries\") -le 3 ] && exit 1\n"
              "for last; do :; done\n"
              "cat \"$last\" >> \"" +
              root_ + "/queue\"\n");
    chmod(lp.c_str(), 0755);
    write(root_ + "/ALDERPRINTERS.DAT", "lp:invoices\nlp:statements\n");
    write(toprint() + "/S1.STA", "statement 1");
    std::string lp_env = "PARBOOK_LP=" + lp;
    std::string retry_env = "PARBOOK_SPOOL_RETRY_MS=1";
    EXPECT_EQ(0, run({"\\My Site\\TOPRINT\\*.STA"}, {lp_env, retry_env}));
    // Four bytes per try, so the file size divided by 4 is the number of lp calls: three refusals
    // plus the accepted one.
    EXPECT_EQ(4u, slurp(root_ + "/tries").size() / 4);
    EXPECT_EQ("statement 1", slurp(root_ + "/queue"));
    EXPECT_FALSE(exists(toprint() + "/S1.STA"));
    // The first refusal is always logged, whatever the log interval is.
    EXPECT_NE(std::string::npos, err_.find("cannot print S1.STA")) << err_;
}

TEST_F(AlderPrinterProgram, AlwaysEndsWithZeroAndSaysWhatWentWrong) {
    write(toprint() + "/A.ORD", "kept");
    struct Case {
        std::vector<std::string> args;
        const char* in_stderr;
    } cases[] = {
        {{"\\My Site\\TOPRINT\\*.ORD"}, "cannot read the printers list"},  // no list yet
        {{}, ""},
        {{"--help"}, ""},
        // A usage line on stderr, and nothing printed or deleted.
        {{"-h", "\\My Site\\TOPRINT\\*.ORD"}, "usage: AlderPrinter"},
        {{"--bogus", "\\My Site\\TOPRINT\\*.ORD"},
         "unknown option or bad value --bogus\nusage: AlderPrinter"},
        {{"--retry-ms=x", "\\My Site\\TOPRINT\\*.ORD"}, "bad value --retry-ms=x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(0, run(c.args));
        EXPECT_NE(std::string::npos, err_.find(c.in_stderr)) << err_;
        EXPECT_TRUE(exists(toprint() + "/A.ORD"));
    }
    write(root_ + "/ALDERPRINTERS.DAT", "out.inv\nout.sta\n");
    // "\No Site\TOPRINT" does not exist, so the job folder cannot be entered. The expected stderr
    // is exactly that one line and nothing more.
    EXPECT_EQ(0, run({"\\No Site\\TOPRINT\\*.ORD"}));
    EXPECT_EQ("Error assigning pathname\n", err_);
}

TEST_F(AlderPrinterProgram, TwoRunsOnOneFolderPrintEveryJobOnceAndBothEnd) {
    std::string lp = root_ + "/lp";
    write(lp,
          "#!/bin/sh\n"
          "for last; do :; done\n"
          "sleep 0.01\n"
          "cat \"$last\" >> \"" +
              root_ + "/queue\"\n");
    chmod(lp.c_str(), 0755);
    write(root_ + "/ALDERPRINTERS.DAT", "lp:inv\nlp:sta\n");
    const int jobs = 20;
    for (int i = 0; i < jobs; ++i)
        write(toprint() + "/J" + std::to_string(100 + i) + ".ORD",
              "job " + std::to_string(i) + "\n");
    std::string prog = std::string(PARBOOK_BIN_DIR) + "/AlderPrinter";
    std::string pattern = "\\My Site\\TOPRINT\\*.ORD";
    // The variables are set in this test process only around the two spawns and cleared right
    // after, so later tests are not affected.
    setenv("PARBOOK_ROOT", root_.c_str(), 1);
    setenv("PARBOOK_LP", lp.c_str(), 1);
    setenv("PARBOOK_SPOOL_RETRY_MS", "1", 1);
    int a = pb::spawn_process({prog, pattern});
    int b = pb::spawn_process({prog, pattern});
    unsetenv("PARBOOK_LP");
    unsetenv("PARBOOK_SPOOL_RETRY_MS");
    unsetenv("PARBOOK_ROOT");
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // Bounded wait: a run stuck retrying a job the other run took fails
    // the test instead of hanging it.
    int status[2] = {-1, -1};
    // At most 2000 polls 10 ms apart, about 20 seconds, before the runs count as stuck.
    for (int i = 0; i < 2000 && (status[0] < 0 || status[1] < 0); ++i) {
        if (status[0] < 0) pb::poll_process(a, &status[0]);
        if (status[1] < 0) pb::poll_process(b, &status[1]);
        usleep(10000);
    }
    for (int k = 0; k < 2; ++k) {
        if (status[k] < 0) {
            // A stuck run is killed and reaped, so no child outlives the test. Its status stays
            // -1, which fails the expectation below.
            kill(k == 0 ? a : b, SIGKILL);
            pb::wait_process(k == 0 ? a : b);
        }
        EXPECT_EQ(0, status[k]) << "run " << k << " did not end";
    }
    std::string queue = slurp(root_ + "/queue");
    for (int i = 0; i < jobs; ++i) {
        std::string line = "job " + std::to_string(i) + "\n";
        size_t at = queue.find(line);
        EXPECT_NE(std::string::npos, at) << i;
        // Searching again from just past the first match proves that the job reached the queue
        // only once, although both runs listed it.
        EXPECT_EQ(std::string::npos, queue.find(line, at + 1)) << i << " printed twice";
        EXPECT_FALSE(exists(toprint() + "/J" + std::to_string(100 + i) + ".ORD")) << i;
    }
}

TEST_F(AlderPrinterProgram, ServersStartItByTheSitesProgramPath) {
    mkdir((root_ + "/My Site/EXE").c_str(), 0755);
    ASSERT_EQ(0, symlink((std::string(PARBOOK_BIN_DIR) + "/AlderPrinter").c_str(),
                         (root_ + "/My Site/EXE/AlderPrinter").c_str()));
    write(root_ + "/ALDERPRINTERS.DAT", "\\inv.out\n\\sta.out\n");
    write(toprint() + "/S.STA", "statement");
    setenv("PARBOOK_ROOT", root_.c_str(), 1);
    // The servers pass a DOS path with ".exe"; it must resolve to the symlink under the site's EXE
    // folder.
    int pid = pb::start_spooler("\\My Site\\EXE\\AlderPrinter.exe", "\\My Site\\TOPRINT\\*.STA");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(0, pb::wait_process(pid));
    EXPECT_EQ("statement", slurp(root_ + "/sta.out"));
    EXPECT_FALSE(exists(toprint() + "/S.STA"));
    // Neither the named program nor one beside the test: nothing starts.
    EXPECT_EQ(-1, pb::start_spooler("\\nowhere\\AlderPrinter.exe", "x"));
    unsetenv("PARBOOK_ROOT");
}

}  // namespace
