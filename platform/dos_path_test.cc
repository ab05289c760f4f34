// The DOS path layer: root and drive mapping, separators, case-insensitive
// resolution, wildcard listing, program lookup and confinement.
#include "platform/dos_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/test_files.h"
#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

// Fixture giving each test a scratch installation root and a scratch drive A, with PARBOOK_ROOT
// and PARBOOK_DRIVE_A pointing at them. The working directory is saved here and restored in
// TearDown, because some tests chdir into the scratch root and relative DOS paths resolve against
// it.
class DosPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = root_dir_.root();
        drive_a_ = drive_dir_.root();
        setenv("PARBOOK_ROOT", root_.c_str(), 1);
        setenv("PARBOOK_DRIVE_A", drive_a_.c_str(), 1);
        // Clearing PARBOOK_DRIVE_Q means "Q:\x" reports no_root in every environment the tests run
        // in, whatever the shell had set.
        unsetenv("PARBOOK_DRIVE_Q");
        char buf[4096];
        old_cwd_ = getcwd(buf, sizeof buf);
    }
    // The (void)! form discards chdir's result without an unused-result warning; a failed restore
    // cannot fail a test that has already finished.
    void TearDown() override { (void)!chdir(old_cwd_.c_str()); }
    // Writes one byte so the file is not empty; exec sets mode 0755 so find_program accepts the
    // file as executable, while other files keep the default mode.
    void touch(const std::string& host, bool exec = false) {
        std::ofstream(host) << "x";
        if (exec) chmod(host.c_str(), 0755);
    }
    test::ScratchDir root_dir_{"pbpath"}, drive_dir_{"pbdrive"};
    std::string root_, drive_a_, old_cwd_;
};

TEST_F(DosPathTest, MapsRootsDrivesAndSeparators) {
    mkdir((root_ + "/site").c_str(), 0755);
    // Relative DOS paths resolve against the current directory, so the test moves into site. The
    // expected host paths for "TOPRINT\a.ord" and "compress.res" stay relative because nothing by
    // those names exists there, and missing components keep their spelling.
    ASSERT_EQ(0, chdir((root_ + "/site").c_str()));
    struct Case {
        const char* dos;
        std::string want;
    } cases[] = {
        {"\\site\\exe\\ledgerd.exe", root_ + "/site/exe/ledgerd.exe"},
        {"/site/exe/ledgerd.exe", root_ + "/site/exe/ledgerd.exe"},
        {"C:\\ALDERPRINTERS.DAT", root_ + "/ALDERPRINTERS.DAT"},
        {"c:/x", root_ + "/x"},
        {"a:\\INV.ZIP", drive_a_ + "/INV.ZIP"},
        {"A:INV.ZIP", drive_a_ + "/INV.ZIP"},
        {"\\site\\\\TOPRINT\\", root_ + "/site/TOPRINT"},
        {"TOPRINT\\a.ord", "TOPRINT/a.ord"},
        {"compress.res", "compress.res"},
    };
    // The cases show that drive C and a path with no drive both map to the root, and that a
    // lower-case 'a:' uses PARBOOK_DRIVE_A. "A:INV.ZIP", with no separator after the colon, still
    // lands at the drive's top. Doubled and trailing separators collapse, so "\site\\TOPRINT\"
    // maps to root/site/TOPRINT.
    for (auto& c : cases) {
        std::string got;
        ASSERT_EQ(PathStatus::ok, map_path(c.dos, &got)) << c.dos;
        EXPECT_EQ(c.want, got) << c.dos;
    }
    std::string got;
    // Q has no variable, so it gives no_root. '1' is not a letter, so it gives bad_drive. With
    // PARBOOK_ROOT unset, even a root-relative path fails with no_root.
    EXPECT_EQ(PathStatus::no_root, map_path("Q:\\x", &got));
    EXPECT_EQ(PathStatus::bad_drive, map_path("1:\\x", &got));
    EXPECT_EQ(PathStatus::empty, map_path("", &got));
    unsetenv("PARBOOK_ROOT");
    EXPECT_EQ(PathStatus::no_root, map_path("\\site", &got));
}

TEST_F(DosPathTest, WrittenUnderOneSpellingOpenedUnderAnother) {
    mkdir((root_ + "/demo").c_str(), 0755);
    mkdir((root_ + "/demo/TOPRINT").c_str(), 0755);
    // The host writes "%s\compress.res"; the client fetches "\COMPRESS.RES".
    std::ofstream(host_path("\\demo\\compress.res")) << "done";
    // The file was created through the lower-case spelling, and the upper-case lookup returns the
    // existing entry's spelling. That is why the ifstream can read it back on a case-sensitive
    // host.
    std::string h = host_path("\\DEMO\\COMPRESS.RES");
    EXPECT_EQ(root_ + "/demo/compress.res", h);
    std::ifstream in(h);
    std::string s;
    in >> s;
    EXPECT_EQ("done", s);
    // A component that does not exist keeps its spelling.
    EXPECT_EQ(root_ + "/demo/TOPRINT/NewFile.Ord", host_path("\\Demo\\toprint\\NewFile.Ord"));
}

// The two entries differ only by case, and each exact spelling returns itself. For "Abc.txt"
// neither is exact, so "ABC.txt" is taken: it is smaller byte by byte ('B' is 0x42, 'b' is 0x62).
TEST_F(DosPathTest, ExactSpellingWinsOverOtherCase) {
    mkdir((root_ + "/d").c_str(), 0755);
    touch(root_ + "/d/abc.txt");
    touch(root_ + "/d/ABC.txt");
    EXPECT_EQ(root_ + "/d/ABC.txt", host_path("\\d\\ABC.txt"));
    EXPECT_EQ(root_ + "/d/abc.txt", host_path("\\d\\abc.txt"));
    // Neither spelling exact: the smallest name is taken, the same every time.
    EXPECT_EQ(root_ + "/d/ABC.txt", host_path("\\d\\Abc.txt"));
}

TEST_F(DosPathTest, WildcardListingIgnoresCaseAndSortsByName) {
    mkdir((root_ + "/s").c_str(), 0755);
    mkdir((root_ + "/s/TOPRINT").c_str(), 0755);
    // "dir.ord" is made a directory to check that only regular files are listed. "x.sta" must not
    // match, and "X.STA.ORD" must match because '*' spans the inner dot.
    for (const char* n : {"b2.ord", "A1.ORD", "c3.Ord", "x.sta", "X.STA.ORD", "dir.ord"}) {
        if (std::string(n) == "dir.ord")
            mkdir((root_ + "/s/TOPRINT/" + n).c_str(), 0755);
        else
            touch(root_ + "/s/TOPRINT/" + n);
    }
    std::vector<std::string> got;
    ASSERT_EQ(PathStatus::ok, list_matching("\\S\\toprint\\*.ORD", &got));
    std::vector<std::string> want;
    // The expected order ignores case. Plain byte order would put "X.STA.ORD" ('X' is 0x58) before
    // "b2.ord" ('b' is 0x62), but here it comes last.
    for (const char* n : {"A1.ORD", "b2.ord", "c3.Ord", "X.STA.ORD"})
        want.push_back(root_ + "/s/TOPRINT/" + n);
    EXPECT_EQ(want, got);
    // Both later calls reuse got and expect it empty, so list_matching replaces the vector's
    // contents rather than appending. A pattern with no match and a folder that does not exist
    // both give ok, not an error.
    ASSERT_EQ(PathStatus::ok, list_matching("\\s\\TOPRINT\\*.none", &got));
    EXPECT_TRUE(got.empty());
    ASSERT_EQ(PathStatus::ok, list_matching("\\nowhere\\*.ORD", &got));
    EXPECT_TRUE(got.empty());
}

TEST(WildcardMatch, Cases) {
    struct Case {
        const char* pat;
        const char* name;
        bool want;
    } cases[] = {
        {"*.ORD", "a1.ord", true}, {"*.ORD", "a1.ord.bak", false}, {"*.STA", "X.STA", true},
        {"?1.*", "a1.txt", true},  {"?1.*", "ab1.txt", false},     {"*", "", true},
        {"a*b*c", "aXbYc", true},  {"a*b*c", "aXbY", false},       {"*.ORD", ".ORD", true},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.want, wildcard_match(c.pat, c.name)) << c.pat << " " << c.name;
}

// The programs are made without an extension, so ".exe" and ".com" in any letter case are dropped
// when the exact path is not executable. "plain.txt" exists but has no execute bit, so it yields
// "". "missing.exe" yields "" because neither spelling exists.
TEST_F(DosPathTest, ProgramsFoundWithoutExeOrCom) {
    mkdir((root_ + "/site").c_str(), 0755);
    mkdir((root_ + "/site/exe").c_str(), 0755);
    touch(root_ + "/site/exe/ledgerd", true);
    touch(root_ + "/site/exe/editor", true);
    touch(root_ + "/site/exe/plain.txt", false);
    EXPECT_EQ(root_ + "/site/exe/ledgerd", find_program("\\site\\exe\\ledgerd.exe"));
    EXPECT_EQ(root_ + "/site/exe/ledgerd", find_program("\\SITE\\EXE\\LEDGERD.Exe"));
    EXPECT_EQ(root_ + "/site/exe/editor", find_program("\\site\\exe\\editor.com"));
    EXPECT_EQ(root_ + "/site/exe/ledgerd", find_program("\\site\\exe\\ledgerd"));
    EXPECT_EQ("", find_program("\\site\\exe\\plain.txt"));
    EXPECT_EQ("", find_program("\\site\\exe\\missing.exe"));
}

TEST_F(DosPathTest, ConfinementRefusesEscapes) {
    std::string site = root_ + "/site";
    mkdir(site.c_str(), 0755);
    mkdir((site + "/ORDERS").c_str(), 0755);
    struct Case {
        const char* name;
        PathStatus want;
    } cases[] = {
        {"", PathStatus::empty},
        {"\\\\", PathStatus::unc_name},
        {"\\\\server\\share\\x.txt", PathStatus::unc_name},
        {"//server/share/x.txt", PathStatus::unc_name},
        {"\\\\?\\C:\\x", PathStatus::unc_name},
        {"\\", PathStatus::empty},
        {"\\.\\", PathStatus::empty},
        {".", PathStatus::empty},
        {"..", PathStatus::parent_ref},
        {"ORDERS\\..\\..\\etc\\passwd", PathStatus::parent_ref},
        {"\\..\\etc\\passwd", PathStatus::parent_ref},
        {"/../x", PathStatus::parent_ref},
        {"../x", PathStatus::parent_ref},
        {"C:\\x", PathStatus::has_drive},
        {"c:x", PathStatus::has_drive},
        {"\\C:\\x", PathStatus::has_drive},
        {"ORDERS\\a:b", PathStatus::has_drive},
        {"ORDERS\\a\nb", PathStatus::bad_char},
        {"\\ORDERS\\a\x7f", PathStatus::bad_char},
        {"orders\\X1.ORD", PathStatus::ok},
        {"a..b", PathStatus::ok},
    };
    for (auto& c : cases) {
        std::string got;
        EXPECT_EQ(c.want, confine_name(site, c.name, &got)) << c.name;
    }
    std::string got;
    // "orders" resolves to the existing ORDERS folder, and the missing "X1.ORD" keeps the client's
    // spelling.
    ASSERT_EQ(PathStatus::ok, confine_name(site, "orders\\X1.ORD", &got));
    EXPECT_EQ(site + "/ORDERS/X1.ORD", got);
}

// Every name the client sends, with its leading backslash, lands inside the
// site, matched without regard to case against the site's folders.
TEST_F(DosPathTest, ClientNamesResolveInsideTheSite) {
    std::string site = root_ + "/site";
    mkdir(site.c_str(), 0755);
    // The folders and files use mixed spellings (payments, Feedback, Program.dat, qxbaccts), so
    // the client's upper-case and lower-case names must resolve to them.
    for (auto d : {"/ORDERS", "/payments", "/QUICKEN", "/TOPRINT", "/Feedback", "/MESSAGES",
                   "/NOTES", "/IMPEXP"})
        mkdir((site + d).c_str(), 0755);
    for (auto f :
         {"/qxbaccts", "/QXBPOST", "/qxbarch", "/Program.dat", "/REPORT.TXT", "/export.txt"})
        touch(site + f);
    struct Case {
        const char* name;  // the client's format filled in
        const char* want;  // below the site
    } cases[] = {
        {"\\ORDERS\\DEM12.ORD", "ORDERS/DEM12.ORD"},            // "\ORDERS\%s%ld.ORD"
        {"\\PAYMENTS\\PDEM7.PAY", "payments/PDEM7.PAY"},        // "\PAYMENTS\P%s%ld.PAY"
        {"\\COMPRESS.RES", "COMPRESS.RES"},                     // "\COMPRESS.RES"
        {"\\ann_pw.TXT", "ann_pw.TXT"},                         // "\%s_%s.TXT"
        {"\\QUICKEN\\CUSTOMERS.IIF", "QUICKEN/CUSTOMERS.IIF"},  // "\QUICKEN\CUSTOMERS.IIF"
        {"\\TOPRINT\\ann.TXT", "TOPRINT/ann.TXT"},              // "\TOPRINT\%s.TXT"
        {"\\FEEDBACK\\annC1.RES", "Feedback/annC1.RES"},        // "\FEEDBACK\%s%s.RES"
        {"\\MESSAGES\\C1.TXT", "MESSAGES/C1.TXT"},              // "\MESSAGES\%s.TXT"
        {"\\NOTES\\C1.TXT", "NOTES/C1.TXT"},                    // "\NOTES\%s.TXT"
        {"\\program.dat", "Program.dat"},
        {"\\IMPEXP\\NEWPOST.DAT", "IMPEXP/NEWPOST.DAT"},
        {"\\report.txt", "REPORT.TXT"},
        {"\\export.txt", "export.txt"},
        {"\\qxbaccts", "qxbaccts"},
        {"\\qxbpost", "QXBPOST"},
        {"\\qxbarch", "qxbarch"},
        {"/ORDERS/DEM12.ORD", "ORDERS/DEM12.ORD"},
        {"\\.\\orders\\DEM12.ORD", "ORDERS/DEM12.ORD"},
    };
    // Existing entries take the site's spelling (PAYMENTS becomes payments, program.dat becomes
    // Program.dat). New names such as COMPRESS.RES keep the client's spelling. '/' separators and
    // a leading ".\" land in the same place as the backslash form.
    for (auto& c : cases) {
        std::string got;
        ASSERT_EQ(PathStatus::ok, confine_name(site, c.name, &got)) << c.name;
        EXPECT_EQ(site + "/" + c.want, got) << c.name;
    }
}

// A site whose exe holds links to the installation's programs, with links
// leading out of the site and one staying inside, and the password file
// under other spellings and another name.
class ConfinedSiteTest : public DosPathTest {
  protected:
    void SetUp() override {
        DosPathTest::SetUp();
        site_ = root_ + "/site";
        for (auto d : {"/bin", "/outside", "/site", "/site/exe", "/site/ORDERS"})
            mkdir((root_ + d).c_str(), 0755);
        touch(root_ + "/bin/ledgerd", true);
        touch(root_ + "/outside/secret");
        touch(site_ + "/ORDERS/X.ORD");
        std::ofstream(site_ + "/users.txt") << "ann_pw*ADMIN\n";
        // ORDERS/users.txt shares the password file's name but is a separate file, and it must
        // stay reachable. Only the folder's own users.txt and names linked to it are refused.
        touch(site_ + "/ORDERS/users.txt");
        // The links are chosen to cover each kind of case. exe/ledgerd points at the
        // installation's program, and "out" points at a folder outside the site. sec.ORD climbs
        // out by a relative target, and "inside" stays within the site yet is still refused.
        // new.ORD dangles toward a file that does not exist yet.
        EXPECT_EQ(0, symlink((root_ + "/bin/ledgerd").c_str(), (site_ + "/exe/ledgerd").c_str()));
        EXPECT_EQ(0, symlink((root_ + "/outside").c_str(), (site_ + "/out").c_str()));
        EXPECT_EQ(0, symlink("../../outside/secret", (site_ + "/ORDERS/sec.ORD").c_str()));
        EXPECT_EQ(0, symlink("ORDERS", (site_ + "/inside").c_str()));
        EXPECT_EQ(0,
                  symlink((root_ + "/outside/new").c_str(), (site_ + "/ORDERS/new.ORD").c_str()));
        // A hard link gives the password file a second name, so this refusal cannot rest on the
        // name alone.
        EXPECT_EQ(0, link((site_ + "/users.txt").c_str(), (site_ + "/ORDERS/pw.txt").c_str()));
    }
    std::string site_;
};

TEST_F(ConfinedSiteTest, LinksProgramsAndThePasswordFileAreOutOfReach) {
    struct Case {
        const char* name;
        PathStatus want;
    } cases[] = {
        {"\\exe\\ledgerd", PathStatus::program_folder},
        {"EXE\\LEDGERD.EXE", PathStatus::program_folder},
        {"/Exe/shared.txt", PathStatus::program_folder},
        {".\\exe\\new.dat", PathStatus::program_folder},
        {"\\out\\secret", PathStatus::through_link},
        {"OUT", PathStatus::through_link},
        {"\\ORDERS\\sec.ORD", PathStatus::through_link},
        {"\\ORDERS\\new.ORD", PathStatus::through_link},
        {"\\inside\\X.ORD", PathStatus::through_link},
        {"users.txt", PathStatus::password_file},
        {"\\USERS.TXT", PathStatus::password_file},
        {"/Users.Txt", PathStatus::password_file},
        {".\\users.txt", PathStatus::password_file},
        {"\\ORDERS\\pw.txt", PathStatus::password_file},
        {"\\ORDERS\\users.txt", PathStatus::ok},
        {"\\orders\\x.ord", PathStatus::ok},
        {"\\ORDERS\\NEW\\deeper.ORD", PathStatus::ok},
    };
    // Each case is checked three ways: confine_name, open_confined reporting the same status, and
    // unlink_confined refusing with removed left false. "\ORDERS\NEW\deeper.ORD" passes the check
    // even though NEW is missing; its open then fails in the system with status still ok, so fd is
    // closed only when it is valid.
    for (auto& c : cases) {
        std::string got;
        EXPECT_EQ(c.want, confine_name(site_, c.name, &got)) << c.name;
        PathStatus st = PathStatus::ok;
        int fd = open_confined(site_, c.name, O_RDONLY, 0, &st);
        EXPECT_EQ(c.want, st) << c.name;
        if (c.want != PathStatus::ok) {
            EXPECT_LT(fd, 0) << c.name;
        }
        if (fd >= 0) close(fd);
        bool removed = true;
        if (c.want != PathStatus::ok) {
            EXPECT_EQ(c.want, unlink_confined(site_, c.name, &removed)) << c.name;
            EXPECT_FALSE(removed) << c.name;
        }
    }
    PathStatus st;
    int fd = open_confined(site_, "\\orders\\x.ord", O_RDONLY, 0, &st);
    EXPECT_GE(fd, 0);
    if (fd >= 0) close(fd);
    // After every refusal, the link targets and the password file still exist, so no unlink
    // reached through a link or removed a refused name.
    EXPECT_TRUE(pb_test::exists(root_ + "/outside/secret"));
    EXPECT_TRUE(pb_test::exists(site_ + "/exe/ledgerd"));
    EXPECT_TRUE(pb_test::exists(site_ + "/users.txt"));
}

// A link put in place after the name was checked: the open itself refuses
// it, by openat2 and by the component walk alike.
TEST_F(ConfinedSiteTest, TheOpenItselfNeverFollowsALink) {
    // An O_PATH directory descriptor serves only as the starting point for the lookups below the
    // site.
    int dir = open(site_.c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    // Both rounds run the same cases. With false, open_beneath may use openat2; with true, it is
    // forced through the component walk.
    for (bool walk : {false, true}) {
        struct Case {
            const char* rel;
            int flags;
            bool opens;
        } cases[] = {
            {"ORDERS/X.ORD", O_RDONLY, true},
            {"ORDERS/fresh.ORD", O_WRONLY | O_CREAT, true},
            {"ORDERS", O_RDONLY | O_DIRECTORY, true},
            {"out/secret", O_RDONLY, false},
            {"inside/X.ORD", O_RDONLY, false},
            {"ORDERS/sec.ORD", O_RDONLY, false},
            {"ORDERS/new.ORD", O_WRONLY | O_CREAT, false},
            {"exe/ledgerd", O_RDWR, false},
            {"ORDERS/../out/secret", O_RDONLY, false},
            {"ORDERS/X.ORD/y", O_RDONLY, false},
        };
        // "exe/ledgerd" with O_RDWR is refused because its last component is a link. The O_CREAT
        // on the dangling new.ORD must not create its target. "ORDERS/X.ORD/y" fails because X.ORD
        // is not a directory.
        for (auto& c : cases) {
            int fd = open_beneath(dir, c.rel, c.flags, 0644, walk);
            EXPECT_EQ(c.opens, fd >= 0) << c.rel << (walk ? " (walk)" : "");
            if (fd >= 0) close(fd);
        }
        // fresh.ORD is removed after each round, so the walk round creates it anew instead of
        // opening the file the first round left.
        unlink((site_ + "/ORDERS/fresh.ORD").c_str());
    }
    close(dir);
    // Neither round's O_CREAT through the dangling link created the file outside the site.
    EXPECT_FALSE(pb_test::exists(root_ + "/outside/new"));
    // The program behind the link is untouched.
    EXPECT_EQ("x", [&] {
        // The program's content is still the "x" that touch wrote.
        std::ifstream f(root_ + "/bin/ledgerd");
        std::string t;
        f >> t;
        return t;
    }());
}

}  // namespace
}  // namespace pb
