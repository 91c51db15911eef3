// The helper's staged copy of a 1 GiB package (read once, written and hashed at the same time, then flushed
// to disk) against the plain durable copy a user would make instead (`dd … conv=fsync`: copy, then flush to
// disk, no digest): the staged copy may cost at most about a tenth more. Beside them `openssl dgst -sha256`
// of the same file, which only reads and hashes. All three run in the same program on the same warm file,
// in turns; the row's counters and closing lines give the three medians side by side and every run.
//   bench_helper_stage_download   (about three minutes; ZV_BENCH_MIB sets the size, default 1024)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "helper/staging.h"
#include "platform/process/process.h"

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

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
    // On the disk before anything is timed: its write-back would otherwise slow whichever figure runs first.
    ::fsync(zv::base::UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC)).get());
    const std::vector<std::string> args{"dgst", "-sha256", "-r", file.string()};
    const auto ran = zv::process::run_captured("/usr/bin/openssl", args);
    digest = ran ? ran->out.substr(0, 64) : "";
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The three contenders one after the other in every round, each round in another of the six orders, each
// contender started on a settled machine: flushed, and three seconds after the one before. Without the pause
// the figure depends on the order more than on the contender: on the virtual machines measured here a 1 GiB
// `dd` made right after another 1 GiB copy had been deleted took about 1.1 s, the same `dd` one to five seconds
// later 1.6-1.9 s (the freed pages seem to go back to the host, and fresh ones come slower); an install never
// follows such a copy. Each returns its seconds, or an error text.
using Result = std::expected<double, std::string>;

Result staged_copy(Fixture& f) {
  const auto start = std::chrono::steady_clock::now();
  const auto staged = zv::helper::stage_download(f.dir / "helper", f.file.string(), f.size, f.digest);
  const double took = seconds_since(start);
  if (!staged) return std::unexpected(staged.error());
  std::filesystem::remove(*staged);
  return took;
}

Result durable_copy(Fixture& f) {
  const std::filesystem::path copy = f.dir / "copy.pkg";
  const std::vector<std::string> args{"if=" + f.file.string(), "of=" + copy.string(), "bs=1M", "conv=fsync",
                                      "status=none"};
  const auto start = std::chrono::steady_clock::now();
  const auto ran = zv::process::run_captured("/usr/bin/dd", args);
  const double took = seconds_since(start);
  std::filesystem::remove(copy);
  if (!ran || !ran->succeeded()) return std::unexpected(std::string("dd failed"));
  return took;
}

Result openssl_dgst(Fixture& f) {
  const std::vector<std::string> args{"dgst", "-sha256", f.file.string()};
  const auto start = std::chrono::steady_clock::now();
  const auto ran = zv::process::run_captured("/usr/bin/openssl", args);
  const double took = seconds_since(start);
  if (!ran || !ran->succeeded()) return std::unexpected(std::string("openssl dgst failed"));
  return took;
}

void SideBySide(benchmark::State& state) {
  Fixture& f = fixture();
  Result (*const contenders[])(Fixture&) = {staged_copy, durable_copy, openssl_dgst};
  static constexpr std::size_t orders[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  std::vector<double> times[3];
  std::size_t round = 0;
  for (auto _ : state) {
    for (const std::size_t which : orders[round % 6]) {
      ::sync();
      std::this_thread::sleep_for(std::chrono::seconds(3));
      const Result r = contenders[which](f);
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      times[which].push_back(*r);
    }
    ++round;
  }
  const double s = median(times[0]), d = median(times[1]), o = median(times[2]);
  state.counters["staged_ms"] = s * 1e3;
  state.counters["dd_fsync_ms"] = d * 1e3;
  state.counters["dgst_ms"] = o * 1e3;
  state.counters["staged/dd"] = s / d;
  state.counters["staged/dgst"] = s / o;
  std::printf(
      "\n%llu MiB, medians of %zu rounds: staged copy %.0f ms | dd conv=fsync %.0f ms | openssl dgst -sha256 %.0f ms"
      "\nstaged copy = %.2fx dd conv=fsync = %.2fx openssl dgst\n",
      static_cast<unsigned long long>(f.size >> 20), times[0].size(), s * 1e3, d * 1e3, o * 1e3, s / d, s / o);
  // Every run, in the order of the rounds: the spread shows how far the medians can be trusted.
  const char* const names[3] = {"staged copy", "dd conv=fsync", "openssl dgst"};
  for (std::size_t k = 0; k < 3; ++k) {
    std::printf("%-14s", names[k]);
    for (const double t : times[k]) std::printf(" %5.0f", t * 1e3);
    std::printf(" ms\n");
  }
}

BENCHMARK(SideBySide)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

}  // namespace
