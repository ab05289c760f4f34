// The host access of a server process on this machine: the site's host
// reached through the local host channel.
#pragma once

#include <memory>

#include "server/host_link.h"

namespace pb {

std::unique_ptr<HostAccess> make_site_host_link();

}  // namespace pb
