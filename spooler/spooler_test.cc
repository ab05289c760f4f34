// The spooler's run: printers list parsing, command-line splitting, and
// whole runs over a temporary installation root with file destinations.
#include "spooler/spooler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/test_files.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

using pb_test::slurp;

using pb_test::exists;

TEST(PrintersList, KeepsWhatTheTwoLinesSay) {
    std::string long_line(150, 'x');
    // Exactly at the limit: the second line, 99 y's plus "z", is 100 characters long, so only the
    // "z" is dropped and both destinations come out equal.
    std::string line99(99, 'y');
    struct Case {
        const char* what;
        std::string text;
        bool has_inv, has_sta;
        std::string inv, sta;
    } cases[] = {
        {"two lines", "\\\\srv\\inv\n\\\\srv\\sta\n", true, true, "\\\\srv\\inv", "\\\\srv\\sta"},
        {"trailing blanks stay", "PRN  \nLPT2 \t\n", true, true, "PRN  ", "LPT2 \t"},
        {"crlf as text mode reads it", "LPT1\r\nLPT2\r\n", true, true, "LPT1", "LPT2"},
        {"no final line feed", "LPT1\nLPT2", true, true, "LPT1", "LPT2"},
        {"long line cut, line 2 still line 2", long_line + "\nB\n", true, true,
         long_line.substr(0, 99), "B"},
        {"99 characters exactly", line99 + "\n" + line99 + "z\n", true, true, line99, line99},
        {"only one line", "LPT1\n", true, false, "LPT1", ""},
        {"empty first line", "\nLPT2\n", false, true, "", "LPT2"},
        {"empty file", "", false, false, "", ""},
        {"third line ignored", "a\nb\nc\n", true, true, "a", "b"},
        {"nul ends a destination", std::string("ab\0cd\nx\n", 8), true, true, "ab", "x"},
    };
    for (const auto& c : cases) {
        PrinterList p;
        parse_printers(c.text, &p);
        EXPECT_EQ(c.has_inv, p.has_invoice) << c.what;
        EXPECT_EQ(c.has_sta, p.has_statement) << c.what;
        EXPECT_EQ(c.inv, p.invoice) << c.what;
        EXPECT_EQ(c.sta, p.statement) << c.what;
    }
}

// Text before the first quote is dropped, so "x\"a b\"y" gives "a b". A line that starts with a
// blank has an empty first word, so its pattern is empty rather than the next word.
TEST(JobPattern, FollowsTheQuotingRules) {
    struct Case {
        const char* cmdline;
        const char* pattern;
    } cases[] = {
        {"C:\\tradeset\\SITE\\TOPRINT\\*.ORD", "C:\\tradeset\\SITE\\TOPRINT\\*.ORD"},
        {"\\SITE\\TOPRINT\\*.STA extra words", "\\SITE\\TOPRINT\\*.STA"},
        {"\"C:\\My Site\\TOPRINT\\*.ORD\"", "C:\\My Site\\TOPRINT\\*.ORD"},
        {"\"C:\\My Site\\TOPRINT\\*.ORD\" and more", "C:\\My Site\\TOPRINT\\*.ORD"},
        {"x\"a b\"y", "a b"},
        {"\"unterminated with blanks", "unterminated with blanks"},
        {"", ""},
        {" leading blank", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.pattern, job_pattern_from_command_line(c.cmdline)) << c.cmdline;
}

// Each argument list is joined into a command line and split again, so the pattern must survive
// the round trip. An argument with a blank and no quote is wrapped in quotes and keeps its blank.
// In the third case the arguments already carry quotes, so they are joined as "\"\\My
// Site\\*.STA\" x", and the quoted span gives the pattern while "x" is ignored.
TEST(JobPattern, ArgumentsRebuildTheCallersCommandLine) {
    struct Case {
        std::vector<const char*> args;
        const char* pattern;
    } cases[] = {
        {{"prog", "\\My Site\\TOPRINT\\*.ORD"}, "\\My Site\\TOPRINT\\*.ORD"},
        {{"prog", "\\SITE\\TOPRINT\\*.ORD", "ignored"}, "\\SITE\\TOPRINT\\*.ORD"},
        {{"prog", "\"\\My", "Site\\*.STA\"", "x"}, "\\My Site\\*.STA"},
        {{"prog"}, ""},
    };
    for (const auto& c : cases) {
        // The last argument, 1, skips argv[0], the program name; with {"prog"} alone nothing is
        // left and the pattern is empty.
        std::string line = command_line_from_args(int(c.args.size()), c.args.data(), 1);
        EXPECT_EQ(c.pattern, job_pattern_from_command_line(line)) << line;
    }
}

// A temporary installation root with a site's TOPRINT folder and a
// printers list; copies are recorded, sleeps only counted.
class SpoolRun : public ::testing::Test {
  protected:
    // Each test gets its own root, named in PARBOOK_ROOT, so DOS paths that start with a backslash
    // land under it: the tests read "\\out\\inv.prn" back at root_/out/inv.prn. The starting
    // directory is saved because spool_run changes the process's current directory, and TearDown
    // must put it back for the next test.
    void SetUp() override {
        root_ = scratch_.root();
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        char buf[4096];
        old_cwd_ = getcwd(buf, sizeof buf);
        mkdir((root_ + "/SITE").c_str(), 0755);
        mkdir(toprint().c_str(), 0755);
        mkdir((root_ + "/out").c_str(), 0755);
        // The default copy hook records the job's base name and the destination, then does the
        // real copy, so tests can check both the order of copies and what reached the files.
        hooks_.copy = [this](const std::string& job, const std::string& dest, std::string* why) {
            copies_.emplace_back(job.substr(job.find_last_of('/') + 1), dest);
            return copy_to_destination(job, dest, why);
        };
        // Sleeping does not wait: it records the delay and moves the test's clock forward by it,
        // so now_ms advances only through sleeps. A run of 200 one-second retries takes no real
        // time but still spans 200000 ms of clock.
        hooks_.sleep = [this](int64_t ms) {
            sleeps_.push_back(ms);
            clock_ += ms;
        };
        hooks_.now_ms = [this] { return clock_; };
        // Messages are kept instead of written to stderr, so tests can count them.
        hooks_.message = [this](const std::string& m) { messages_.push_back(m); };
    }
    // The (void)! discards chdir's result without an unused-result warning.
    void TearDown() override { (void)!chdir(old_cwd_.c_str()); }
    std::string toprint() const { return root_ + "/SITE/TOPRINT"; }
    void write(const std::string& host, const std::string& text) {
        std::ofstream(host, std::ios::binary) << text;
    }
    // The list is written to root_/ALDERPRINTERS.DAT, which is where these runs find the default
    // printers_dos path "C:\\ALDERPRINTERS.DAT".
    void printers(const std::string& text) { write(root_ + "/ALDERPRINTERS.DAT", text); }
    void job(const std::string& name, const std::string& text) {
        write(toprint() + "/" + name, text);
    }
    // copies_, sleeps_ and messages_ are members, so they gather across every run within one test;
    // a test that runs twice sees both runs in them.
    int run(const std::string& pattern) { return spool_run(pattern, opt_, hooks_, &rep_); }
    // Counts the messages that contain part; a message counts once however often part occurs in
    // it.
    int count_messages(const std::string& part) const {
        int n = 0;
        for (auto& m : messages_) n += m.find(part) != std::string::npos;
        return n;
    }

    pb::test::ScratchDir scratch_{"pbspool"};
    std::string root_, old_cwd_;
    SpoolOptions opt_;
    SpoolHooks hooks_;
    SpoolReport rep_;
    std::vector<std::pair<std::string, std::string>> copies_;
    std::vector<int64_t> sleeps_;
    std::vector<std::string> messages_;
    int64_t clock_ = 0;
};

using Copies = std::vector<std::pair<std::string, std::string>>;

// The only job is a statement and the pattern asks for invoices, so nothing is found, no
// destination file is created and the statement stays for its own run.
TEST_F(SpoolRun, NoMatchingFileEndsWithoutTouchingDestinations) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("A.STA", "statement");
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    EXPECT_EQ(0, rep_.found);
    EXPECT_TRUE(copies_.empty());
    EXPECT_FALSE(exists(root_ + "/out/inv.prn"));
    EXPECT_TRUE(exists(toprint() + "/A.STA"));
}

TEST_F(SpoolRun, ThreeInvoicesGoOnceEachToLineOneInDirectoryOrder) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("PTC12.ORD", "second");
    job("PTC11.ORD", "first");
    job("PTC13.ORD", "third");
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    EXPECT_EQ((Copies{{"PTC11.ORD", "\\out\\inv.prn"},
                      {"PTC12.ORD", "\\out\\inv.prn"},
                      {"PTC13.ORD", "\\out\\inv.prn"}}),
              copies_);
    EXPECT_EQ("third", slurp(root_ + "/out/inv.prn"));  // each copy overwrites the target
    EXPECT_FALSE(exists(root_ + "/out/sta.prn"));
    EXPECT_EQ(3, rep_.deleted);
    for (auto n : {"PTC11.ORD", "PTC12.ORD", "PTC13.ORD"})
        EXPECT_FALSE(exists(toprint() + "/" + n));
}

// The pattern asks for invoices, but the name also holds ".STA". The job therefore goes to both
// destinations, invoice first, and is deleted only once, after both copies.
TEST_F(SpoolRun, NameWithBothTextsGoesToBothInvoiceFirstAndIsDeletedOnce) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("X.STA.ORD", "both kinds");
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    EXPECT_EQ((Copies{{"X.STA.ORD", "\\out\\inv.prn"}, {"X.STA.ORD", "\\out\\sta.prn"}}), copies_);
    EXPECT_EQ("both kinds", slurp(root_ + "/out/inv.prn"));
    EXPECT_EQ("both kinds", slurp(root_ + "/out/sta.prn"));
    EXPECT_EQ(1, rep_.deleted);
    EXPECT_FALSE(exists(toprint() + "/X.STA.ORD"));
}

// The job holds a carriage return, a line feed, a form feed and nuls. The length of 14 also takes
// in the literal's closing nul, so only a byte-for-byte copy matches.
TEST_F(SpoolRun, TrailingBlanksArePartOfTheDestinationInTheJobFolder) {
    printers("inv.prn  \nsta.prn\n");
    std::string bytes("line 1\r\n\x0c\0end", 14);
    job("A1.ORD", bytes);
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    // A relative destination lands in the job folder, which became current.
    EXPECT_EQ(bytes, slurp(toprint() + "/inv.prn  "));
    EXPECT_FALSE(exists(toprint() + "/inv.prn"));
}

// With no backslash the pattern has no folder part, so the search runs in the current directory,
// which is set to TOPRINT beforehand; the relative statement destination lands there too.
TEST_F(SpoolRun, PatternWithoutBackslashSearchesTheStartingFolder) {
    printers("inv.prn\nsta.prn\n");
    job("S1.STA", "statement");
    ASSERT_EQ(0, chdir(toprint().c_str()));
    EXPECT_EQ(0, run("*.STA"));
    EXPECT_EQ("statement", slurp(toprint() + "/sta.prn"));
    EXPECT_FALSE(exists(toprint() + "/S1.STA"));
    char buf[4096];
    // The run leaves the current directory where it found it.
    EXPECT_EQ(toprint(), std::string(getcwd(buf, sizeof buf)));
}

// The folder part "toprint" is relative and in lower case. It is resolved from SITE and finds the
// TOPRINT folder, so no folder error is reported.
TEST_F(SpoolRun, RelativePatternNamesItsFolderFromTheStartingFolder) {
    printers("inv.prn\nsta.prn\n");
    job("A.ORD", "invoice");
    ASSERT_EQ(0, chdir((root_ + "/SITE").c_str()));
    EXPECT_EQ(0, run("toprint\\*.ORD"));
    EXPECT_FALSE(rep_.folder_error);
    EXPECT_EQ("invoice", slurp(toprint() + "/inv.prn"));
    EXPECT_FALSE(exists(toprint() + "/A.ORD"));
}

// A is refused three times, which makes four attempts with three 1000 ms waits between them, and B
// is tried only after A succeeds. The three waits move the clock 3000 ms, under the 60000 ms
// logging interval, so the refusal is logged once, and the success reports the attempt count.
TEST_F(SpoolRun, RefusedCopyIsRetriedEverySecondAndDeletedOnlyAfterSuccess) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("A.ORD", "invoice A");
    job("B.ORD", "invoice B");
    int refusals = 3;
    std::vector<std::string> order;
    hooks_.copy = [&](const std::string& j, const std::string& dest, std::string* why) {
        std::string name = j.substr(j.find_last_of('/') + 1);
        order.push_back(name);
        // Checked on every attempt: the job must still exist until its copy succeeds.
        EXPECT_TRUE(exists(j)) << "job deleted before it was printed";
        if (name == "A.ORD" && refusals > 0) {
            --refusals;
            *why = "printer off line";
            return CopyStatus::refused;
        }
        return copy_to_destination(j, dest, why);
    };
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    // B waits behind A: four attempts of A, then B.
    EXPECT_EQ((std::vector<std::string>{"A.ORD", "A.ORD", "A.ORD", "A.ORD", "B.ORD"}), order);
    EXPECT_EQ((std::vector<int64_t>{1000, 1000, 1000}), sleeps_);
    EXPECT_EQ(2, rep_.printed);
    EXPECT_EQ(2, rep_.deleted);
    EXPECT_EQ(1, count_messages("cannot print A.ORD"));
    EXPECT_EQ(1, count_messages("after 4 attempts"));
}

TEST_F(SpoolRun, EndlessRefusalIsLoggedOncePerMinute) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("A.ORD", "invoice");
    int refusals = 200;
    hooks_.copy = [&](const std::string& j, const std::string& dest, std::string* why) {
        // The first 200 calls refuse and the 201st copies; with 1000 ms per wait, the refusals
        // fall between 0 s and 199 s of the test's clock.
        if (refusals-- > 0) {
            *why = "busy";
            return CopyStatus::refused;
        }
        return copy_to_destination(j, dest, why);
    };
    run("\\SITE\\TOPRINT\\*.ORD");
    EXPECT_EQ(201, rep_.attempts);
    // Failures at 0 s, 60 s, 120 s and 180 s are logged, not the other 196.
    EXPECT_EQ(4, count_messages("cannot print A.ORD"));
    EXPECT_EQ(1, rep_.deleted);
}

// \NOSITE does not exist, so the message is shown once, followed by one pause of pause_ms (3000).
// Searching the full pattern from the starting folder then finds nothing.
TEST_F(SpoolRun, FolderThatCannotBeMadeCurrentShowsTheMessageAndGoesOn) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    EXPECT_EQ(0, run("\\NOSITE\\TOPRINT\\*.ORD"));
    EXPECT_EQ((std::vector<std::string>{"Error assigning pathname"}), messages_);
    EXPECT_EQ((std::vector<int64_t>{3000}), sleeps_);
    EXPECT_TRUE(rep_.folder_error);
    EXPECT_EQ(0, rep_.found);
}

TEST_F(SpoolRun, PatternAtTheRootStillPrintsFromTheRoot) {
    // The folder before the backslash is empty: the folder change fails as
    // written, and the search of the root goes on; the files found are
    // copied by their full names, not relative to a folder never entered.
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    write(root_ + "/R.ORD", "root invoice");
    EXPECT_EQ(0, run("\\*.ORD"));
    EXPECT_TRUE(rep_.folder_error);
    EXPECT_EQ("root invoice", slurp(root_ + "/out/inv.prn"));
    EXPECT_FALSE(exists(root_ + "/R.ORD"));
}

TEST_F(SpoolRun, NameTestsAreCaseSensitive) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("a1.ord", "lower case");
    job("A2.ORD", "upper case");
    // A pattern without upper-case ".ORD" / ".STA" prints nothing.
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ord"));
    EXPECT_TRUE(copies_.empty());
    EXPECT_TRUE(exists(toprint() + "/a1.ord"));
    EXPECT_TRUE(exists(toprint() + "/A2.ORD"));
    // The search matches a1.ord; its name holds neither text: it is
    // deleted without being printed, and that is said.
    EXPECT_EQ(0, run("\\SITE\\TOPRINT\\*.ORD"));
    // copies_ gathers across both runs, so this single pair shows that the first run copied
    // nothing and the second copied only A2.ORD.
    EXPECT_EQ((Copies{{"A2.ORD", "\\out\\inv.prn"}}), copies_);
    EXPECT_FALSE(exists(toprint() + "/a1.ord"));
    EXPECT_EQ(1, count_messages("a1.ord is neither"));
}

// For each case the list is removed and rewritten as needed, the three jobs are written again, and
// both patterns are run. A job whose destination is missing stays in place and is never retried.
// C.STA.ORD needs both destinations, so it stays whenever either one is missing.
TEST_F(SpoolRun, MissingDestinationsLeaveTheirJobsInPlace) {
    struct Case {
        const char* what;
        bool write_list;
        std::string list;
        std::vector<std::string> kept, gone;
        const char* message;
    } cases[] = {
        {"no list",
         false,
         "",
         {"A.ORD", "B.STA", "C.STA.ORD"},
         {},
         "cannot read the printers list"},
        {"one line",
         true,
         "\\out\\inv.prn\n",
         {"B.STA", "C.STA.ORD"},
         {"A.ORD"},
         "no statement destination"},
        {"empty first line",
         true,
         "\n\\out\\sta.prn\n",
         {"A.ORD", "C.STA.ORD"},
         {"B.STA"},
         "no invoice destination"},
    };
    for (const auto& c : cases) {
        (void)!system(("rm -f '" + root_ + "/ALDERPRINTERS.DAT'").c_str());
        if (c.write_list) printers(c.list);
        // messages_ is cleared for each case but sleeps_ is not, so the no-sleep check covers
        // every case up to the current one.
        messages_.clear();
        // Each job's text is its own name; writing the jobs again restores those a previous case
        // deleted.
        for (auto n : {"A.ORD", "B.STA", "C.STA.ORD"}) job(n, n);
        run("\\SITE\\TOPRINT\\*.ORD");
        run("\\SITE\\TOPRINT\\*.STA");
        for (auto& n : c.kept) EXPECT_TRUE(exists(toprint() + "/" + n)) << c.what << " " << n;
        for (auto& n : c.gone) EXPECT_FALSE(exists(toprint() + "/" + n)) << c.what << " " << n;
        EXPECT_LE(1, count_messages(c.message)) << c.what;
        EXPECT_TRUE(sleeps_.empty()) << c.what << ": retried against a missing destination";
    }
}

// The hook deletes A.ORD before copying it, so the real copy finds no source. The run must move on
// without waiting or retrying: A is tried once, and B is printed and is the only copy counted.
TEST_F(SpoolRun, JobTakenByAnotherRunIsNotRetried) {
    printers("\\out\\inv.prn\n\\out\\sta.prn\n");
    job("A.ORD", "a");
    job("B.ORD", "b");
    int tries_of_a = 0;
    hooks_.copy = [&](const std::string& j, const std::string& dest, std::string* why) {
        if (j.find("A.ORD") != std::string::npos) {
            unlink(j.c_str());  // the other spooler won
            // Bounded: a run that keeps retrying the vanished job fails here.
            if (++tries_of_a > 3) return CopyStatus::ok;
        }
        return copy_to_destination(j, dest, why);
    };
    run("\\SITE\\TOPRINT\\*.ORD");
    EXPECT_EQ(1, tries_of_a);
    EXPECT_TRUE(sleeps_.empty());
    EXPECT_EQ(1, rep_.printed);
    EXPECT_EQ("b", slurp(root_ + "/out/inv.prn"));
}

// The relative destination "A.ORD" names the job itself in the job folder, so the copy is
// same_file. The job's contents stay, the job counts as left, and no retry wait happens.
TEST_F(SpoolRun, DestinationNamingTheJobItselfLeavesTheJobIntact) {
    printers("A.ORD\nsta.prn\n");
    job("A.ORD", "precious invoice");
    run("\\SITE\\TOPRINT\\*.ORD");
    EXPECT_EQ("precious invoice", slurp(toprint() + "/A.ORD"));
    EXPECT_EQ(1, rep_.left);
    EXPECT_TRUE(sleeps_.empty());
}

TEST_F(SpoolRun, DestinationsAreMappedPaths) {
    // The job pattern and the statement destination differ in letter case from the folders on disk
    // (SITE/TOPRINT, out/Printers), and both still resolve. The drive gets a scratch folder of its
    // own.
    pb::test::ScratchDir drive_dir("pbdrived");
    const std::string& drive_d = drive_dir.root();
    setenv("PARBOOK_DRIVE_D", drive_d.c_str(), 1);
    mkdir((root_ + "/out/Printers").c_str(), 0755);
    // Letter case of existing folders is found; a drive maps to its folder.
    printers("d:\\LPT1.OUT\n\\OUT\\printers\\sta.prn\n");
    job("A.STA.ORD", "abc");
    run("\\site\\toprint\\*.ORD");
    EXPECT_EQ("abc", slurp(drive_d + "/LPT1.OUT"));
    EXPECT_EQ("abc", slurp(root_ + "/out/Printers/sta.prn"));
    // A device through a drive mapping.
    setenv("PARBOOK_DRIVE_D", "/dev", 1);
    job("B.ORD", "to the device");
    std::string why;
    // With D: pointed at /dev, a device under the mapped folder is accepted as a destination and
    // the copy succeeds.
    EXPECT_EQ(CopyStatus::ok, copy_to_destination(toprint() + "/B.ORD", "D:\\NULL", &why)) << why;
    unsetenv("PARBOOK_DRIVE_D");
    // With the drive variable unset, a D: destination counts as a refusal, which a run would
    // retry, and the reason names the drive.
    EXPECT_EQ(CopyStatus::refused, copy_to_destination(toprint() + "/B.ORD", "D:\\x", &why));
    EXPECT_NE(std::string::npos, why.find("drive D: is not set up")) << why;
}

// `lp:QUEUE` destinations, with a stand-in lp that records its arguments.
class PrintQueue : public SpoolRun {
  protected:
    // The script named by PARBOOK_LP appends its arguments to lp.args and takes its last argument
    // as the file. It exits with status 3 when lp.fail exists, and otherwise appends that file's
    // contents to lp.out.
    void SetUp() override {
        SpoolRun::SetUp();
        lp_ = root_ + "/fake-lp";
        write(lp_,
              "#!/bin/sh\n"
              "echo \"$@\" >> \"" +
                  root_ +
                  "/lp.args\"\n"
                  "for last; do :; done\n"
                  "[ -f \"" +
                  root_ +
                  "/lp.fail\" ] && exit 3\n"
                  "cat \"$last\" >> \"" +
                  root_ + "/lp.out\"\n");
        // The script must be executable to be started as lp.
        chmod(lp_.c_str(), 0755);
        setenv("PARBOOK_LP", lp_.c_str(), 1);
    }
    void TearDown() override {
        // PARBOOK_LP is unset before the base teardown, so later tests do not find the script.
        unsetenv("PARBOOK_LP");
        SpoolRun::TearDown();
    }
    std::string lp_;
};

// The queue name follows "-d". The prefix is matched in either letter case, and blanks after the
// queue name are dropped. "lp:" alone passes no -d, so only the job path reaches lp.
TEST_F(PrintQueue, HandsTheJobToLpWithTheQueueName) {
    struct Case {
        const char* dest;
        std::string args_prefix;
    } cases[] = {
        {"lp:invoices", "-d invoices "},
        {"LP:invoices  ", "-d invoices "},
        {"lp:", ""},
    };
    for (const auto& c : cases) {
        (void)!system(("rm -f '" + root_ + "/lp.args' '" + root_ + "/lp.out'").c_str());
        job("Q.ORD", "queued");
        std::string why;
        EXPECT_EQ(CopyStatus::ok, copy_to_destination(toprint() + "/Q.ORD", c.dest, &why)) << why;
        EXPECT_EQ(c.args_prefix + toprint() + "/Q.ORD\n", slurp(root_ + "/lp.args")) << c.dest;
        EXPECT_EQ("queued", slurp(root_ + "/lp.out")) << c.dest;
    }
}

// A non-zero exit and an lp that cannot be started are both refusals, and the exit status appears
// in the reason. A missing job file is reported as source_gone, not as a refusal.
TEST_F(PrintQueue, FailingLpIsARefusal) {
    write(root_ + "/lp.fail", "");
    job("Q.ORD", "queued");
    std::string why;
    EXPECT_EQ(CopyStatus::refused, copy_to_destination(toprint() + "/Q.ORD", "lp:x", &why));
    EXPECT_NE(std::string::npos, why.find("status 3")) << why;
    setenv("PARBOOK_LP", (root_ + "/no-such-lp").c_str(), 1);
    EXPECT_EQ(CopyStatus::refused, copy_to_destination(toprint() + "/Q.ORD", "lp:x", &why));
    EXPECT_EQ(CopyStatus::source_gone, copy_to_destination(toprint() + "/NONE.ORD", "lp:x", &why));
}

}  // namespace
}  // namespace pb
