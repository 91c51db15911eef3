#include "install/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>
#include <variant>

#include "base/hex.h"
#include "base/io.h"
#include "base/sha256.h"
#include "base/unique_fd.h"
#include "install/download_name.h"
#include "install/trusted_hosts.h"
#include "platform/http/url.h"

namespace zv::install {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kBufferBytes = 256 * 1024;
constexpr std::uint64_t kSpaceMargin = 64ull * 1024 * 1024;
constexpr int kRedirects = 5;
constexpr int kRenameAttempts = 61;
constexpr auto kRenamePause = 250ms;
constexpr auto kProgressEvery = 120ms;

DownloadError error(DownloadKind kind) { return DownloadError{kind}; }

// What differs between the four entry points.
struct Call {
  fs::path folder;
  std::string name_word;
  std::string_view extension;
  std::string request_path;
  std::uint64_t expected_size = 0;
  std::string expected_sha256;
  std::optional<std::string> token;  // only for an owned product
  const std::atomic<bool>* cancel = nullptr;
  std::function<void(std::uint64_t done, std::uint64_t total)> progress;  // empty: no events
};

class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  bool ok() const { return static_cast<bool>(fd_); }

  bool write_all(const char* data, std::size_t len) { return base::write_all(fd_.get(), data, len).has_value(); }
  bool truncate() { return ::ftruncate(fd_.get(), 0) == 0; }
  bool sync() { return ::fsync(fd_.get()) == 0; }
  bool close() { return !fd_ || fd_.close(); }

 private:
  base::UniqueFd fd_;
};

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool plain_name_word(std::string_view word) {
  return !word.empty() && word != "." && word != ".." && word.find('/') == std::string_view::npos &&
         word.find('\0') == std::string_view::npos;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > ~std::uint64_t{0} - b ? ~std::uint64_t{0} : a + b;
}

struct Restart {};
using Attempt = std::variant<fs::path, DownloadError, Restart>;

class Downloader {
 public:
  Downloader(const http::NetConfig& net, const Call& call, const DownloadOptions& options)
      : net_(net), call_(call), options_(options) {}

  DownloadResult run() {
    // A 416 to a resumed request means the server's file changed under the partial one: start once more
    // from nothing, and only once, so that two servers disagreeing cannot loop.
    for (bool restarted = false;; restarted = true) {
      Attempt a = attempt(!restarted);
      if (auto* path = std::get_if<fs::path>(&a)) return std::move(*path);
      if (auto* err = std::get_if<DownloadError>(&a)) return std::unexpected(*err);
    }
  }

 private:
  void progress(std::uint64_t done) const {
    if (call_.progress) call_.progress(done, call_.expected_size);
  }
  bool cancelled() const { return call_.cancel != nullptr && call_.cancel->load(std::memory_order_relaxed); }

  // Where the download goes: the finished file, and the partial one it grows in until it is checked.
  struct Files {
    fs::path complete;
    fs::path partial;
  };
  using Response = std::variant<std::unique_ptr<http::Stream>, DownloadError, Restart>;

  Attempt attempt(bool may_restart) {
    std::error_code ec;
    fs::create_directories(call_.folder, ec);
    if (ec) return error(DownloadKind::SaveFailed);
    // A digest can only come from a verified manifest: anything else would put an odd name in the folder.
    if (!plain_name_word(call_.name_word) || !base::is_sha256_hex(call_.expected_sha256)) {
      return error(DownloadKind::SaveFailed);
    }
    const Files files{call_.folder / download_file_name(call_.name_word, call_.expected_sha256, call_.extension),
                      call_.folder / partial_download_name(call_.name_word, call_.expected_sha256)};

    std::uint64_t done = 0;
    if (std::optional<Attempt> reused = reuse(files, done)) return std::move(*reused);

    if (options_.free_disk) {
      if (auto free = options_.free_disk(call_.folder)) {
        const std::uint64_t needed = saturating_add(call_.expected_size - done, kSpaceMargin);
        if (*free < needed) return DownloadError{DownloadKind::DiskSpace, needed, *free};
      }
    }

    http::Agent agent{{options_.connect_timeout, std::nullopt, options_.read_timeout}, net_};
    Response response = request(agent, files, done, may_restart);
    if (auto* err = std::get_if<DownloadError>(&response)) return *err;
    if (std::holds_alternative<Restart>(response)) return Restart{};
    return receive(files, std::move(std::get<std::unique_ptr<http::Stream>>(response)), done);
  }

  // What an earlier run left: the finished file, or a partial one that turns out whole, is the result when it
  // is exactly the file described. Otherwise `done` is set to what the partial file holds to resume from.
  std::optional<Attempt> reuse(const Files& files, std::uint64_t& done) {
    const std::uint64_t expected = call_.expected_size;
    std::error_code ec;
    // A file already in place is used only when it is exactly what the manifest describes, and itself: the
    // helper opens no link, so a link to a genuine copy would be recorded, refused at every install, and
    // found again by every new download.
    if (const fs::file_status st = fs::symlink_status(files.complete, ec); fs::exists(st)) {
      auto size = fs::file_size(files.complete, ec);
      if (fs::is_regular_file(st) && !ec && size == expected &&
          base::file_sha256_hex(files.complete) == call_.expected_sha256) {
        progress(expected);
        return files.complete;
      }
      remove_quietly(files.complete);
    }

    // Likewise the partial file: a link there would have the download write wherever it points.
    if (const fs::file_status st = fs::symlink_status(files.partial, ec); fs::exists(st) && !fs::is_regular_file(st)) {
      remove_quietly(files.partial);
    }
    if (auto size = fs::file_size(files.partial, ec); !ec) {
      if (size > expected) {
        remove_quietly(files.partial);
      } else if (size == expected) {
        if (base::file_sha256_hex(files.partial) == call_.expected_sha256) {
          if (auto renamed = rename_with_retries(files.partial, files.complete, options_.sleep); !renamed) {
            return renamed.error();
          }
          progress(expected);
          return files.complete;
        }
        remove_quietly(files.partial);
      } else {
        done = size;
      }
    }
    return std::nullopt;
  }

  // Asks for the file from byte `done` on, following redirects among trusted hosts, until a 200 or a 206.
  Response request(const http::Agent& agent, const Files& files, std::uint64_t done, bool may_restart) {
    auto url = http::parse_url(options_.base_url + call_.request_path);
    if (!url) return error(DownloadKind::Stopped);

    for (int allowance = kRedirects;;) {
      if (auto trusted = is_trusted_download_url(*url); !trusted) return trusted.error();
      http::Request request;
      request.url = url->text;
      // The token is for the maker's own site: a storage host it redirects to never sees it.
      if (call_.token && allowance == kRedirects)
        request.headers.emplace_back("Authorization", "Bearer " + *call_.token);
      if (done > 0) request.headers.emplace_back("Range", "bytes=" + std::to_string(done) + "-");
      auto opened = http::open_stream(agent, request);
      if (!opened) return error(DownloadKind::Stopped);
      std::unique_ptr<http::Stream> response = std::move(*opened);
      const std::uint16_t status = response->status();

      if (status >= 400) {
        if (call_.token && status == 401) return error(DownloadKind::SignIn);
        if (call_.token && status == 403) return error(DownloadKind::NotOwned);
        if (status == 416 && done > 0 && may_restart) {
          response.reset();
          remove_quietly(files.partial);
          return Restart{};
        }
        return DownloadError{DownloadKind::ServerStatus, 0, 0, status};
      }
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        if (allowance == 0) return error(DownloadKind::TooManyRedirects);
        --allowance;
        auto location = response->header("Location");
        if (!location) return DownloadError{DownloadKind::ServerStatus, 0, 0, status};
        auto next = http::resolve_url(url->text, *location);
        if (!next) return error(DownloadKind::Stopped);
        url = std::move(next);
        continue;
      }
      if (status != 200 && status != 206) return DownloadError{DownloadKind::ServerStatus, 0, 0, status};
      return response;
    }
  }

  // Writes the body of a 200 or 206 `response` into the partial file, which holds `done` bytes, then checks
  // the whole file and moves it into place.
  Attempt receive(const Files& files, std::unique_ptr<http::Stream> response, std::uint64_t done) {
    const std::uint64_t expected = call_.expected_size;
    int fd = -1;
    // A whole file in answer to a range request replaces what the partial file holds, but only once its first
    // byte is here: a cancel or a failure before that leaves the partial file as it was.
    bool replace_partial = false;
    if (response->status() == 206) {
      // Only the exact continuation of what we hold is acceptable; anything else would splice two files.
      const std::string want =
          "bytes " + std::to_string(done) + "-" + std::to_string(expected - 1) + "/" + std::to_string(expected);
      if (response->header("Content-Range").value_or("") != want) {
        return DownloadError{DownloadKind::ServerStatus, 0, 0, 206};
      }
      fd = ::open(files.partial.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    } else {
      done = 0;
      replace_partial = true;
      fd = ::open(files.partial.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    File file(fd);
    if (!file.ok()) return error(DownloadKind::SaveFailed);

    auto buffer = std::make_unique_for_overwrite<char[]>(kBufferBytes);
    auto clock = options_.now();
    progress(done);
    if (cancelled()) return error(DownloadKind::Cancelled);
    for (;;) {
      auto got = response->read(std::span<char>(buffer.get(), kBufferBytes));
      if (!got) return error(DownloadKind::Stopped);
      if (std::exchange(replace_partial, false) && !file.truncate()) return error(DownloadKind::SaveFailed);
      if (*got == 0) break;
      // The overflowing chunk is never written: the file never holds more than the manifest allows.
      if (*got > expected - done) {
        file.close();
        remove_quietly(files.partial);
        return error(DownloadKind::TooLarge);
      }
      done += *got;
      if (!file.write_all(buffer.get(), *got)) return error(DownloadKind::SaveFailed);
      if (auto now = options_.now(); now - clock > kProgressEvery) {
        progress(done);
        clock = now;
      }
      if (cancelled()) return error(DownloadKind::Cancelled);
    }
    response.reset();

    if (!file.sync() || !file.close()) return error(DownloadKind::SaveFailed);
    progress(done);
    if (done < expected) return error(DownloadKind::EndedEarly);
    auto digest = base::file_sha256_hex(files.partial);
    if (!digest) return error(DownloadKind::SaveFailed);
    if (*digest != call_.expected_sha256) {
      remove_quietly(files.partial);
      return error(DownloadKind::Damaged);
    }
    if (auto renamed = rename_with_retries(files.partial, files.complete, options_.sleep); !renamed) {
      return renamed.error();
    }
    return files.complete;
  }

  const http::NetConfig& net_;
  const Call& call_;
  const DownloadOptions& options_;
};

std::function<void(std::uint64_t, std::uint64_t)> product_events(const EmitFn& emit, std::string_view id) {
  if (!emit) return {};
  return [&emit, id = std::string(id)](std::uint64_t done, std::uint64_t total) {
    emit_download_progress(emit, DownloadProgress{id, DownloadPhase::Download, done, total});
  };
}

}  // namespace

std::expected<void, DownloadError> rename_with_retries(const fs::path& partial, const fs::path& complete,
                                                       const SleepFn& sleep) {
  for (int attempt = 1;; ++attempt) {
    if (::rename(partial.c_str(), complete.c_str()) == 0) return {};
    if (attempt == kRenameAttempts) return std::unexpected(error(DownloadKind::SaveFailed));
    if (sleep) sleep(kRenamePause);
  }
}

DownloadResult download_with_account(const http::NetConfig& net, const fs::path& folder, std::string_view product_id,
                                     std::string_view request_path, std::uint64_t expected_size,
                                     std::string_view expected_sha256, std::string_view token,
                                     const std::atomic<bool>& cancel, const EmitFn& emit,
                                     const DownloadOptions& options) {
  // A token that would end the header line could smuggle headers of its own into the request.
  if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    return std::unexpected(error(DownloadKind::SignIn));
  }
  Call call{folder,
            std::string(product_id),
            "pkg",
            std::string(request_path),
            expected_size,
            std::string(expected_sha256),
            std::string(token),
            &cancel,
            product_events(emit, product_id)};
  return Downloader(net, call, options).run();
}

DownloadResult download_public(const http::NetConfig& net, const fs::path& folder, std::string_view product_id,
                               std::string_view route, std::uint64_t expected_size, std::string_view expected_sha256,
                               const std::atomic<bool>& cancel, const EmitFn& emit, const DownloadOptions& options) {
  Call call{folder,
            std::string(product_id),
            "pkg",
            std::string(route),
            expected_size,
            std::string(expected_sha256),
            std::nullopt,
            &cancel,
            product_events(emit, product_id)};
  return Downloader(net, call, options).run();
}

DownloadResult download_app_update(const http::NetConfig& net, const fs::path& folder, std::string_view route,
                                   std::uint64_t expected_size, std::string_view expected_sha256, const EmitFn& emit,
                                   const DownloadOptions& options) {
  std::function<void(std::uint64_t, std::uint64_t)> events;
  if (emit) {
    events = [&emit](std::uint64_t done, std::uint64_t total) {
      emit_update_progress(emit, UpdateProgress{UpdatePhase::Download, done, total});
    };
  }
  Call call{folder,
            std::string(update_package_word),
            update_package_extension,
            std::string(route),
            expected_size,
            std::string(expected_sha256),
            std::nullopt,
            nullptr,
            std::move(events)};
  return Downloader(net, call, options).run();
}

DownloadResult download_manual(const http::NetConfig& net, const fs::path& folder, std::string_view product_id,
                               std::string_view route, std::uint64_t expected_size, std::string_view expected_sha256,
                               const DownloadOptions& options) {
  Call call{folder,
            std::string(product_id),
            "pdf",
            std::string(route),
            expected_size,
            std::string(expected_sha256),
            std::nullopt,
            nullptr,
            {}};
  return Downloader(net, call, options).run();
}

}  // namespace zv::install
