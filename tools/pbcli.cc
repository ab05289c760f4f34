// pbcli: command-line client of the wire protocol. Logs on to a site and
// runs requests given as arguments or as lines on standard input.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "business/keys.h"
#include "business/records.h"
#include "server/client.h"

namespace {

const char* kUsage =
    "usage: pbcli [--address A] [--port P] [--timeout MS] SITE USER PASSWORD [COMMAND ARGS...]\n"
    "Logs on to SITE and runs COMMAND, or one command per line of standard input.\n"
    "Commands:\n"
    "  account NUMBER               read an account by its number\n"
    "  new-account NUMBER NAME PHONE  write a new account (or replace its first fields)\n"
    "  order ACCOUNT DOLLARS [TEXT] post a new order to an account\n"
    "  payment ACCOUNT DOLLARS [REF] post a new payment to an account\n"
    "  key FILE KEY                 keyed read (operation 1) of any file\n"
    "  read FILE RECNO [OUT]        read a record by number (to OUT, else shown)\n"
    "  write FILE RECNO PATH        write a record from a file (RECNO -1 appends)\n"
    "  keyed-write FILE KEY PATH    write a record under a key\n"
    "  browse FILE KEY [back]       browse 15 keys from KEY ('*' for a prefix)\n"
    "  search FILE DIGITS [TEXT OFFSET] [back]\n"
    "  postings ACCOUNT [MODE]      posting lines of an account (mode 0-7, default 7)\n"
    "  more | prev                  the next / previous page of posting lines\n"
    "  invoices ACCOUNT_RECNO [PAGE] open invoices of an account\n"
    "  fetch NAME [OUT]             fetch a file of the site (to OUT, else shown);\n"
    "                               NAME as the client writes it: \\ORDERS\\X.ORD is\n"
    "                               the site's ORDERS\\X.ORD\n"
    "  store NAME PATH              store a file into the site (NAME as for fetch)\n"
    "  delete NAME                  delete a file of the site\n"
    "  batch NAME                   run a batch file of the site\n"
    "  report NUMBER [ARG]          ask for a report\n"
    "  op FILE OP [HEX]             any record operation, reply shown in hex\n"
    "  raw CODE [HEX]               any request, reply shown in hex\n";

uint32_t le32(const std::string& s, size_t at) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data()) + at;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string hex(const std::string& s) {
    std::string out;
    char t[4];
    for (size_t i = 0; i < s.size(); i++) {
        std::snprintf(t, sizeof t, "%02x", uint8_t(s[i]));
        out += t;
        if (i % 32 == 31) out += '\n';
        else if (i + 1 < s.size()) out += ' ';
    }
    return out;
}

bool unhex(const std::string& h, std::string* out) {
    out->clear();
    std::string digits;
    for (char c : h)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end;
        std::string b = digits.substr(i, 2);
        long v = std::strtol(b.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(char(v));
    }
    return true;
}

std::string field(const std::string& rec, size_t off, size_t len) {
    if (off >= rec.size()) return "";
    std::string f = rec.substr(off, len);
    size_t nul = f.find('\0');
    return nul == std::string::npos ? f : f.substr(0, nul);
}

bool read_file(const std::string& path, std::string* out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    *out = ss.str();
    return true;
}

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

bool to_long(const std::string& s, long* v) {
    char* end;
    errno = 0;
    *v = std::strtol(s.c_str(), &end, 0);
    return !s.empty() && !*end && !errno;
}

// Prints text for a person: bytes outside printable ASCII in hex.
void show_text(const std::string& s) {
    for (unsigned char c : s) {
        if (c == '\n' || c == '\t' || (c >= 32 && c < 127)) std::putchar(c);
        else std::printf("\\x%02x", c);
    }
    if (s.empty() || s.back() != '\n') std::putchar('\n');
}

// Browse and search entries: text NUL text NUL u32.
void show_entries(const std::string& d, bool keyed_first) {
    size_t at = 0;
    if (keyed_first) {
        size_t nul = d.find('\0');
        if (nul == std::string::npos) return;
        std::printf("from: %s\n", d.substr(0, nul).c_str());
        at = nul + 1;
    }
    while (at < d.size()) {
        size_t n1 = d.find('\0', at);
        if (n1 == std::string::npos) break;
        size_t n2 = d.find('\0', n1 + 1);
        if (n2 == std::string::npos || n2 + 5 > d.size()) {
            std::printf("next page: %s\n", d.substr(at).c_str());
            break;
        }
        if (n1 == at && keyed_first) {  // the paging key after the fifteenth
            std::printf("next page: %s\n", d.substr(at + 1).c_str());
            break;
        }
        std::printf("%8u  %-20s  %s\n", le32(d, n2 + 1), d.substr(at, n1 - at).c_str(),
                    d.substr(n1 + 1, n2 - n1 - 1).c_str());
        at = n2 + 5;
    }
}

void show_posting_lines(const std::string& d) {
    size_t at = 0;
    int lines = 0;
    while (at < d.size()) {
        size_t n1 = d.find('\0', at);
        size_t n2 = n1 == std::string::npos ? n1 : d.find('\0', n1 + 1);
        if (n2 == std::string::npos || n2 + 5 > d.size()) break;
        std::printf("%8u %-14s %s\n", le32(d, n2 + 1), d.substr(at, n1 - at).c_str(),
                    d.substr(n1 + 1, n2 - n1 - 1).c_str());
        at = n2 + 5;
        lines++;
    }
    if (!lines) std::printf("(no postings)\n");
}

struct Cli {
    pb::Client c;
    std::string last_posting_key;
    int last_mode = 7;

    bool check(pb::ClientStatus s) {
        if (s == pb::ClientStatus::ok) return true;
        std::fprintf(stderr, "pbcli: %s\n", pb::client_status_text(s));
        return false;
    }

    bool posting_page(int op) {
        std::string data = last_posting_key;
        data.push_back('\0');
        data.push_back(char(last_mode));
        std::string raw;
        if (!check(c.record(2, op, data, nullptr, nullptr, &raw))) return false;
        show_posting_lines(raw);
        return true;
    }

    bool run(const std::vector<std::string>& a) {
        if (a.empty()) return true;
        const std::string& cmd = a[0];
        long n1 = 0, n2 = 0;
        auto need = [&](size_t k) {
            if (a.size() < k + 1) {
                std::fprintf(stderr, "pbcli: %s needs %zu argument(s)\n", cmd.c_str(), k);
                return false;
            }
            return true;
        };
        if (cmd == "account" || cmd == "key") {
            int file = 2;
            std::string key;
            if (cmd == "account") {
                if (!need(1)) return false;
                key = "0201" + a[1];
            } else {
                if (!need(2) || !to_long(a[1], &n1)) return false;
                file = int(n1);
                key = a[2];
            }
            int32_t result;
            std::string rec;
            if (!check(c.record(file, 1, key + std::string(1, '\0'), &result, &rec))) return false;
            if (result < 1) {
                std::printf("not found: %s\n", key.c_str());
                return false;
            }
            std::printf("record %d\n", result);
            if (file == 2 && rec.size() >= 502) {
                std::printf("account:  %s\ncompany:  %s\nphone:    %s\nbalance:  %.2f\n",
                            field(rec, 0, 20).c_str(), field(rec, 20, 31).c_str(), field(rec, 51, 38).c_str(),
                            int32_t(le32(rec, 390)) / 100.0);
            } else {
                std::printf("%s\n", hex(rec).c_str());
            }
            return true;
        }
        if (cmd == "new-account") {
            if (!need(3)) return false;
            std::string rec(pb::acct::SIZE, '\0');
            auto* p = reinterpret_cast<uint8_t*>(rec.data());
            pb::put_text(p, pb::acct::ACCOUNTNUMBER, pb::acct::ACCOUNTNUMBER_LEN, a[1]);
            pb::put_text(p, pb::acct::COMPANYNAME, pb::acct::COMPANYNAME_LEN, a[2]);
            pb::put_text(p, pb::acct::PHONE, pb::acct::PHONE_LEN, a[3]);
            int32_t result;
            std::string data = pb::key_account(a[1]) + std::string(1, '\0') + rec;
            if (!check(c.record(pb::kFileAccounts, 16, data, &result))) return false;
            std::printf("account %s is record %d\n", a[1].c_str(), result);
            return result >= 1;
        }
        if (cmd == "order" || cmd == "payment") {
            if (!need(2)) return false;
            char* end;
            double dollars = std::strtod(a[2].c_str(), &end);
            if (*end || dollars < -2e7 || dollars > 2e7) {
                std::fprintf(stderr, "pbcli: bad amount %s\n", a[2].c_str());
                return false;
            }
            std::string rec(pb::post::SIZE, '\0');
            auto* p = reinterpret_cast<uint8_t*>(rec.data());
            bool pay = cmd == "payment";
            pb::put_text(p, pb::post::ACCOUNT, pb::post::ACCOUNT_LEN, a[1]);
            pb::put_i32(p, pb::post::DOCNUMBER, -1);
            p[pb::post::POSTTYPE] = pay ? pb::post::TYPE_PAYMENT : pb::post::TYPE_ORDER;
            pb::put_i32(p, pb::post::POSTDATE, int32_t(std::time(nullptr)));
            int32_t cents = int32_t(dollars * 100 + (dollars < 0 ? -0.5 : 0.5));
            pb::put_i32(p, pb::post::FULLAMOUNT, cents);
            pb::put_i32(p, pb::post::NETAMOUNT, cents);
            if (a.size() > 3) {
                if (pay) pb::put_text(p, pb::post::POSTREF, pb::post::POSTREF_LEN, a[3]);
                else pb::put_text(p, pb::post::DESCRIPTION, pb::post::DESCRIPTION_LEN, a[3]);
            }
            int32_t recno;
            if (!check(c.record(pb::kFilePostings, 3, pb::Client::write_data(0, rec), &recno))) return false;
            if (recno < 1) {
                std::printf("%s not taken (is %s an account?)\n", cmd.c_str(), a[1].c_str());
                return false;
            }
            std::string back;
            int32_t got;
            if (!check(c.record(pb::kFilePostings, 2, pb::Client::number_data(recno), &got, &back))) return false;
            const auto* b = reinterpret_cast<const uint8_t*>(back.data());
            if (back.size() < pb::post::SIZE) return false;
            std::string doc = pay ? pb::payment_doc_name(pb::posting_prefix(b), pb::get_i32(b, pb::post::DOCNUMBER))
                                  : pb::order_doc_name(pb::posting_prefix(b), pb::get_i32(b, pb::post::DOCNUMBER));
            std::printf("%s %s posted as record %d, balance %.2f\n", cmd.c_str(), doc.c_str(), recno,
                        pb::get_i32(b, pb::post::RUN_BAL) / 100.0);
            return true;
        }
        if (cmd == "read") {
            if (!need(2) || !to_long(a[1], &n1) || !to_long(a[2], &n2)) return false;
            int32_t result;
            std::string rec;
            if (!check(c.record(int(n1), 2, pb::Client::number_data(int32_t(n2)), &result, &rec))) return false;
            if (a.size() > 3) return write_file(a[3], rec);
            std::printf("record %d, %zu bytes\n%s\n", result, rec.size(), hex(rec).c_str());
            return true;
        }
        if (cmd == "write" || cmd == "keyed-write") {
            if (!need(3) || !to_long(a[1], &n1)) return false;
            std::string rec, data;
            if (!read_file(a[3], &rec)) {
                std::fprintf(stderr, "pbcli: cannot read %s\n", a[3].c_str());
                return false;
            }
            int op = 3;
            if (cmd == "write") {
                if (!to_long(a[2], &n2)) return false;
                data = pb::Client::write_data(int32_t(n2), rec);
            } else {
                op = 16;
                data = a[2] + std::string(1, '\0') + rec;
            }
            int32_t result;
            if (!check(c.record(int(n1), op, data, &result))) return false;
            std::printf("result %d\n", result);
            return result >= 1;
        }
        if (cmd == "browse") {
            if (!need(2) || !to_long(a[1], &n1)) return false;
            bool back = a.size() > 3 && a[3] == "back";
            std::string raw;
            if (!check(c.record(int(n1), back ? 7 : 6, a[2] + std::string(1, '\0'), nullptr, nullptr, &raw)))
                return false;
            show_entries(raw, true);
            return true;
        }
        if (cmd == "search") {
            if (!need(2) || !to_long(a[1], &n1)) return false;
            std::string data = a[2];
            bool back = a.back() == "back";
            if (a.size() >= 5 && a[3] != "back") {
                if (!to_long(a[4], &n2)) return false;
                data += "*" + a[3];
                data.push_back('\0');
                data.push_back(char(n2 & 0xff));
                data.push_back(char((n2 >> 8) & 0xff));
            }
            std::string raw;
            if (!check(c.record(int(n1), back ? 9 : 8, data, nullptr, nullptr, &raw))) return false;
            show_entries(raw, false);
            return true;
        }
        if (cmd == "postings") {
            if (!need(1)) return false;
            last_posting_key = "0201" + a[1];
            last_mode = 7;
            if (a.size() > 2) {
                if (!to_long(a[2], &n2) || n2 < 0 || n2 > 7) return false;
                last_mode = int(n2);
            }
            return posting_page(12);
        }
        if (cmd == "more" || cmd == "prev") {
            if (last_posting_key.empty()) {
                std::fprintf(stderr, "pbcli: no postings asked for yet\n");
                return false;
            }
            return posting_page(cmd == "more" ? 12 : 13);
        }
        if (cmd == "invoices") {
            if (!need(1) || !to_long(a[1], &n1)) return false;
            long page = 1;
            if (a.size() > 2 && !to_long(a[2], &page)) return false;
            std::string req(4, '\0');
            for (int i = 0; i < 4; i++) req[size_t(i)] = char(uint32_t(n1) >> (8 * i));
            req.push_back(char(page));
            std::string d;
            if (!check(c.request(21, req.data(), req.size(), &d))) return false;
            for (size_t at = 0; at + 29 <= d.size(); at += 29) {
                std::printf("%8u  %s%d  net %.2f  applied %.2f\n", le32(d, at), field(d, at + 8, 4).c_str(),
                            int32_t(le32(d, at + 4)), int32_t(le32(d, at + 16)) / 100.0,
                            int32_t(le32(d, at + 20)) / 100.0);
            }
            std::printf("%zu open invoice(s)\n", d.size() / 29);
            return true;
        }
        if (cmd == "fetch") {
            if (!need(1)) return false;
            std::string bytes;
            if (!check(c.fetch_file(a[1], &bytes))) return false;
            if (a.size() > 2) return write_file(a[2], bytes);
            show_text(bytes);
            return true;
        }
        if (cmd == "store") {
            if (!need(2)) return false;
            std::string bytes;
            if (!read_file(a[2], &bytes)) {
                std::fprintf(stderr, "pbcli: cannot read %s\n", a[2].c_str());
                return false;
            }
            if (!check(c.store_file(a[1], bytes))) return false;
            std::printf("stored %zu bytes\n", bytes.size());
            return true;
        }
        if (cmd == "delete") {
            if (!need(1)) return false;
            return check(c.write_block(a[1], 1, 0, ""));
        }
        if (cmd == "batch") {
            if (!need(1)) return false;
            std::string d;
            if (!check(c.request(24, a[1].data(), a[1].size(), &d))) return false;
            bool ok = !(d.size() == 1 && d[0] == 0);
            std::printf("%s\n", ok ? "started" : "not started");
            return ok;
        }
        if (cmd == "report") {
            if (!need(1) || !to_long(a[1], &n1)) return false;
            std::string req;
            req.push_back(char(n1 & 0xff));
            req.push_back(char((n1 >> 8) & 0xff));
            if (a.size() > 2) req += a[2];
            std::string d;
            if (!check(c.request(25, req.data(), req.size(), &d))) return false;
            std::printf("report %ld requested\n", n1);
            return true;
        }
        if (cmd == "op" || cmd == "raw") {
            if (!need(2) || !to_long(a[1], &n1) || !to_long(a[2], &n2)) {
                if (cmd == "raw" && a.size() >= 2 && to_long(a[1], &n1)) {
                    n2 = -1;
                } else {
                    return false;
                }
            }
            std::string data, raw;
            size_t hex_at = cmd == "op" ? 3 : 2;
            if (a.size() > hex_at) {
                std::string h;
                for (size_t i = hex_at; i < a.size(); i++) h += a[i];
                if (!unhex(h, &data)) {
                    std::fprintf(stderr, "pbcli: bad hex\n");
                    return false;
                }
            }
            if (cmd == "op") {
                if (!check(c.record(int(n1), int(n2), data, nullptr, nullptr, &raw))) return false;
            } else {
                if (n2 >= 0 && a.size() > 2) {
                    std::string h;
                    for (size_t i = 2; i < a.size(); i++) h += a[i];
                    if (!unhex(h, &data)) return false;
                }
                if (!check(c.request(uint8_t(n1), data.data(), data.size(), &raw))) return false;
            }
            std::printf("%zu bytes\n%s\n", raw.size(), hex(raw).c_str());
            return true;
        }
        std::fprintf(stderr, "pbcli: unknown command '%s'\n", cmd.c_str());
        return false;
    }
};

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string cur;
    bool quoted = false, have = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
            have = true;
        } else if (!quoted && std::isspace(static_cast<unsigned char>(ch))) {
            if (have) out.push_back(cur);
            cur.clear();
            have = false;
        } else {
            cur += ch;
            have = true;
        }
    }
    if (have) out.push_back(cur);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    long port = 2345, timeout = 10000;
    if (const char* env = std::getenv("PARBOOK_PORT"); env && *env) to_long(env, &port);
    std::vector<std::string> pos;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((a == "--address" || a == "--port" || a == "--timeout") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--address") address = v;
            else if (!to_long(v, a == "--port" ? &port : &timeout)) {
                std::fprintf(stderr, "pbcli: bad %s\n", a.c_str());
                return 2;
            }
            continue;
        }
        pos.push_back(a);
    }
    if (pos.size() < 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Cli cli;
    if (!cli.check(cli.c.connect(address, int(port), int(timeout)))) return 1;
    pb::LogonReply lr;
    pb::ClientStatus s = cli.c.logon(pos[0], pos[1], pos[2], &lr);
    if (s == pb::ClientStatus::refused || s == pb::ClientStatus::revision) {
        std::fprintf(stderr, "pbcli: logon refused: %s\n", lr.text.c_str());
        return 1;
    }
    if (!cli.check(s)) return 1;
    std::fprintf(stderr, "pbcli: logged on to %s as %s, rights %s\n", pos[0].c_str(), pos[1].c_str(),
                 lr.rights.c_str());
    bool ok = true;
    if (pos.size() > 3) {
        ok = cli.run(std::vector<std::string>(pos.begin() + 3, pos.end()));
    } else {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.empty() || line[0] == '#') continue;
            if (!cli.run(split(line))) ok = false;
            std::fflush(stdout);
            if (!cli.c.connected()) break;
        }
    }
    cli.c.bye();
    return ok ? 0 : 1;
}
