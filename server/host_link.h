// The session's side of the site's database host: joining it at logon,
// handing it record operations through the session slot, and noticing that
// it has gone. The slot layout, the commands and the reply frame the host
// leaves in the request area are hostlink/protocol.h.
#pragma once

#include <cstdint>
#include <string>

#include "hostlink/protocol.h"

namespace pb {

class HostAccess {
  public:
    virtual ~HostAccess() = default;

    // Joins the host of the site in host folder `site_dir` (starting the
    // host when none runs and waiting for it), registers this process,
    // finds its own slot and writes `folder_text` and `user_key` into it.
    // Returns the slot number, or -1 when the host cannot be reached.
    virtual int join(const std::string& site_dir, const std::string& folder_text,
                     const std::string& user_key) = 0;

    // The slot's 10000-byte request area, or nullptr before a join.
    virtual uint8_t* request_area() = 0;

    // Has the host carry out the operation waiting in the request area and
    // waits until its reply frame stands there. False when the host is gone.
    virtual bool call(uint8_t option) = 0;

    // False once the host has ended (its table word is 0, or its channel
    // closed).
    virtual bool alive() = 0;

    // A descriptor that becomes readable when the host goes away, or -1.
    virtual int watch_fd() { return -1; }

    // Releases the slot (unregister). Safe to call when not joined.
    virtual void leave() = 0;
};

}  // namespace pb
