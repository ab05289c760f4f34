// pbsite: makes and looks after site folders.
//
//   pbsite create SITE                          the site folder "\SITE" under the root
//   pbsite adduser SITE USER PASSWORD RIGHTS    the user's line "USER_PASSWORD*RIGHTS" in users.txt
//   pbsite passwd SITE USER PASSWORD            a new password, the rights kept
//   pbsite deluser SITE USER                    removes the user's line
//   pbsite users SITE                           users and rights, no passwords
//   pbsite check [--leave-journal] SITE         verifies the key index, records and chains
//   pbsite install-client                       the client folders "\tradeset" and "\Parbook"
//   (pbsite_client.cc)
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "business/chain.h"
#include "business/keys.h"
#include "business/records.h"
#include "engine/engine_cpp.h"
#include "host/site_check.h"
#include "host/site_journal.h"
#include "hostlink/hostlink.h"
#include "platform/dos_path.h"
#include "platform/install_root.h"
#include "platform/process.h"

// pbsite install-client (pbsite_client.cc).
int pbsite_install_client();

namespace {

// FEEDBACK holds the comments operators send with F11 and the replies they read with F10;
// NOTES the account notes that payment posting edits (F4); MESSAGES the
// account messages of order entry (F4).
const char* const kFolders[] = {"ORDERS",  "PAYMENTS", "TOPRINT", "STATEMENTS", "IMPEXP",
                                "QUICKEN", "FEEDBACK", "NOTES",   "MESSAGES",   "exe"};
const char* const kPrograms[] = {"ledgerd", "PBServer", "KVX", "AlderPrinter", "z"};

void usage(FILE* out) {
    std::fprintf(out,
                 "usage: pbsite [--root DIR] create SITE\n"
                 "       pbsite [--root DIR] adduser SITE USER PASSWORD RIGHTS\n"
                 "       pbsite [--root DIR] passwd SITE USER PASSWORD\n"
                 "       pbsite [--root DIR] deluser SITE USER\n"
                 "       pbsite [--root DIR] users SITE\n"
                 "       pbsite [--root DIR] check [--leave-journal] SITE\n"
                 "       pbsite [--root DIR] install-client\n"
                 "Sites live under the installation root (--root, else PARBOOK_ROOT).\n"
                 "  create   makes the site folder \\SITE: its folders, startup.dat, an empty\n"
                 "           users.txt and key index, and links the programs into exe\n"
                 "  adduser  gives USER the line USER_PASSWORD*RIGHTS in users.txt; an earlier\n"
                 "           line of the same user is replaced (one password per user)\n"
                 "  passwd   changes the password of USER, keeping the rights\n"
                 "  deluser  removes USER's line\n"
                 "  users    lists the users and their rights (never the passwords)\n"
                 "  check    verifies the key index, records and posting chains; exit 0\n"
                 "           only for a sound site, 1 when damaged. Commands a stopped host\n"
                 "           left unfinished in ledgerd.jnl are finished first, as the next\n"
                 "           host start would (while a host serves the site its journal is\n"
                 "           its own); with --leave-journal they are left, and exit 3 says\n"
                 "           that the next host start finishes them (until then the files\n"
                 "           may show them part made); exit 3 also for a compress stopped\n"
                 "           part way, which the next host start finishes\n"
                 "  install-client  lays out the desktop client's folders \\tradeset and\n"
                 "           \\Parbook under the root; run again, brings them up to date\n"
                 "A user name holds no '_', ',', '*' or blank; a password no ',', '*' or\n"
                 "blank; the rights text is not empty and holds no ',' or '*'.\n"
                 "Rights are words the client looks for in the rights text:\n"
                 "  ADMIN     everything: statements, payment posting, reports, Quicken,\n"
                 "            warehouse import and upload, compress, the account editor\n"
                 "  WS        warehouse staff: account manager and inventory, saving locked\n"
                 "            orders, discounts on order lines\n"
                 "  OPERATOR  the operator page\n"
                 "for example \"ADMIN WS OPERATOR\" for a manager, \"WS\" for the warehouse.\n");
}

bool is_dir(const std::string& p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

// The site's host folder. A site name is one plain folder name that a
// logon can give: the logon splits its fields at commas, and the session
// slot holds "\SITE" in 80 bytes.
bool site_dir(const std::string& site, std::string* dir) {
    std::string why;
    if (site.empty())
        why = "it is empty";
    else if (site == "." || site == "..")
        why = "it names no folder of its own";
    else if (site.size() > 78)
        why = "it is longer than 78 characters";
    for (unsigned char c : site) {
        if (!why.empty()) break;
        if (c < 32 || c == 127)
            why = "it holds a control character";
        else if (std::strchr("\\/:*?,", c))
            why = std::string("it holds '") + char(c) + "'";
    }
    if (!why.empty()) {
        std::fprintf(stderr, "pbsite: '%s' is not a site name: %s\n", site.c_str(), why.c_str());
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

int cmd_create(const std::string& site) {
    std::string dir;
    if (!site_dir(site, &dir)) return 1;
    if (!make_dir(pb::install_root()) || !make_dir(dir)) return 1;
    for (const char* f : kFolders)
        if (!make_dir(pb::resolve_below(dir, f))) return 1;
    std::string exe = pb::resolve_below(dir, "exe");
    std::string bin = pb::own_program_dir();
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
    std::snprintf(shared, sizeof shared, "%s SIZE(BYTES): %zu\n%s SIZE(BYTES): %zu\n",
                  pb::kLedgerShareName, pb::kLedgerShareSize, pb::kInventoryName,
                  pb::kInventorySize);
    if (!write_new(pb::resolve_below(dir, "startup.dat"), line) ||
        !write_new(pb::resolve_below(dir, "users.txt"), "") ||
        !write_new(pb::resolve_below(exe, "shared.txt"), shared))
        return 1;
    std::string keys = pb::resolve_below(dir, pb::kKeyFileName);
    if (!exists(keys)) {
        kf::EngineScope engine;
        if (!kf::KeyFile::create(keys.c_str())) {
            std::fprintf(stderr, "pbsite: cannot create %s\n", keys.c_str());
            return 1;
        }
    }
    std::printf("pbsite: site %s ready in %s\n", site.c_str(), dir.c_str());
    return 0;
}

// ---- users ------------------------------------------------------------------
//
// users.txt holds one line per user, "USER_PASSWORD*RIGHTS". The server
// splits the logon at commas and joins user and password with '_', so a
// user name never holds '_' (else "a_b"/"pw" and "a"/"b_pw" would be one
// key), no field holds a comma, and neither user nor password holds '*'.
// The first '_' of a line therefore ends its user name.

const char* const kRightsWords[] = {"ADMIN", "WS", "OPERATOR"};

// Why a user name, password or rights text can never log on, or "".
std::string field_problem(const char* what, const std::string& s, const char* forbidden) {
    if (s.empty()) return std::string("the ") + what + " is empty";
    for (unsigned char c : s) {
        if (c < 32 || c == 127) return std::string("the ") + what + " holds a control character";
        if (std::strchr(forbidden, c)) {
            std::string shown = c == ' ' ? "a blank" : std::string("'") + char(c) + "'";
            return std::string("the ") + what + " holds " + shown;
        }
    }
    return "";
}

bool user_fields_ok(const std::string& user, const std::string* password,
                    const std::string* rights) {
    std::string why = field_problem("user name", user, ",_* ");
    if (why.empty() && password) why = field_problem("password", *password, ",* ");
    if (why.empty() && rights) why = field_problem("rights text", *rights, ",*");
    if (why.empty() && password && user.size() + 1 + password->size() >= pb::slot::USERKEY_LEN)
        why = "user name and password together are longer than " +
              std::to_string(pb::slot::USERKEY_LEN - 2) + " characters";
    if (why.empty() && password && rights &&
        user.size() + password->size() + rights->size() + 2 > 255)
        why = "the users.txt line would be longer than 255 characters";
    if (!why.empty()) {
        std::fprintf(stderr, "pbsite: %s\n", why.c_str());
        return false;
    }
    return true;
}

// Whether a folder is a site folder as create makes it and the host
// serves it: the counters file and the programs' folder. Another folder
// under the root (the client's, a printer's) is no site.
bool is_site_folder(const std::string& dir) {
    struct stat st;
    return stat(pb::resolve_below(dir, "startup.dat").c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           is_dir(pb::resolve_below(dir, "exe"));
}

// The site folder of an existing site, with a message when there is none.
bool existing_site(const std::string& site, std::string* dir) {
    if (!site_dir(site, dir)) return false;
    if (!is_dir(*dir)) {
        std::fprintf(stderr, "pbsite: no site folder %s (run pbsite create %s)\n", dir->c_str(),
                     site.c_str());
        return false;
    }
    if (!is_site_folder(*dir)) {
        std::fprintf(stderr, "pbsite: %s is not a site folder (no startup.dat or exe folder)\n",
                     dir->c_str());
        return false;
    }
    return true;
}

struct UsersFile {
    std::string path;
    std::vector<std::string> lines;  // as stored, without the line end
};

bool read_users(const std::string& dir, UsersFile* f) {
    f->path = pb::resolve_below(dir, "users.txt");
    f->lines.clear();
    std::ifstream in(f->path, std::ios::binary);
    if (!in) return !exists(f->path);  // a missing file is an empty one
    std::string line;
    while (std::getline(in, line)) f->lines.push_back(line);
    return true;
}

// Replaces the file in one step, so a logon reading it meanwhile sees the
// old lines or the new ones, never half of them.
bool write_users(const UsersFile& f) {
    std::string tmp = f.path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        for (const std::string& l : f.lines) out << l << '\n';
        if (!out) {
            std::fprintf(stderr, "pbsite: cannot write %s\n", tmp.c_str());
            return false;
        }
    }
    struct stat st;
    if (stat(f.path.c_str(), &st) == 0) chmod(tmp.c_str(), st.st_mode & 07777);
    if (std::rename(tmp.c_str(), f.path.c_str()) != 0) {
        std::fprintf(stderr, "pbsite: cannot replace %s: %s\n", f.path.c_str(),
                     std::strerror(errno));
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

// The user name of a line (up to its first '_'; "" for a line without one).
std::string line_user(const std::string& line) {
    size_t cut = line.find('_');
    return cut == std::string::npos ? "" : line.substr(0, cut);
}

// The rights of a line (after its first '*'; "" when it has none).
std::string line_rights(const std::string& line) {
    size_t star = line.find('*');
    if (star == std::string::npos) return "";
    std::string r = line.substr(star + 1);
    if (!r.empty() && r.back() == '\r') r.pop_back();
    return r;
}

void warn_rights(const std::string& rights) {
    for (const char* w : kRightsWords)
        if (rights.find(w) != std::string::npos) return;
    std::fprintf(
        stderr,
        "pbsite: note: the rights text '%s' holds none of ADMIN, WS, OPERATOR; the user can "
        "log on but reaches only the commands open to everyone\n",
        rights.c_str());
}

// Sets the user's one line: replaces every earlier line of the user.
int set_user(const std::string& site, const std::string& user, const std::string& password,
             const std::string& rights, bool must_exist) {
    std::string dir;
    if (!existing_site(site, &dir)) return 1;
    UsersFile f;
    if (!read_users(dir, &f)) {
        std::fprintf(stderr, "pbsite: cannot read %s\n", f.path.c_str());
        return 1;
    }
    std::string keep_rights = rights;
    size_t found = 0, at = f.lines.size();
    std::vector<std::string> kept;
    for (const std::string& l : f.lines) {
        if (line_user(l) == user) {
            if (found++ == 0) {
                at = kept.size();
                if (must_exist) keep_rights = line_rights(l);
            }
            continue;
        }
        kept.push_back(l);
    }
    if (must_exist && !found) {
        std::fprintf(stderr, "pbsite: site %s has no user %s\n", site.c_str(), user.c_str());
        return 1;
    }
    if (must_exist && keep_rights.empty()) {
        std::fprintf(stderr, "pbsite: the line of user %s has no rights; give them with adduser\n",
                     user.c_str());
        return 1;
    }
    if (!user_fields_ok(user, &password, &keep_rights)) return 1;
    std::string line = user + "_" + password + "*" + keep_rights;
    if (found == 1 && f.lines.size() == kept.size() + 1 && f.lines[at] == line) {
        std::printf("pbsite: user %s of site %s has this password and these rights already\n",
                    user.c_str(), site.c_str());
        return 0;
    }
    kept.insert(kept.begin() + long(at), line);
    f.lines = kept;
    if (!write_users(f)) return 1;
    if (must_exist)
        std::printf("pbsite: changed the password of user %s of site %s\n", user.c_str(),
                    site.c_str());
    else if (found)
        std::printf(
            "pbsite: replaced the line of user %s of site %s (one password per user); rights %s\n",
            user.c_str(), site.c_str(), keep_rights.c_str());
    else
        std::printf("pbsite: added user %s to site %s with rights %s\n", user.c_str(), site.c_str(),
                    keep_rights.c_str());
    if (!must_exist) warn_rights(keep_rights);
    return 0;
}

int cmd_adduser(const std::string& site, const std::string& user, const std::string& password,
                const std::string& rights) {
    if (!user_fields_ok(user, &password, &rights)) return 1;
    return set_user(site, user, password, rights, false);
}

int cmd_passwd(const std::string& site, const std::string& user, const std::string& password) {
    if (!user_fields_ok(user, &password, nullptr)) return 1;
    return set_user(site, user, password, "", true);
}

int cmd_deluser(const std::string& site, const std::string& user) {
    if (!user_fields_ok(user, nullptr, nullptr)) return 1;
    std::string dir;
    if (!existing_site(site, &dir)) return 1;
    UsersFile f;
    if (!read_users(dir, &f)) {
        std::fprintf(stderr, "pbsite: cannot read %s\n", f.path.c_str());
        return 1;
    }
    size_t before = f.lines.size();
    f.lines.erase(std::remove_if(f.lines.begin(), f.lines.end(),
                                 [&](const std::string& l) { return line_user(l) == user; }),
                  f.lines.end());
    if (f.lines.size() == before) {
        std::fprintf(stderr, "pbsite: site %s has no user %s\n", site.c_str(), user.c_str());
        return 1;
    }
    if (!write_users(f)) return 1;
    std::printf("pbsite: removed user %s from site %s (sessions already logged on go on)\n",
                user.c_str(), site.c_str());
    return 0;
}

int cmd_users(const std::string& site) {
    std::string dir;
    if (!existing_site(site, &dir)) return 1;
    UsersFile f;
    if (!read_users(dir, &f)) {
        std::fprintf(stderr, "pbsite: cannot read %s\n", f.path.c_str());
        return 1;
    }
    int n = 0;
    for (const std::string& l : f.lines) {
        std::string trimmed = l;
        if (!trimmed.empty() && trimmed.back() == '\r') trimmed.pop_back();
        if (trimmed.empty()) continue;
        ++n;
        std::string user = line_user(trimmed);
        if (user.empty()) {
            std::printf("%-20s (line without '_': cannot log on)\n", "?");
        } else if (trimmed.find('*') == std::string::npos) {
            std::printf("%-20s (line without '*': cannot log on)\n", user.c_str());
        } else {
            std::printf("%-20s %s\n", user.c_str(), line_rights(trimmed).c_str());
        }
    }
    if (n == 0)
        std::printf("(no users; add one with pbsite adduser %s USER PASSWORD RIGHTS)\n",
                    site.c_str());
    return 0;
}

// ---- check ----------------------------------------------------------------

// Reports what is damaged; 0 only for a sound site, 3 while commands a
// stopped host left in the site journal, or a stopped compress, are not
// finished (the files may show them part made, so what is found then is
// not damage). Those
// commands are finished first when no host serves the site, unless
// leave_journal.
int cmd_check(const std::string& site, bool leave_journal) {
    std::string dir;
    if (!existing_site(site, &dir)) return 1;
    pb::SiteCheckReport r;
    bool sound = pb::site_check_settled(
        dir, leave_journal ? pb::SiteJournalUse::leave : pb::SiteJournalUse::finish, &r);
    if (r.host_serves)
        std::printf("host: ledgerd serves %s; its files are checked as they are\n", site.c_str());
    if (r.journal_finished > 0)
        std::printf("journal: %d command(s) a stopped host left in %s finished first\n",
                    r.journal_finished, pb::kSiteJournalName);
    if (r.journal_left > 0 || r.compress_left) {
        if (r.journal_left > 0)
            std::printf(
                "unfinished: %s holds %d command(s) a stopped host did not finish (%s); the "
                "next host start finishes them. Until then the files may show them part made, "
                "so what is found here is not damage.\n",
                pb::kSiteJournalName, r.journal_left, r.journal_note.c_str());
        if (r.compress_left)
            std::printf(
                "unfinished: a compress of the archive was stopped part way (qxbtemp.map is "
                "there); the next host start finishes it. Until then the archive and the "
                "postings may show it part made, so what is found here is not damage.\n");
        for (size_t i = r.compress_left ? 1 : 0; i < r.problems.size(); ++i)
            std::printf("until then: %s\n", r.problems[i].c_str());
        std::printf("%s: %ld keys, %ld accounts, %ld postings, %d unfinished command(s)\n",
                    site.c_str(), r.keys, r.accounts, r.postings, r.journal_left);
        return 3;
    }
    for (const std::string& p : r.problems) std::printf("damaged: %s\n", p.c_str());
    std::printf("%s: %ld keys, %ld accounts, %ld postings, %zu damaged\n", site.c_str(), r.keys,
                r.accounts, r.postings, r.problems.size());
    return sound ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string root_option;
    if (args.size() >= 2 && args[0] == "--root") {
        root_option = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) {
        std::fprintf(stderr,
                     "pbsite: a command is needed: create, adduser, passwd, deluser, users, check "
                     "or install-client (try --help)\n");
        return 2;
    }
    if (args[0] == "--help" || args[0] == "-h") {
        usage(stdout);
        return 0;
    }
    struct Command {
        const char* name;
        size_t words;
    };
    static const Command commands[] = {{"create", 2},        {"adduser", 5}, {"passwd", 4},
                                       {"deluser", 3},       {"users", 2},   {"check", 2},
                                       {"install-client", 1}};
    const Command* c = nullptr;
    for (const Command& k : commands)
        if (args[0] == k.name) c = &k;
    if (!c) {
        std::fprintf(stderr, "pbsite: unknown command '%s' (try --help)\n", args[0].c_str());
        return 2;
    }
    // check --leave-journal SITE: the site journal is left as it is (the
    // option also after the site).
    bool leave_journal = false;
    for (size_t i = 1; args[0] == "check" && i < args.size(); ++i) {
        if (args[i] == "--leave-journal" && !leave_journal) {
            leave_journal = true;
            args.erase(args.begin() + long(i--));
        } else if (args[i].size() > 1 && args[i][0] == '-') {
            std::fprintf(stderr, "pbsite: unknown option %s for check (try --help)\n",
                         args[i].c_str());
            return 2;
        }
    }
    if (args.size() != c->words) {
        std::fprintf(stderr, "pbsite: %s takes %zu argument(s) (try --help)\n", c->name,
                     c->words - 1);
        return 2;
    }
    if (args[0] == "create" || args[0] == "install-client") {
        // The first site (or client) of a new installation makes the root
        // folder too.
        const char* given =
            !root_option.empty() ? root_option.c_str() : std::getenv("PARBOOK_ROOT");
        if (given && *given && !exists(given)) mkdir(given, 0777);
    }
    if (pb::require_install_root("pbsite", root_option.c_str()).empty()) return 2;
    if (args[0] == "create") return cmd_create(args[1]);
    if (args[0] == "adduser") return cmd_adduser(args[1], args[2], args[3], args[4]);
    if (args[0] == "passwd") return cmd_passwd(args[1], args[2], args[3]);
    if (args[0] == "deluser") return cmd_deluser(args[1], args[2]);
    if (args[0] == "users") return cmd_users(args[1]);
    if (args[0] == "install-client") return pbsite_install_client();
    return cmd_check(args[1], leave_journal);
}
