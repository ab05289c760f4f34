// The program look-up rule: DOS paths, the caller's folder, program
// folders, host paths and PATH, each only where the caller allows it.
#include "platform/program_lookup.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

// An installation root holding a site folder, a program folder and a
// folder that stands for PATH; programs are small executable files.
class ProgramLookup : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "";
        for (auto d : {"/site", "/site/exe", "/bin", "/path", "/path/dirprog"})
            mkdir((root_ + d).c_str(), 0755);
        program("/site/here");
        program("/site/exe/ledger");
        program("/bin/z");
        program("/path/lp");
        program("/path/editor.exe");
        program("/path/edit");
        std::ofstream(root_ + "/path/plain") << "not a program";
        setenv("PATH", (":" + root_ + "/path:").c_str(), 1);
    }
    void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
    void program(const std::string& rel) {
        std::ofstream(root_ + rel) << "#!/bin/sh\nexit 0\n";
        chmod((root_ + rel).c_str(), 0755);
    }
    test::ScratchDir scratch_{"pblookup"};
    std::string root_ = scratch_.root(), old_path_;
};

TEST_F(ProgramLookup, EachRuleOnlyWhereAllowed) {
    ProgramSearch batch;  // the system's batch files: no host paths, no PATH
    batch.from = root_ + "/site";
    batch.folders = {root_ + "/bin"};
    ProgramSearch screen;  // pages: path layer, host paths, PATH
    screen.host_paths = true;
    screen.search_path = true;
    ProgramSearch folders_only;
    folders_only.dos_paths = false;
    folders_only.folders = {root_ + "/site/exe"};
    struct Case {
        const char* name;
        const ProgramSearch* how;
        std::string want;  // below the root; "" for none
    } cases[] = {
        {"here", &batch, "/site/here"},
        {"HERE.EXE", &batch, "/site/here"},                       // ending left off on disk
        {"\\site\\exe\\ledger.exe", &batch, "/site/exe/ledger"},  // from the root
        {"z.exe", &batch, "/bin/z"},                              // program folder, bare name
        {"\\nowhere\\z", &batch, "/bin/z"},                       // its last component there
        {"lp", &batch, ""},                                       // never PATH
        {"lp", &screen, "/path/lp"},
        {"editor.exe", &screen, "/path/editor.exe"},  // as written,
        {"edit.EXE", &screen, "/path/edit"},          // then without its ending
        {"editor", &screen, ""},                      // an ending is never added
        {"dirprog", &screen, ""},                     // a folder is no program
        {"plain", &screen, ""},                       // nor a file that cannot run
        {"sub\\lp", &screen, ""},                     // names with folders: not on PATH
        {"ledger", &folders_only, "/site/exe/ledger"},
        {"here", &folders_only, ""},  // no DOS paths at all
        {"\\site\\here", &folders_only, ""},
        {"", &screen, ""},
    };
    for (const Case& c : cases) {
        std::string got = look_up_program(c.name, *c.how);
        EXPECT_EQ(got, c.want.empty() ? "" : root_ + c.want) << c.name;
    }
    // A host path counts only where host paths are allowed.
    std::string host = root_ + "/path/lp";
    EXPECT_EQ(look_up_program(host, screen), host);
    EXPECT_EQ(look_up_program(host, folders_only), "");
}

TEST_F(ProgramLookup, UnsetPathIsTheSystemFolders) {
    unsetenv("PATH");
    ProgramSearch how;
    how.dos_paths = false;
    how.search_path = true;
    std::string got = look_up_program("sh", how);
    EXPECT_TRUE(got == "/usr/bin/sh" || got == "/bin/sh") << got;
}

TEST(ProgramEnding, ExeAndComInAnyCaseOnly) {
    EXPECT_EQ(strip_program_ending("Z.EXE"), "Z");
    EXPECT_EQ(strip_program_ending("run.Com"), "run");
    EXPECT_EQ(strip_program_ending(".exe"), ".exe");
    EXPECT_EQ(strip_program_ending("z.bat"), "z.bat");
}

}  // namespace
}  // namespace pb
