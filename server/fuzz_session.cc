// Fuzz target: arbitrary request frames (first byte the code, the rest the
// data) handed to a logged-on session on a temporary site. Nothing may
// crash, and nothing may appear outside the site folder.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "business/keys.h"
#include "business/records.h"
#include "engine/engine_cpp.h"
#include "server/logon.h"
#include "server/session.h"
#include "testsupport/scratch_dir.h"

namespace {

// A host that answers every operation with a small reply frame.
class EchoHost : public pb::HostAccess {
  public:
    int join(const std::string&, const std::string&, const std::string&) override { return 3; }
    uint8_t* request_area() override { return area; }
    bool call(uint8_t) override {
        uint8_t file = area[0];
        std::memset(area, 0, 16);
        area[1] = 4;
        area[2] = file;
        pb::put_i32(area, 4, -1);
        return true;
    }
    bool alive() override { return true; }
    void leave() override {}
    uint8_t area[pb::slot::AREA_LEN] = {};
};

std::string g_root;
std::string g_site_dir;
EchoHost g_host;
pb::Session g_session;

bool no_batch(const std::string&, const std::string&) { return true; }

void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A small site: users, three accounts with keys, a chain of postings.
void make_site() {
    // Removed when the fuzzer exits.
    static pb::test::ScratchDir scratch("pbfuzz");
    g_root = scratch.root();
    setenv("PARBOOK_ROOT", g_root.c_str(), 1);
    g_site_dir = g_root + "/fz";
    mkdir(g_site_dir.c_str(), 0755);
    write_file(g_site_dir + "/users.txt", "ann_pw*ADMIN\n");
    write_file(g_site_dir + "/go.bat", "rem\n");
    static kf::EngineScope engine;  // runs until the fuzzer exits
    std::string idx_path = g_site_dir + "/qxkkeys";
    KeyFileHandle* h = kf_create(idx_path.c_str(), nullptr, 0);
    std::string accounts, posts;
    for (int i = 1; i <= 3; i++) {
        uint8_t a[pb::acct::SIZE] = {};
        std::string num = "A" + std::to_string(i);
        pb::put_text(a, pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, num);
        pb::put_text(a, pb::acct::COMPANYNAME, pb::acct::COMPANYNAME_LEN, "Co " + num);
        pb::put_i32(a, pb::acct::HISTORYFR, 1);
        pb::put_i32(a, pb::acct::HISTORYLR, 4);
        pb::put_i32(a, pb::acct::POSTFIRSTRECORD, 1);
        pb::put_i32(a, pb::acct::POSTLASTRECORD, 4);
        pb::put_i32(a, pb::acct::OLDESTOPEN, i == 2 ? 9999999 : 1);
        accounts.append(reinterpret_cast<char*>(a), sizeof a);
        std::string k = pb::key_account(num);
        kf_insert(h, k.data(), int(k.size()), uint32_t(i), 1);
        k = pb::key_company("Co " + num);
        kf_insert(h, k.data(), int(k.size()), uint32_t(i), 1);
    }
    for (int i = 1; i <= 4; i++) {
        uint8_t p[pb::post::SIZE] = {};
        p[pb::post::POSTTYPE] = i % 2 ? 'D' : 'C';
        pb::put_i32(p, pb::post::NETAMOUNT, 100 * i);
        pb::put_i32(p, pb::post::FULLAMOUNT, 100 * i);
        pb::put_i32(p, pb::post::POSTPREVIOUS_RECORD, i - 1);
        pb::put_i32(p, pb::post::POSTNEXT_RECORD, i == 4 ? 2 : i + 1);  // a link that turns back
        posts.append(reinterpret_cast<char*>(p), sizeof p);
    }
    kf_close(h);
    write_file(g_site_dir + "/qxbaccts", accounts);
    write_file(g_site_dir + "/qxbpost", posts);
}

void log_on() {
    pb::session_close(&g_session);
    pb::session_init(&g_session, &pb::course_handlers(), &g_host);
    g_session.batch = no_batch;
    // Logged on directly: inputs may have rewritten users.txt.
    const char echo[] = "fz,ann,pw,Rev 1.9,";
    g_session.reply.assign(1, echo, sizeof echo - 1);
    pb::logon_accept(g_session, "fz", g_site_dir, "ann_pw", "*ADMIN", true);
}

// Entries of the root: only the site folder may be there.
void check_root() {
    DIR* d = opendir(g_root.c_str());
    if (!d) std::abort();
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != ".." && n != "fz") {
            std::fprintf(stderr, "written outside the site: %s\n", n.c_str());
            std::abort();
        }
    }
    closedir(d);
}

void remove_site() {
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    make_site();
    std::atexit(remove_site);
    log_on();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static auto req = std::make_unique<pb::FrameBuffer>();
    req->assign(data[0], data + 1, size - 1);
    if (!pb::session_handle(&g_session, req.get()) || !g_session.logged_on) log_on();
    int n = g_session.reply.length();
    if (n > pb::kFrameMaxData) std::abort();
    check_root();
    return 0;
}
