// Logon (code 1) of the link server: no revision check, no credit-card
// byte, and an unknown user with a full phone number recorded as a new
// client instead of being refused.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "linkserver/link_server.h"
#include "platform/dos_path.h"
#include "server/logon.h"

namespace pb {

namespace {

// A piece of a file name that came over the network: no separators, drive
// colons or control bytes (so the name stays one entry of NEWCLIENTS).
bool name_piece_ok(const std::string& s) {
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 32 || u == 127 || c == '\\' || c == '/' || c == ':') return false;
    }
    return true;
}

}  // namespace

bool write_new_client(const std::string& site_dir, const std::string& user_key,
                      const std::string& phone) {
    if (site_dir.empty() || !name_piece_ok(user_key) || !name_piece_ok(phone)) return false;
    std::string name = user_key + "_" + phone + ".txt";
    if (name.size() > 255) return false;
    // The name comes from the network: confined like every such name.
    std::string folder;
    if (confine_name(site_dir, "NEWCLIENTS", &folder) != PathStatus::ok) return false;
    if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return false;
    PathStatus ps;
    int fd =
        open_confined(site_dir, "NEWCLIENTS\\" + name, O_WRONLY | O_CREAT | O_TRUNC, 0644, &ps);
    if (fd < 0) return false;
    FILE* f = fdopen(fd, "w");
    if (!f) {
        close(fd);
        return false;
    }
    bool ok = std::fprintf(f, "Name: %s Phone: %s\n", user_key.c_str(), phone.c_str()) > 0;
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

void handle_link_logon(Session& s, const FrameBuffer& req) {
    // The reply starts as an echo of the whole request.
    int n = req.length();
    std::memcpy(s.reply.bytes, req.bytes, size_t(kFrameDataOffset + n));
    std::vector<std::string> f = split_logon_fields(req.view());
    const std::string& site = f[0];
    std::string user_key = f[1] + "_" + f[2];
    const std::string& phone = f[3];
    std::string dir = site_folder_dir(site);
    std::string rights;
    if (!dir.empty() && find_user(dir, user_key, &rights)) {
        logon_accept(s, site, dir, user_key, rights, false);
        return;
    }
    // Unknown: a full phone number asks for an account. "New Customer!" is
    // answered only once the request stands in the site's NEWCLIENTS folder.
    if (phone.size() >= size_t(kLinkPhoneDigits) && write_new_client(dir, user_key, phone)) {
        logon_refuse(s, kNewCustomer);
        return;
    }
    logon_refuse(s, kRefused);
}

}  // namespace pb
