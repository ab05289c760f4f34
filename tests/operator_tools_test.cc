// The programs as an operator meets them: every tool refuses bad input with
// a non-zero exit code and one line saying what is wrong; pbctl starts,
// shows and stops the course server of a root with every process it
// started; pbcli's documents, payments and failures; the demo run twice and
// with its port taken.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/proc_table.h"
#include "server/client.h"
#include "tests/server_process.h"

extern char** environ;

namespace pb::test {
namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out, err;
    // The first line of standard error.
    std::string first_err() const { return err.substr(0, err.find('\n')); }
};

// Runs a program (a host path, or a name in the build's bin folder) with
// the environment of this process minus the system's own settings, plus
// `env`; stdin from `input`. Bounded: killed after 60 seconds.
Result run(std::vector<std::string> argv, const std::vector<std::string>& env = {},
           const std::string& cwd = "", const std::string& input = "") {
    if (argv[0].find('/') == std::string::npos)
        argv[0] = std::string(PARBOOK_BIN_DIR) + "/" + argv[0];
    ScratchDir scratch("pbopsrun");
    std::string in = scratch.path("in"), out = scratch.path("out"), err = scratch.path("err");
    std::ofstream(in) << input;
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) {
        std::string s = *e;
        if (s.rfind("PARBOOK_ROOT=", 0) == 0 || s.rfind("PARBOOK_PORT=", 0) == 0) continue;
        envs.push_back(s);
    }
    envs.insert(envs.end(), env.begin(), env.end());
    Result r;
    pid_t pid = fork();
    if (pid == 0) {
        int i = open(in.c_str(), O_RDONLY), o = open(out.c_str(), O_WRONLY | O_CREAT, 0600),
            e = open(err.c_str(), O_WRONLY | O_CREAT, 0600);
        dup2(i, 0);
        dup2(o, 1);
        dup2(e, 2);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char*> a, v;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        for (auto& s : envs) v.push_back(s.data());
        v.push_back(nullptr);
        execve(a[0], a.data(), v.data());
        _exit(127);
    }
    int st = 0;
    for (int i = 0; i < 6000; i++) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r.status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &st, 0);
    }
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The port in a line "... listening on ADDRESS:PORT ...", 0 when none.
int listening_port(const std::string& text) {
    size_t at = text.find("listening on ");
    if (at == std::string::npos) return 0;
    size_t colon = text.find(':', at);
    return colon == std::string::npos ? 0 : std::atoi(text.c_str() + colon + 1);
}

// A loopback socket listening on a port the system chose, held by the
// test (a port "in use by another program"); its port.
int hold_a_port(int* fd) {
    *fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(*fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(*fd, 4) != 0 ||
        getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        return 0;
    return ntohs(a.sin_port);
}

// A scratch installation root with one site "demo" and a user ann/pw. The
// server is started on a port the system chooses (port 0), and the port
// pbctl reports is used from then on.
class Operator : public ::testing::Test {
  protected:
    void SetUp() override {
        // Supervisors started in the background come back here to be reaped.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        env = {"PARBOOK_ROOT=" + root};
        ASSERT_EQ(run({"pbsite", "create", "demo"}, env).status, 0);
        ASSERT_EQ(run({"pbsite", "adduser", "demo", "ann", "pw", "ADMIN WS"}, env).status, 0);
    }
    void TearDown() override {
        // Whatever a failed test left running of this root ends here.
        run({"pbctl", "stop", "--timeout", "10"}, env);
        int sup = 0;
        std::ifstream(root + "/PBServer.pid") >> sup;
        if (sup > 0 && proc_running(sup)) kill(sup, SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }

    Result ctl(const std::string& command, std::vector<std::string> extra = {}) {
        std::vector<std::string> argv = {
            "pbctl",     command,     "--port",    std::to_string(port),
            "--address", "127.0.0.1", "--idle-ms", "20000"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        Result r = run(argv, env);
        if (command == "start" && r.status == 0 && port == 0) port = listening_port(r.out);
        return r;
    }
    Result cli(std::vector<std::string> args, const std::string& input = "") {
        std::vector<std::string> argv = {"pbcli", "--port", std::to_string(port),
                                         "demo",  "ann",    "pw"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run(argv, env, "", input);
    }
    int supervisor() const {
        int pid = 0;
        std::ifstream(root + "/PBServer.pid") >> pid;
        return pid;
    }
    std::vector<ProcEntry> below_supervisor() const {
        return proc_descendants(read_proc_table(), supervisor());
    }
    std::string log() const { return slurp(root + "/PBServer.log"); }
    // A session logged on as ann and kept open, after one keyed read of
    // key; the read's result.
    int32_t hold_session(Client* held, const std::string& key) {
        LogonReply lr;
        int32_t result = 0;
        EXPECT_EQ(held->connect("127.0.0.1", port, 10000), ClientStatus::ok);
        EXPECT_EQ(held->logon("demo", "ann", "pw", &lr), ClientStatus::ok);
        EXPECT_EQ(held->record(2, 1, key + '\0', &result), ClientStatus::ok);
        return result;
    }
    // After a stop: every process the server had started has ended, the
    // held session saw its connection close, the pid file is gone, and the
    // site checks sound. The check's output.
    std::string expect_everything_ended(const std::vector<ProcEntry>& before, Client& held) {
        for (const ProcEntry& e : before)
            EXPECT_FALSE(proc_running(e.pid)) << e.comm << " " << e.pid;
        EXPECT_TRUE(held.peer_closed(5000));
        EXPECT_FALSE(fs::exists(root + "/PBServer.pid"));
        Result r = run({"pbsite", "check", "demo"}, env);
        EXPECT_EQ(r.status, 0) << r.out;
        return r.out;
    }

    ScratchDir scratch{"pbops"};
    std::string root = scratch.root();
    std::vector<std::string> env;
    int port = 0;  // 0 until a start reports the port
};

// ---- bad input: exit code and the first line of stderr ----------------------

TEST_F(Operator, EveryToolRefusesBadInputWithOneLine) {
    std::string empty = root + "/empty";
    fs::create_directories(empty);
    std::ofstream(root + "/not-a-page") << std::string(5000, 'x');
    std::ofstream(root + "/k.idx") << "";
    fs::create_directories(root + "/notsite");
    std::ofstream(root + "/afile") << "x";
    std::string noroot = "PARBOOK_ROOT=";
    struct Case {
        std::vector<std::string> argv;
        std::vector<std::string> env;
        int status;
        std::string first_err;  // the start of stderr's first line
    } cases[] = {
        // The installation root: an option, PARBOOK_ROOT, or a refusal.
        {{"PBServer", "--port", "1"},
         {},
         2,
         "PBServer: no installation root: give --root DIR or set PARBOOK_ROOT"},
        {{"PBServer", "--root", root + "/none"}, {}, 2, "PBServer: installation root "},
        {{"KVX", "1", "127.0.0.1"}, {}, 2, "KVX: no installation root"},
        {{"pbsite", "users", "demo"}, {}, 2, "pbsite: no installation root"},
        {{"pbctl", "status"}, {}, 2, "pbctl: no installation root"},
        {{"PBServer", "--port", "x"}, env, 2, "PBServer: --port x is not a number from 1 to 65535"},
        // Without a command: one line naming the commands.
        {{"pbctl"}, env, 2, "pbctl: a command is needed: start, stop, status or run"},
        {{"pbsite"}, env, 2, "pbsite: a command is needed: create, adduser"},
        {{"kftool"}, {}, 2, "kftool: a command is needed: create, insert"},
        {{"pagetool"}, {}, 2, "pagetool: a command is needed: compile, dump"},
        {{"z"}, {}, 2, "z: give one of -add, -extract and -list and an archive"},
        // pbctl.
        {{"pbctl", "launch"}, env, 2, "pbctl: unknown command launch"},
        {{"pbctl", "start", "--port", "70000"}, env, 2, "pbctl: --port 70000 is not a port number"},
        {{"pbctl", "start", "--frob"}, env, 2, "pbctl: unknown option --frob"},
        {{"pbctl", "start", "--max-clients", "0"},
         env,
         2,
         "pbctl: --max-clients 0 is not a number of clients"},
        {{"pbctl", "start", "--logon-ms", "-5"},
         env,
         2,
         "pbctl: --logon-ms -5 is not a number of milliseconds"},
        {{"pbctl", "start", "--address", "nowhere"},
         env,
         1,
         "pbctl: cannot start: 'nowhere' is not a numeric"},
        // A start that fails says why, not what the supervisor did last.
        {{"pbctl", "start", "--port", "0", "--address", "127.0.0.1", "--pid-file",
          root + "/none/x.pid"},
         env,
         1,
         "pbctl: the server did not start: cannot write the pid file " + root + "/none/x.pid"},
        {{"pbctl", "start", "--port", "0", "--address", "127.0.0.1", "--port-file",
          root + "/none/x.port"},
         env,
         1,
         "pbctl: the server did not start: cannot write port file " + root + "/none/x.port"},
        // pbsite.
        {{"pbsite", "adduser", "demo", "a_b", "pw", "WS"},
         env,
         1,
         "pbsite: the user name holds '_'"},
        {{"pbsite", "adduser", "demo", "ab", "p,w", "WS"},
         env,
         1,
         "pbsite: the password holds ','"},
        {{"pbsite", "adduser", "demo", "ab", "pw", ""}, env, 1, "pbsite: the rights text is empty"},
        {{"pbsite", "adduser", "demo", "a*b", "pw", "WS"},
         env,
         1,
         "pbsite: the user name holds '*'"},
        {{"pbsite", "create", "a,b"}, env, 1, "pbsite: 'a,b' is not a site name: it holds ','"},
        {{"pbsite", "deluser", "demo", "nobody"}, env, 1, "pbsite: site demo has no user nobody"},
        {{"pbsite", "passwd", "demo", "nobody", "x"},
         env,
         1,
         "pbsite: site demo has no user nobody"},
        {{"pbsite", "users", "nosite"}, env, 1, "pbsite: no site folder"},
        // A folder under the root that is no site, and a file in a site's place.
        {{"pbsite", "check", "notsite"},
         env,
         1,
         "pbsite: " + root + "/notsite is not a site folder (no startup.dat or exe folder)"},
        {{"pbsite", "adduser", "notsite", "bob", "pw", "WS"},
         env,
         1,
         "pbsite: " + root + "/notsite is not a site folder"},
        {{"pbsite", "users", "notsite"}, env, 1, "pbsite: " + root + "/notsite is not a site"},
        {{"pbsite", "check", "afile"}, env, 1, "pbsite: no site folder " + root + "/afile"},
        {{"pbsite", "frob", "demo"}, env, 2, "pbsite: unknown command 'frob'"},
        {{"pbsite", "check", "--frob", "demo"}, env, 2, "pbsite: unknown option --frob for check"},
        {{"pbsite", "check", "demo", "--leave-journal", "--leave-journal"},
         env,
         2,
         "pbsite: unknown option --leave-journal for check"},
        // pbcli without a server, and with bad options.
        {{"pbcli", "--port", "1", "demo", "ann", "pw", "account", "X"},
         env,
         1,
         "pbcli: cannot connect to 127.0.0.1 port 1: Connection refused"},
        {{"pbcli", "--port", "x", "demo", "ann", "pw"},
         env,
         2,
         "pbcli: --port x is not a port number"},
        {{"pbcli", "demo", "ann", "pw"},
         {"PARBOOK_PORT=0"},
         2,
         "pbcli: PARBOOK_PORT=0 is not a port number"},
        {{"pbcli", "demo"}, env, 2, "pbcli: SITE, USER and PASSWORD are needed"},
        {{"pbcli", "--frob", "demo", "a", "b"}, env, 2, "pbcli: unknown option --frob"},
        // kftool.
        {{"kftool", "dump", root + "/none.idx"},
         {},
         1,
         "kftool: " + root + "/none.idx: No such file"},
        {{"kftool", "create", root + "/k.idx"},
         {},
         1,
         "kftool: " + root + "/k.idx exists; give --force"},
        {{"kftool", "create", root + "/n.idx", "12"},
         {},
         2,
         "kftool: page size 12 is not a number from 92"},
        {{"kftool", "dump", root + "/not-a-page"},
         {},
         1,
         "kftool: open " + root + "/not-a-page failed: not an index file"},
        {{"kftool", "dump", root + "/k.idx", "--frob"}, {}, 2, "kftool: unknown option --frob"},
        {{"kftool", "check", root + "/none.idx"}, {}, 2, "kftool: "},
        {{"kftool", "check", root + "/notsite"},
         {},
         2,
         "kftool: " + root + "/notsite is a folder, not an index file"},
        {{"kftool", "--frob"}, {}, 2, "kftool: unknown option --frob (try --help)"},
        {{"kftool", "frob", root + "/k.idx"}, {}, 2, "kftool: unknown command frob"},
        {{"kftool", "check"}, {}, 2, "kftool: check needs FILE first"},
        {{"kftool", "create", "--force", root + "/k.idx"}, {}, 2, "kftool: create needs FILE"},
        // z, the archiver.
        {{"z", "--frob"}, {}, 2, "z: unknown option --frob (try --help)"},
        {{"z", root + "/a.zip"}, {}, 2, "z: give one of -add, -extract and -list"},
        {{"z", "-add"}, {}, 2, "z: the archive is missing"},
        {{"z", "-list", root + "/a.zip", "b"}, {}, 2, "z: -list takes only the archive"},
        {{"z", "-extract", root + "/a.zip", "b", "c"}, {}, 2, "z: -extract takes the archive"},
        // pagetool on files that are not pages or books.
        {{"pagetool", "dump", root + "/not-a-page"},
         {},
         1,
         "pagetool: " + root + "/not-a-page is not a display book"},
        {{"pagetool", "dump", root + "/not-a-page", "2"},
         {},
         1,
         "pagetool: page 2 of " + root + "/not-a-page is not a display page"},
        {{"pagetool", "png", root + "/not-a-page", root + "/x.png"}, {}, 1, "pagetool: page 1 of"},
        {{"pagetool", "dump", root + "/not-a-page", "x"},
         {},
         2,
         "pagetool: page 'x' is not a number"},
        {{"pagetool", "--frob"}, {}, 2, "pagetool: unknown option --frob (try --help)"},
        {{"pagetool", "frob"}, {}, 2, "pagetool: unknown command frob"},
        {{"pagetool", "png", root + "/not-a-page"},
         {},
         2,
         "pagetool: wrong number of arguments for png"},
        {{"pagetool", "compile", root + "/not-a-page"},
         {},
         2,
         "pagetool: wrong number of arguments for compile"},
        {{"pagetool", "png", root + "/not-a-page", "--data"},
         {},
         2,
         "pagetool: --data needs a value"},
        // AlderPrinter keeps its exit code 0 and says what is wrong.
        {{"AlderPrinter", "-h"}, env, 0, "usage: AlderPrinter"},
        {{"AlderPrinter", "--frob", "\\demo\\TOPRINT\\*.ORD"},
         env,
         0,
         "AlderPrinter: unknown option or bad value --frob"},
        // Benchmarks refuse before they start anything.
        {{"server_bench", "--frob"}, {}, 2, PARBOOK_BIN_DIR "/server_bench: unknown option --frob"},
        {{"kvx_bench", "x"}, {}, 2, PARBOOK_BIN_DIR "/kvx_bench: not a positive number: x"},
        {{"host_bench", "1", "2", "3"},
         {},
         2,
         PARBOOK_BIN_DIR "/host_bench: one argument too many: 3"},
        {{"points_bench", "5"}, {}, 2, PARBOOK_BIN_DIR "/points_bench: one argument too many: 5"},
        {{"engine_bench", "--keys"}, {}, 2, "engine_bench: --keys needs a value"},
        {{"engine_bench", "--frob"}, {}, 2, "engine_bench: unknown option --frob"},
    };
    for (const Case& c : cases) {
        // Benchmarks are not built in every tree (the sanitizer build has none).
        if (c.argv[0].find("_bench") != std::string::npos &&
            !fs::exists(std::string(PARBOOK_BIN_DIR) + "/" + c.argv[0]))
            continue;
        std::vector<std::string> e = c.env;
        if (e.empty()) e = {noroot};
        Result r = run(c.argv, e, empty);
        std::string what = c.argv[0] + " " + (c.argv.size() > 1 ? c.argv[1] : "");
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.err;
        EXPECT_EQ(r.first_err().rfind(c.first_err, 0), 0u) << what << "\nstderr: " << r.err;
        // A failure of a program or tool is one line (AlderPrinter, which
        // always exits 0, may add its usage line; benchmarks add theirs).
        if (c.status != 0 && c.argv[0].find("_bench") == std::string::npos) {
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << what << "\nstderr: " << r.err;
        }
    }
    // ledgerd outside a site folder refuses and makes nothing there.
    Result r = run({"ledgerd"}, env, empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first_err().rfind("ledgerd: " + empty + " is not a site folder", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_empty(empty));
    // kftool check makes no journal beside the file it checks.
    ASSERT_EQ(run({"kftool", "create", root + "/c.idx"}).status, 0);
    r = run({"kftool", "check", root + "/c.idx"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(root + "/c.idx.jnl"));
    EXPECT_TRUE(fs::is_empty(empty));
}

TEST_F(Operator, EveryBenchmarkAnswersHelp) {
    for (const char* b :
         {"documents_bench", "engine_bench", "host_bench", "host_join_bench", "kvx_bench",
          "points_bench", "posting_bench", "screen_bench", "server_bench", "spooler_bench"}) {
        if (!fs::exists(std::string(PARBOOK_BIN_DIR) + "/" + b))
            continue;  // built without benchmarks
        Result r = run({b, "--help"}, {}, root);
        EXPECT_EQ(r.status, 0) << b << "\n" << r.err;
        // Google Benchmark's own programs list their --benchmark_ options.
        EXPECT_TRUE(r.out.find("usage") != std::string::npos ||
                    r.out.find("--benchmark_") != std::string::npos)
            << b << "\n"
            << r.out;
        // An unknown option ends it at once, with a line naming the option.
        r = run({b, "--frob"}, {}, root);
        EXPECT_NE(r.status, 0) << b;
        EXPECT_NE(r.first_err().find("--frob"), std::string::npos) << b << "\n" << r.err;
    }
}

// ---- pbsite's users ---------------------------------------------------------------

TEST_F(Operator, SiteUsersAreListedChangedAndRemovedWithoutShowingPasswords) {
    std::string users = root + "/demo/users.txt";
    EXPECT_EQ(run({"pbsite", "adduser", "demo", "bob", "bpw", "WS"}, env).status, 0);
    Result r = run({"pbsite", "adduser", "demo", "bob", "bpw2", "WS OPERATOR"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("replaced the line of user bob"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(users), "ann_pw*ADMIN WS\nbob_bpw2*WS OPERATOR\n");
    r = run({"pbsite", "passwd", "demo", "ann", "newpw"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("changed the password of user ann"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(users), "ann_newpw*ADMIN WS\nbob_bpw2*WS OPERATOR\n");
    r = run({"pbsite", "users", "demo"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("ann"), std::string::npos);
    EXPECT_NE(r.out.find("WS OPERATOR"), std::string::npos);
    EXPECT_EQ(r.out.find("newpw"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("bpw2"), std::string::npos) << r.out;
    r = run({"pbsite", "deluser", "demo", "bob"}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("removed user bob"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(users), "ann_newpw*ADMIN WS\n");
    r = run({"pbsite", "--help"});
    for (const char* w : {"ADMIN", "WS", "OPERATOR", "deluser", "passwd", "users"})
        EXPECT_NE(r.out.find(w), std::string::npos) << w;
}

// A site journal the host cannot open (here: a folder in its place) keeps
// the host from starting: the check says so instead of finding the site
// sound.
TEST_F(Operator, CheckReportsASiteJournalTheHostCannotOpen) {
    fs::create_directories(root + "/demo/ledgerd.jnl");
    for (const char* option : {"", "--leave-journal"}) {
        std::vector<std::string> argv = {"pbsite", "check", "demo"};
        if (*option) argv.insert(argv.begin() + 2, option);
        Result r = run(argv, env);
        EXPECT_EQ(r.status, 1) << option << "\n" << r.out;
        EXPECT_NE(r.out.find("ledgerd.jnl cannot be read"), std::string::npos) << r.out;
    }
}

// ---- pbctl: start, status, stop ------------------------------------------------

TEST_F(Operator, StartStatusStopEndEveryProcessAndLeaveTheSiteSound) {
    Result r = ctl("start");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(port, 0) << r.out;
    int sup = supervisor();
    ASSERT_GT(sup, 0);
    // The log says where the server listens and which root it serves.
    EXPECT_NE(log().find("listening on 127.0.0.1:" + std::to_string(port) + ", root " + root),
              std::string::npos)
        << log();

    // A second start is refused while the first runs.
    r = ctl("start");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first_err().rfind("pbctl: already running", 0), 0u) << r.err;

    // Sessions come and go: a few short ones, and one that stays.
    for (int i = 0; i < 3; i++) {
        r = cli({"new-account", "C" + std::to_string(i), "Club", "555"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    Client held;
    EXPECT_EQ(hold_session(&held, "0201C1"), 2);

    r = ctl("status");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("listener: pid"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("host of demo: pid"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("sessions: 0"), std::string::npos) << r.out;

    std::vector<ProcEntry> before = below_supervisor();
    bool host = false;
    for (const ProcEntry& e : before) host = host || e.comm == "ledgerd";
    EXPECT_TRUE(host);
    EXPECT_GE(before.size(), 3u);  // listener, the held session, the host

    r = ctl("stop");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped PBServer"), std::string::npos) << r.out;
    // Everything the server started has ended; the held session saw its
    // connection close, and nothing is left of the pid file.
    EXPECT_FALSE(proc_running(sup));
    std::string checked = expect_everything_ended(before, held);
    EXPECT_NE(checked.find("3 accounts"), std::string::npos) << checked;
    std::string l = log();
    EXPECT_LT(l.find("ended listener"), l.find("ended session")) << l;

    r = ctl("status");
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find("not running"), std::string::npos);
    r = ctl("stop");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("not running"), std::string::npos);
}

// A supervisor killed without its orderly stop (SIGKILL, the kernel's
// out-of-memory killer) leaves its listener and sessions serving with
// nobody to stop them: status says so, start refuses with the reason (not
// "in use by another program"), and stop ends them in order and clears
// the stale pid file, after which the server starts again.
TEST_F(Operator, StopEndsWhatAKilledSupervisorLeft) {
    ASSERT_EQ(ctl("start").status, 0);
    ASSERT_EQ(cli({"new-account", "K1", "Club", "555"}).status, 0);
    Client held;
    hold_session(&held, "0201K1");
    int sup = supervisor();
    std::vector<ProcEntry> before = below_supervisor();
    ASSERT_GE(before.size(), 3u);  // listener, the held session, the host
    ASSERT_EQ(kill(sup, SIGKILL), 0);
    for (int i = 0; i < 500 && proc_running(sup); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(proc_running(sup));

    std::string left = "left by a supervisor that was killed (pid " + std::to_string(sup) + ")";
    Result r = ctl("status");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.out.find(left), std::string::npos) << r.out;
    r = ctl("start");
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.first_err().rfind("pbctl: cannot start: PBServer processes ", 0), 0u) << r.err;
    EXPECT_NE(r.first_err().find(left + " still run; pbctl stop ends them"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;

    r = ctl("stop");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("stopped what a killed supervisor (pid " + std::to_string(sup) + ")"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    std::string checked = expect_everything_ended(before, held);
    EXPECT_NE(checked.find("1 accounts"), std::string::npos) << checked;
    std::string l = log();
    EXPECT_LT(l.find("ended listener"), l.find("ended session")) << l;

    r = ctl("status");
    EXPECT_EQ(r.status, 3) << r.out;
    port = 0;  // a port of the system's choosing again
    r = ctl("start");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(cli({"account", "K1"}).status, 0);
    EXPECT_EQ(ctl("stop").status, 0);
}

// A session that does not end on SIGTERM (here: stopped) is killed once
// the stop's --timeout has run out, and the stop waits for that and
// reports success: the timeout given to stop is the supervisor's.
TEST_F(Operator, StopWithATimeoutEndsASessionThatIgnoresSigterm) {
    ASSERT_EQ(ctl("start").status, 0);
    Client held;
    hold_session(&held, "0201X");
    Result r = ctl("status");
    size_t at = r.out.find("sessions: 1, pids ");
    ASSERT_NE(at, std::string::npos) << r.out;
    int session = std::atoi(r.out.c_str() + at + 18);
    ASSERT_GT(session, 0);
    std::vector<ProcEntry> before = below_supervisor();
    ASSERT_EQ(kill(session, SIGSTOP), 0);
    r = ctl("stop", {"--timeout", "2"});
    kill(session, SIGCONT);  // in case it is still there
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("stopped PBServer"), std::string::npos) << r.out;
    for (const ProcEntry& e : before) EXPECT_FALSE(proc_running(e.pid)) << e.comm << " " << e.pid;
    EXPECT_NE(log().find("session " + std::to_string(session) + " did not end within 1000 ms"),
              std::string::npos)
        << log();
}

// A supervisor that does not act on SIGTERM (here: stopped) is killed
// once the stop has waited its time, and what it leaves is stopped in
// order: stop ends with every process gone.
TEST_F(Operator, StopKillsASupervisorThatDoesNotStopAndEndsWhatItLeaves) {
    ASSERT_EQ(ctl("start").status, 0);
    Client held;
    hold_session(&held, "0201X");
    int sup = supervisor();
    std::vector<ProcEntry> before = below_supervisor();
    ASSERT_GE(before.size(), 3u);
    ASSERT_EQ(kill(sup, SIGSTOP), 0);
    Result r = ctl("stop", {"--timeout", "1"});
    kill(sup, SIGCONT);  // in case it is still there
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("the supervisor (pid " + std::to_string(sup) + ") had not stopped"),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(proc_running(sup));
    expect_everything_ended(before, held);
}

// A stale pid file whose number now belongs to the supervisor of another
// root names no server of this one: stop and status leave that server be.
TEST_F(Operator, AStalePidFileNamingAnotherRootsSupervisorIsNotOurs) {
    ScratchDir other_scratch{"pbops-other"};
    std::string other = other_scratch.root();
    std::vector<std::string> oenv = {"PARBOOK_ROOT=" + other};
    struct StopOther {
        std::vector<std::string> env;
        ~StopOther() { run({"pbctl", "stop", "--timeout", "10"}, env); }
    } stop_other{oenv};
    Result r = run({"pbctl", "start", "--port", "0", "--address", "127.0.0.1"}, oenv);
    ASSERT_EQ(r.status, 0) << r.err;
    int other_sup = 0;
    std::ifstream(other + "/PBServer.pid") >> other_sup;
    ASSERT_GT(other_sup, 0);
    std::ofstream(root + "/PBServer.pid") << other_sup << "\n";
    r = ctl("status");
    EXPECT_EQ(r.status, 3) << r.out;
    r = ctl("stop");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("not running"), std::string::npos) << r.out;
    EXPECT_TRUE(proc_running(other_sup));
    EXPECT_EQ(run({"pbctl", "stop"}, oenv).status, 0);
    EXPECT_FALSE(proc_running(other_sup));
}

// The client limit and the logon deadline given to pbctl reach the server:
// a connection that never logs on ends after the deadline, and with one
// place taken by a logged-on session the next connection is closed at once.
TEST_F(Operator, StartPassesTheClientLimitAndTheLogonDeadlineOn) {
    // The log line may follow the close the client sees: waited for, bounded.
    auto logged = [&](const std::string& text) {
        for (int i = 0; i < 250 && log().find(text) == std::string::npos; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return log().find(text) != std::string::npos;
    };
    Result r = ctl("start", {"--max-clients", "1", "--logon-ms", "300"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_GT(port, 0) << r.out;

    Client silent;
    ASSERT_EQ(silent.connect("127.0.0.1", port, 10000), ClientStatus::ok);
    EXPECT_TRUE(silent.peer_closed(10000));
    EXPECT_TRUE(logged("no logon in 300 ms")) << log();

    // The silent connection's place is free once its process has ended,
    // a moment after the client saw the close: tried again, bounded.
    Client held;
    ClientStatus st = ClientStatus::not_connected;
    for (int i = 0; i < 250 && st != ClientStatus::ok; i++) {
        held.close();
        LogonReply lr;
        st = held.connect("127.0.0.1", port, 10000);
        if (st == ClientStatus::ok) st = held.logon("demo", "ann", "pw", &lr);
        if (st != ClientStatus::ok) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(st, ClientStatus::ok);
    Client over;
    ASSERT_EQ(over.connect("127.0.0.1", port, 10000), ClientStatus::ok);
    EXPECT_TRUE(over.peer_closed(10000));
    EXPECT_TRUE(logged("all 1 client places taken")) << log();
    EXPECT_FALSE(held.peer_closed(100));
    EXPECT_EQ(ctl("stop").status, 0);
}

TEST_F(Operator, StartRefusesAPortInUse) {
    int fd = -1;
    port = hold_a_port(&fd);
    ASSERT_GT(port, 0);
    Result r = ctl("start");
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first_err(), "pbctl: cannot start: 127.0.0.1:" + std::to_string(port) +
                                 " is in use by another program");
    EXPECT_FALSE(fs::exists(root + "/PBServer.pid"));
}

// ---- pbcli against a running server -------------------------------------------------

TEST_F(Operator, CommandLineClientFailsLoudlyAndRunsTheDocumentCommands) {
    ASSERT_EQ(ctl("start").status, 0);
    ASSERT_EQ(cli({"new-account", "GREEN01", "Greenfield", "555-0100"}).status, 0);
    ASSERT_EQ(cli({"order", "GREEN01", "125.50", "Oak"}).status, 0);

    struct Case {
        std::vector<std::string> args;
        int status;
        const char* first_err;
    } cases[] = {
        {{"fetch", "nothere.txt"}, 1, "pbcli: fetch: nothere.txt is not in the site, or is empty"},
        {{"report", "99"}, 1, "pbcli: no report '99'"},
        {{"report", "delinquent"}, 1, "pbcli: report delinquent needs DAYS"},
        {{"report", "sales", "x"}, 1, "pbcli: report: DAYS 'x' is not a number"},
        {{"invoices", "#99"}, 1, "pbcli: invoices: file 2 has no record 99"},
        {{"invoices", "NOSUCH"}, 1, "pbcli: invoices: no account numbered 'NOSUCH'"},
        {{"read", "2", "99"}, 1, "pbcli: read: file 2 has no record 99"},
        {{"read", "two", "1"}, 1, "pbcli: read: FILE 'two' is not a number"},
        {{"postings", "GREEN01", "9"}, 1, "pbcli: postings: MODE '9' is not a number from 0 to 7"},
        {{"order", "GREEN01", "lots"}, 1, "pbcli: order: amount 'lots' is not a number of dollars"},
        {{"apply", "1"}, 1, "pbcli: apply: record 1 is not a payment"},
        {{"export", "frob"}, 1, "pbcli: no export 'frob'"},
        {{"frob"}, 1, "pbcli: unknown command 'frob'"},
    };
    for (const Case& c : cases) {
        Result r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(r.first_err().rfind(c.first_err, 0), 0u) << c.args[0] << "\nstderr: " << r.err;
    }

    // A payment applied to the order: stored document, host application,
    // the account brought up to date.
    Result r = cli({"payment", "GREEN01", "50", "CHK1", "--apply"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("applied payment"), std::string::npos) << r.out;
    r = cli({"invoices", "GREEN01"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("net 125.50  applied 50.00"), std::string::npos) << r.out;
    r = cli({"apply", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.first_err(), "pbcli: apply: payment record 2 is applied already");

    // Days travel as a number: the report's title shows them.
    r = cli({"report", "delinquent", "30", "--fetch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Delinquent Accounts (30 days) Report"), std::string::npos) << r.out;
    r = cli({"report", "1", "7", "--fetch"});
    EXPECT_NE(r.out.find("(7 days)"), std::string::npos) << r.out;
    r = cli({"statement", "GREEN01", "--fetch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Account Balance - $     75.50"), std::string::npos) << r.out;
    r = cli({"invoice", "1", "--fetch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("75.50"), std::string::npos) << r.out;
    r = cli({"export", "customers", "--fetch"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("CUST\tGREEN01"), std::string::npos) << r.out;
}

TEST_F(Operator, RefusedLogonsAreLoggedWithTheirReasonAndNoPassword) {
    ASSERT_EQ(ctl("start").status, 0);
    std::ofstream(root + "/demo/users.txt", std::ios::app) << "eve_secret-two\n";
    struct Case {
        std::string site, user, password, revision;
        const char* reason;
    } cases[] = {
        {"demo", "ann", "secret-one", "Rev 1.9",
         "site 'demo' user 'ann': no users.txt line for this user"},
        {"demo", "eve", "secret-two", "Rev 1.9",
         "site 'demo' user 'eve': the users.txt line for this user and "
         "password has no '*'"},
        {"nosite", "ann", "secret-three", "Rev 1.9",
         "site 'nosite' user 'ann': no such site folder"},
        {"demo", "ann", "secret-four", "Rev 1.8",
         "site 'demo' user 'ann': revision 'Rev 1.8', not Rev 1.9"},
    };
    for (const Case& c : cases) {
        Client cl;
        LogonReply lr;
        ASSERT_EQ(cl.connect("127.0.0.1", port, 10000), ClientStatus::ok);
        EXPECT_NE(cl.logon(c.site, c.user, c.password, &lr, c.revision), ClientStatus::ok);
        cl.close();
    }
    // The log lines are written before the reply is sent.
    std::string l = log();
    for (const Case& c : cases) {
        EXPECT_NE(l.find(std::string("logon refused: ") + c.reason), std::string::npos)
            << c.reason << "\n"
            << l;
        EXPECT_EQ(l.find(c.password), std::string::npos) << l;
    }
}

// ---- the demo ----------------------------------------------------------------------

TEST_F(Operator, DemoRunsTwiceInARowAndRefusesATakenPort) {
    std::string script = std::string(PARBOOK_SOURCE_DIR) + "/tools/demo.sh";
    // Port 0: the demo's servers listen where the system lets them.
    std::vector<std::string> denv = {"PARBOOK_ROOT=" + root + "/demoroot", "PARBOOK_PORT=0",
                                     "BIN=" PARBOOK_BIN_DIR, "DEMO_PASSWORD=s3cret-pw"};
    for (int i = 0; i < 2; i++) {
        Result r = run({script}, denv);
        EXPECT_EQ(r.status, 0) << "run " << i << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("applied payment"), std::string::npos) << r.out;
        // The payment pays the oldest open invoice.
        EXPECT_NE(r.out.find(i == 0 ? "applied 50.00" : "applied 100.00"), std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("== try next"), std::string::npos) << r.out;
        EXPECT_EQ((r.out + r.err).find("s3cret-pw"), std::string::npos)
            << "the password was printed";
        // Every line is labelled.
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) EXPECT_EQ(line.rfind("demo: ", 0), 0u) << line;
        EXPECT_FALSE(fs::exists(root + "/demoroot/PBServer.pid"));
    }
    // A port taken by another program: the demo says so and talks to nobody.
    int fd = -1;
    int taken = hold_a_port(&fd);
    ASSERT_GT(taken, 0);
    denv[1] = "PARBOOK_PORT=" + std::to_string(taken);
    Result r = run({script}, denv);
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is in use by another program"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("pbcli"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pb::test
