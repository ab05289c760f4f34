// points_bench: the data point paths side by side with the raw work they
// rest on, in the same run:
//   - a server scan of 500 watched points (10% changed) against a raw
//     compare-and-copy of the same bytes;
//   - the host link codec, request and reply of 3000 bytes through an
//     in-memory transport, against the same bytes through it unframed;
//   - compiling a page source of 100 records against parsing nothing but
//     the lines;
//   - formatting the values of 100 fields (change detection included)
//     against snprintf of the same numbers.
// Prints a table: operation, time per run, baseline, ratio.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "hostlink/hostlink.h"
#include "screen/link_codec.h"
#include "screen/page_source.h"
#include "screen/points.h"
#include "server/points_service.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double per_run_us(F f, int runs) {
    f();
    auto t = Clock::now();
    for (int i = 0; i < runs; i++) f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t).count() / runs;
}

void row(const char* what, double us, double base_us, const char* base) {
    std::printf("%-44s %10.2f us   %-30s %10.2f us   x%.1f\n", what, us, base, base_us,
                base_us > 0 ? us / base_us : 0.0);
}

// Both ends of the link in one thread: what one end sends is queued for
// the other; the host's answers are queued ahead where the protocol
// expects them.
class Loop : public pb::screen::LinkTransport {
  public:
    bool send(uint8_t b) override {
        out.push_back(b);
        return true;
    }
    int recv(int) override {
        if (in.empty()) return -1;
        int b = in.front();
        in.pop_front();
        return b;
    }
    void pause_ms(int) override {}
    std::deque<uint8_t> in;
    std::vector<uint8_t> out;
};

}  // namespace

int main(int argc, char** argv) {
    if (int rc = bench::check_args(
            argc, argv,
            "usage: points_bench\n"
            "  the data point paths beside the raw work they rest on (no arguments)\n",
            0);
        rc >= 0)
        return rc;
    std::string root = std::filesystem::temp_directory_path().string() + "/points_bench." +
                       std::to_string(::getpid());
    std::string site = root + "/demo";
    std::filesystem::create_directories(site + "/exe");
    setenv("PARBOOK_ROOT", root.c_str(), 1);
    std::ofstream(site + "/exe/shared.txt") << "PLANT SIZE(BYTES): 65536\n";
    pb::SharedBlock plant;
    if (!pb::open_shared_block(site, "PLANT", 65536, true, &plant)) {
        std::fprintf(stderr, "points_bench: cannot make the partition\n");
        return 1;
    }
    std::printf("%-44s %13s   %-30s %13s   %s\n", "operation", "per run", "baseline", "per run",
                "ratio");

    // Server scan.
    {
        pb::PointService svc;
        svc.attach(site);
        std::vector<uint8_t> list;
        for (int i = 0; i < 500; i++) {
            uint32_t a = 0x01000000u + uint32_t(i) * 8;
            pb::append_be32(&list, a);
            list.insert(list.end(), {4, 3, 0, 'I'});
        }
        svc.set_list(list.data(), list.size());
        svc.scan(32767);
        int tick = 0;
        double us = per_run_us(
            [&] {
                tick++;
                for (int i = 0; i < 50; i++)
                    plant.data()[(size_t(i) * 10 + size_t(tick)) % 500 * 8] ^= 1;
                volatile size_t n = svc.scan(32767).size();
                (void)n;
            },
            2000);
        std::vector<uint8_t> last(500 * 4), out;
        double base = per_run_us(
            [&] {
                tick++;
                for (int i = 0; i < 50; i++)
                    plant.data()[(size_t(i) * 10 + size_t(tick)) % 500 * 8] ^= 1;
                out.clear();
                for (size_t i = 0; i < 500; i++) {
                    const uint8_t* p = plant.data() + i * 8;
                    if (std::memcmp(p, last.data() + i * 4, 4) == 0) continue;
                    std::memcpy(last.data() + i * 4, p, 4);
                    out.push_back(uint8_t(i));
                    out.insert(out.end(), p, p + 4);
                }
            },
            2000);
        row("scan, 500 points, 50 changed", us, base, "compare and copy");
    }

    // Host link codec.
    {
        std::vector<uint8_t> data(3000);
        for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 13);
        double us = per_run_us(
            [&] {
                Loop engine, host;
                engine.in.assign(1 + (3000 / 512 + 2), pb::screen::kLinkGo);
                pb::screen::link_send_request(engine, 6, data.data(), data.size(), 1);
                host.in.assign(engine.out.begin(), engine.out.end());
                uint8_t cmd;
                std::vector<uint8_t> got;
                pb::screen::link_receive_request(host, &cmd, &got, 1);
                Loop replier;
                replier.in.assign(16, pb::screen::kLinkAck);
                pb::screen::link_send_reply(replier, 0, got.data(), got.size(), 1);
                Loop receiver;
                receiver.in.assign(replier.out.begin(), replier.out.end());
                pb::screen::HostReply r;
                pb::screen::link_receive_reply(receiver, &r, 1);
            },
            500);
        // The same bytes moved through the transport without the protocol:
        // sent and received once each way.
        double base = per_run_us(
            [&] {
                for (int pass = 0; pass < 2; pass++) {
                    Loop a, b;
                    for (uint8_t x : data) a.send(x);
                    b.in.assign(a.out.begin(), a.out.end());
                    while (b.recv(1) >= 0) {
                    }
                }
            },
            500);
        row("link request + reply, 3000 bytes", us, base, "bytes through the transport");
    }

    // Page source compile.
    {
        std::string src = "clear-page\n";
        for (int i = 0; i < 99; i++)
            src += "text colour=white at=(" + std::to_string(i * 50) + ",100) \"LINE " +
                   std::to_string(i) + "\"\n";
        double us = per_run_us(
            [&] {
                pb::screen::CompiledBook b;
                pb::screen::SourceError err;
                pb::screen::compile_source(src, &b, &err);
            },
            500);
        double base = per_run_us(
            [&] {
                std::vector<std::string> lines;
                size_t at = 0;
                while (at < src.size()) {
                    size_t nl = src.find('\n', at);
                    lines.push_back(src.substr(at, nl - at));
                    at = nl + 1;
                }
            },
            500);
        row("compile a page source of 100 records", us, base, "split into lines");
    }

    // Field formatting with change detection.
    {
        std::vector<float> values(100);
        std::vector<std::string> last(100);
        int tick = 0;
        double us = per_run_us(
            [&] {
                tick++;
                for (size_t i = 0; i < values.size(); i++) {
                    values[i] = float(i) + float(tick % 7) * 0.01f;
                    uint8_t b[4];
                    pb::put_f32(b, 0, values[i]);
                    std::string t = pb::screen::format_value('F', 4, 2, b, 4, nullptr);
                    std::string c = pb::screen::changed_cells(last[i], t);
                    last[i] = t;
                }
            },
            2000);
        double base = per_run_us(
            [&] {
                tick++;
                char buf[32];
                for (size_t i = 0; i < values.size(); i++) {
                    values[i] = float(i) + float(tick % 7) * 0.01f;
                    std::snprintf(buf, sizeof buf, "%*.*f", 7, 2, double(values[i]));
                }
            },
            2000);
        row("format 100 F fields, cells changed", us, base, "snprintf of the values");
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
