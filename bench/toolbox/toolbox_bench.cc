// Costs of the toolbox services that sit on busy paths: a draw from the shared generator, a
// posted message taken back by its thread, an uncontended shared lock.
#include <benchmark/benchmark.h>

#include <shared_mutex>

#include "toolbox/messages.h"
#include "toolbox/random.h"
#include "toolbox/sync.h"

namespace orbiscape {
namespace {

void BM_RandomNext(benchmark::State& state) {
  Ref<IRandomNumberGenerator> rng;
  CreateRandomNumberGenerator(rng.Put());
  double x = 0;
  for (auto _ : state) {
    rng->Next(&x);
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_RandomNext);

void BM_PostAndGetOwnMessage(benchmark::State& state) {
  EnsureMessageQueue();
  ThreadId me = GetCurrentThreadId();
  Message m;
  for (auto _ : state) {
    PostThreadMessage(me, WM_USER + 1, 1, 0);
    GetMessage(&m, WM_USER, WM_USER + 4);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_PostAndGetOwnMessage);

void BM_SharedLockUncontended(benchmark::State& state) {
  ReaderWriterLock lock;
  for (auto _ : state) {
    std::shared_lock guard(lock);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_SharedLockUncontended);

}  // namespace
}  // namespace orbiscape
