// pbsite: makes and looks after site folders.
//
//   pbsite create SITE                          the site folder "\SITE" under the root
//   pbsite adduser SITE USER PASSWORD RIGHTS    appends "USER_PASSWORD*RIGHTS" to users.txt
//   pbsite check SITE                           verifies the key index, records and chains
//   pbsite install-client                       the client folders "\tradeset" and "\Parbook" (pbsite_client.cc)
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine.h"
#include "host/site_check.h"
#include "platform/dos_path.h"
#include "hostlink/hostlink.h"

// pbsite install-client (pbsite_client.cc).
int pbsite_install_client();

namespace {

const char* const kFolders[] = {"ORDERS", "PAYMENTS", "TOPRINT", "STATEMENTS", "IMPEXP", "QUICKEN", "exe"};
const char* const kPrograms[] = {"ledgerd", "PBServer", "KVX", "AlderPrinter", "z"};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: pbsite create SITE\n"
                 "       pbsite adduser SITE USER PASSWORD RIGHTS\n"
                 "       pbsite check SITE\n"
                 "       pbsite install-client\n"
                 "Sites live under PARBOOK_ROOT. create makes the folders, startup.dat, an\n"
                 "empty users.txt and key index, and links the programs into exe.\n");
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The site's host folder; the name must be one plain folder name.
bool site_dir(const std::string& site, std::string* dir) {
    if (pb::install_root().empty()) {
        std::fprintf(stderr, "pbsite: PARBOOK_ROOT is not set\n");
        return false;
    }
    if (site.empty() || site.find_first_of("\\/:*?") != std::string::npos || site == "." || site == "..") {
        std::fprintf(stderr, "pbsite: '%s' is not a site name\n", site.c_str());
        return false;
    }
    return pb::map_path("\\" + site, dir) == pb::PathStatus::ok;
}

bool make_dir(const std::string& p) {
    if (is_dir(p)) return true;
    if (mkdir(p.c_str(), 0777) == 0) return true;
    std::fprintf(stderr, "pbsite: cannot make %s: %s\n", p.c_str(), std::strerror(errno));
    return false;
}

bool write_new(const std::string& p, const std::string& text) {
    if (exists(p)) return true;  // never overwrite a site's own data
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) std::fprintf(stderr, "pbsite: cannot write %s\n", p.c_str());
    return bool(out);
}

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "";
    std::string p(buf, size_t(n));
    return p.substr(0, p.find_last_of('/'));
}

int cmd_create(const std::string& site) {
    std::string dir;
    if (!site_dir(site, &dir)) return 1;
    if (!make_dir(pb::install_root()) || !make_dir(dir)) return 1;
    for (const char* f : kFolders)
        if (!make_dir(pb::resolve_below(dir, f))) return 1;
    std::string exe = pb::resolve_below(dir, "exe");
    std::string bin = self_dir();
    for (const char* prog : kPrograms) {
        std::string from = bin + "/" + prog, to = exe + "/" + prog;
        if (access(from.c_str(), X_OK) != 0 || exists(to)) continue;
        if (symlink(from.c_str(), to.c_str()) != 0)
            std::fprintf(stderr, "pbsite: cannot link %s: %s\n", to.c_str(), std::strerror(errno));
    }
    time_t now = time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char line[256];
    std::snprintf(line, sizeof line, "1,1,%s,,%d\n", site.c_str(), tm.tm_mon + 1);
    char shared[256];
    std::snprintf(shared, sizeof shared, "%s SIZE(BYTES): %zu\n%s SIZE(BYTES): %zu\n", pb::kLedgerShareName,
                  pb::kLedgerShareSize, pb::kInventoryName, pb::kInventorySize);
    if (!write_new(pb::resolve_below(dir, "startup.dat"), line) ||
        !write_new(pb::resolve_below(dir, "users.txt"), "") ||
        !write_new(pb::resolve_below(exe, "shared.txt"), shared))
        return 1;
    std::string keys = pb::resolve_below(dir, pb::kKeyFileName);
    if (!exists(keys)) {
        kf_init(0, 0);
        KeyFileHandle* k = kf_create(keys.c_str(), nullptr, 0);
        if (k) kf_close(k);
        kf_shutdown();
        if (!k) {
            std::fprintf(stderr, "pbsite: cannot create %s\n", keys.c_str());
            return 1;
        }
    }
    std::printf("pbsite: site %s ready in %s\n", site.c_str(), dir.c_str());
    return 0;
}

bool clean_field(const std::string& s, bool allow_space) {
    for (unsigned char c : s)
        if (c < 32 || c == 127 || c == '*' || (!allow_space && c == ' ')) return false;
    return !s.empty();
}

int cmd_adduser(const std::string& site, const std::string& user, const std::string& password,
                const std::string& rights) {
    std::string dir;
    if (!site_dir(site, &dir)) return 1;
    if (!is_dir(dir)) {
        std::fprintf(stderr, "pbsite: no site folder %s (run pbsite create %s)\n", dir.c_str(), site.c_str());
        return 1;
    }
    if (!clean_field(user, false) || !clean_field(password, false) || !clean_field(rights, true)) {
        std::fprintf(stderr, "pbsite: user, password and rights must be printable text without '*'\n");
        return 1;
    }
    std::string key = user + "_" + password;
    if (key.size() >= pb::slot::USERKEY_LEN) {
        std::fprintf(stderr, "pbsite: user and password together are too long\n");
        return 1;
    }
    std::string path = pb::resolve_below(dir, "users.txt");
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.compare(0, key.size() + 1, key + "*") == 0) {
            std::fprintf(stderr, "pbsite: user %s is already in %s\n", user.c_str(), path.c_str());
            return 1;
        }
    }
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << key << "*" << rights << "\n";
    if (!out) {
        std::fprintf(stderr, "pbsite: cannot write %s\n", path.c_str());
        return 1;
    }
    return 0;
}

// ---- check ----------------------------------------------------------------

// Reports what is damaged and changes nothing; 0 only for a sound site.
int cmd_check(const std::string& site) {
    std::string dir;
    if (!site_dir(site, &dir)) return 1;
    if (!is_dir(dir)) {
        std::fprintf(stderr, "pbsite: no site folder %s\n", dir.c_str());
        return 1;
    }
    pb::SiteCheckReport r;
    bool sound = pb::site_check(dir, &r);
    for (const std::string& p : r.problems) std::printf("damaged: %s\n", p.c_str());
    std::printf("%s: %ld keys, %ld accounts, %ld postings, %zu damaged\n", site.c_str(), r.keys, r.accounts,
                r.postings, r.problems.size());
    return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        usage(args.empty() ? stderr : stdout);
        return args.empty() ? 2 : 0;
    }
    if (args[0] == "create" && args.size() == 2) return cmd_create(args[1]);
    if (args[0] == "adduser" && args.size() == 5) return cmd_adduser(args[1], args[2], args[3], args[4]);
    if (args[0] == "check" && args.size() == 2) return cmd_check(args[1]);
    if (args[0] == "install-client" && args.size() == 1) return pbsite_install_client();
    usage(stderr);
    return 2;
}
