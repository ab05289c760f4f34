// z: the archiver of the inventory exchange. The server's command file
// packs the inventory file with "z -add inv.zip qxbinven" and unpacks a
// received one with "z -extract -overwrite inv.zip". Archives are zip files.
//
//   z -add ARCHIVE FILE...                 add or replace FILEs (created when
//                                          missing; FILE may hold wildcards);
//                                          entries keep the name as given,
//                                          absolute names their last part
//   z -extract [-overwrite] ARCHIVE [DIR]  unpack into DIR (default: here)
//   z -list ARCHIVE                        entry names and sizes
//
// Arguments are host paths, or DOS paths when they hold a backslash or a
// drive letter. Existing names match without regard to letter case;
// unpacking refuses entry names that would leave DIR, and replaces
// each file only once it is completely and correctly unpacked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_path.h"
#include "platform/fd_io.h"

namespace {

constexpr zip_uint32_t kDeflateLevel = 6;

// The exchange carries one inventory file; an archive unpacking to more
// than this is not one of ours and would only fill the disk.
constexpr zip_uint64_t kMaxUnpackedBytes = zip_uint64_t(1) << 30;

void usage(FILE* to) {
    std::fputs(
        "usage: z -add ARCHIVE FILE...\n"
        "       z -extract [-overwrite] ARCHIVE [DIR]\n"
        "       z -list ARCHIVE\n"
        "  -add        add FILEs to the zip ARCHIVE (created when missing), replacing\n"
        "              entries of the same name\n"
        "  -extract    unpack every entry of ARCHIVE into DIR (default: the current\n"
        "              folder); existing files are kept unless -overwrite is given\n"
        "  -list       show the entries of ARCHIVE\n"
        "  A name holding a backslash or a drive letter (a:\\INV.ZIP) is a DOS path of\n"
        "  the system (PARBOOK_ROOT, PARBOOK_DRIVE_A, ...); letter case is not significant.\n",
        to);
}

int fail(const std::string& what) {
    std::fprintf(stderr, "z: %s\n", what.c_str());
    return 1;
}

std::string zip_error_text(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// An argument as a host path. Command files of the system name DOS paths
// ("a:\INV.ZIP", "\SITE\IMPEXP"): a name holding a backslash or a drive
// letter goes through the path layer. Any other name is a host path. Either
// way existing names are found without regard to letter case.
bool host_arg(const std::string& arg, std::string* host) {
    bool dos =
        arg.find('\\') != std::string::npos ||
        (arg.size() >= 2 && arg[1] == ':' && std::isalpha(static_cast<unsigned char>(arg[0])));
    if (dos) {
        pb::PathStatus st = pb::map_path(arg, host);
        if (st != pb::PathStatus::ok) {
            fail(arg + ": " + pb::path_status_text(st));
            return false;
        }
        return true;
    }
    if (!arg.empty() && arg[0] == '/')
        *host = pb::resolve_below("/", arg.substr(1));
    else
        *host = pb::resolve_below("", arg);
    return true;
}

// The entry name a file is stored under.
std::string entry_name_for(const std::string& path) {
    std::string n = path;
    for (char& c : n)
        if (c == '\\') c = '/';
    while (n.rfind("./", 0) == 0) n.erase(0, 2);
    bool climbs = n == ".." || n.rfind("../", 0) == 0 || n.find("/../") != std::string::npos ||
                  (n.size() >= 3 && n.compare(n.size() - 3, 3, "/..") == 0);
    if (n.empty() || n[0] == '/' || climbs) {
        size_t cut = n.find_last_of('/');
        n = cut == std::string::npos ? n : n.substr(cut + 1);
    }
    return n;
}

// A FILE that holds '*' or '?' and names no file as written stands for the
// files of its folder that match it without regard to case, as the DOS
// archiver expanded its own wildcards.
bool expand_wildcards(const std::vector<std::string>& args, std::vector<std::string>* files) {
    for (const std::string& a : args) {
        struct stat st;
        if (a.find_first_of("*?") == std::string::npos || stat(a.c_str(), &st) == 0) {
            files->push_back(a);
            continue;
        }
        size_t cut = a.find_last_of('/');
        std::string folder = cut == std::string::npos ? "." : a.substr(0, cut);
        std::string prefix = cut == std::string::npos ? "" : a.substr(0, cut + 1);
        std::string pattern = cut == std::string::npos ? a : a.substr(cut + 1);
        DIR* d = opendir(folder.c_str());
        std::vector<std::string> names;
        while (d) {
            struct dirent* e = readdir(d);
            if (!e) break;
            if (pb::wildcard_match(pattern, e->d_name) &&
                stat((folder + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        if (d) closedir(d);
        if (names.empty()) {
            fail(a + ": no file matches");
            return false;
        }
        std::sort(names.begin(), names.end());
        for (auto& n : names) files->push_back(prefix + n);
    }
    return true;
}

int cmd_add(const std::string& archive, const std::vector<std::string>& args) {
    if (args.empty()) return fail("-add needs at least one file");
    std::vector<std::string> files;
    if (!expand_wildcards(args, &files)) return 1;
    for (const std::string& f : files) {
        struct stat st;
        if (stat(f.c_str(), &st) != 0) return fail(f + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode)) return fail(f + ": not a regular file");
        if (access(f.c_str(), R_OK) != 0) return fail(f + ": " + std::strerror(errno));
    }
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_CREATE, &err);
    if (!za) return fail(archive + ": " + zip_error_text(err));
    for (const std::string& f : files) {
        std::string name = entry_name_for(f);
        if (name.empty() || name == "." || name == "..") {
            zip_discard(za);
            return fail(f + ": no usable entry name");
        }
        zip_source_t* src = zip_source_file(za, f.c_str(), 0, -1);
        zip_int64_t idx =
            src ? zip_file_add(za, name.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) : -1;
        if (idx < 0) {
            std::string why = zip_strerror(za);
            if (src) zip_source_free(src);
            zip_discard(za);
            return fail(f + ": " + why);
        }
        // libzip deflates at level 9 by default, which on record files with
        // long runs of blanks or zeros costs seconds per megabyte for a few
        // percent; zlib's usual level 6 keeps packing at disk speed.
        zip_set_file_compression(za, zip_uint64_t(idx), ZIP_CM_DEFLATE, kDeflateLevel);
    }
    // zip_close writes a new archive beside the old one and renames it.
    if (zip_close(za) != 0) {
        std::string why = zip_strerror(za);
        zip_discard(za);
        return fail(archive + ": " + why);
    }
    return 0;
}

// An entry name that stays inside the target folder: relative, no drive,
// no "..", no control characters. Returns its components ('\' and '/'
// both separate); an empty result means refused.
std::vector<std::string> safe_components(std::string_view name) {
    std::vector<std::string> out;
    if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
    std::string cur;
    for (size_t i = 0; i <= name.size(); ++i) {
        char c = i < name.size() ? name[i] : '/';
        if (c == '/' || c == '\\') {
            if (cur == "..") return {};
            if (!cur.empty() && cur != ".") out.push_back(cur);
            cur.clear();
            continue;
        }
        if (static_cast<unsigned char>(c) < 32 || c == 127 || c == ':') return {};
        cur += c;
    }
    return out;
}

// Creates (or finds, ignoring case) the folders of an entry below dir.
bool make_folders(std::string* dir, const std::vector<std::string>& comps, size_t count,
                  std::string* why) {
    for (size_t i = 0; i < count; ++i) {
        std::string next = pb::resolve_below(*dir, comps[i]);
        struct stat st;
        if (stat(next.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) {
                *why = next + " is not a folder";
                return false;
            }
        } else if (mkdir(next.c_str(), 0755) != 0) {
            *why = next + ": " + std::strerror(errno);
            return false;
        }
        *dir = next;
    }
    return true;
}

bool unpack_entry(zip_t* za, zip_uint64_t index, const zip_stat_t& zs, const std::string& target,
                  std::string* why) {
    std::string tmp = target + ".z-XXXXXX";
    int fd = mkstemp(tmp.data());
    if (fd < 0) {
        *why = target + ": " + std::strerror(errno);
        return false;
    }
    zip_file_t* zf = zip_fopen_index(za, index, 0);
    bool ok = zf != nullptr;
    if (!ok) *why = std::string(zs.name) + ": " + zip_strerror(za);
    zip_uint64_t total = 0;
    char buf[65536];
    while (ok) {
        zip_int64_t n = zip_fread(zf, buf, sizeof buf);
        if (n < 0) {
            *why = std::string(zs.name) + ": " + zip_file_strerror(zf);
            ok = false;
            break;
        }
        if (n == 0) break;
        total += zip_uint64_t(n);
        if (!pb::write_all(fd, buf, size_t(n))) {
            *why = target + ": " + std::strerror(errno);
            ok = false;
        }
    }
    if (zf && zip_fclose(zf) != 0 && ok) {
        *why = std::string(zs.name) + ": damaged entry";
        ok = false;
    }
    if (ok && (zs.valid & ZIP_STAT_SIZE) && total != zs.size) {
        *why = std::string(zs.name) + ": entry length does not match the archive's directory";
        ok = false;
    }
    if (ok && (fchmod(fd, 0644) != 0 || fsync(fd) != 0)) {
        *why = target + ": " + std::strerror(errno);
        ok = false;
    }
    if (close(fd) != 0 && ok) {
        *why = target + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && rename(tmp.c_str(), target.c_str()) != 0) {
        *why = target + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) {
        unlink(tmp.c_str());
        return false;
    }
    if (zs.valid & ZIP_STAT_MTIME) {
        struct timespec times[2] = {{zs.mtime, 0}, {zs.mtime, 0}};
        utimensat(AT_FDCWD, target.c_str(), times, 0);
    }
    return true;
}

int cmd_extract(const std::string& archive, const std::string& dir, bool overwrite) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail(dir + ": no such folder");
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
    if (!za) return fail(archive + ": " + zip_error_text(err));
    zip_int64_t count = zip_get_num_entries(za, 0);
    int failures = 0;
    zip_uint64_t unpacked = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t zs;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &zs) != 0 || !(zs.valid & ZIP_STAT_NAME)) {
            failures += fail(archive + ": unreadable entry " + std::to_string(i));
            continue;
        }
        std::string_view name = zs.name;
        bool is_folder = !name.empty() && (name.back() == '/' || name.back() == '\\');
        std::vector<std::string> comps = safe_components(name);
        if (comps.empty()) {
            if (!is_folder || name.find("..") != std::string_view::npos || name[0] == '/')
                failures += fail(std::string(name) + ": refused, the name leaves the folder");
            continue;
        }
        std::string folder = dir, why;
        if (!make_folders(&folder, comps, is_folder ? comps.size() : comps.size() - 1, &why)) {
            failures += fail(why);
            continue;
        }
        if (is_folder) continue;
        if (!(zs.valid & ZIP_STAT_SIZE) || zs.size > kMaxUnpackedBytes - unpacked) {
            failures += fail(std::string(name) + ": refused, larger than an exchange file can be");
            continue;
        }
        unpacked += zs.size;
        std::string target = pb::resolve_below(folder, comps.back());
        if (lstat(target.c_str(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                failures += fail(target + ": is a folder");
                continue;
            }
            if (!overwrite) {
                failures += fail(target + ": exists (use -overwrite to replace it)");
                continue;
            }
        }
        if (!unpack_entry(za, zip_uint64_t(i), zs, target, &why)) failures += fail(why);
    }
    zip_discard(za);
    return failures ? 1 : 0;
}

int cmd_list(const std::string& archive) {
    int err = 0;
    zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
    if (!za) return fail(archive + ": " + zip_error_text(err));
    zip_int64_t count = zip_get_num_entries(za, 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t zs;
        if (zip_stat_index(za, zip_uint64_t(i), 0, &zs) != 0) continue;
        std::printf("%10llu  %s\n", static_cast<unsigned long long>(zs.size), zs.name);
    }
    zip_discard(za);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    bool add = false, extract = false, list = false, overwrite = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        std::string_view a = argv[i];
        if (a == "--help" || a == "-h" || a == "-help") {
            usage(stdout);
            return 0;
        }
        if (a == "-add" || a == "-a") {
            add = true;
        } else if (a == "-extract" || a == "-x") {
            extract = true;
        } else if (a == "-overwrite" || a == "-o") {
            overwrite = true;
        } else if (a == "-list" || a == "-l") {
            list = true;
        } else {
            std::fprintf(stderr, "z: unknown option %s (try --help)\n", argv[i]);
            return 2;
        }
    }
    if (argc == 1) {
        std::fprintf(stderr,
                     "z: give one of -add, -extract and -list and an archive (try --help)\n");
        return 2;
    }
    if (add + extract + list != 1) {
        std::fprintf(stderr, "z: give one of -add, -extract and -list (try --help)\n");
        return 2;
    }
    if (i >= argc) {
        std::fprintf(stderr, "z: the archive is missing (try --help)\n");
        return 2;
    }
    std::string archive;
    if (!host_arg(argv[i++], &archive)) return 1;
    std::vector<std::string> rest;
    for (; i < argc; ++i) {
        std::string h;
        if (!host_arg(argv[i], &h)) return 1;
        rest.push_back(h);
    }
    if (add) return cmd_add(archive, rest);
    if (list && !rest.empty()) {
        std::fprintf(stderr, "z: -list takes only the archive (try --help)\n");
        return 2;
    }
    if (list) return cmd_list(archive);
    if (rest.size() > 1) {
        std::fprintf(stderr, "z: -extract takes the archive and at most one folder (try --help)\n");
        return 2;
    }
    return cmd_extract(archive, rest.empty() ? std::string(".") : rest[0], overwrite);
}
