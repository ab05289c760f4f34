// AlderPrinter run: printers list, job pattern, copy-with-retry and delete.
#include "spooler/spooler.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <vector>

#include "base/nocase.h"
#include "platform/dos_path.h"
#include "platform/event_loop.h"
#include "platform/fd_io.h"
#include "platform/process.h"
#include "platform/program_lookup.h"

namespace pb {

namespace {

std::string base_name(const std::string& host) {
    // Only '/' is looked for because the job names are already host paths.
    size_t cut = host.find_last_of('/');
    return cut == std::string::npos ? host : host.substr(cut + 1);
}

// The `lp` program: PARBOOK_LP when set, else the first "lp" on PATH.
std::string find_lp() {
    if (const char* v = std::getenv("PARBOOK_LP"); v && *v) return v;
    // lp is searched on PATH only; DOS-style lookup is switched off.
    ProgramSearch how;
    how.dos_paths = false;
    how.search_path = true;
    return look_up_program("lp", how);
}

CopyStatus print_to_queue(const std::string& job, std::string_view queue_text, std::string* why) {
    struct stat st;
    // A job that has vanished, because another run printed and deleted it, counts as source_gone.
    // It is then not retried forever against a live queue.
    if (stat(job.c_str(), &st) != 0 && errno == ENOENT) return CopyStatus::source_gone;
    // Queue names hold no blanks; blanks around the name in the list are
    // not part of it.
    size_t b = queue_text.find_first_not_of(" \t");
    size_t e = queue_text.find_last_not_of(" \t");
    std::string queue =
        b == std::string_view::npos ? std::string() : std::string(queue_text.substr(b, e - b + 1));
    std::string lp = find_lp();
    if (lp.empty()) {
        *why = "the lp command is not installed";
        return CopyStatus::refused;
    }
    std::vector<std::string> argv{lp};
    if (!queue.empty()) {
        argv.push_back("-d");
        argv.push_back(queue);
    }
    argv.push_back(job);
    int pid = spawn_process(argv);
    if (pid < 0) {
        *why = std::string("cannot start lp: ") + std::strerror(errno);
        return CopyStatus::refused;
    }
    int status = wait_process(pid);
    // Any nonzero status from lp is a refusal, so the caller retries until lp succeeds.
    if (status != 0) {
        *why = "lp ended with status " + std::to_string(status);
        return CopyStatus::refused;
    }
    return CopyStatus::ok;
}

CopyStatus copy_job(const std::string& job, const std::string& dest_text, std::string* why) {
    std::string dest;
    PathStatus ps = map_path(dest_text, &dest);
    if (ps != PathStatus::ok) {
        *why = path_status_text(ps);
        // For a drive letter that has no mapping the message names the drive. For example,
        // "Q:\OUT" gives "drive Q: is not set up".
        if (ps == PathStatus::no_root && dest_text.size() >= 2 && dest_text[1] == ':')
            *why = std::string("drive ") + dest_text.substr(0, 2) + " is not set up";
        return CopyStatus::refused;
    }
    switch (pb::copy_file(job, dest)) {
        case FileCopy::ok:
            return CopyStatus::ok;
        case FileCopy::same_file:
            return CopyStatus::same_file;
        case FileCopy::source_failed:
            // errno is the one left by copy_file. A missing source means another run already took
            // the job.
            if (errno == ENOENT) return CopyStatus::source_gone;
            *why = std::string("cannot read the job: ") + std::strerror(errno);
            break;
        case FileCopy::dest_failed:
            *why = std::strerror(errno);
            break;
        case FileCopy::read_failed:
            *why = std::string("read: ") + std::strerror(errno);
            break;
        case FileCopy::write_failed:
            *why = std::string("write: ") + std::strerror(errno);
            break;
        case FileCopy::close_failed:
            *why = std::string("close: ") + std::strerror(errno);
            break;
    }
    return CopyStatus::refused;
}

void real_sleep(int64_t ms) {
    if (ms <= 0) return;
    // For example, 1500 ms becomes 1 s plus 500000000 ns.
    struct timespec ts {
        time_t(ms / 1000), long(ms % 1000) * 1000000L
    };
    // On EINTR nanosleep has written the time still left into ts, so the loop sleeps only the
    // remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// An exclusive lock on one job file while it is printed and deleted. Taking
// it fails when another run holds it, or when the name no longer leads to
// the file that was locked (another run printed and deleted it meanwhile).
// The lock goes with the descriptor, so a run that dies frees its job.
class JobLock {
  public:
    JobLock() = default;
    JobLock(const JobLock&) = delete;
    JobLock& operator=(const JobLock&) = delete;
    ~JobLock() {
        if (fd_ >= 0) close(fd_);
    }
    bool take(const std::string& path) {
        // O_CLOEXEC keeps spawned lp processes from inheriting the locked descriptor, so the lock
        // ends with this run and not with a child. When take fails after the open, the descriptor
        // is still closed by the destructor.
        fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) return false;
        if (flock(fd_, LOCK_EX | LOCK_NB) != 0) return false;
        struct stat held, named;
        // Comparing the device and inode of the locked descriptor with those of the current name
        // detects a job that was deleted and recreated under the same name after this run opened
        // it.
        return fstat(fd_, &held) == 0 && stat(path.c_str(), &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

  private:
    int fd_ = -1;
};

// The run's helpers with the hooks filled in.
struct Runner {
    const SpoolOptions& opt;
    // The hooks are copied so that spool_run can fill in defaults without changing the caller's
    // SpoolHooks.
    SpoolHooks h;
    SpoolReport* rep;

    // Copies until the destination accepts. A refused copy is logged at
    // its first failure and then at most once per retry_log_ms.
    CopyStatus print_until_accepted(const std::string& job, const std::string& name,
                                    const std::string& dest) {
        int failures = 0;
        int64_t last_log = 0;
        // Only ok, same_file and source_gone end the loop, so a destination that keeps refusing
        // keeps this run here. Every call counts as an attempt in the report.
        for (;;) {
            std::string why;
            ++rep->attempts;
            CopyStatus st = h.copy(job, dest, &why);
            if (st != CopyStatus::refused) {
                if (st == CopyStatus::ok) {
                    ++rep->printed;
                    if (failures > 0)
                        h.message("AlderPrinter: printed " + name + " to '" + dest + "' after " +
                                  std::to_string(failures + 1) + " attempts");
                }
                return st;
            }
            ++failures;
            int64_t now = h.now_ms();
            // last_log starts at 0, but the first failure is logged anyway. After that a message
            // appears only once retry_log_ms has passed since the last one, however short retry_ms
            // is.
            if (failures == 1 || now - last_log >= opt.retry_log_ms) {
                h.message("AlderPrinter: cannot print " + name + " to '" + dest + "' (" + why +
                          "), attempt " + std::to_string(failures) + "; retrying");
                last_log = now;
            }
            h.sleep(opt.retry_ms);
        }
    }
};

}  // namespace

void parse_printers(std::string_view text, PrinterList* out) {
    *out = PrinterList{};
    size_t pos = 0;
    for (int line = 0; line < 2; ++line) {
        if (pos >= text.size()) break;
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view l = text.substr(pos, end - pos);
        // A '\r' is removed only when a '\n' follows it. Otherwise the line, trailing blanks
        // included, is kept exactly as written.
        if (nl != std::string_view::npos && !l.empty() && l.back() == '\r') l.remove_suffix(1);
        if (size_t z = l.find('\0'); z != std::string_view::npos) l = l.substr(0, z);
        if (l.size() > kDestinationMax) l = l.substr(0, kDestinationMax);
        std::string& dest = line == 0 ? out->invoice : out->statement;
        bool& has = line == 0 ? out->has_invoice : out->has_statement;
        dest.assign(l);
        // An empty line, or a line that was never reached, leaves its has_ flag false, because
        // *out was reset first.
        has = !dest.empty();
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
}

bool read_printers(const std::string& host_path, PrinterList* out) {
    *out = PrinterList{};
    std::ifstream f(host_path, std::ios::binary);
    if (!f) {
        // spool_run reports strerror(errno); a failed open that left errno at 0 is reported as a
        // missing file.
        if (errno == 0) errno = ENOENT;
        return false;
    }
    // Two lines at most are used; a few kilobytes cover them.
    std::string text(4096, '\0');
    f.read(text.data(), std::streamsize(text.size()));
    // gcount shrinks the buffer to the bytes actually read. A longer file is cut at 4096 bytes.
    text.resize(size_t(f.gcount()));
    parse_printers(text, out);
    return true;
}

std::string job_pattern_from_command_line(std::string_view cmdline) {
    // With a quote, the pattern runs from the first quote to the next one, or to the end if there
    // is none. For example, "\"\\A B\\*.ORD\" x" gives "\A B\*.ORD". Without a quote it runs to
    // the first blank, so "A.ORD B" gives "A.ORD".
    size_t q = cmdline.find('"');
    if (q != std::string_view::npos) {
        std::string_view rest = cmdline.substr(q + 1);
        size_t q2 = rest.find('"');
        return std::string(q2 == std::string_view::npos ? rest : rest.substr(0, q2));
    }
    size_t b = cmdline.find(' ');
    return std::string(b == std::string_view::npos ? cmdline : cmdline.substr(0, b));
}

std::string command_line_from_args(int argc, const char* const* argv, int first) {
    std::string line;
    for (int i = first; i < argc; ++i) {
        std::string_view a = argv[i];
        if (i > first) line += ' ';
        // Only an argument that has a blank and no quote gets wrapped in quotes. Pieces that
        // already carry quotes are kept as they are, so the quotes they hold still pair up.
        if (a.find(' ') != std::string_view::npos && a.find('"') == std::string_view::npos) {
            line += '"';
            line += a;
            line += '"';
        } else {
            line += a;
        }
    }
    return line;
}

CopyStatus copy_to_destination(const std::string& job, const std::string& destination,
                               std::string* why) {
    std::string ignored;
    if (!why) why = &ignored;
    // The prefix test ignores case, so "LP:inv" also goes to the print queue. A null why is
    // pointed at a local string, so the copy helpers can always write to it.
    if (starts_with_nocase(destination, "lp:"))
        return print_to_queue(job, std::string_view(destination).substr(3), why);
    return copy_job(job, destination, why);
}

int start_spooler(const std::string& program_dos, const std::string& job_pattern) {
    // If the named program cannot be found, an executable AlderPrinter beside this process's own
    // program is used instead. Failing both, the call returns -1 with errno set to ENOENT.
    std::string prog = program_dos.empty() ? std::string() : find_program(program_dos);
    if (prog.empty()) {
        std::string dir = own_program_dir();
        if (!dir.empty()) {
            std::string cand = dir + "/AlderPrinter";
            if (access(cand.c_str(), X_OK) == 0) prog = cand;
        }
    }
    if (prog.empty()) {
        errno = ENOENT;
        return -1;
    }
    SpawnOptions so;
    // The run is started in a new session of its own.
    so.new_session = true;
    return spawn_process({prog, job_pattern}, so);
}

int spool_run(const std::string& job_pattern, const SpoolOptions& opt, const SpoolHooks& hooks,
              SpoolReport* report) {
    SpoolReport local;
    SpoolReport* rep = report ? report : &local;
    *rep = SpoolReport{};
    Runner r{opt, hooks, rep};
    if (!r.h.copy) r.h.copy = copy_to_destination;
    if (!r.h.sleep) r.h.sleep = real_sleep;
    if (!r.h.now_ms) r.h.now_ms = [] { return EventLoop::now_ms(); };
    if (!r.h.message) r.h.message = [](const std::string& m) { std::cerr << m << '\n'; };

    // Without both destinations at hand nothing may be printed blindly: a
    // missing list leaves every job where it is, and the next run (the
    // servers start one after every print file) tries again.
    PrinterList printers;
    std::string list_host;
    // The printers list is read before the pattern is even looked at. Without it, no job is
    // touched.
    PathStatus ps = map_path(opt.printers_dos, &list_host);
    if (ps != PathStatus::ok || !read_printers(list_host, &printers)) {
        std::string why = ps != PathStatus::ok ? path_status_text(ps) : std::strerror(errno);
        r.h.message("AlderPrinter: cannot read the printers list " + opt.printers_dos + " (" + why +
                    "); print jobs left in place");
        rep->no_printers = true;
        return 0;
    }

    // The job folder becomes the current directory, so destinations named
    // relative to it land there. The search then looks in that folder: a
    // relative pattern ("TOPRINT\*.ORD") names its folder from where the
    // run started, not from inside it.
    std::string search = job_pattern;
    // For example, "\My Site\TOPRINT\*.ORD" gives the folder "\My Site\TOPRINT" and the search
    // "*.ORD". A pattern like "\*.ORD" leaves an empty folder and takes the error branch.
    size_t cut = job_pattern.find_last_of("\\/");
    if (cut != std::string::npos) {
        std::string folder = job_pattern.substr(0, cut);
        std::string host;
        if (!folder.empty() && map_path(folder, &host) == PathStatus::ok &&
            chdir(host.c_str()) == 0) {
            search = job_pattern.substr(cut + 1);
        } else {
            r.h.message(kErrorAssigningPathname);
            rep->folder_error = true;
            // After the pause the run goes on with the whole pattern as its search, from the
            // directory it started in.
            r.h.sleep(opt.pause_ms);
        }
    }

    // The pattern must contain ".ORD" or ".STA", checked with case. Any other pattern prints
    // nothing.
    if (job_pattern.find(".ORD") == std::string::npos &&
        job_pattern.find(".STA") == std::string::npos)
        return 0;

    std::vector<std::string> jobs;
    // An empty search or a failed listing gives no jobs, not an error.
    if (search.empty() || list_matching(search, &jobs) != PathStatus::ok) jobs.clear();
    rep->found = int(jobs.size());
    bool told_invoice = false, told_statement = false;
    for (const std::string& job : jobs) {
        std::string name = base_name(job);
        bool invoice = name.find(".ORD") != std::string::npos;
        bool statement = name.find(".STA") != std::string::npos;
        // A name holding both ".ORD" and ".STA" needs both destinations. When the invoice one is
        // missing, the invoice notice is the one given, and each notice is given at most once per
        // run.
        if ((invoice && !printers.has_invoice) || (statement && !printers.has_statement)) {
            bool& told = invoice && !printers.has_invoice ? told_invoice : told_statement;
            if (!told) {
                r.h.message(std::string("AlderPrinter: the printers list ") + opt.printers_dos +
                            " has no " +
                            (&told == &told_invoice ? "invoice destination (line 1)"
                                                    : "statement destination (line 2)") +
                            "; those print jobs are left in place");
                told = true;
            }
            ++rep->left;
            continue;
        }
        // Several runs may have found this job: the one holding its lock
        // prints and deletes it; the others pass it by.
        JobLock lock;
        // A job this run cannot lock is skipped without being counted. Another run is printing it,
        // or it is already gone.
        if (!lock.take(job)) continue;
        // This happens when a listed name lacks both ".ORD" and ".STA". Such a name skips both
        // prints below, so st stays ok and the file is deleted.
        if (!invoice && !statement)
            r.h.message("AlderPrinter: " + name +
                        " is neither an invoice nor a statement; deleted without printing");
        CopyStatus st = CopyStatus::ok;
        if (invoice) st = r.print_until_accepted(job, name, printers.invoice);
        if (st == CopyStatus::ok && statement)
            st = r.print_until_accepted(job, name, printers.statement);
        if (st == CopyStatus::source_gone) continue;  // printed by another run
        if (st == CopyStatus::same_file) {
            r.h.message("AlderPrinter: the destination of " + name +
                        " is the job file itself; left in place");
            ++rep->left;
            continue;
        }
        // The lock is still held while the file is unlinked. It is released when lock goes out of
        // scope at the end of the loop body.
        if (unlink(job.c_str()) == 0) ++rep->deleted;
    }
    return 0;
}

}  // namespace pb
