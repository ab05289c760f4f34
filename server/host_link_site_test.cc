// The server's host access: a join that fails says why in the server log.
#include "server/host_link_site.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "testsupport/scratch_dir.h"

namespace pb {
namespace {

namespace fs = std::filesystem;

TEST(SiteHostLink, FailedJoinIsLoggedWithItsReason) {
    test::ScratchDir scratch("pbjoin");
    const std::string& root = scratch.root();
    struct Case {
        std::string site;
        const char* reason;
    } cases[] = {
        {root + "/nosuchsite", "site folder not found"},
        {root + "/site", "database host could not be started"},  // no ledgerd in its exe
    };
    fs::create_directories(root + "/site");
    for (const Case& c : cases) {
        std::unique_ptr<HostAccess> host = make_site_host_link();
        testing::internal::CaptureStderr();
        EXPECT_EQ(host->join(c.site, "\\site", "ann_secret"), -1);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("cannot join the database host of " + c.site + ": " + c.reason),
                  std::string::npos)
            << log;
        EXPECT_EQ(host->request_area(), nullptr);
    }
}

}  // namespace
}  // namespace pb
