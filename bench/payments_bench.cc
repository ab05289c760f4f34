// payments_bench: the exact search for a payment's combination of open
// invoices. The mask walk tries every mask in increasing order (2^n - 1 of
// them when nothing pays the amount); the subset-sum table gives the same
// answer over the cents up to the payment. Invoices are 5.00 to 2,000.00 in
// cents, drawn from a fixed seed; the payments are
//   late:       the sum of the last three invoices (the walk goes far),
//   impossible: the total less one cent (no combination; the walk tries
//               every mask),
//   large:      the sum of every second invoice (a big table).
//
//   payments_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "client/payment_rules.h"

namespace {

using pb::client::ExactResult;

std::vector<int32_t> invoices(size_t n) {
    std::mt19937 rng(4711);
    std::vector<int32_t> v(n);
    for (int32_t& a : v) a = int32_t(500 + rng() % 199500);
    return v;
}

enum Payment { LATE, IMPOSSIBLE, LARGE };

int32_t payment_for(const std::vector<int32_t>& v, Payment p) {
    int64_t s = 0;
    switch (p) {
        case LATE:
            return v[v.size() - 1] + v[v.size() - 2] + v[v.size() - 3];
        case IMPOSSIBLE:
            for (int32_t a : v) s += a;
            return int32_t(s - 1);
        case LARGE:
            for (size_t i = 0; i < v.size(); i += 2) s += v[i];
            return int32_t(s);
    }
    return 0;
}

void BM_MaskWalk(benchmark::State& state) {
    auto v = invoices(size_t(state.range(0)));
    int32_t pay = payment_for(v, Payment(state.range(1)));
    std::vector<uint8_t> sel(v.size());
    for (auto _ : state) {
        int r = pb::client::find_exact_combination(pay, int(v.size()), v.data(), sel.data());
        benchmark::DoNotOptimize(r);
    }
}

void BM_Table(benchmark::State& state) {
    auto v = invoices(size_t(state.range(0)));
    int32_t pay = payment_for(v, Payment(state.range(1)));
    std::vector<uint8_t> sel(v.size());
    ExactResult r = ExactResult::impossible;
    for (auto _ : state) {
        r = pb::client::find_exact_combination_table(pay, v, sel, 60000);
        benchmark::DoNotOptimize(r);
    }
    state.counters["payment_dollars"] = pay / 100.0;
    state.SetLabel(r == ExactResult::found        ? "found"
                   : r == ExactResult::impossible ? "impossible"
                                                  : "too long");
}

}  // namespace

// Arguments: invoices, payment (0 late, 1 impossible, 2 large).
BENCHMARK(BM_MaskWalk)->Args({22, 0})->Args({22, 1})->Args({22, 2})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Table)
    ->Args({22, 0})
    ->Args({22, 1})
    ->Args({22, 2})
    ->Args({60, 0})
    ->Args({60, 1})
    ->Args({60, 2})
    ->Args({300, 0})
    ->Args({300, 1})
    ->Args({300, 2})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
