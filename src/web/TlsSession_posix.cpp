// TLS on Linux: OpenSSL over memory buffers. The trust is OpenSSL's default
// verify paths (the system's store; SSL_CERT_FILE and SSL_CERT_DIR override
// it, as for every OpenSSL program), or the pinned authority alone.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <deque>
#include <map>
#include <memory>

#include "web/TlsSession.h"

namespace pimzu {
namespace {

struct CtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Ctx = std::unique_ptr<SSL_CTX, CtxFree>;

constexpr size_t kPlainBlock = 64 * 1024;

bool IsAddress(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

// The sessions this run may resume, for each host, port and trust. A TLS 1.3
// ticket is taken once (a ticket shown twice lets an onlooker link the two
// connections), so the few a server sends serve as many later connections; a
// TLS 1.2 session serves them all. Like the contexts, they last as long as
// the process.
constexpr size_t kSessionsKept = 4;

std::map<std::string, std::deque<SSL_SESSION*>>& Sessions() {
  static auto& sessions = *new std::map<std::string, std::deque<SSL_SESSION*>>;
  return sessions;
}

std::string PeerKey(const std::string& host, uint16_t port, const std::string& pinnedPem) {
  return host + "\n" + std::to_string(port) + "\n" + pinnedPem;
}

int ExIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// OpenSSL hands over each session the server lets this client keep: after a
// full handshake, which checked the certificate, or after a resumption.
int KeepSession(SSL* ssl, SSL_SESSION* session) {
  const auto* key = static_cast<const std::string*>(SSL_get_ex_data(ssl, ExIndex()));
  if (!key || !SSL_SESSION_is_resumable(session)) return 0;
  std::deque<SSL_SESSION*>& kept = Sessions()[*key];
  kept.push_back(session);
  while (kept.size() > kSessionsKept) {
    SSL_SESSION_free(kept.front());
    kept.pop_front();
  }
  return 1;
}

// A kept session for the peer, to be resumed; nothing when none is kept.
// One OpenSSL has since marked not to be resumed (a connection on it that
// broke, a renewed ticket) goes.
SSL_SESSION* SessionToResume(const std::string& key) {
  const auto found = Sessions().find(key);
  if (found == Sessions().end()) return nullptr;
  std::deque<SSL_SESSION*>& kept = found->second;
  while (!kept.empty() && !SSL_SESSION_is_resumable(kept.front())) {
    SSL_SESSION_free(kept.front());
    kept.pop_front();
  }
  if (kept.empty()) return nullptr;
  SSL_SESSION* session = kept.front();
  if (SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION) {
    kept.pop_front();
  } else {
    SSL_SESSION_up_ref(session);
  }
  return session;
}

// The context for one trust: loading the system's store reads a file of a few
// hundred certificates, which a run does once rather than per connection.
// Nothing when the pinned text holds no certificate. The contexts last as
// long as the process: freed at exit, they could outlive OpenSSL's own cleanup.
SSL_CTX* ContextFor(const std::string& pinnedPem) {
  static auto& contexts = *new std::map<std::string, Ctx>;
  if (const auto found = contexts.find(pinnedPem); found != contexts.end()) {
    return found->second.get();
  }
  Ctx ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION)) return nullptr;
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_session_cache_mode(ctx.get(),
                                 SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx.get(), KeepSession);
  if (pinnedPem.empty()) {
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1) return nullptr;
  } else {
    X509_STORE* store = SSL_CTX_get_cert_store(ctx.get());
    std::unique_ptr<BIO, BioFree> pem(
        BIO_new_mem_buf(pinnedPem.data(), static_cast<int>(pinnedPem.size())));
    int added = 0;
    while (pem) {
      std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(pem.get(), nullptr, nullptr, nullptr));
      if (!cert) break;
      if (X509_STORE_add_cert(store, cert.get()) == 1) ++added;
    }
    ERR_clear_error();
    if (added == 0) return nullptr;
    // The pinned authority may be an intermediate of the publisher's own.
    X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN);
  }
  return contexts.emplace(pinnedPem, std::move(ctx)).first->second.get();
}

// OpenSSL's own words for what went wrong, without its error-code prefix.
std::string LastError(const char* fallback) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return reason ? reason : fallback;
}

}  // namespace

struct TlsSession::Impl {
  std::string host;
  // The host, port and trust its session is kept under, for KeepSession.
  std::string peerKey;
  std::unique_ptr<SSL, SslFree> ssl;
  BIO* fromServer = nullptr;  // owned by ssl
  BIO* toServer = nullptr;    // owned by ssl
  bool established = false;
  std::string error;
  // Not cleared: a record at a time is read into it.
  std::unique_ptr<char[]> block{new char[kPlainBlock]};

  void Fail(TlsSession::Output& out, std::string why) {
    error = "TLS with " + host + " failed: " + std::move(why);
    out.error = error;
  }
  // What the session has for the server, moved out of its buffer.
  void Drain(TlsSession::Output& out) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(toServer, &data);
    if (size > 0) out.toServer.append(data, static_cast<size_t>(size));
    (void)BIO_reset(toServer);
  }
  void Handshake(TlsSession::Output& out);
  void ReadPlain(TlsSession::Output& out);

  // OpenSSL takes a session freed without its close as one not to resume. A
  // request ends its connection as soon as it has its answer, or when told
  // to; only one that broke in TLS (an alert, a bad record) is not resumed.
  ~Impl() {
    if (ssl && established && error.empty()) {
      SSL_set_shutdown(ssl.get(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    }
  }
};

TlsSession::TlsSession(const std::string& host, uint16_t port, const std::string& pinnedPem)
    : impl_(std::make_unique<Impl>()) {
  impl_->host = host;
  impl_->peerKey = PeerKey(host, port, pinnedPem);
  ERR_clear_error();
  SSL_CTX* ctx = ContextFor(pinnedPem);
  if (!ctx) {
    impl_->error =
        pinnedPem.empty()
            ? "TLS with " + host + " failed: the system's certificate store cannot be read"
            : "TLS with " + host + " failed: the pinned authority is no PEM certificate";
    return;
  }
  impl_->ssl.reset(SSL_new(ctx));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!impl_->ssl || !in || !out) {
    BIO_free(in);
    BIO_free(out);
    impl_->error = "TLS with " + host + " failed: " + LastError("out of memory");
    impl_->ssl.reset();
    return;
  }
  SSL_set_bio(impl_->ssl.get(), in, out);
  impl_->fromServer = in;
  impl_->toServer = out;
  SSL* ssl = impl_->ssl.get();
  SSL_set_connect_state(ssl);
  // Without its name to check, any certificate the store trusts would do.
  bool named = false;
  if (IsAddress(host)) {
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    named =
        SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
  }
  if (!named) {
    impl_->error = "TLS with " + host + " failed: " + LastError("the name cannot be checked");
    return;
  }
  SSL_set_ex_data(ssl, ExIndex(), &impl_->peerKey);
  if (SSL_SESSION* earlier = SessionToResume(impl_->peerKey)) {
    SSL_set_session(ssl, earlier);
    SSL_SESSION_free(earlier);
  }
}

TlsSession::~TlsSession() = default;

bool TlsSession::Established() const {
  return impl_->established;
}

bool TlsSession::Resumed() const {
  return impl_->established && SSL_session_reused(impl_->ssl.get()) == 1;
}

TlsSession::Output TlsSession::Start() {
  Output out;
  if (!impl_->error.empty()) {
    out.error = impl_->error;
    return out;
  }
  impl_->Handshake(out);
  return out;
}

TlsSession::Output TlsSession::Receive(std::string_view bytes) {
  Output out;
  if (!impl_->error.empty()) {
    out.error = impl_->error;
    return out;
  }
  if (!bytes.empty() &&
      BIO_write(impl_->fromServer, bytes.data(), static_cast<int>(bytes.size())) <= 0) {
    impl_->Fail(out, "out of memory");
    return out;
  }
  if (!impl_->established) impl_->Handshake(out);
  if (impl_->established && out.error.empty()) impl_->ReadPlain(out);
  return out;
}

TlsSession::Output TlsSession::Send(std::string_view plain) {
  Output out;
  if (!impl_->error.empty() || !impl_->established) {
    out.error =
        impl_->error.empty() ? "TLS: nothing may be sent before the handshake" : impl_->error;
    return out;
  }
  ERR_clear_error();
  while (!plain.empty()) {
    size_t written = 0;
    if (SSL_write_ex(impl_->ssl.get(), plain.data(), plain.size(), &written) != 1) {
      impl_->Fail(out, LastError("the data cannot be sealed"));
      return out;
    }
    plain.remove_prefix(written);
  }
  impl_->Drain(out);
  return out;
}

void TlsSession::Impl::Handshake(TlsSession::Output& out) {
  ERR_clear_error();
  const int result = SSL_do_handshake(ssl.get());
  Drain(out);
  if (result == 1) {
    established = true;
    return;
  }
  if (SSL_get_error(ssl.get(), result) == SSL_ERROR_WANT_READ) return;
  const long verified = SSL_get_verify_result(ssl.get());
  if (verified != X509_V_OK) {
    Fail(out, std::string("the server's certificate is refused: ") +
                  X509_verify_cert_error_string(verified));
  } else {
    Fail(out, LastError("the handshake broke off"));
  }
}

void TlsSession::Impl::ReadPlain(TlsSession::Output& out) {
  ERR_clear_error();
  for (;;) {
    size_t read = 0;
    const int result = SSL_read_ex(ssl.get(), block.get(), kPlainBlock, &read);
    if (result == 1) {
      out.plain.append(block.get(), read);
      continue;
    }
    const int why = SSL_get_error(ssl.get(), result);
    if (why == SSL_ERROR_WANT_READ) break;
    if (why == SSL_ERROR_ZERO_RETURN) {
      out.closed = true;
      break;
    }
    Fail(out, LastError("the session broke"));
    break;
  }
  // A ticket or key update may want an answer.
  Drain(out);
}

}  // namespace pimzu
