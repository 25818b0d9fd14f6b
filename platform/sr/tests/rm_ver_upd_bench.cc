// Apply and commit of one change block on a receiving node, for blocks of 1, 100 and 10,000
// changes (each a new resource row of four attributes). The sender's part is not timed.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

#include "platform/sr/tests/sr_node.h"

namespace zq::sr::test {
namespace {

std::string freshRoot() {
  static int n = 0;
  std::string root = (std::filesystem::temp_directory_path() /
                      ("zq_sr_bench_" + std::to_string(getpid()) + "_" + std::to_string(n++)))
                         .string();
  std::filesystem::remove_all(root);
  return root;
}

void BM_ApplyCommit(benchmark::State& state) {
  const int changes = static_cast<int>(state.range(0));
  std::string root = freshRoot();
  {
    Node sender(root + "/a"), receiver(root + "/b");
    uint64_t seq = 0;
    for (auto _ : state) {
      state.PauseTiming();
      for (int i = 0; i < changes; ++i) {
        zq_resource_handle_t h = handle(++seq);
        Values v;
        v.rh(RH, h).text(NAME, "group").u32(PRIORITY, static_cast<uint32_t>(i)).handles(EXCLUDED, {h});
        sender.vu.addResource(2, &h, v.data(), v.count(), nullptr);
      }
      std::string block = sender.sendLocal();
      state.ResumeTiming();
      receiver.applyCommit(block);
    }
    state.SetItemsProcessed(state.iterations() * changes);
  }
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_ApplyCommit)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zq::sr::test
