// Throughput of the outside-program pieces: a spooler run over a TOPRINT
// folder of invoice files, batch file lines, and z packing and unpacking an
// inventory file. Run: build/bin/spooler_bench
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "platform/batch.h"
#include "spooler/spooler.h"
#include "testsupport/scratch_dir.h"

namespace {

// A scratch installation root (PARBOOK_ROOT points there).
struct TempRoot {
    pb::test::ScratchDir scratch{"pbbench"};
    std::string path = scratch.root();
    TempRoot() { setenv("PARBOOK_ROOT", path.c_str(), 1); }
};

void write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string invoice_text(size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += "  12  MLD-2231 Walnut 2in           24.50     294.00\r\n";
    s.resize(bytes);
    return s;
}

// One run printing state.range(0) invoices of 8 KiB onto a printer: a file
// that each job overwrites, or a device (/dev/null through drive N), which
// leaves the spooler's own cost.
void spool_run_bench(benchmark::State& state, const char* printers) {
    TempRoot root;
    setenv("PARBOOK_DRIVE_N", "/dev", 1);
    mkdir((root.path + "/SITE").c_str(), 0755);
    mkdir((root.path + "/SITE/TOPRINT").c_str(), 0755);
    write(root.path + "/ALDERPRINTERS.DAT", printers);
    std::string inv = invoice_text(8192);
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    pb::SpoolOptions opt;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < state.range(0); ++i)
            write(root.path + "/SITE/TOPRINT/PTC" + std::to_string(1000 + i) + ".ORD", inv);
        state.ResumeTiming();
        pb::SpoolReport rep;
        pb::spool_run("\\SITE\\TOPRINT\\*.ORD", opt, {}, &rep);
        if (rep.deleted != state.range(0)) state.SkipWithError("not every job printed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.SetBytesProcessed(state.iterations() * state.range(0) * int64_t(inv.size()));
    (void)!chdir(cwd);
}
void BM_SpoolRunToFile(benchmark::State& state) {
    spool_run_bench(state, "\\printer.inv\n\\printer.sta\n");
}
void BM_SpoolRunToDevice(benchmark::State& state) {
    spool_run_bench(state, "N:\\null\nN:\\null\n");
}
BENCHMARK(BM_SpoolRunToFile)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SpoolRunToDevice)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Built-in batch lines: copy and delete of a small file, 50 times.
void BM_BatchCopyDel(benchmark::State& state) {
    TempRoot root;
    write(root.path + "/a.txt", invoice_text(4096));
    std::string script;
    for (int i = 0; i < 50; ++i) script += "copy a.txt b.txt\ndel b.txt\n";
    write(root.path + "/job.bat", script);
    for (auto _ : state) {
        if (pb::run_batch_file(root.path + "/job.bat", root.path) != 0)
            state.SkipWithError("batch failed");
    }
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_BatchCopyDel)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The inventory export and import through their command files: z packs and
// unpacks an inventory file of state.range(0) KiB.
void BM_InventoryZipRoundTrip(benchmark::State& state) {
    TempRoot root;
    mkdir((root.path + "/SITE").c_str(), 0755);
    mkdir((root.path + "/SITE/impexp").c_str(), 0755);
    std::mt19937 rng(1);
    std::string inv(size_t(state.range(0)) * 1024, ' ');
    for (size_t i = 0; i < inv.size(); i += 4) inv[i] = char('0' + rng() % 10);
    write(root.path + "/SITE/qxbinven", inv);
    write(root.path + "/SITE/exp.bat",
          "cd \\SITE\n\\tradeset\\z -add inv.zip qxbinven\ncopy inv.zip impexp\n");
    write(root.path + "/SITE/imp.bat",
          "cd \\SITE\\impexp\n\\tradeset\\z -extract -overwrite inv.zip\n");
    pb::BatchOptions opt;
    opt.program_dir = PARBOOK_BIN_DIR;
    for (auto _ : state) {
        unlink((root.path + "/SITE/inv.zip").c_str());
        if (pb::run_batch_file(root.path + "/SITE/exp.bat", root.path, opt) != 0 ||
            pb::run_batch_file(root.path + "/SITE/imp.bat", root.path, opt) != 0)
            state.SkipWithError("command file failed");
    }
    state.SetBytesProcessed(state.iterations() * int64_t(inv.size()));
}
BENCHMARK(BM_InventoryZipRoundTrip)
    ->Arg(64)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
