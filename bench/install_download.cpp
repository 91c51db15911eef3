// The checked download against the local maker site over loopback HTTPS, and the file digest on its own.
//
//   bench_install_download                      Google Benchmark: file digest speed, a 100 MiB download
//   bench_install_download --serve              serves generated 100 MiB and 1 GiB files until stdin closes;
//                                               prints "port <n>" then "<route> <size> <sha256>" per file
//   bench_install_download --download <port> <route> <size> <sha256> <folder>
//                                               one download into <folder>; prints seconds and peak RSS
//
// bench/download.sh drives the last two against curl and openssl on the same server.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "base/hex.h"
#include "base/sha256.h"
#include "devsite/downloads.h"
#include "devsite/site.h"
#include "install/download.h"

namespace {

namespace fs = std::filesystem;
using namespace zv;

// 1,048,576 bytes: the unit for sizes and the buffer size throughout.
constexpr std::uint64_t kMiB = 1 << 20;

// Digests the generated content without a file, in 1 MiB pieces with a shorter last one: 1.5 MiB
// is read as 1 MiB, then 0.5 MiB.
std::string generated_sha256(std::uint64_t size) {
  base::Sha256 sha;
  std::vector<char> buf(kMiB);
  for (std::uint64_t off = 0; off < size; off += buf.size()) {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - off));
    devsite::generated_bytes(off, buf.data(), n);
    sha.update(std::string_view(buf.data(), n));
  }
  return base::hex_lower(sha.finish());
}

// `ru_maxrss` is reported in kilobytes on Linux and covers the whole process.
long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Emptied on every call, under the current directory, so files from an earlier run never count.
fs::path scratch_dir(const char* name) {
  fs::path p = fs::current_path() / "bench-tmp" / name;
  fs::remove_all(p);
  fs::create_directories(p);
  return p;
}

void BM_FileSha256(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  fs::path dir = scratch_dir("digest");
  {
    std::ofstream out(dir / "f", std::ios::binary);
    std::vector<char> buf(kMiB);
    // Writes whole MiB blocks, so the file size is the argument times 1 MiB.
    for (std::uint64_t off = 0; off < size; off += kMiB) {
      devsite::generated_bytes(off, buf.data(), buf.size());
      out.write(buf.data(), static_cast<std::streamsize>(buf.size()));
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(base::file_sha256_hex(dir / "f"));
  // Bytes per iteration let the report show throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  fs::remove_all(dir);
}
BENCHMARK(BM_FileSha256)->Arg(256)->Unit(benchmark::kMillisecond);

void BM_Download(benchmark::State& state) {
  const std::uint64_t size = static_cast<std::uint64_t>(state.range(0)) * kMiB;
  devsite::Site site;
  devsite::serve_generated_download(site, "/bench/file.pkg", size);
  // Computed once, outside the timed loop.
  const std::string sha = generated_sha256(size);
  std::atomic<bool> cancel{false};
  fs::path dir = scratch_dir("download");
  for (auto _ : state) {
    // `cancel` is never set, so every download runs to the end.
    auto r = install::download_public(site.net(), dir, "bench", "/bench/file.pkg", size, sha, cancel, {});
    if (!r) state.SkipWithError(install::download_error_text(r.error()).c_str());
    // Removing the downloaded file is kept out of the timing.
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
// Real time, because the download spends much of its time waiting on the server rather than on
// this thread's CPU.
BENCHMARK(BM_Download)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

int serve() {
  devsite::Site site;
  struct File {
    const char* route;
    std::uint64_t size;
  } files[] = {{"/bench/100m.pkg", 100 * kMiB}, {"/bench/1g.pkg", 1024 * kMiB}};
  std::cout << "port " << site.port() << "\n";
  for (const auto& f : files) {
    devsite::serve_generated_download(site, f.route, f.size);
    // Each file's digest is computed before "ready" is printed, so a driver script can wait for
    // that line.
    std::cout << f.route << " " << f.size << " " << generated_sha256(f.size) << "\n";
  }
  std::cout << "ready" << std::endl;
  std::string line;
  // Reads until stdin closes, which keeps the site, and so the server, alive.
  while (std::getline(std::cin, line)) {}
  return 0;
}

int download(char** argv) {
  // `argv` starts after "--download": port, route, size, sha256, folder. `stoul` and `stoull`
  // throw on text that is not a number.
  const auto port = static_cast<std::uint16_t>(std::stoul(argv[0]));
  const std::string route = argv[1];
  const std::uint64_t size = std::stoull(argv[2]);
  const std::string sha = argv[3];
  const fs::path folder = argv[4];
  std::atomic<bool> cancel{false};
  auto start = std::chrono::steady_clock::now();
  // The server runs in another process, reached by its port over loopback.
  auto r = install::download_public(http::loopback_net(port), folder, "bench", route, size, sha, cancel, {});
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!r) {
    std::cerr << install::download_error_text(r.error()) << "\n";
    return 1;
  }
  std::printf("seconds %.3f peak_rss_kib %ld\n", took.count(), peak_rss_kib());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Both modes are matched on exact argument counts; any other command line goes to Google
  // Benchmark. An argument count of 7 means the program, "--download" and five values.
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return serve();
  if (argc == 7 && std::strcmp(argv[1], "--download") == 0) return download(argv + 2);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
