// One connected socket carrying the farm's frames, inside TLS 1.3 with
// both ends authenticated, or as plain TCP where the user allowed it for
// a trusted network. The socket is non-blocking: every read and write
// waits in poll() outside the I/O lock, so the reader thread and the
// sending threads share one TLS object without using it at once. Whole
// messages are kept together by the connection's send mutex, not here.
// Private to the library (holds no OpenSSL type in its interface).
#ifndef RN_CONNECTION_TRANSPORT_H
#define RN_CONNECTION_TRANSPORT_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

namespace pelorin {

struct TlsSettings {
  bool plaintext = false;
  std::string ca, cert, key;
  // Empty when usable: the three files named, the key the user's own and
  // readable by nobody else; else the reason, for the one log line.
  std::string problem;
  static TlsSettings FromEnvironment();
};

class Transport {
public:
  enum Result { Ok, Closed, TimedOut, Failed };

  // Takes ownership of the connected socket `fd`; performs the TLS
  // handshake within `timeoutMs`, checking the server's certificate
  // against the CA and `host`. Null with `why` set on any failure.
  static std::unique_ptr<Transport> Open(int fd, const std::string &host, const TlsSettings &settings,
                                         int timeoutMs, std::string &why);
  ~Transport();

  // All `n` bytes; each wait for the socket limited to `timeoutMs`.
  Result Write(const void *data, std::size_t n, int timeoutMs);
  // Exactly `n` bytes. The wait for the first byte is `firstWaitMs`
  // (-1: none), for every later byte `timeoutMs`.
  Result Read(void *data, std::size_t n, int firstWaitMs, int timeoutMs);
  // Ends the session for both sides, from any thread, once: the TLS
  // close_notify (a short bounded wait if the socket is full), then the
  // socket shut both ways, which wakes every waiter. Every later Read or
  // Write fails; the descriptor itself is closed by the destructor, as
  // another thread may still be polling it.
  void Close();
  bool HasPeer() const;

private:
  Transport() = default;
  Result Wait(bool forWrite, int timeoutMs);
  int fd_ = -1;
  struct Tls;
  Tls *tls_ = nullptr;
  mutable std::mutex io_;
  bool closed_ = false;  // under io_
};

}  // namespace pelorin

#endif
