// Host link through the site's host channel. Until the channel library is
// in place, no host can be joined: logons succeed, operations that the host
// carries out answer with empty frames.
#include "server/host_link_site.h"

namespace pb {

namespace {

class NoHost : public HostLink {
public:
    int join(const std::string&, const std::string&, const std::string&) override { return -1; }
    uint8_t* request_area() override { return nullptr; }
    bool call(uint8_t) override { return false; }
    bool alive() override { return false; }
    void leave() override {}
};

}  // namespace

std::unique_ptr<HostLink> make_site_host_link() { return std::make_unique<NoHost>(); }

}  // namespace pb
