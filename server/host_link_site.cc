// Host access of a server process: the site's database host reached through
// the host channel and the shared slot table.
#include "server/host_link_site.h"

#include <unistd.h>

#include "hostlink/hostlink.h"
#include "server/server_main.h"

namespace pb {

namespace {

class SiteHost : public HostAccess {
  public:
    int join(const std::string& site_dir, const std::string&,
             const std::string& user_key) override {
        // The folder text is not used here; only site_dir and user_key reach HostLink::open, and
        // any status other than ok is logged with its text and gives -1.
        HostLinkStatus st = link_.open(site_dir, user_key);
        if (st != HostLinkStatus::ok) {
            server_log("pid %d: cannot join the database host of %s: %s", int(getpid()),
                       site_dir.c_str(), host_link_status_text(st));
            return -1;
        }
        return link_.slot_number();
    }
    uint8_t* request_area() override {
        uint8_t* s = link_.slot();
        // The request area starts slot::AREA bytes into the slot; when there is no slot the result
        // is nullptr.
        return s ? s + slot::AREA : nullptr;
    }
    bool call(uint8_t option) override { return link_.operate(option) == HostLinkStatus::ok; }
    bool alive() override {
        // All three must hold: the link is open, it has no sign that the host is gone, and
        // host_running finds the host in the shared table.
        return link_.is_open() && !link_.host_gone() && host_running(link_.table());
    }
    int watch_fd() override { return link_.fd(); }
    void leave() override { link_.close(); }

  private:
    HostLink link_;
};

}  // namespace

std::unique_ptr<HostAccess> make_site_host_link() { return std::make_unique<SiteHost>(); }

}  // namespace pb
