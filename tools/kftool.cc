// kftool: index files from the command line.
//
//   kftool create FILE [PAGESIZE] [--force]
//   kftool insert FILE [--dup] [--shared]   lines KEY<TAB>VALUE on stdin
//   kftool delete FILE [--shared]           lines KEY<TAB>VALUE on stdin
//   kftool dump FILE [--shared]             KEY<TAB>VALUE lines in order
//   kftool find FILE KEY [--shared]         entries whose key equals KEY
//   kftool check FILE                       every structural rule; exit 0 only when sound
//                                           (a change a crash interrupted is finished first,
//                                           as opening the file would)
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine_cpp.h"

namespace {

void usage(FILE* to) {
    fputs(
        "usage: kftool COMMAND FILE [ARGS]\n"
        "  create FILE [PAGESIZE]      make an empty index (page size 512 by default, at\n"
        "                              least 92); an existing FILE only with --force\n"
        "  insert FILE [--dup]         add KEY<TAB>VALUE lines from stdin (--dup allows equal "
        "keys)\n"
        "  delete FILE                 remove KEY<TAB>VALUE lines from stdin\n"
        "  dump FILE                   print every entry in order as KEY<TAB>VALUE\n"
        "  find FILE KEY               print the entries whose key equals KEY\n"
        "  check FILE                  verify the file's structure; exit 0 only when sound\n"
        "insert, delete, dump and find take --shared to open the file shared.\n"
        "check changes nothing but what opening the file would: when FILE.jnl\n"
        "holds a change a crash interrupted, it is finished first.\n",
        to);
}

// What an engine error number means, for the operator.
const char* error_meaning(uint32_t code) {
    switch (code) {
        case KF_ERR_CREATE:
            return "cannot be created (or is open already)";
        case KF_ERR_OPEN:
            return "cannot be opened";
        case KF_ERR_NOT_STARTED:
            return "engine not started";
        case KF_ERR_STARTED:
            return "engine started twice, or a write-back failed";
        case KF_ERR_NO_MEMORY:
            return "out of memory";
        case KF_ERR_READ:
            return "a page cannot be read";
        case KF_ERR_ALLOCATE:
            return "no page can be added";
        case KF_ERR_WRITE:
            return "a page cannot be written";
        case KF_ERR_RELEASE:
            return "a page cannot be released";
        case KF_ERR_DROP:
            return "cached pages cannot be dropped";
        case KF_ERR_FLUSH:
            return "writing back to disk failed";
        case KF_ERR_CLOSE:
            return "the file cannot be closed";
        case KF_ERR_CHECKSUM:
            return "not an index file, or its header is damaged (checksum wrong)";
        case KF_ERR_PAGE_SIZE:
            return "page size larger than the engine's buffers";
        case KF_ERR_NOT_OPEN:
            return "not an open index file";
        case KF_ERR_BAD_HANDLE:
            return "bad handle";
        case KF_ERR_INDEX:
            return "entry position outside its page";
        case KF_ERR_DUPLICATE:
            return "the key is there already (give --dup to allow equal keys)";
        case KF_ERR_EXISTS:
            return "this key with this value is there already";
        case KF_ERR_EMPTY:
            return "the index is empty";
        case KF_ERR_NO_CHILD:
            return "damaged: an interior page without children";
        case KF_ERR_NOT_FOUND:
            return "no such entry";
        case KF_ERR_NO_SAVED:
            return "no saved position";
        case KF_ERR_SHARE_MODE:
            return "open already in the other sharing mode";
        case KF_ERR_LOCK:
            return "a lock cannot be taken";
        case KF_ERR_UNLOCK:
            return "a lock cannot be released";
        case KF_WARN_MOVED:
            return "the entry was changed by another process";
        case KF_ERR_READ_ONLY:
            return "opened for reading only";
        case KF_ERR_CORRUPT:
            return "damaged: a page breaks the format (run kftool check)";
        case KF_ERR_KEY_TOO_LONG:
            return "the key is too long for the file's pages";
    }
    return "unknown error";
}

// One line: what failed on which file, what it means, the engine's numbers.
void engine_error(const char* what, const char* path = nullptr) {
    uint32_t code = kf_last_error();
    std::string meaning = error_meaning(code);
    uint32_t os = kf_last_platform_error();
    if ((code == KF_ERR_OPEN || code == KF_ERR_CREATE) && os == ENOENT)
        meaning = "no such file";
    else if ((code == KF_ERR_OPEN || code == KF_ERR_CREATE) && os != 0 && os != 30)
        meaning += std::string(": ") + strerror(int(os));
    fprintf(stderr, "kftool: %s%s%s failed: %s (error %u at %u, operation %u)\n", what,
            path ? " " : "", path ? path : "", meaning.c_str(), code, kf_last_location(),
            kf_last_operation());
}

bool file_exists(const char* path) {
    FILE* f = fopen(path, "rb");
    if (f) fclose(f);
    return f != nullptr;
}

// Opening a file that is not there is reported before the engine is asked
// (it would otherwise name only an error number).
bool must_exist(const char* path) {
    if (file_exists(path)) return true;
    fprintf(stderr, "kftool: %s: %s\n", path, strerror(errno));
    return false;
}

// The engine, started for the tool's run with buffers large enough for the
// file's pages (a failed start reported), stopped when the run ends.
class ToolEngine {
  public:
    ToolEngine(const char* path, int page_size_hint)
        : ToolEngine(page_size_of(path, page_size_hint)) {}
    bool ok() const { return scope_.ok(); }

  private:
    explicit ToolEngine(unsigned ps) : scope_(int(buffer_count(ps)), int(ps)) {
        if (!scope_.ok()) engine_error("start");
    }
    static unsigned page_size_of(const char* path, int page_size_hint) {
        unsigned ps = page_size_hint > 0 ? unsigned(page_size_hint) : 512;
        if (path) {
            FILE* f = fopen(path, "rb");
            unsigned char b[2];
            if (f && fread(b, 1, 2, f) == 2) ps = kf_get_u16(b);
            if (f) fclose(f);
        }
        return ps < 512 ? 512 : ps;
    }
    // About 2 MiB of cache whatever the page size (a file that is not an
    // index may claim any page size in its first two bytes).
    static unsigned buffer_count(unsigned ps) {
        unsigned count = (2u << 20) / ps;
        if (count > 4096) count = 4096;
        if (count < 16) count = 16;
        return count;
    }

    kf::EngineScope scope_;
};

bool parse_line(const std::string& line, std::string* key, uint32_t* value) {
    size_t tab = line.rfind('\t');
    if (tab == std::string::npos) return false;
    *key = line.substr(0, tab);
    const char* v = line.c_str() + tab + 1;
    char* end;
    errno = 0;
    long long n = strtoll(v, &end, 10);
    if (end == v || *end || errno || n < -2147483648LL || n > 4294967295LL) return false;
    *value = uint32_t(n);
    return true;
}

int cmd_create(const char* path, int argc, char** argv, bool force) {
    long ps = 0;
    if (argc > 1) {
        fprintf(stderr, "kftool: create takes FILE and an optional PAGESIZE\n");
        return 2;
    }
    if (argc > 0) {
        char* end;
        errno = 0;
        ps = strtol(argv[0], &end, 10);
        if (errno || *end || ps < 92 || ps > 65535) {
            fprintf(stderr, "kftool: page size %s is not a number from 92 to 65535\n", argv[0]);
            return 2;
        }
    }
    if (!force && file_exists(path)) {
        fprintf(stderr, "kftool: %s exists; give --force to replace it with an empty index\n",
                path);
        return 1;
    }
    ToolEngine engine(nullptr, int(ps));
    if (!engine.ok()) return 1;
    kf::KeyFile h = kf::KeyFile::create(path, int(ps));
    if (!h) {
        engine_error("create", path);
        return 1;
    }
    int rc = h.close() == 1 ? 0 : 1;
    if (rc) engine_error("close");
    return rc;
}

int cmd_change(const char* path, bool insert, bool dup, bool shared) {
    if (!must_exist(path)) return 1;
    ToolEngine engine(path, 0);
    if (!engine.ok()) return 1;
    kf::KeyFile h = kf::KeyFile::open(path, shared, 0);
    if (!h) {
        engine_error("open", path);
        return 1;
    }
    int rc = 0;
    std::string line, key;
    unsigned long lineno = 0;
    while (std::getline(std::cin, line)) {
        ++lineno;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        uint32_t value;
        if (!parse_line(line, &key, &value)) {
            fprintf(stderr, "kftool: line %lu: expected KEY<TAB>VALUE\n", lineno);
            rc = 1;
            continue;
        }
        int r = insert ? kf_insert(h.get(), key.data(), int(key.size()), value, dup ? 1 : 0)
                       : kf_delete(h.get(), key.data(), int(key.size()), value);
        if (r != 1) {
            std::string what =
                "line " + std::to_string(lineno) + ": " + (insert ? "insert" : "delete");
            engine_error(what.c_str());
            rc = 1;
        }
    }
    if (h.close() != 1) {
        engine_error("close");
        rc = 1;
    }
    return rc;
}

void print_entry(const std::string& key, uint32_t v) {
    fwrite(key.data(), 1, key.size(), stdout);
    printf("\t%u\n", v);
}

// The key of the entry the handle stands on, which the move that got there
// returned with *v. In a file shared with writers the entry may be deleted
// between the move and the reading of its key: the engine then moves the
// handle on to the entry that took its place and warns (31). The key and
// value are then taken again from that entry, so no key is ever printed
// with another entry's value, nor an entry that no longer exists. Returns
// 1 with the key, or the handle's state (after the end) or -1.
int take_entry(KeyFileHandle* h, uint32_t* v, std::string* key) {
    for (int tries = 0; tries < 1000; ++tries) {
        bool moved = false;
        if (!kf::current_key(h, key, &moved)) {
            // Not on an entry (any more): the handle's state, or the failure.
            int len = 0;
            int r = kf_key_length(h, &len);
            return r == 1 ? -1 : r;
        }
        if (!moved) return 1;
        // Where the handle stands now, with its value: restoring a saved
        // position gives the value of the entry found there.
        if (kf_save_position(h) != 1) return -1;
        int r = kf_restore_position(h, v);
        if (r != 1 && r != 3) return r;
    }
    return -1;
}

int cmd_dump(const char* path, bool shared) {
    if (!must_exist(path)) return 1;
    ToolEngine engine(path, 0);
    if (!engine.ok()) return 1;
    kf::KeyFile file = kf::KeyFile::open(path, shared, 1);
    KeyFileHandle* h = file.get();
    if (!h) {
        engine_error("open", path);
        return 1;
    }
    // A damaged leaf chain could lead in a circle: no walk is longer than
    // the pages could hold.
    unsigned long long limit = 1;
    {
        FILE* f = fopen(path, "rb");
        unsigned char hb[10];
        if (f && fread(hb, 1, 10, f) == 10)
            limit = (unsigned long long)(kf_get_u32(hb + 6) + 1) * (kf_get_u16(hb) / 8 + 1);
        if (f) fclose(f);
    }
    uint32_t v;
    unsigned long long n = 0;
    int r = kf_first(h, &v);
    while (r == 1 && n++ < limit) {
        std::string key;
        r = take_entry(h, &v, &key);
        if (r != 1) break;
        print_entry(key, v);
        r = kf_next(h, &v);
    }
    int rc = r == KF_AFTER_LAST ? 0 : 1;
    if (r == 1)
        fprintf(stderr, "kftool: walk longer than the file can hold: the leaf chain loops\n");
    else if (rc)
        engine_error("walk");
    return rc;
}

int cmd_find(const char* path, const std::string& key, bool shared) {
    if (!must_exist(path)) return 1;
    ToolEngine engine(path, 0);
    if (!engine.ok()) return 1;
    kf::KeyFile file = kf::KeyFile::open(path, shared, 1);
    KeyFileHandle* h = file.get();
    if (!h) {
        engine_error("open", path);
        return 1;
    }
    uint32_t v;
    int found = 0;
    int r = kf_locate(h, key.data(), int(key.size()), &v);
    if (r == -1) engine_error("locate");
    while (r == KF_LOCATE_EQUAL || r == KF_LOCATE_GREATER || r == 1) {
        std::string k;
        if (take_entry(h, &v, &k) != 1) break;
        if (kf_default_compare(k.data(), int(k.size()), key.data(), int(key.size())) != 0) break;
        print_entry(k, v);
        ++found;
        r = kf_next(h, &v);
    }
    return found ? 0 : 1;
}

int cmd_check(const char* path) {
    struct stat fst;
    if (stat(path, &fst) == 0 && S_ISDIR(fst.st_mode)) {
        fprintf(stderr, "kftool: %s is a folder, not an index file\n", path);
        return 2;
    }
    // The file as every program will see it: a change interrupted by a
    // crash is finished from the journal first. Only a file that has a
    // journal can hold such a change, and a check makes no file of its
    // own: without FILE.jnl (or when it cannot be opened) the file is
    // checked as it lies.
    std::string journal = std::string(path) + ".jnl";
    if (file_exists(path) && file_exists(journal.c_str())) {
        ToolEngine engine(path, 0);
        if (engine.ok()) kf_settle(path);
    }
    std::vector<std::string> problems;
    KfCheckStats st;
    int n = kf_check_file(path, nullptr, &problems, &st);
    if (n < 0) {
        for (const std::string& p : problems) fprintf(stderr, "kftool: %s\n", p.c_str());
        if (problems.empty()) fprintf(stderr, "kftool: %s cannot be read\n", path);
        return 2;
    }
    for (const std::string& p : problems) printf("%s\n", p.c_str());
    if (n == 0) {
        printf("sound: %llu entries, page size %u, height %u, %u pages, %u free\n", st.entries,
               st.page_size, st.height, st.pages, st.free_pages);
        return 0;
    }
    printf("%d problem%s\n", n, n == 1 ? "" : "s");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
        usage(stdout);
        return 0;
    }
    if (argc < 2) {
        fputs(
            "kftool: a command is needed: create, insert, delete, dump, find or check (try "
            "--help)\n",
            stderr);
        return 2;
    }
    std::string cmd = argv[1];
    const bool known = cmd == "create" || cmd == "insert" || cmd == "delete" || cmd == "dump" ||
                       cmd == "find" || cmd == "check";
    if (!known) {
        std::fprintf(stderr, "kftool: unknown %s %s (try --help)\n",
                     cmd[0] == '-' ? "option" : "command", cmd.c_str());
        return 2;
    }
    if (argc < 3 || argv[2][0] == '-') {
        std::fprintf(stderr, "kftool: %s needs FILE first (try --help)\n", cmd.c_str());
        return 2;
    }
    const char* path = argv[2];
    bool dup = false, shared = false, force = false;
    std::vector<char*> rest;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--dup")) {
            dup = true;
        } else if (!strcmp(argv[i], "--shared")) {
            shared = true;
        } else if (!strcmp(argv[i], "--force")) {
            force = true;
        } else if (argv[i][0] == '-' && argv[i][1] == '-') {
            fprintf(stderr, "kftool: unknown option %s (try --help)\n", argv[i]);
            return 2;
        } else {
            rest.push_back(argv[i]);
        }
    }
    size_t want = cmd == "find" ? 1 : 0;
    if (cmd != "create" && rest.size() != want) {
        fprintf(stderr, "kftool: %s takes %s\n", cmd.c_str(),
                want ? "FILE KEY" : "only FILE and its options");
        return 2;
    }
    if (cmd == "create") return cmd_create(path, int(rest.size()), rest.data(), force);
    if (cmd == "insert") return cmd_change(path, true, dup, shared);
    if (cmd == "delete") return cmd_change(path, false, false, shared);
    if (cmd == "dump") return cmd_dump(path, shared);
    if (cmd == "find") return cmd_find(path, rest[0], shared);
    if (cmd == "check") return cmd_check(path);
    fprintf(stderr, "kftool: unknown command %s (try --help)\n", cmd.c_str());
    return 2;
}
