// A TLS server on loopback that answers every connection with one fixed script of byte pieces and pauses,
// for timings the HTTP server cannot make: a handshake that keeps the client waiting, a head that arrives a
// few bytes at a time. It reads the request head and otherwise ignores what it asked for.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/http/http.h"

namespace zv::devsite {

struct PacedPiece {
  std::chrono::milliseconds pause{0};  // before the bytes are sent
  std::string bytes;
};

struct PacedScript {
  std::chrono::milliseconds handshake_pause{0};  // after the client connected, before the TLS handshake
  std::vector<PacedPiece> pieces;                // then the connection is closed
};

class PacedServer {
 public:
  explicit PacedServer(PacedScript script);
  ~PacedServer();
  PacedServer(const PacedServer&) = delete;
  PacedServer& operator=(const PacedServer&) = delete;

  // Network settings that send the site and storage hosts to this server.
  http::NetConfig net() const;
  int connections() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace zv::devsite
