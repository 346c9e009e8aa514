// TLS over the agent's socket with OpenSSL, and the plain form.
#include "connection/transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace pelorin {

// Runs a connected socket as a non-blocking byte stream, either directly or through an OpenSSL
// session layered over a custom socket BIO. The settings come from the environment; Open consumes
// them, loads the credentials and finishes the handshake before any other thread can see the
// object. Afterwards Read and Write try the operation under io_, release it, poll for the
// direction the attempt asked for, then try again. Close sets closed_ under the same lock, so a
// woken waiter finds it on its next round, while the descriptor lives until the destructor.
struct Transport::Tls {
  SSL_CTX *ctx = nullptr;
  SSL *ssl = nullptr;
  // SSL_free also frees the BIO attached to it. That BIO has no destroy callback, so the
  // descriptor survives for ~Transport to close.
  ~Tls() {
    if (ssl) SSL_free(ssl);
    if (ctx) SSL_CTX_free(ctx);
  }
};

TlsSettings TlsSettings::FromEnvironment() {
  TlsSettings s;
  const char *plain = std::getenv("RELAYNODE_PLAINTEXT");
  // Only the exact value "1" selects plain TCP, and then the three paths are neither read nor
  // checked.
  s.plaintext = plain && std::strcmp(plain, "1") == 0;
  if (s.plaintext) return s;
  auto get = [](const char *name) {
    const char *v = std::getenv(name);
    return std::string(v ? v : "");
  };
  s.ca = get("RELAYNODE_CA");
  s.cert = get("RELAYNODE_CERT");
  s.key = get("RELAYNODE_KEY");
  if (s.ca.empty() || s.cert.empty() || s.key.empty()) {
    s.problem = "TLS needs RELAYNODE_CA, RELAYNODE_CERT and RELAYNODE_KEY (RELAYNODE_PLAINTEXT=1 allows plain TCP "
                "on a trusted network)";
    return s;
  }
  struct stat st {};
  if (::stat(s.key.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    s.problem = "the key file RELAYNODE_KEY cannot be read";
  } else if (st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
    s.problem = "the key file RELAYNODE_KEY must belong to this user and be readable by no one else (mode 0600)";
  }
  return s;
}

// The socket under TLS, written with MSG_NOSIGNAL: a peer that went away
// is a failed write, never a SIGPIPE for the application.
static int BioWrite(BIO *b, const char *d, int n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t r = ::send(fd, d, static_cast<std::size_t>(n), MSG_NOSIGNAL);
  BIO_clear_retry_flags(b);
  // SSL_get_error turns this retry flag into SSL_ERROR_WANT_WRITE. Without it a full send buffer
  // would look like a fatal error.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

static int BioRead(BIO *b, char *d, int n) {
  int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  ssize_t r = ::recv(fd, d, static_cast<std::size_t>(n), 0);
  BIO_clear_retry_flags(b);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

// OpenSSL flushes the BIO while handshaking and takes 0 as failure, so a flush must report success
// even though nothing is buffered here.
static long BioCtrl(BIO *, int cmd, long, void *) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

static int BioCreate(BIO *b) {
  // A BIO that is not marked initialised refuses reads and writes.
  BIO_set_init(b, 1);
  return 1;
}

static BIO *SocketBio(int fd) {
  // The method table is built once, on first use, and shared by every later BIO; C++ makes this
  // initialisation thread-safe.
  static BIO_METHOD *method = [] {
    BIO_METHOD *m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "relaynode socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioCtrl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  BIO *b = BIO_new(method);
  // The descriptor number itself is stored in the data pointer, so there is nothing to allocate or
  // free.
  if (b) BIO_set_data(b, reinterpret_cast<void *>(static_cast<intptr_t>(fd)));
  return b;
}

static std::string SslErrors() {
  std::string out;
  unsigned long e;
  // Drains this thread's OpenSSL error queue, oldest entry first, so nothing is left to colour a
  // later SSL_get_error.
  while ((e = ERR_get_error()) != 0) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "no detail" : out;
}

// Reads the key through a descriptor opened without following links,
// after checking that descriptor's owner and mode.
static EVP_PKEY *LoadKey(const std::string &path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st {};
  std::string bytes;
  // Checking the open descriptor rather than the path means that the file examined is the file
  // read. Files of 1 MiB (1 << 20 bytes) or more are turned away, which also keeps the int cast
  // below in range.
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 && st.st_size < (1 << 20)) {
    char buf[4096];
    ssize_t r;
    while ((r = ::read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  if (bytes.empty()) return nullptr;
  BIO *bio = BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size()));
  EVP_PKEY *key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  OPENSSL_cleanse(bytes.data(), bytes.size());
  return key;
}

std::unique_ptr<Transport> Transport::Open(int fd, const std::string &host, const TlsSettings &s, int timeoutMs,
                                           std::string &why) {
  std::unique_ptr<Transport> t(new Transport);
  // From here the descriptor belongs to t, so each early return below closes it.
  t->fd_ = fd;
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  if (s.plaintext) return t;
  if (!s.problem.empty()) {
    why = s.problem;
    return nullptr;
  }
  ERR_clear_error();
  t->tls_ = new Tls;
  Tls &tls = *t->tls_;
  tls.ctx = SSL_CTX_new(TLS_client_method());
  // TLS 1.3 is the floor: a server that offers only older versions fails the handshake.
  if (!tls.ctx || !SSL_CTX_set_min_proto_version(tls.ctx, TLS1_3_VERSION)) {
    why = "TLS set-up failed: " + SslErrors();
    return nullptr;
  }
  // An OpenSSL client does not verify by default; without this the handshake would complete
  // whatever certificate the server sent.
  SSL_CTX_set_verify(tls.ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_load_verify_locations(tls.ctx, s.ca.c_str(), nullptr) != 1) {
    why = "the CA file RELAYNODE_CA cannot be loaded: " + SslErrors();
    return nullptr;
  }
  if (SSL_CTX_use_certificate_chain_file(tls.ctx, s.cert.c_str()) != 1) {
    why = "the certificate RELAYNODE_CERT cannot be loaded: " + SslErrors();
    return nullptr;
  }
  EVP_PKEY *key = LoadKey(s.key);
  bool keyOk = key && SSL_CTX_use_PrivateKey(tls.ctx, key) == 1 && SSL_CTX_check_private_key(tls.ctx) == 1;
  // The context holds its own reference, so ours is dropped on success and failure alike; a null
  // key is accepted.
  EVP_PKEY_free(key);
  if (!keyOk) {
    why = "the key RELAYNODE_KEY cannot be used with the certificate: " + SslErrors();
    return nullptr;
  }
  // Partial writes let SSL_write return after a record, giving the reader a turn at the lock. The
  // moving-buffer mode allows a retry from a different address with the same content.
  SSL_CTX_set_mode(tls.ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  tls.ssl = SSL_new(tls.ctx);
  BIO *bio = SocketBio(fd);
  if (!tls.ssl || !bio) {
    BIO_free(bio);
    why = "TLS set-up failed: " + SslErrors();
    return nullptr;
  }
  // The session now owns the BIO, used for both directions. Until this call it has to be freed by
  // hand, as above.
  SSL_set_bio(tls.ssl, bio, bio);
  in6_addr a6;
  in_addr a4;
  // An address is matched against the certificate's IP entries, a name against its host names.
  // Only a name is sent as SNI, which does not admit address literals.
  bool literal = inet_pton(AF_INET, host.c_str(), &a4) == 1 || inet_pton(AF_INET6, host.c_str(), &a6) == 1;
  if (literal) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(tls.ssl), host.c_str());
  } else {
    SSL_set_hostflags(tls.ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    SSL_set1_host(tls.ssl, host.c_str());
    SSL_set_tlsext_host_name(tls.ssl, host.c_str());
  }
  // One deadline covers the whole handshake, not each wait: with 5000 ms allowed and 1200 ms used,
  // the next poll gets at most 3800.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    ERR_clear_error();
    int r = SSL_connect(tls.ssl);
    if (r == 1) break;
    int e = SSL_get_error(tls.ssl, r);
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    if ((e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && left > 0) {
      pollfd p{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
      ::poll(&p, 1, left);
      continue;
    }
    // A verification error is the most specific cause, so it is reported ahead of a timeout or the
    // general error text.
    long v = SSL_get_verify_result(tls.ssl);
    if (v != X509_V_OK)
      why = std::string("the server's certificate was refused: ") + X509_verify_cert_error_string(v);
    else if (left <= 0)
      why = "the TLS handshake timed out";
    else
      why = "the TLS handshake failed: " + SslErrors();
    return nullptr;
  }
  return t;
}

Transport::~Transport() {
  delete tls_;
  if (fd_ >= 0) ::close(fd_);
}

// Runs without io_, so a thread waiting here does not hold up the other direction. A negative
// timeout waits without limit, and a signal restarts the wait with the full timeout.
Transport::Result Transport::Wait(bool forWrite, int timeoutMs) {
  pollfd p{fd_, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return TimedOut;
  if (r < 0) return Failed;
  return Ok;  // readable, writable, hung up or in error: the next call says which
}

Transport::Result Transport::Write(const void *data, std::size_t n, int timeoutMs) {
  const char *p = static_cast<const char *>(data);
  while (n > 0) {
    bool wantWrite = true;
    {
      std::lock_guard<std::mutex> g(io_);
      if (closed_) return Failed;
      if (tls_) {
        // SSL_get_error also looks at the thread's error queue, so a stale entry would turn a
        // plain retry into a failure.
        ERR_clear_error();
        // SSL_write takes an int length, so each call is capped at 1 GiB and the loop carries the
        // rest.
        int chunk = static_cast<int>(n > (1u << 30) ? (1u << 30) : n);
        int r = SSL_write(tls_->ssl, p, chunk);
        if (r > 0) {
          p += r;
          n -= static_cast<std::size_t>(r);
          continue;
        }
        int e = SSL_get_error(tls_->ssl, r);
        // TLS may need incoming data before it can send; polling for writability would then return
        // at once and spin.
        if (e == SSL_ERROR_WANT_READ) wantWrite = false;
        else if (e != SSL_ERROR_WANT_WRITE) return Failed;
      } else {
        ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
        if (r > 0) {
          p += r;
          n -= static_cast<std::size_t>(r);
          continue;
        }
        if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Failed;
      }
    }
    Result w = Wait(wantWrite, timeoutMs);
    if (w != Ok) return w;
  }
  return Ok;
}

// Tries to read before polling, because OpenSSL may already hold decrypted bytes that poll()
// cannot see on the socket. Until a byte arrives, an error counts as Closed; after that, an error
// means a message was cut short and gives Failed.
Transport::Result Transport::Read(void *data, std::size_t n, int firstWaitMs, int timeoutMs) {
  char *p = static_cast<char *>(data);
  bool first = true;
  while (n > 0) {
    bool wantRead = true;
    {
      std::lock_guard<std::mutex> g(io_);
      if (closed_) return first ? Closed : Failed;
      if (tls_) {
        ERR_clear_error();
        int chunk = static_cast<int>(n > (1u << 30) ? (1u << 30) : n);
        int r = SSL_read(tls_->ssl, p, chunk);
        if (r > 0) {
          p += r;
          n -= static_cast<std::size_t>(r);
          first = false;
          continue;
        }
        int e = SSL_get_error(tls_->ssl, r);
        if (e == SSL_ERROR_WANT_WRITE) wantRead = false;
        else if (e == SSL_ERROR_ZERO_RETURN) return Closed;
        else if (e != SSL_ERROR_WANT_READ) return first ? Closed : Failed;
      } else {
        ssize_t r = ::recv(fd_, p, n, 0);
        if (r > 0) {
          p += r;
          n -= static_cast<std::size_t>(r);
          first = false;
          continue;
        }
        if (r == 0) return Closed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return first ? Closed : Failed;
      }
    }
    // `first` turns false with the first byte, so an idle connection may wait long while a started
    // message must keep moving.
    Result w = Wait(!wantRead, first ? firstWaitMs : timeoutMs);
    if (w != Ok) return w;
  }
  return Ok;
}

void Transport::Close() {
  std::lock_guard<std::mutex> g(io_);
  if (closed_) return;
  closed_ = true;
  // SSL_shutdown is an error before the handshake has finished, so an unfinished session goes
  // straight to the socket shutdown.
  if (tls_ && tls_->ssl && SSL_is_init_finished(tls_->ssl)) {
    // Our close_notify only: the peer's is not waited for. A full socket
    // gets 100 ms to take it, else the shutdown below ends it regardless.
    ERR_clear_error();
    int r = SSL_shutdown(tls_->ssl);
    if (r < 0 && SSL_get_error(tls_->ssl, r) == SSL_ERROR_WANT_WRITE) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0) SSL_shutdown(tls_->ssl);
    }
    ERR_clear_error();
  }
  ::shutdown(fd_, SHUT_RDWR);
}

bool Transport::HasPeer() const {
  {
    std::lock_guard<std::mutex> g(io_);
    if (closed_) return false;
  }
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd_, reinterpret_cast<sockaddr *>(&a), &len) != 0) return false;
  // A peer that has closed still has an address: look for the hang-up too.
  pollfd p{fd_, POLLRDHUP, 0};
  // A result of 0 means no hang-up is pending. POLLHUP and POLLERR are reported without being
  // requested, so only POLLRDHUP is named in the events.
  return ::poll(&p, 1, 0) == 0 || !(p.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

}  // namespace pelorin
