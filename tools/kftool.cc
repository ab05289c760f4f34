// kftool: index files from the command line.
//
//   kftool create FILE [PAGESIZE]
//   kftool insert FILE [--dup] [--shared]   lines KEY<TAB>VALUE on stdin
//   kftool delete FILE [--shared]           lines KEY<TAB>VALUE on stdin
//   kftool dump FILE [--shared]             KEY<TAB>VALUE lines in order
//   kftool find FILE KEY [--shared]         entries whose key equals KEY
//   kftool check FILE                       every structural rule; exit 0 only when sound
//                                           (a change a crash interrupted is finished first,
//                                           as opening the file would)
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "engine/check.h"
#include "engine/engine.h"

namespace {

void usage(FILE* to) {
    fputs(
        "usage: kftool COMMAND FILE [ARGS]\n"
        "  create FILE [PAGESIZE]      make an empty index (page size 512 by default)\n"
        "  insert FILE [--dup]         add KEY<TAB>VALUE lines from stdin (--dup allows equal "
        "keys)\n"
        "  delete FILE                 remove KEY<TAB>VALUE lines from stdin\n"
        "  dump FILE                   print every entry in order as KEY<TAB>VALUE\n"
        "  find FILE KEY               print the entries whose key equals KEY\n"
        "  check FILE                  verify the file's structure; exit 0 only when sound\n"
        "insert, delete, dump and find take --shared to open the file shared.\n",
        to);
}

void engine_error(const char* what) {
    fprintf(stderr, "kftool: %s failed: error %u at %u (operation %u)\n", what, kf_last_error(),
            kf_last_location(), kf_last_operation());
}

// Starts the engine with buffers large enough for the file's pages.
bool start(const char* path, int page_size_hint) {
    unsigned ps = page_size_hint > 0 ? unsigned(page_size_hint) : 512;
    if (path) {
        FILE* f = fopen(path, "rb");
        unsigned char b[2];
        if (f && fread(b, 1, 2, f) == 2) ps = kf_get_u16(b);
        if (f) fclose(f);
    }
    if (ps < 512) ps = 512;
    if (kf_init(4096, int(ps)) != 1) {
        engine_error("start");
        return false;
    }
    return true;
}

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

int cmd_create(const char* path, int argc, char** argv) {
    int ps = argc > 0 ? atoi(argv[0]) : 0;
    if (!start(nullptr, ps)) return 1;
    KeyFileHandle* h = kf_create(path, nullptr, ps);
    if (!h) {
        engine_error("create");
        kf_shutdown();
        return 1;
    }
    int rc = kf_close(h) == 1 ? 0 : 1;
    if (rc) engine_error("close");
    kf_shutdown();
    return rc;
}

int cmd_change(const char* path, bool insert, bool dup, bool shared) {
    if (!start(path, 0)) return 1;
    KeyFileHandle* h = kf_open_ex(path, nullptr, shared, 0);
    if (!h) {
        engine_error("open");
        kf_shutdown();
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
        int r = insert ? kf_insert(h, key.data(), int(key.size()), value, dup ? 1 : 0)
                       : kf_delete(h, key.data(), int(key.size()), value);
        if (r != 1) {
            fprintf(stderr, "kftool: line %lu: ", lineno);
            engine_error(insert ? "insert" : "delete");
            rc = 1;
        }
    }
    if (kf_close(h) != 1) {
        engine_error("close");
        rc = 1;
    }
    kf_shutdown();
    return rc;
}

void print_current(KeyFileHandle* h, uint32_t v) {
    int len = 0;
    kf_key_length(h, &len);
    std::string k(size_t(len), '\0');
    kf_key(h, k.data(), len);
    fwrite(k.data(), 1, k.size(), stdout);
    printf("\t%u\n", v);
}

int cmd_dump(const char* path, bool shared) {
    if (!start(path, 0)) return 1;
    KeyFileHandle* h = kf_open_ex(path, nullptr, shared, 1);
    if (!h) {
        engine_error("open");
        kf_shutdown();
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
        print_current(h, v);
        r = kf_next(h, &v);
    }
    int rc = r == KF_AFTER_LAST ? 0 : 1;
    if (r == 1)
        fprintf(stderr, "kftool: walk longer than the file can hold: the leaf chain loops\n");
    else if (rc)
        engine_error("walk");
    kf_close(h);
    kf_shutdown();
    return rc;
}

int cmd_find(const char* path, const std::string& key, bool shared) {
    if (!start(path, 0)) return 1;
    KeyFileHandle* h = kf_open_ex(path, nullptr, shared, 1);
    if (!h) {
        engine_error("open");
        kf_shutdown();
        return 1;
    }
    uint32_t v;
    int found = 0;
    int r = kf_locate(h, key.data(), int(key.size()), &v);
    if (r == -1) engine_error("locate");
    while (r == KF_LOCATE_EQUAL || r == 1) {
        int len = 0;
        kf_key_length(h, &len);
        std::string k(size_t(len), '\0');
        kf_key(h, k.data(), len);
        if (kf_default_compare(k.data(), len, key.data(), int(key.size())) != 0) break;
        print_current(h, v);
        ++found;
        r = kf_next(h, &v);
    }
    kf_close(h);
    kf_shutdown();
    return found ? 0 : 1;
}

int cmd_check(const char* path) {
    // The file as every program will see it: a change interrupted by a
    // crash is finished from the journal first. A file that cannot be
    // opened is checked as it lies.
    if (start(path, 0)) {
        kf_settle(path);
        kf_shutdown();
    }
    std::vector<std::string> problems;
    KfCheckStats st;
    int n = kf_check_file(path, nullptr, &problems, &st);
    for (const std::string& p : problems) printf("%s\n", p.c_str());
    if (n < 0) return 2;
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
    if (argc < 3) {
        usage(stderr);
        return 2;
    }
    std::string cmd = argv[1];
    const char* path = argv[2];
    bool dup = false, shared = false;
    std::vector<char*> rest;
    for (int i = 3; i < argc; ++i) {
        if (!strcmp(argv[i], "--dup"))
            dup = true;
        else if (!strcmp(argv[i], "--shared"))
            shared = true;
        else
            rest.push_back(argv[i]);
    }
    if (cmd == "create") return cmd_create(path, int(rest.size()), rest.data());
    if (cmd == "insert") return cmd_change(path, true, dup, shared);
    if (cmd == "delete") return cmd_change(path, false, false, shared);
    if (cmd == "dump") return cmd_dump(path, shared);
    if (cmd == "find" && rest.size() == 1) return cmd_find(path, rest[0], shared);
    if (cmd == "check") return cmd_check(path);
    usage(stderr);
    return 2;
}
