// The batch file interpreter: built-in commands, program lines with mapped
// arguments, stopping at the first failure, nesting, and the detached start.
#include "platform/batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/test_files.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

using pb_test::slurp;

using pb_test::exists;

// An installation root with a site, a diskette drive A and a program folder
// holding `rec`, a stand-in program that logs its folder and arguments and
// exits with the status named by an argument "status=N".
class Batch : public ::testing::Test {
  protected:
    // PARBOOK_ROOT and PARBOOK_DRIVE_A are what map_path reads for rooted names and for "A:", so
    // setting them here makes "\SITE\IMPEXP" land in root_/SITE/impexp and "a:\" land in the
    // separate drive_a_ folder.
    void SetUp() override {
        root_ = root_dir_.root();
        drive_a_ = drive_dir_.root();
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        setenv("PARBOOK_DRIVE_A", drive_a_.c_str(), 1);
        // The parents come before their children in this list ("/SITE" before "/SITE/impexp"),
        // because mkdir does not create missing parents.
        for (auto d : {"/SITE", "/SITE/impexp", "/bin", "/tradeset", "/tradeset/exe"})
            mkdir((root_ + d).c_str(), 0755);
        site_ = root_ + "/SITE";
        // Each call of rec appends one line, "<its working folder>|<its arguments>", to
        // root_/rec.log. It exits with N for an argument "status=N", else 0. For example, "rec
        // status=3" run from the site logs "<site>|status=3" and exits 3.
        write(root_ + "/bin/rec",
              "#!/bin/sh\n"
              "echo \"$PWD|$*\" >> \"" +
                  root_ +
                  "/rec.log\"\n"
                  "for a; do case $a in status=*) exit ${a#status=};; esac; done\n"
                  "exit 0\n");
        chmod((root_ + "/bin/rec").c_str(), 0755);
        // Bare program names such as "rec", and names not found by their DOS path such as
        // "\tradeset\rec", are looked up in root_/bin.
        opt_.program_dir = root_ + "/bin";
        // Diagnostics are collected here instead of going to stderr, so UnreadableFileIsReported
        // can count them.
        opt_.message = [this](const std::string& m) { messages_.push_back(m); };
        char buf[4096];
        // Saved so tests can check that run_batch_file leaves the process's own folder alone, and
        // so TearDown can return to it.
        old_cwd_ = getcwd(buf, sizeof buf);
    }
    // Returns to the starting folder even if a run moved it; the "(void)!" discards chdir's result
    // without a warning.
    void TearDown() override { (void)!chdir(old_cwd_.c_str()); }
    void write(const std::string& host, const std::string& text) {
        // Binary mode, so the scripts' "\r\n" line ends reach the interpreter byte for byte.
        std::ofstream(host, std::ios::binary) << text;
    }
    // Each call overwrites the same job.bat and starts the run in the site folder, so a script's
    // relative names are relative to the site.
    int run(const std::string& script, BatchResult* res) {
        write(site_ + "/job.bat", script);
        return run_batch_file(site_ + "/job.bat", site_, opt_, res);
    }
    std::string rec_log() { return slurp(root_ + "/rec.log"); }

    // The drive-A folder is a separate scratch folder, so anything copied to "a:\" ends up outside
    // the installation root.
    test::ScratchDir root_dir_{"pbbatch"}, drive_dir_{"pbbatcha"};
    std::string root_, drive_a_, site_, old_cwd_;
    BatchOptions opt_;
    std::vector<std::string> messages_;
};

TEST_F(Batch, BuiltInsWorkOnTheBatchsFolder) {
    struct Case {
        const char* what;
        // Files are never removed between cases, so a case sees the files that earlier cases wrote
        // or deleted.
        std::vector<std::pair<std::string, std::string>> files;  // site-relative name, content
        std::string script;
        // A name starting "A:/" is checked under the drive-A folder; every other name is checked
        // under the root.
        std::vector<std::pair<std::string, std::string>>
            want;  // root-relative, content or "-" absent
    } cases[] = {
        {"comments and blanks do nothing",
         {},
         "@echo off\r\nrem copy nothing\r\n\r\n:label\r\n   \r\n",
         {}},
        {"cd then copy to the diskette",
         {{"impexp/inv.zip", "zip bytes"}},
         "cd \\SITE\\IMPEXP\ncopy inv.zip a:\\\n",
         {{"A:/inv.zip", "zip bytes"}}},
        {"copy with a new name and a switch",
         {{"a.txt", "A"}},
         "copy /Y a.txt B.TXT\n",
         {{"SITE/B.TXT", "A"}, {"SITE/a.txt", "A"}}},
        {"copy overwrites a target spelled in another case",
         {{"new.txt", "new"}, {"impexp/Target.txt", "old"}},
         "copy new.txt impexp\\TARGET.TXT\n",
         {{"SITE/impexp/Target.txt", "new"}, {"SITE/impexp/TARGET.TXT", "-"}}},
        {"copy with wildcards into a folder",
         {{"x1.dat", "1"}, {"X2.DAT", "2"}, {"y.txt", "y"}},
         "copy *.dat impexp\n",
         {{"SITE/impexp/x1.dat", "1"}, {"SITE/impexp/X2.DAT", "2"}, {"SITE/impexp/y.txt", "-"}}},
        {"del with wildcards, a missing name is no failure",
         {{"a.ORD", "a"}, {"b.ord", "b"}, {"c.STA", "c"}},
         "del *.ord\ndel nothere.txt\nerase /Q C.sta\n",
         {{"SITE/a.ORD", "-"}, {"SITE/b.ord", "-"}, {"SITE/c.STA", "-"}}},
        {"cd.. and cd\\ forms",
         {{"impexp/f.txt", "f"}},
         "cd impexp\ncopy f.txt g.txt\ncd..\ncopy impexp\\g.txt h.txt\ncd\\\ncopy SITE\\h.txt "
         "i.txt\n",
         {{"SITE/impexp/g.txt", "f"}, {"SITE/h.txt", "f"}, {"i.txt", "f"}}},
        {"drive letter alone changes to that drive",
         {{"d.txt", "d"}},
         "copy d.txt a:\\\na:\ncopy d.txt e.txt\n",
         {{"A:/e.txt", "d"}}},
        {"exit ends the run", {{"a.txt", "a"}}, "exit\ncopy a.txt b.txt\n", {{"SITE/b.txt", "-"}}},
    };
    for (const auto& c : cases) {
        for (auto& f : c.files) write(site_ + "/" + f.first, f.second);
        BatchResult res;
        EXPECT_EQ(0, run(c.script, &res)) << c.what << ": " << res.failure;
        for (auto& w : c.want) {
            // The three characters "A:/" are replaced by the drive-A folder. For example,
            // "A:/inv.zip" is checked at drive_a_/inv.zip, and "SITE/B.TXT" at root_/SITE/B.TXT.
            std::string host = w.first.rfind("A:/", 0) == 0 ? drive_a_ + "/" + w.first.substr(3)
                                                            : root_ + "/" + w.first;
            // "-" means the file must not exist, for example the second case spelling that must
            // not appear beside "Target.txt".
            if (w.second == "-")
                EXPECT_FALSE(exists(host)) << c.what << ": " << w.first;
            else
                EXPECT_EQ(w.second, slurp(host)) << c.what << ": " << w.first;
        }
    }
    // Checked after all the cases, including the ones that ran "cd" and "a:", to show the
    // interpreter's folder changes stayed inside the run.
    char buf[4096];
    EXPECT_EQ(old_cwd_, std::string(getcwd(buf, sizeof buf))) << "the process's folder moved";
}

// Each script ends with "rec after". A run that went on past its failing line would log "after",
// which the loop checks for.
TEST_F(Batch, StopsAtTheFirstFailingLine) {
    write(site_ + "/a.txt", "precious");
    write(site_ + "/b.txt", "other");
    struct Case {
        const char* what;
        std::string script;
        int status;
        int line;
        const char* failure;
    } cases[] = {
        {"cd to a missing folder", "rem\ncd \\NOSUCH\nrec after\n", 1, 2, "no such folder"},
        {"copy without a source", "copy none.txt b.txt\nrec after\n", 1, 1, "no file matches"},
        {"copy onto itself", "copy a.txt A.TXT\nrec after\n", 1, 1, "onto itself"},
        {"copy into a missing folder", "copy a.txt nofolder\\\nrec after\n", 1, 1,
         "no such folder"},
        {"several files onto one", "copy *.txt one.dat\nrec after\n", 1, 1, "several files"},
        {"del of a folder", "del impexp\nrec after\n", 1, 1, "is a folder"},
        {"unknown program", "\n\nnosuchprog x\nrec after\n", 1, 3, "program not found"},
        {"program failing", "rec status=3\nrec after\n", 3, 1, "ended with status 3"},
        {"drive not configured", "copy a.txt q:\\x\nrec after\n", 1, 1, "not set"},
        {"exit with a status", "exit /b 5\nrec after\n", 5, 0, ""},
    };
    for (const auto& c : cases) {
        // The log is cleared for each case, so an "after" logged by an earlier case cannot count
        // against a later one.
        unlink((root_ + "/rec.log").c_str());
        BatchResult res;
        EXPECT_EQ(c.status, run(c.script, &res)) << c.what;
        EXPECT_EQ(c.line, res.line) << c.what;
        // find("") is 0, so an empty expected text, as in the exit case, accepts any failure text.
        EXPECT_NE(std::string::npos, res.failure.find(c.failure)) << c.what << ": " << res.failure;
        EXPECT_EQ(std::string::npos, rec_log().find("after")) << c.what << ": ran on";
    }
    // a.txt survives the "copy onto itself" case, and one.dat was never created by the "several
    // files onto one" case.
    EXPECT_EQ("precious", slurp(site_ + "/a.txt"));
    EXPECT_FALSE(exists(site_ + "/one.dat"));
}

// The tool's script is written without ".exe" on disk. The line "\tradeset\exe\tool.exe one"
// reaches it only because find_program tries the name again with the ".exe" cut off.
TEST_F(Batch, ProgramLinesFindTheProgramAndPassTheirArguments) {
    // A program reached by its DOS path, the ".exe" left off on disk.
    write(root_ + "/tradeset/exe/tool",
          "#!/bin/sh\necho \"tool|$*\" >> \"" + root_ + "/rec.log\"\n");
    chmod((root_ + "/tradeset/exe/tool").c_str(), 0755);
    struct Case {
        std::string lines;
        std::string logged;
    } cases[] = {
        // Not under \tradeset: found by its bare name in the program folder.
        {"\\tradeset\\rec -add inv.zip qxbinven", site_ + "|-add inv.zip qxbinven"},
        {"\\TRADESET\\REC.EXE -extract -overwrite inv.zip", site_ + "|-extract -overwrite inv.zip"},
        // DOS paths reach the program as written; it maps them itself.
        {"rec impexp\\x.dat \\SITE\\IMPEXP a:\\INV.ZIP /s",
         site_ + "|impexp\\x.dat \\SITE\\IMPEXP a:\\INV.ZIP /s"},
        {"rec \"two words\" x", site_ + "|two words x"},
        {"cd impexp\nrec here", site_ + "/impexp|here"},
        {"\\tradeset\\exe\\tool.exe one", "tool|one"},
    };
    // Each case starts from an empty log and must leave exactly one logged line, so a program line
    // that ran twice or not at all fails.
    for (const auto& c : cases) {
        unlink((root_ + "/rec.log").c_str());
        BatchResult res;
        EXPECT_EQ(0, run(c.lines + "\n", &res)) << c.lines << ": " << res.failure;
        EXPECT_EQ(c.logged + "\n", rec_log()) << c.lines;
    }
}

// A batch file named over the network: every path stays in the site, the
// password file and the programs' folder are out of reach, and only the
// site's programs and the installation's tools run, below the top folder.
class ConfinedBatch : public Batch {
  protected:
    // Each confined test starts from the plain fixture and adds the pieces that confinement must
    // handle: the site's program folder, tools outside the site, files outside it, and a link
    // leading out of it.
    void SetUp() override {
        Batch::SetUp();
        opt_.confine_to = site_;
        mkdir((site_ + "/exe").c_str(), 0755);
        // The site's programs are links to the installation's.
        symlink((root_ + "/bin/rec").c_str(), (site_ + "/exe/rec").c_str());
        // `tool + 5` skips the five characters "/bin/", so z logs "<folder>|z <args>" and kftool
        // logs "<folder>|kftool <args>". A case can therefore tell which program ran.
        for (auto tool : {"/bin/z", "/bin/kftool"}) {
            write(root_ + tool, "#!/bin/sh\necho \"$PWD|" + std::string(tool + 5) + " $*\" >> \"" +
                                    root_ + "/rec.log\"\n");
            chmod((root_ + tool).c_str(), 0755);
        }
        write(root_ + "/outside.txt", "outside");
        write(drive_a_ + "/INV.ZIP", "diskette");
        // site/out is a symbolic link to the tradeset folder. Any name going through "out" must
        // fail as "through a link", and the secret file behind it must stay unread and unchanged.
        symlink((root_ + "/tradeset").c_str(), (site_ + "/out").c_str());
        write(root_ + "/tradeset/secret", "secret");
    }
    // These checks run after every confined test, so a single case that overwrote the password
    // file, the secret, the outside file or the program link fails the test that contains it.
    void TearDown() override {
        // The site's files the runs must leave as they were.
        EXPECT_EQ("ann_pw*ADMIN\n", slurp(site_ + "/users.txt"));
        EXPECT_EQ("secret", slurp(root_ + "/tradeset/secret"));
        EXPECT_EQ("outside", slurp(root_ + "/outside.txt"));
        struct stat st;
        // lstat rather than stat, so the check fails if exe/rec was replaced by a copied regular
        // file.
        EXPECT_EQ(0, lstat((site_ + "/exe/rec").c_str(), &st));
        EXPECT_TRUE(S_ISLNK(st.st_mode));
        Batch::TearDown();
    }
    // Clears the impexp folder, the site's .txt files (users.txt included) and the log, then
    // writes the fixed files again. Each case therefore starts from the same site. qxkkeys and
    // exe/rec are not touched.
    void fresh_site() {
        (void)!system(
            ("rm -rf '" + site_ + "/impexp'/* '" + site_ + "'/*.txt '" + root_ + "/rec.log'")
                .c_str());
        write(site_ + "/users.txt", "ann_pw*ADMIN\n");
        write(site_ + "/a.txt", "A");
        write(site_ + "/impexp/inv.zip", "zip");
    }
};

TEST_F(ConfinedBatch, PathsStayInTheSite) {
    struct Case {
        std::string script;
        int status;
        std::vector<std::pair<std::string, std::string>> want;  // site-relative, content or "-"
    } cases[] = {
        {"copy \\a.txt \\impexp\\b.txt\ncd \\impexp\ncopy \\A.TXT c.txt\n",
         0,
         {{"impexp/b.txt", "A"}, {"impexp/c.txt", "A"}}},
        {"copy *.txt impexp\n", 0, {{"impexp/a.txt", "A"}, {"impexp/users.txt", "-"}}},
        {"del *.txt\n", 0, {{"a.txt", "-"}}},
        {"copy \\..\\outside.txt x.txt\n", 1, {{"x.txt", "-"}}},
        {"cd impexp\ncopy ..\\a.txt x.txt\n", 1, {{"impexp/x.txt", "-"}}},
        {"copy C:\\outside.txt x.txt\n", 1, {{"x.txt", "-"}}},
        {"copy a:\\INV.ZIP x.txt\n", 1, {{"x.txt", "-"}}},
        {"copy a.txt a:\\\n", 1, {}},
        {"a:\ncopy INV.ZIP \\x.txt\n", 1, {{"x.txt", "-"}}},
        {"copy \\\\\\\\host\\share\\f x.txt\n", 1, {{"x.txt", "-"}}},
        {"copy out\\secret x.txt\n", 1, {{"x.txt", "-"}}},
        {"copy a.txt \\OUT\\secret\n", 1, {}},
        {"cd out\n", 1, {}},
        {"copy users.txt impexp\\u.txt\n", 1, {{"impexp/u.txt", "-"}}},
        {"copy \\USERS.TXT impexp\n", 1, {{"impexp/users.txt", "-"}}},
        {"copy a.txt users.txt\n", 1, {}},
        {"copy impexp\\inv.zip users.txt\n", 1, {}},
        {"del \\Users.Txt\n", 1, {}},
        {"copy impexp\\inv.zip \\exe\\rec\n", 1, {}},
        {"copy exe\\rec impexp\\rec\n", 1, {{"impexp/rec", "-"}}},
        {"cd exe\n", 1, {}},
        {"call \\..\\x.bat\n", 1, {}},
    };
    // fresh_site runs before every case, so a case that wrongly deleted or copied a file cannot
    // hide a failure in the next one.
    for (const auto& c : cases) {
        fresh_site();
        BatchResult res;
        EXPECT_EQ(c.status, run(c.script, &res)) << c.script << ": " << res.failure;
        for (auto& w : c.want) {
            if (w.second == "-")
                EXPECT_FALSE(exists(site_ + "/" + w.first)) << c.script << ": " << w.first;
            else
                EXPECT_EQ(w.second, slurp(site_ + "/" + w.first)) << c.script << ": " << w.first;
        }
    }
    // Drive A is checked once, after all the cases, because none of them may read from it or write
    // to it.
    EXPECT_EQ("diskette", slurp(drive_a_ + "/INV.ZIP"));
    EXPECT_FALSE(exists(drive_a_ + "/a.txt"));
}

TEST_F(ConfinedBatch, OnlyTheSystemsProgramsRun) {
    struct Case {
        std::string script;
        int status;
        std::string logged;
    } cases[] = {
        // The site's programs and the installation's tools, by bare name.
        {"cd impexp\nrec one -s", 0, site_ + "/impexp|one -s"},
        {"cd impexp\n\\tradeset\\z -extract -overwrite inv.zip", 0,
         site_ + "/impexp|z -extract -overwrite inv.zip"},
        {"cd impexp\nZ.EXE -add inv.zip \\qxbinven", 0,
         site_ + "/impexp|z -add inv.zip ../qxbinven"},
        {"cd \\impexp\nrec \\IMPEXP\\inv.zip", 0, site_ + "/impexp|../impexp/inv.zip"},
        // Never PATH, never a file of the site, never other tools.
        {"cd impexp\nsh -c true", 1, ""},
        {"cd impexp\n\\bin\\sh -c true", 1, ""},
        {"cd impexp\n/bin/sh -c true", 1, ""},
        {"cd impexp\nkftool check x", 1, ""},
        {"cd impexp\n..\\..\\tradeset\\secret", 1, ""},
        // Arguments are names confined like the lines' paths.
        {"cd impexp\nz -add x.zip \\users.txt", 1, ""},
        {"cd impexp\nz -add x.zip ..\\users.txt", 1, ""},
        {"cd impexp\nz -add x.zip C:\\outside.txt", 1, ""},
        {"cd impexp\nz -add x.zip \\exe\\rec", 1, ""},
        {"cd impexp\nrec \\out\\secret", 1, ""},
        {"cd impexp\nrec -\\..\\..\\outside.txt", 1, ""},
        {"cd impexp\nrec -a:x", 1, ""},
        // The top itself is handed on relative to the current folder.
        {"cd impexp\nrec \\ . \\.", 0, site_ + "/impexp|.. . .."},
        // The top holds the password file and the programs: nothing runs there.
        {"z -extract -overwrite impexp\\inv.zip", 1, ""},
        {"cd impexp\ncd \\\nrec x", 1, ""},
        // Nor does the archiver unpack into it, however the top is named.
        {"cd impexp\nz -extract -overwrite inv.zip \\", 1, ""},
        {"cd impexp\nZ.EXE -x -o inv.zip \\.", 1, ""},
        {"cd impexp\nz -extract inv.zip ..", 1, ""},
        {"cd impexp\nz -extract inv.zip ..\\", 1, ""},
        {"cd impexp\n\\tradeset\\z -extract -overwrite \\impexp\\inv.zip \\", 1, ""},
        {"cd impexp\nz -extract -overwrite inv.zip \\impexp", 0,
         site_ + "/impexp|z -extract -overwrite inv.zip ../impexp"},
        {"cd impexp\nz -extract inv.zip .", 0, site_ + "/impexp|z -extract inv.zip ."},
        // It packs into no file of the database host; it may read them.
        {"cd impexp\nz -add \\QXKKEYS \\a.txt", 1, ""},
        {"cd impexp\nz -a ..\\qxkkeys \\a.txt", 1, ""},
        {"cd impexp\nz -add inv.zip \\qxkkeys", 0, site_ + "/impexp|z -add inv.zip ../qxkkeys"},
        {"cd impexp\nz -list \\qxkkeys", 0, site_ + "/impexp|z -list ../qxkkeys"},
    };
    // The key index stands for the database host's files.
    write(site_ + "/qxkkeys", "keys");
    // The callback is set after the cases array is built and before any run, so it applies to
    // every case. Only the exact host path site_/qxkkeys counts as protected.
    opt_.protected_file = [this](const std::string& host) { return host == site_ + "/qxkkeys"; };
    for (const auto& c : cases) {
        fresh_site();
        BatchResult res;
        EXPECT_EQ(c.status, run(c.script + "\n", &res)) << c.script << ": " << res.failure;
        // An expected "" means nothing may have been logged, so the failure must happen before any
        // program starts.
        EXPECT_EQ(c.logged.empty() ? "" : c.logged + "\n", rec_log()) << c.script;
    }
}

TEST_F(Batch, NestedBatchFilesShareTheFolderAndHaveALimit) {
    write(site_ + "/impexp/f.txt", "f");
    write(site_ + "/inner.bat", "cd impexp\n");
    BatchResult res;
    // The "cd impexp" inside inner.bat is still in effect when the caller's next line runs, which
    // is why "copy f.txt g.txt" finds f.txt in impexp.
    EXPECT_EQ(0, run("call inner.bat\ncopy f.txt g.txt\n", &res)) << res.failure;
    EXPECT_EQ("f", slurp(site_ + "/impexp/g.txt"));

    write(site_ + "/bad.bat", "rem\nnosuchprog\n");
    EXPECT_EQ(1, run("INNER.BAT\ncd ..\nbad.bat\n", &res));
    EXPECT_EQ(3, res.line);
    EXPECT_NE(std::string::npos, res.failure.find("bad.bat line 2")) << res.failure;

    // loop.bat calls itself until the nesting limit (max_depth, 8 by default) stops it, instead of
    // recursing without end.
    write(site_ + "/loop.bat", "loop.bat\n");
    EXPECT_EQ(1, run("loop.bat\n", &res));
    EXPECT_NE(std::string::npos, res.failure.find("nested too deeply")) << res.failure;
}

TEST_F(Batch, OddLinesFailCleanly) {
    write(site_ + "/a.txt", "a");
    struct Case {
        std::string line;
        int status;
    } cases[] = {
        {"\"", 1},  // an empty program name
        {"@@@", 0},
        {"@", 0},
        {"cd \"", 0},  // cd with nothing left: stays
        {"cd \"\\SITE\\impexp\"", 0},
        {"copy", 1},
        {"copy a.txt b.txt c.txt", 1},
        {"copy a.txt+a.txt j.txt", 1},
        {"copy \"\" x", 1},
        {"copy sub*\\*.txt x", 1},  // wildcards in a folder name
        {"del", 1},
        {"call", 1},
        {"exit /b", 0},
        {"cd \\\\\\\\", 0},
        {std::string("rec a\0b", 7), 1},
        {"rec \x01", 1},
        {std::string(100000, 'x'), 1},
        {"rec " + std::string(5000, '\\'), 0},
        {"copy a.txt " + std::string(3000, 'd') + "\\f", 1},
    };
    // Each odd line is run as a one-line script ending in "\r\n", so the interpreter's handling of
    // carriage returns is exercised by every case.
    for (const auto& c : cases) {
        BatchResult res;
        EXPECT_EQ(c.status, run(c.line + "\r\n", &res))
            << c.line.substr(0, 40) << ": " << res.failure;
    }
    // Some cases name a.txt as the source of a malformed copy. It must come through every one of
    // them unchanged.
    EXPECT_EQ("a", slurp(site_ + "/a.txt"));
}

TEST_F(Batch, UnreadableFileIsReported) {
    BatchResult res;
    // A missing batch file is not a failing line: it gives -1 and exactly one diagnostic, through
    // opt_.message.
    EXPECT_EQ(-1, run_batch_file(site_ + "/none.bat", site_, opt_, &res));
    EXPECT_EQ(1u, messages_.size());
}

TEST_F(Batch, DetachedStartKeepsNoneOfTheCallersDescriptors) {
    int fd = open(site_.c_str(), O_RDONLY | O_DIRECTORY);
    // dup2 gives descriptor 57 without FD_CLOEXEC, so only start_batch_file's own closing can keep
    // it out of the child.
    ASSERT_EQ(57, dup2(fd, 57));
    close(fd);
    // The program lists its own open descriptors into fds.txt in its working folder, which is the
    // site, and exits 4. The wait therefore also checks that the child's exit status is the run's
    // status.
    write(root_ + "/bin/fds", "#!/bin/sh\nls /proc/self/fd > fds.txt\nexit 4\n");
    chmod((root_ + "/bin/fds").c_str(), 0755);
    write(site_ + "/job.bat", "fds\n");
    int pid = start_batch_file(site_ + "/job.bat", site_, opt_);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(4, wait_process(pid));
    // Closed only after the child has ended, so the descriptor was open in the parent for the
    // whole run.
    close(57);
    std::string fds = slurp(site_ + "/fds.txt");
    ASSERT_FALSE(fds.empty());
    EXPECT_EQ(std::string::npos, fds.find("57")) << fds;
}

}  // namespace
}  // namespace pb
