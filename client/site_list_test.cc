// Site directory lines, the course look-up and the address rule.
#include "client/site_list.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace pb::client {
namespace {

TEST(SiteLine, ParserTakesFieldsTwoThreeFourAndEleven) {
    // Cases cover a full line, a CRLF ending, a short line, extra fields, an empty line and the
    // built-in default; the failing line is streamed with each expectation.
    struct Case {
        const char* line;
        SiteLine want;
    } cases[] = {
        {"PINES_10.0.0.7_pinesdb_The Pines_1 Road_Suite 2_Oak City_TX_75001_5551234567_Ask for Bob",
         {"PINES", "10.0.0.7", "pinesdb", "The Pines", "Ask for Bob"}},
        {"PINES_10.0.0.7_pinesdb_The Pines_1 Road_Suite 2_Oak City_TX_75001_5551234567_Bob\r\n",
         {"PINES", "10.0.0.7", "pinesdb", "The Pines", "Bob"}},
        // A short line leaves the missing fields empty.
        {"SHORT_golf.example_db", {"SHORT", "golf.example", "db", "", ""}},
        // Fields past the eleventh are not part of the contact text.
        {"K_1.2.3.4_d_n_5_6_7_8_9_10_contact_extra", {"K", "1.2.3.4", "d", "n", "contact"}},
        {"", {"", "", "", "", ""}},
        {kDefaultSiteLine, {"zzzzzz", "127.001.001.001", "zzzzzz", "zzzzzz", "zzzzzz"}},
    };
    for (const Case& c : cases) {
        SiteLine s = parse_site_line(c.line);
        EXPECT_EQ(s.key, c.want.key) << c.line;
        EXPECT_EQ(s.address, c.want.address) << c.line;
        EXPECT_EQ(s.database, c.want.database) << c.line;
        EXPECT_EQ(s.display, c.want.display) << c.line;
        EXPECT_EQ(s.contact, c.want.contact) << c.line;
    }
}

// Keys must match exactly as written and be followed by "_"; a prefix, a different case, a "*"
// line or an empty course never matches.
TEST(SiteLine, CourseMustBeFollowedByUnderscore) {
    struct Case {
        const char* line;
        const char* course;
        bool names;
    } cases[] = {
        {"DEMO_127.0.0.1_d", "DEMO", true},
        {"DEMOX_127.0.0.1_d", "DEMO", false},  // only a prefix of the key
        {"DEM_127.0.0.1_d", "DEMO", false},
        {"*DEMO_127.0.0.1_d", "*DEMO", false},  // comment lines never match
        {"DEMO", "DEMO", false},                // no "_" after the name
        {"demo_127.0.0.1_d", "DEMO", false},    // keys are matched as written
        {"DEMO_127.0.0.1_d", "", false},
    };
    for (const Case& c : cases) EXPECT_EQ(line_names_course(c.line, c.course), c.names) << c.line;
}

// Each test gets its own empty file from mkstemp, removed in TearDown; the descriptor is closed at
// once because the code under test reopens the file by path.
class SiteFile : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/pbsites.XXXXXX";
        int fd = mkstemp(tmpl);
        // ASSERT in SetUp ends the test before an unset path could be used.
        ASSERT_GE(fd, 0);
        close(fd);
        path = tmpl;
    }
    void TearDown() override { std::remove(path.c_str()); }
    // The temporary stream is destroyed at the end of the statement, so the text is flushed before
    // find_site reads the file.
    void write(const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::string path;
};

TEST_F(SiteFile, FirstLineNamingTheCourseWinsAndCommentsAreSkipped) {
    // The "*" line and the longer "DEMOX" key come first and a second DEMO line follows, so DEMO
    // must resolve to the third line only.
    write(
        "* DEMO_9.9.9.9_old_Old demo\n"
        "DEMOX_8.8.8.8_x_Longer key\n"
        "DEMO_127.0.0.1_demodb_Demo Links_a_b_c_d_e_f_Pro shop\n"
        "DEMO_7.7.7.7_second_Second\n");
    SiteLine s;
    ASSERT_EQ(find_site(path, "DEMO", &s), SiteFind::found);
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.display, "Demo Links");
    EXPECT_EQ(s.contact, "Pro shop");
    // Every key begins with "DEM" but no line has "DEM_", so the result is not_found even though
    // the file exists.
    EXPECT_EQ(find_site(path, "DEM", &s), SiteFind::not_found);
    EXPECT_EQ(find_site(path, "NOWHERE", &s), SiteFind::not_found);
    ASSERT_EQ(find_site(path, "DEMOX", &s), SiteFind::found);
    EXPECT_EQ(s.address, "8.8.8.8");
}

TEST_F(SiteFile, MissingFileSearchesOnlyTheDefaultLine) {
    // With the file gone find_site searches only kDefaultSiteLine: "DEMO" reports no_file while
    // its key "zzzzzz" is found.
    std::remove(path.c_str());
    SiteLine s;
    EXPECT_EQ(find_site(path, "DEMO", &s), SiteFind::no_file);
    ASSERT_EQ(find_site(path, "zzzzzz", &s), SiteFind::found);
    EXPECT_EQ(s.address, "127.001.001.001");
}

TEST(SiteLine, MadeLinesReadBackAndKeepElevenFields) {
    // The "_" in "demo_db" and "Demo_Links" becomes "-", so the line still splits into exactly
    // eleven fields and the contact stays in field 11.
    std::string line = make_site_line("DEMO", "127.0.0.1", "demo_db", "Demo_Links", "Pro shop");
    EXPECT_EQ(split_site_fields(line).size(), 11u);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    SiteLine s = parse_site_line(line);
    EXPECT_EQ(s.key, "DEMO");
    EXPECT_EQ(s.address, "127.0.0.1");
    EXPECT_EQ(s.database, "demo-db");
    EXPECT_EQ(s.display, "Demo-Links");
    EXPECT_EQ(s.contact, "Pro shop");
    EXPECT_TRUE(line_names_course(line, "DEMO"));
}

TEST(SiteAddress, LeadingDigitMeansDotted) {
    // Only the first character counts, so a host name that starts with a digit is classed as
    // dotted and a leading space makes a name.
    EXPECT_EQ(address_kind("127.0.0.1"), AddressKind::dotted);
    EXPECT_EQ(address_kind("1golf.example"), AddressKind::dotted);
    EXPECT_EQ(address_kind("localhost"), AddressKind::name);
    EXPECT_EQ(address_kind(""), AddressKind::name);
    EXPECT_EQ(address_kind(" 127.0.0.1"), AddressKind::name);
}

TEST(SiteAddress, DottedAddressesResolveWithoutALookup) {
    struct Case {
        const char* text;
        bool ok;
        const char* want;
    } cases[] = {
        {"127.0.0.1", true, "127.0.0.1"},
        {"127.001.001.001", true, "127.1.1.1"},  // the default line's address
        {"300.1.1.1", false, ""},
        {"1golf.example", false, ""},  // a digit first is never looked up as a name
        {"", false, ""},
    };
    for (const Case& c : cases) {
        uint32_t a = 0;
        ASSERT_EQ(resolve_site_address(c.text, &a), c.ok) << c.text;
        if (!c.ok) continue;
        in_addr in{};
        in.s_addr = a;
        // inet_ntoa turns the network-order value back into dotted text for the comparison.
        EXPECT_STREQ(inet_ntoa(in), c.want) << c.text;
    }
}

TEST(SiteAddress, NamesAreLookedUp) {
    uint32_t a = 0;
    ASSERT_TRUE(resolve_site_address("localhost", &a));
    // Depends on the resolver knowing localhost; only the first octet is checked, after ntohl puts
    // the value in host order.
    EXPECT_EQ(ntohl(a) >> 24, 127u);
}

}  // namespace
}  // namespace pb::client
