// The batch file interpreter: cd, copy, del, comments and program lines.
#include "platform/batch.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/nocase.h"
#include "platform/dos_path.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/program_lookup.h"

namespace pb {

namespace {

// Batch files are a few lines; anything much larger is not one.
constexpr size_t kMaxBatchBytes = 1 << 20;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

std::string lowered(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = lower(c);
    return out;
}

bool is_sep(char c) { return c == '\\' || c == '/'; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool is_dir(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const std::string& host) {
    struct stat st;
    return stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Splits a line into words at blanks and tabs; double quotes group blanks
// into a word and are removed.
std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string cur;
    bool in_word = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            in_word = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (in_word) words.push_back(cur);
            cur.clear();
            in_word = false;
        } else {
            cur += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(cur);
    return words;
}

std::string trim(std::string_view s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

std::string strip_quotes(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c != '"') out += c;
    return out;
}

// A DOS path as the system's own batch files see it: drive and rooted paths
// through the path layer, the rest below the batch's current folder.
bool resolve_trusted(std::string_view dos, const std::string& cur, std::string* host,
                     std::string* why) {
    if (dos.empty()) {
        *why = "empty path";
        return false;
    }
    if (is_rooted(dos)) {
        PathStatus s = map_path(dos, host);
        if (s != PathStatus::ok) {
            char d = char(std::toupper(static_cast<unsigned char>(dos[0])));
            if (s == PathStatus::no_root && has_drive(dos) && d != 'C')
                *why = std::string("drive ") + d + ": is not set up (PARBOOK_DRIVE_" + d +
                       " is not set): " + std::string(dos);
            else
                *why = std::string(path_status_text(s)) + ": " + std::string(dos);
            return false;
        }
        return true;
    }
    *host = resolve_below(cur, dos);
    return true;
}

bool copy_one(const std::string& src, const std::string& dst, int extra_flags, std::string* why) {
    FileCopy r = copy_file(src, dst, extra_flags);
    if (r == FileCopy::ok) return true;
    if (r == FileCopy::same_file)
        *why = "a file cannot be copied onto itself: " + src;
    else
        *why = (r == FileCopy::source_failed || r == FileCopy::read_failed ? src : dst) + ": " +
               std::strerror(errno);
    return false;
}

// The installation's tools a batch file named over the network may run
// from the program folder, beside the site's own programs.
const char* const kInstallationTools[] = {"z", "AlderPrinter"};

// True for the archiver of the inventory exchange (the tool "z").
bool is_archiver(const std::string& prog) {
    return equal_nocase(strip_program_ending(base_of(prog)), kInstallationTools[0]);
}

// The host path of the program a line names, or "". A confined batch runs
// only the site's programs and the installation's tools, by bare name.
std::string find_line_program(const std::string& word, const std::string& cur,
                              const BatchOptions& opt) {
    std::string dir = opt.program_dir.empty() ? own_program_dir() : opt.program_dir;
    if (!opt.confine_to.empty()) {
        std::string base = strip_program_ending(base_of(word));
        if (base.empty() || base == "." || base == "..") return {};
        ProgramSearch site;
        site.dos_paths = false;
        site.folders = {resolve_below(opt.confine_to, "exe")};
        std::string h = look_up_program(base, site);
        if (!h.empty()) return h;
        for (const char* tool : kInstallationTools) {
            if (!equal_nocase(base, tool) || dir.empty()) continue;
            ProgramSearch tools;
            tools.dos_paths = false;
            tools.folders = {dir};
            return look_up_program(base, tools);
        }
        return {};
    }
    ProgramSearch own;
    own.from = cur;
    own.folders = {dir};
    return look_up_program(word, own);
}

struct Interp {
    const BatchOptions& opt;
    std::string cur;  // the batch's current folder (host path)
    std::string failure;
    int lines_run = 0;
    bool exited = false;
    int exit_status = 0;

    void say(const std::string& m) {
        if (opt.message)
            opt.message(m);
        else
            std::cerr << m << '\n';
    }

    int fail(int status, std::string why) {
        failure = std::move(why);
        return status;
    }

    bool confined() const { return !opt.confine_to.empty(); }

    // The current folder relative to the site's top ("" at the top).
    std::string cur_below_top() const {
        const std::string& top = opt.confine_to;
        return cur.size() > top.size() ? cur.substr(top.size() + 1) : std::string();
    }

    // A name of a confined batch as the network's confinement sees it: from
    // the top when it starts with a separator, else from the current folder.
    std::string site_name(std::string_view dos) const {
        if (!dos.empty() && is_sep(dos[0])) return std::string(dos);
        std::string rel = cur_below_top();
        if (!rel.empty()) rel += '/';
        rel.append(dos);
        return rel;
    }

    // True when a name is nothing but separators and "." (a folder itself).
    static bool names_no_entry(std::string_view dos) {
        for (size_t i = 0; i < dos.size(); ++i) {
            if (is_sep(dos[i])) continue;
            if (dos[i] == '.' && (i + 1 == dos.size() || is_sep(dos[i + 1]))) continue;
            return false;
        }
        return true;
    }

    // A DOS path of a line as a host path.
    bool resolve(std::string_view dos, std::string* host, std::string* why) {
        if (!confined()) return resolve_trusted(dos, cur, host, why);
        if (dos.empty()) {
            *why = "empty path";
            return false;
        }
        if (names_no_entry(dos)) {
            *host = is_sep(dos[0]) ? opt.confine_to : cur;
            return true;
        }
        PathStatus st = confine_name(opt.confine_to, site_name(dos), host);
        if (st != PathStatus::ok) {
            *why = std::string(path_status_text(st)) + ": " + std::string(dos);
            return false;
        }
        return true;
    }

    // Files named by a word that may hold wildcards in its last component,
    // sorted by name without regard to case. In a confined batch a wildcard
    // passes over the names the network may not reach.
    bool expand(std::string_view word, std::vector<std::string>* out, std::string* why) {
        out->clear();
        if (!has_wildcard(word)) {
            std::string h;
            if (!resolve(word, &h, why)) return false;
            out->push_back(h);
            return true;
        }
        size_t cut = word.find_last_of("\\/");
        std::string_view folder_part, pattern;
        if (cut != std::string_view::npos) {
            folder_part = word.substr(0, cut + 1);
            pattern = word.substr(cut + 1);
        } else if (has_drive(word)) {
            folder_part = word.substr(0, 2);
            pattern = word.substr(2);
        } else {
            pattern = word;
        }
        if (has_wildcard(folder_part)) {
            *why = "wildcards in a folder name: " + std::string(word);
            return false;
        }
        std::string folder = cur;
        if (!folder_part.empty() && !resolve(folder_part, &folder, why)) return false;
        DIR* d = opendir(folder.c_str());
        if (!d) return true;
        std::vector<std::string> names;
        while (struct dirent* e = readdir(d)) {
            if (!wildcard_match(pattern, e->d_name)) continue;
            std::string full = folder + "/" + e->d_name;
            if (confined() && !reachable(full)) continue;
            if (is_file(full)) names.push_back(e->d_name);
        }
        closedir(d);
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            std::string x = lowered(a), y = lowered(b);
            return x != y ? x < y : a < b;
        });
        for (auto& n : names) out->push_back(folder + "/" + n);
        return true;
    }

    // True when a host path inside the site may be reached from a confined
    // batch (not a link, not in exe, not the password file).
    bool reachable(const std::string& host) const {
        const std::string& top = opt.confine_to;
        if (host.size() <= top.size() + 1 || host.compare(0, top.size() + 1, top + "/") != 0)
            return false;
        std::string h;
        return confine_name(top, host.substr(top.size() + 1), &h) == PathStatus::ok;
    }

    bool is_protected(const std::string& host) const {
        return opt.protected_file && opt.protected_file(host);
    }

    // The arguments of a program line of a confined batch: switches pass,
    // every other word is a name confined like the lines' paths; one given
    // from the site's top is handed on relative to the current folder.
    bool confine_arguments(std::vector<std::string>* args, std::string* why) {
        // One "../" per folder between the top and the current folder.
        std::string below = cur_below_top(), up;
        for (size_t i = 0; i < below.size(); ++i)
            if (i == 0 || below[i] == '/') up += "../";
        for (std::string& a : *args) {
            // A switch holds no separator or drive colon: "-\..\x" is a name.
            if (a.empty() || (a[0] == '-' && a.find_first_of("\\/:") == std::string::npos))
                continue;
            if (names_no_entry(a)) {
                // The top itself, or the current folder.
                if (is_sep(a[0])) a = up.empty() ? std::string(".") : up.substr(0, up.size() - 1);
                continue;
            }
            std::string host;
            if (!resolve(a, &host, why)) return false;
            if (is_sep(a[0])) a = up + host.substr(opt.confine_to.size() + 1);
        }
        return true;
    }

    // The archiver run by a confined batch: it packs into no file of the
    // database host, and unpacks nowhere but below the site's top, which
    // holds the host's files, the password file and the site's programs
    // (an archive unpacked there could replace the key index or plant a
    // program). Options are told as the archiver tells them.
    bool archiver_allowed(const std::vector<std::string>& args, std::string* why) {
        bool extract = false, add = false;
        std::vector<std::string> names;
        for (const std::string& a : args) {
            if (a.empty()) continue;
            if (a[0] == '-' && a.find_first_of("\\/:") == std::string::npos) {
                extract = extract || a == "-extract" || a == "-x";
                add = add || a == "-add" || a == "-a";
                continue;
            }
            names.push_back(a);
        }
        for (size_t i = 0; i < names.size(); ++i) {
            std::string host;
            if (names_no_entry(names[i]))
                host = is_sep(names[i][0]) ? opt.confine_to : cur;
            else if (!resolve(names[i], &host, why))
                return false;
            if (extract && i > 0 && host == opt.confine_to) {
                *why = "refused: unpacking into the site's top folder";
                return false;
            }
            if (add && i == 0 && is_protected(host)) {
                *why = "refused: " + base_of(host) + " is kept by the database host";
                return false;
            }
        }
        return true;
    }

    int do_cd(const std::string& arg_text) {
        std::string arg = strip_quotes(trim(arg_text));
        if (lowered(arg.substr(0, 2)) == "/d") arg = trim(arg.substr(2));
        if (arg.empty()) return 0;
        std::string host, why;
        if (!resolve(arg, &host, &why)) return fail(1, "cd: " + why);
        if (!is_dir(host)) return fail(1, "cd: no such folder: " + arg);
        cur = host;
        return 0;
    }

    int do_copy(const std::vector<std::string>& words) {
        std::vector<std::string> args;
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i].empty() || words[i][0] != '/') args.push_back(words[i]);
        if (args.empty() || args.size() > 2)
            return fail(1, "copy: expected a source and a destination");
        if (args[0].find('+') != std::string::npos)
            return fail(1, "copy: joining files is not supported");
        std::vector<std::string> sources;
        std::string why;
        if (!expand(args[0], &sources, &why)) return fail(1, "copy: " + why);
        sources.erase(std::remove_if(sources.begin(), sources.end(),
                                     [](const std::string& s) { return !is_file(s); }),
                      sources.end());
        if (sources.empty()) return fail(1, "copy: no file matches " + args[0]);
        std::string dest = cur;
        bool to_folder = true;
        if (args.size() == 2) {
            const std::string& d = args[1];
            bool says_folder = is_sep(d.back()) || (d.size() == 2 && has_drive(d));
            if (!resolve(d, &dest, &why)) return fail(1, "copy: " + why);
            to_folder = is_dir(dest);
            if (says_folder && !to_folder) return fail(1, "copy: no such folder: " + d);
        }
        if (!to_folder && sources.size() > 1)
            return fail(1, "copy: several files onto the one file " + args[1]);
        for (const std::string& src : sources) {
            std::string target = to_folder ? resolve_below(dest, base_of(src)) : dest;
            // Into a folder, the file's name must be one the network reaches.
            if (confined() && !reachable(target)) return fail(1, "copy: refused: " + base_of(src));
            if (confined() && is_protected(target))
                return fail(1,
                            "copy: refused: " + base_of(target) + " is kept by the database host");
            if (!copy_one(src, target, confined() ? O_NOFOLLOW : 0, &why))
                return fail(1, "copy: " + why);
        }
        return 0;
    }

    int do_del(const std::vector<std::string>& words) {
        std::vector<std::string> args;
        for (size_t i = 1; i < words.size(); ++i)
            if (words[i].empty() || words[i][0] != '/') args.push_back(words[i]);
        if (args.empty()) return fail(1, "del: no file named");
        for (const std::string& a : args) {
            std::vector<std::string> files;
            std::string why;
            if (!expand(a, &files, &why)) return fail(1, "del: " + why);
            for (const std::string& f : files) {
                if (is_dir(f)) return fail(1, "del: " + a + " is a folder");
                if (confined() && is_protected(f))
                    return fail(1, "del: refused: " + base_of(f) + " is kept by the database host");
                // A file that is not there is already deleted.
                if (unlink(f.c_str()) != 0 && errno != ENOENT)
                    return fail(1, "del: " + f + ": " + std::strerror(errno));
            }
        }
        return 0;
    }

    int do_program(const std::vector<std::string>& words) {
        std::string prog = find_line_program(words[0], cur, opt);
        if (prog.empty()) return fail(1, "program not found: " + words[0]);
        std::vector<std::string> args(words.begin() + 1, words.end());
        if (confined()) {
            std::string why;
            if (cur == opt.confine_to)
                return fail(1, words[0] + ": programs do not run in the site's top folder");
            if (is_archiver(prog) && !archiver_allowed(args, &why))
                return fail(1, words[0] + ": " + why);
            if (!confine_arguments(&args, &why)) return fail(1, words[0] + ": " + why);
        }
        std::vector<std::string> argv{prog};
        argv.insert(argv.end(), args.begin(), args.end());
        SpawnOptions so;
        so.cwd = cur;
        int pid = spawn_process(argv, so);
        if (pid < 0) return fail(1, "cannot start " + prog + ": " + std::strerror(errno));
        int status = opt.loop ? wait_process(pid, opt.loop) : wait_process(pid);
        if (status != 0)
            return fail(status < 0 ? 1 : status,
                        words[0] + " ended with status " + std::to_string(status));
        return 0;
    }

    // Runs the file's lines; returns 0 or the failing status, with
    // *bad_line set to the failing line of this file.
    int run_file(const std::string& path, int depth, int* bad_line) {
        *bad_line = 0;
        if (depth > opt.max_depth) return fail(1, "batch files nested too deeply");
        std::ifstream f(path, std::ios::binary);
        if (!f) return fail(-1, "cannot read " + path);
        std::string text(kMaxBatchBytes + 1, '\0');
        f.read(text.data(), std::streamsize(text.size()));
        text.resize(size_t(f.gcount()));
        if (text.size() > kMaxBatchBytes) return fail(-1, path + " is too large for a batch file");
        if (size_t eof = text.find('\x1a'); eof != std::string::npos) text.resize(eof);
        size_t pos = 0;
        int number = 0;
        while (pos < text.size() && !exited) {
            size_t nl = text.find('\n', pos);
            if (nl == std::string::npos) nl = text.size();
            std::string line = text.substr(pos, nl - pos);
            pos = nl + 1;
            ++number;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            int st = run_line(line, depth);
            if (st != 0) {
                *bad_line = number;
                return st;
            }
        }
        return 0;
    }

    int run_line(std::string line, int depth) {
        line = trim(line);
        while (!line.empty() && line[0] == '@') line = trim(line.substr(1));
        if (line.empty() || line[0] == ':') return 0;
        for (char c : line)
            if (static_cast<unsigned char>(c) < 32 && c != '\t')
                return fail(1, "control character in line");
        std::string low = lowered(line);
        // "cd\" and "cd.." need no blank after the command.
        if (low.rfind("cd\\", 0) == 0 || low.rfind("cd..", 0) == 0 || low.rfind("cd/", 0) == 0) {
            ++lines_run;
            return do_cd(line.substr(2));
        }
        std::vector<std::string> words = split_words(line);
        if (words.empty()) return 0;
        std::string cmd = lowered(words[0]);
        if (cmd == "rem" || cmd.rfind("rem ", 0) == 0) return 0;
        ++lines_run;
        if (cmd == "echo" || cmd.rfind("echo.", 0) == 0) {
            std::string rest = cmd == "echo" ? trim(line.substr(4)) : line.substr(5);
            std::string lr = lowered(rest);
            if (cmd == "echo" && (lr == "off" || lr == "on")) return 0;
            std::string out = rest + "\n";
            (void)!::write(1, out.data(), out.size());
            return 0;
        }
        if (cmd == "cd" || cmd == "chdir") return do_cd(line.substr(cmd.size()));
        if (words.size() == 1 && cmd.size() == 2 && has_drive(cmd)) return do_cd(cmd + "\\");
        if (cmd == "copy") return do_copy(words);
        if (cmd == "del" || cmd == "erase") return do_del(words);
        if (cmd == "exit") {
            exited = true;
            size_t i = 1;
            if (i < words.size() && lowered(words[i]) == "/b") ++i;
            exit_status = i < words.size() ? std::atoi(words[i].c_str()) : 0;
            return 0;
        }
        if (cmd == "call") {
            if (words.size() < 2) return fail(1, "call: no batch file named");
            words.erase(words.begin());
            cmd = lowered(words[0]);
        }
        if (ends_with_nocase(cmd, ".bat")) {
            std::string host, why;
            if (!resolve(words[0], &host, &why)) return fail(1, why);
            int inner = 0;
            int st = run_file(host, depth + 1, &inner);
            if (st != 0) {
                failure = words[0] + " line " + std::to_string(inner) + ": " + failure;
                return st < 0 ? 1 : st;
            }
            return 0;
        }
        return do_program(words);
    }
};

}  // namespace

int run_batch_file(const std::string& host_path, const std::string& cwd, const BatchOptions& opt,
                   BatchResult* result) {
    BatchResult local;
    BatchResult* res = result ? result : &local;
    *res = BatchResult{};
    BatchOptions own = opt;
    // The site's top without a trailing separator: the current folder and
    // every confined name are built from it.
    while (own.confine_to.size() > 1 && own.confine_to.back() == '/') own.confine_to.pop_back();
    // A confined batch starts at the site's top.
    Interp in{own, own.confine_to.empty() ? cwd : own.confine_to, {}, 0, false, 0};
    if (in.cur.empty()) {
        char buf[4096];
        if (!getcwd(buf, sizeof buf)) {
            res->status = -1;
            res->failure = "cannot find the current folder";
            return -1;
        }
        in.cur = buf;
    }
    int bad_line = 0;
    int st = in.run_file(host_path, 0, &bad_line);
    if (st == 0 && in.exited) st = in.exit_status;
    res->status = st;
    res->line = bad_line;
    res->lines_run = in.lines_run;
    res->failure = in.failure;
    if (st != 0 && !in.failure.empty()) {
        std::string where = host_path.substr(host_path.find_last_of('/') + 1);
        if (bad_line > 0) where += " line " + std::to_string(bad_line);
        in.say("batch " + where + ": " + in.failure);
    }
    return st;
}

int start_batch_file(const std::string& host_path, const std::string& cwd,
                     const BatchOptions& opt) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return pid < 0 ? -1 : int(pid);
    // Child: keep only the standard descriptors (the caller's sockets and
    // files stay with the caller) and the default signal actions.
    if (syscall(SYS_close_range, 3u, ~0u, 0u) != 0) {
        long max_fd = sysconf(_SC_OPEN_MAX);
        if (max_fd < 0 || max_fd > 65536) max_fd = 65536;
        for (int fd = 3; fd < max_fd; ++fd) close(fd);
    }
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) signal(s, SIG_DFL);
    BatchOptions child_opt = opt;
    child_opt.loop = nullptr;
    int st = run_batch_file(host_path, cwd, child_opt, nullptr);
    std::fflush(nullptr);
    _exit(st < 0 ? 255 : (st & 0xff));
}

}  // namespace pb
