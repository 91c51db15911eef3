// The helper's staged copy of a 1 GiB package (one pass: read, hash and write together, then flush to disk)
// against `openssl dgst -sha256` of the same file, which only reads and hashes: the copy may cost at most
// about a tenth more. Both run in the same program on the same warm file, beside the plain durable copy a
// user would make instead (`dd … conv=fsync`: copy, then flush to disk, no digest).
//   bench_helper_stage_download [--benchmark_repetitions=3]    (ZV_BENCH_MIB sets the size, default 1024)
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "helper/staging.h"
#include "platform/process/process.h"

namespace {

struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string digest;

  Fixture() {
    const char* mib = std::getenv("ZV_BENCH_MIB");
    size = static_cast<std::uint64_t>(mib != nullptr ? std::atoi(mib) : 1024) << 20;
    dir = std::filesystem::temp_directory_path() / ("zv-bench-stage-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    file = dir / "package.pkg";
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 rng(1);
    std::string block(1 << 20, '\0');
    for (std::uint64_t done = 0; done < size; done += block.size()) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    out.close();
    const std::vector<std::string> args{"dgst", "-sha256", "-r", file.string()};
    const auto ran = zv::process::run_captured("/usr/bin/openssl", args);
    digest = ran ? ran->out.substr(0, 64) : "";
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void StageDownload(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    const auto staged = zv::helper::stage_download(f.dir / "helper", f.file.string(), f.size, f.digest);
    if (!staged) {
      state.SkipWithError(staged.error().c_str());
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(*staged);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void OpensslDgst(benchmark::State& state) {
  Fixture& f = fixture();
  const std::vector<std::string> args{"dgst", "-sha256", f.file.string()};
  for (auto _ : state) {
    const auto ran = zv::process::run_captured("/usr/bin/openssl", args);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError("openssl dgst failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

void DurableCopy(benchmark::State& state) {
  Fixture& f = fixture();
  const std::filesystem::path copy = f.dir / "copy.pkg";
  const std::vector<std::string> args{"if=" + f.file.string(), "of=" + copy.string(), "bs=1M", "conv=fsync",
                                      "status=none"};
  for (auto _ : state) {
    const auto ran = zv::process::run_captured("/usr/bin/dd", args);
    if (!ran || !ran->succeeded()) {
      state.SkipWithError("dd failed");
      break;
    }
    state.PauseTiming();
    std::filesystem::remove(copy);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.size));
}

BENCHMARK(OpensslDgst)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(StageDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(DurableCopy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
