// TLS on Windows: SChannel over bytes. SChannel does the protocol only; the
// server's certificate is checked here (manual validation), so that a pinned
// authority can stand in for the system's store.
#define SECURITY_WIN32
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <windows.h>

#include <schannel.h>
#include <security.h>
#include <sspi.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "base/SystemLibrary_win32.h"
#include "base/WinText_win32.h"
#include "web/TlsSession.h"

namespace pimzu {
namespace {

constexpr ULONG kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                                  ISC_REQ_CONFIDENTIALITY | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                                  ISC_REQ_MANUAL_CRED_VALIDATION;
// SSL policy checks to leave out (SECURITY_FLAG_IGNORE_REVOCATION and
// _CERT_CN_INVALID, which only wininet.h and winhttp.h define): revocation is
// judged from the chain here, and an IP address is matched here.
constexpr DWORD kIgnoreRevocation = 0x00000080;
constexpr DWORD kIgnoreNameMismatch = 0x00001000;
// TLS record content types run from 20 to 23; 21 is an alert.
constexpr unsigned char kFirstRecordType = 20;
constexpr unsigned char kAlertRecord = 21;
constexpr unsigned char kLastRecordType = 23;
// All revocation look-ups together; the handshake blocks the caller's loop
// while they run.
constexpr DWORD kRevocationWaitMs = 10000;

struct CertFree {
  void operator()(const CERT_CONTEXT* cert) const {
    PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertFreeCertificateContext)(cert);
  }
};
using UniqueCert = std::unique_ptr<const CERT_CONTEXT, CertFree>;

struct ChainFree {
  void operator()(const CERT_CHAIN_CONTEXT* chain) const {
    PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertFreeCertificateChain)(chain);
  }
};
using UniqueChain = std::unique_ptr<const CERT_CHAIN_CONTEXT, ChainFree>;

struct StoreClose {
  void operator()(void* store) const {
    PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertCloseStore)(store, 0);
  }
};
using UniqueStore = std::unique_ptr<void, StoreClose>;

struct ContextBufferFree {
  void operator()(void* buffer) const {
    PIMZU_SYSTEM_FUNCTION(kSecurityDll, FreeContextBuffer)(buffer);
  }
};
using UniqueContextBuffer = std::unique_ptr<void, ContextBufferFree>;

struct LocalMemoryFree {
  void operator()(void* memory) const { LocalFree(memory); }
};

class Credentials {
 public:
  Credentials() = default;
  ~Credentials() {
    if (held_) PIMZU_SYSTEM_FUNCTION(kSecurityDll, FreeCredentialsHandle)(&handle_);
  }
  Credentials(const Credentials&) = delete;
  Credentials& operator=(const Credentials&) = delete;

  SECURITY_STATUS Acquire(SCHANNEL_CRED& settings) {
    TimeStamp expiry;
    const SECURITY_STATUS status = PIMZU_SYSTEM_FUNCTION(kSecurityDll, AcquireCredentialsHandleW)(
        nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &settings,
        nullptr, nullptr, &handle_, &expiry);
    held_ = status == SEC_E_OK;
    return status;
  }
  CredHandle* get() { return &handle_; }

 private:
  CredHandle handle_{};
  bool held_ = false;
};

// One credentials handle for the run: SChannel resumes a session for the
// same handle and target name by itself, so that only a run's first
// connection to a server sends its certificate (which is checked again, from
// the session, as after a full handshake). It lasts as long as the process.
Credentials* RunCredentials(SECURITY_STATUS& status) {
  static Credentials* held = nullptr;
  status = SEC_E_OK;
  if (held) return held;
  auto fresh = std::make_unique<Credentials>();
  SCHANNEL_CRED settings{};
  settings.dwVersion = SCHANNEL_CRED_VERSION;
  settings.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  settings.dwFlags =
      SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  status = fresh->Acquire(settings);
  if (status != SEC_E_OK) return nullptr;
  held = fresh.release();
  return held;
}

class SecurityContext {
 public:
  SecurityContext() = default;
  ~SecurityContext() {
    if (held_) PIMZU_SYSTEM_FUNCTION(kSecurityDll, DeleteSecurityContext)(&handle_);
  }
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  CtxtHandle* get() { return &handle_; }
  // What InitializeSecurityContextW goes on from: nothing on its first call.
  CtxtHandle* previous() { return held_ ? &handle_ : nullptr; }
  void Hold() { held_ = true; }

 private:
  CtxtHandle handle_{};
  bool held_ = false;
};

std::string Hex(long code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

// The system's words for a code and the code itself; Wine has no words for
// most TLS codes.
std::string Described(long code) {
  const unsigned long value = static_cast<unsigned long>(code);
  std::string words = SystemMessage(value);
  if (words == "error " + std::to_string(value)) words = "no description";
  return words + " (" + Hex(code) + ")";
}

std::string Ipv4Bytes(std::string_view text) {
  std::string bytes;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view octet = text.substr(0, dot);
    // A leading zero is no address here (nor for inet_pton): read as octal
    // elsewhere, it could name another host than the one connected to.
    if (octet.empty() || octet.size() > 3 || bytes.size() == 4 ||
        (octet.size() > 1 && octet[0] == '0')) {
      return {};
    }
    unsigned value = 0;
    for (const char c : octet) {
      if (c < '0' || c > '9') return {};
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return {};
    bytes += static_cast<char>(value);
    if (dot == text.npos) return bytes.size() == 4 ? bytes : std::string();
    text.remove_prefix(dot + 1);
  }
}

// Colon-separated groups, the last of which may be an IPv4 address.
bool AppendIpv6Groups(std::string_view text, bool v4Tail, std::string& bytes) {
  if (text.empty()) return true;
  size_t start = 0;
  while (true) {
    const size_t colon = text.find(':', start);
    const std::string_view group =
        text.substr(start, colon == text.npos ? text.npos : colon - start);
    if (colon == text.npos && v4Tail && group.find('.') != group.npos) {
      const std::string v4 = Ipv4Bytes(group);
      bytes += v4;
      return !v4.empty();
    }
    if (group.empty() || group.size() > 4) return false;
    unsigned value = 0;
    for (const char c : group) {
      const char lower = static_cast<char>(c | 0x20);
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<unsigned>(c - '0');
      } else if (lower >= 'a' && lower <= 'f') {
        value = value * 16 + static_cast<unsigned>(lower - 'a' + 10);
      } else {
        return false;
      }
    }
    bytes += static_cast<char>(value >> 8);
    bytes += static_cast<char>(value & 0xff);
    if (colon == text.npos) return true;
    start = colon + 1;
  }
}

std::string Ipv6Bytes(std::string_view text) {
  const size_t gap = text.find("::");
  std::string head;
  if (gap == text.npos) {
    return AppendIpv6Groups(text, true, head) && head.size() == 16 ? head : std::string();
  }
  std::string tail;
  if (text.find("::", gap + 1) != text.npos ||
      !AppendIpv6Groups(text.substr(0, gap), false, head) ||
      !AppendIpv6Groups(text.substr(gap + 2), true, tail) || head.size() + tail.size() > 14) {
    return {};
  }
  return head + std::string(16 - head.size() - tail.size(), '\0') + tail;
}

// The address's bytes as a certificate names it, or nothing for a host name.
std::string AddressBytes(std::string_view host) {
  return host.find(':') != host.npos ? Ipv6Bytes(host) : Ipv4Bytes(host);
}

bool NamesAddress(const CERT_CONTEXT& cert, const std::string& address) {
  const CERT_EXTENSION* extension = PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertFindExtension)(
      szOID_SUBJECT_ALT_NAME2, cert.pCertInfo->cExtension, cert.pCertInfo->rgExtension);
  if (!extension) return false;
  CERT_ALT_NAME_INFO* names = nullptr;
  DWORD size = 0;
  if (!PIMZU_SYSTEM_FUNCTION(kCryptoDll, CryptDecodeObjectEx)(
          X509_ASN_ENCODING, X509_ALTERNATE_NAME, extension->Value.pbData, extension->Value.cbData,
          CRYPT_DECODE_ALLOC_FLAG, nullptr, &names, &size)) {
    return false;
  }
  const std::unique_ptr<CERT_ALT_NAME_INFO, LocalMemoryFree> held(names);
  for (DWORD i = 0; i < names->cAltEntry; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = names->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_IP_ADDRESS &&
        entry.IPAddress.cbData == address.size() &&
        std::memcmp(entry.IPAddress.pbData, address.data(), address.size()) == 0) {
      return true;
    }
  }
  return false;
}

std::string BytesOf(const CERT_CONTEXT& cert) {
  return std::string(reinterpret_cast<const char*>(cert.pbCertEncoded), cert.cbCertEncoded);
}

// The certificates this run has accepted, each with the host and the pin it
// was checked for: its chain is built once a run rather than once a
// connection, as building it may wait on revocation servers while the event
// loop stands still.
std::set<std::string>& AcceptedThisRun() {
  static auto& accepted = *new std::set<std::string>;
  return accepted;
}

bool SameCertificate(const CERT_CONTEXT& a, const CERT_CONTEXT& b) {
  return a.cbCertEncoded == b.cbCertEncoded &&
         std::memcmp(a.pbCertEncoded, b.pbCertEncoded, a.cbCertEncoded) == 0;
}

bool ChainHolds(const CERT_CHAIN_CONTEXT& chain, const CERT_CONTEXT& cert) {
  for (DWORD c = 0; c < chain.cChain; ++c) {
    const CERT_SIMPLE_CHAIN& simple = *chain.rgpChain[c];
    for (DWORD e = 0; e < simple.cElement; ++e) {
      if (SameCertificate(*simple.rgpElement[e]->pCertContext, cert)) return true;
    }
  }
  return false;
}

std::string HandshakeProblem(SECURITY_STATUS status) {
  std::string what;
  switch (status) {
    case SEC_E_UNSUPPORTED_FUNCTION:
      what = "protocol version not supported (the server offers no TLS 1.2 or newer)";
      break;
    case SEC_E_ALGORITHM_MISMATCH:
      what = "no common algorithm (no cipher suite both sides accept)";
      break;
    case SEC_E_ILLEGAL_MESSAGE:
      what = "the server sent an unexpected or malformed message, or refused the connection";
      break;
    case SEC_E_INVALID_TOKEN:
      what = "the server's answer is not TLS";
      break;
    case SEC_E_MESSAGE_ALTERED:
    case SEC_E_DECRYPT_FAILURE:
      what = "a record failed its integrity check";
      break;
    case SEC_E_INTERNAL_ERROR:
      what = "SChannel's internal error (the server may have refused TLS 1.2)";
      break;
    default:
      return "the handshake failed: " + Described(status);
  }
  return "the handshake failed: " + what + " (" + Hex(status) + ")";
}

std::string CertificateProblem(DWORD code, const std::string& host, const CERT_CONTEXT& leaf) {
  switch (static_cast<HRESULT>(code)) {
    case CERT_E_EXPIRED: {
      const LONG when =
          PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertVerifyTimeValidity)(nullptr, leaf.pCertInfo);
      if (when < 0) return "the server's certificate is not valid yet";
      if (when > 0) return "the server's certificate has expired";
      return "a certificate in the server's chain has expired or is not valid yet";
    }
    case CERT_E_CN_NO_MATCH:
      return "the server's certificate is not for " + host;
    case CERT_E_UNTRUSTEDROOT:
    case CERT_E_CHAINING:
      return "the server's certificate does not lead to a trusted authority";
    case CRYPT_E_REVOKED:
      return "the server's certificate has been revoked";
    case CERT_E_WRONG_USAGE:
      return "the server's certificate is not for server authentication";
    case TRUST_E_CERT_SIGNATURE:
      return "a signature in the server's certificate chain does not verify";
    default:
      return "the server's certificate was refused: " + Described(static_cast<long>(code));
  }
}

}  // namespace

struct TlsSession::Impl {
  Impl(const std::string& host, const std::string& pinnedPem)
      : host_(host), wideHost_(Wide(host)), address_(AddressBytes(host)) {
    if (!pinnedPem.empty()) LoadPin(pinnedPem);
  }

  Output Start() {
    if (!error_.empty()) return Failed();
    if (started_) return Fail("the session was started twice");
    started_ = true;
    if (!pinError_.empty()) return Fail(pinError_);

    SECURITY_STATUS acquired = SEC_E_OK;
    credentials_ = RunCredentials(acquired);
    if (!credentials_) return Fail("TLS is not available here: " + Described(acquired));
    Output out;
    ULONG attributes = 0;
    const SECURITY_STATUS status = Initialize(nullptr, out, attributes);
    if (status != SEC_I_CONTINUE_NEEDED) return Fail(HandshakeProblem(status));
    handshaking_ = true;
    return out;
  }

  Output Receive(std::string_view bytes) {
    if (!error_.empty()) return Failed();
    if (!started_) return Fail("bytes arrived before the session was started");
    Output out;
    if (closed_) {
      out.closed = true;
      return out;
    }
    in_.append(bytes);
    size_t used = 0;
    while (error_.empty() && !closed_) {
      if (handshaking_ ? !Handshake(used, out) : !Decrypt(used, out)) break;
    }
    if (!error_.empty()) return Failed();
    in_.erase(0, used);
    out.closed = closed_;
    return out;
  }

  Output Send(std::string_view plain) {
    if (!error_.empty()) return Failed();
    if (!established_) return Fail("data was sent before the session was established");
    Output out;
    while (!plain.empty()) {
      const size_t piece = std::min<size_t>(plain.size(), sizes_.cbMaximumMessage);
      const size_t start = out.toServer.size();
      out.toServer.resize(start + sizes_.cbHeader + piece + sizes_.cbTrailer);
      char* record = out.toServer.data() + start;
      std::memcpy(record + sizes_.cbHeader, plain.data(), piece);
      SecBuffer buffers[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record},
          {static_cast<ULONG>(piece), SECBUFFER_DATA, record + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record + sizes_.cbHeader + piece},
          {0, SECBUFFER_EMPTY, nullptr},
      };
      SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
      const SECURITY_STATUS status =
          PIMZU_SYSTEM_FUNCTION(kSecurityDll, EncryptMessage)(context_.get(), 0, &message, 0);
      if (status != SEC_E_OK) {
        return Fail("the data could not be sealed: " + Described(status));
      }
      // Header, data and trailer may come back shorter than their room: close the gaps.
      size_t length = 0;
      for (int i = 0; i < 3; ++i) {
        std::memmove(record + length, buffers[i].pvBuffer, buffers[i].cbBuffer);
        length += buffers[i].cbBuffer;
      }
      out.toServer.resize(start + length);
      plain.remove_prefix(piece);
    }
    return out;
  }

  bool Established() const { return established_ && error_.empty(); }

  bool Resumed() {
    if (!Established()) return false;
    SecPkgContext_SessionInfo info{};
    return PIMZU_SYSTEM_FUNCTION(kSecurityDll, QueryContextAttributesW)(
               context_.get(), SECPKG_ATTR_SESSION_INFO, &info) == SEC_E_OK &&
           (info.dwFlags & SSL_SESSION_RECONNECT);
  }

 private:
  void LoadPin(const std::string& pem) {
    DWORD size = 0;
    if (PIMZU_SYSTEM_FUNCTION(kCryptoDll, CryptStringToBinaryA)(
            pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
            nullptr, nullptr)) {
      std::string der(size, '\0');
      if (PIMZU_SYSTEM_FUNCTION(kCryptoDll, CryptStringToBinaryA)(
              pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
              reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr)) {
        pin_.reset(PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertCreateCertificateContext)(
            X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()), size));
      }
    }
    if (!pin_) {
      pinError_ = "the pinned authority is not a PEM certificate";
      return;
    }
    pinStore_.reset(
        PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertOpenStore)(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
    if (!pinStore_ || !PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertAddCertificateContextToStore)(
                          pinStore_.get(), pin_.get(), CERT_STORE_ADD_ALWAYS, nullptr)) {
      pinError_ = "the pinned authority could not be loaded: " +
                  Described(static_cast<long>(GetLastError()));
    }
  }

  // One call of the handshake; the server's bytes, if any, are in input.
  SECURITY_STATUS Initialize(SecBufferDesc* input, Output& out, ULONG& attributes) {
    SecBuffer buffers[2] = {{0, SECBUFFER_TOKEN, nullptr}, {0, SECBUFFER_ALERT, nullptr}};
    SecBufferDesc output{SECBUFFER_VERSION, 2, buffers};
    // No server name for an address: SNI carries names only.
    const SECURITY_STATUS status = PIMZU_SYSTEM_FUNCTION(kSecurityDll, InitializeSecurityContextW)(
        credentials_->get(), context_.previous(), address_.empty() ? wideHost_.data() : nullptr,
        kContextRequest, 0, 0, input, 0, context_.get(), &output, &attributes, nullptr);
    const UniqueContextBuffer token(buffers[0].pvBuffer);
    const UniqueContextBuffer alert(buffers[1].pvBuffer);
    if (FAILED(status)) return status;
    context_.Hold();
    if (token && buffers[0].cbBuffer) {
      out.toServer.append(static_cast<const char*>(token.get()), buffers[0].cbBuffer);
    }
    return status;
  }

  // False when nothing more can be done with the bytes at hand.
  bool Handshake(size_t& used, Output& out) {
    if (used == in_.size() && !renegotiationAsked_) return false;
    renegotiationAsked_ = false;
    // Wine's SChannel waits for the rest of a "record" that is in fact a
    // plain-HTTP answer (a proxy's error page, say); Windows refuses it at once.
    if (used < in_.size()) {
      const unsigned char type = static_cast<unsigned char>(in_[used]);
      if (type < kFirstRecordType || type > kLastRecordType) {
        Fail(HandshakeProblem(SEC_E_INVALID_TOKEN));
        return false;
      }
    }
    SecBuffer buffers[2] = {
        {static_cast<ULONG>(in_.size() - used), SECBUFFER_TOKEN, in_.data() + used},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc input{SECBUFFER_VERSION, 2, buffers};
    ULONG attributes = 0;
    const SECURITY_STATUS status = Initialize(&input, out, attributes);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status == SEC_I_INCOMPLETE_CREDENTIALS) {
      // The server asked for a client certificate; the same bytes go again,
      // now to go on without one.
      if (certificateAsked_) {
        Fail("the server insists on a client certificate");
        return false;
      }
      certificateAsked_ = true;
      return true;
    }
    if (status != SEC_I_CONTINUE_NEEDED && status != SEC_E_OK) {
      Fail(HandshakeProblem(status));
      return false;
    }
    used = in_.size() - (buffers[1].BufferType == SECBUFFER_EXTRA ? buffers[1].cbBuffer : 0);
    if (status == SEC_I_CONTINUE_NEEDED) return true;

    handshaking_ = false;
    if (!(attributes & ISC_RET_CONFIDENTIALITY)) {
      Fail("the session would not be encrypted");
      return false;
    }
    if (const std::string problem = CheckServer(); !problem.empty()) {
      Fail(problem);
      return false;
    }
    const SECURITY_STATUS sized = PIMZU_SYSTEM_FUNCTION(kSecurityDll, QueryContextAttributesW)(
        context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (sized != SEC_E_OK || sizes_.cbMaximumMessage == 0) {
      Fail("the record sizes are unknown (" + Hex(sized) + ")");
      return false;
    }
    established_ = true;
    return true;
  }

  bool Decrypt(size_t& used, Output& out) {
    if (used == in_.size()) return false;
    char* const start = in_.data() + used;
    // Read before DecryptMessage overwrites the record in place.
    const unsigned char recordType = static_cast<unsigned char>(*start);
    SecBuffer buffers[4] = {
        {static_cast<ULONG>(in_.size() - used), SECBUFFER_DATA, start},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
        {0, SECBUFFER_EMPTY, nullptr},
    };
    SecBufferDesc message{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status =
        PIMZU_SYSTEM_FUNCTION(kSecurityDll, DecryptMessage)(context_.get(), &message, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) return false;
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      Fail("what the server sent does not decrypt: " + Described(status));
      return false;
    }
    ULONG extra = 0;
    ULONG plain = 0;
    for (const SecBuffer& buffer : buffers) {
      if (buffer.BufferType == SECBUFFER_DATA && buffer.cbBuffer) {
        out.plain.append(static_cast<const char*>(buffer.pvBuffer), buffer.cbBuffer);
        plain += buffer.cbBuffer;
      } else if (buffer.BufferType == SECBUFFER_EXTRA) {
        extra = buffer.cbBuffer;
      }
    }
    used = in_.size() - extra;
    // Wine's SChannel passes the close_notify off as an empty record: an
    // alert record that yields nothing is taken as one.
    if (status == SEC_I_CONTEXT_EXPIRED || (plain == 0 && recordType == kAlertRecord)) {
      closed_ = true;
      return false;
    }
    if (status == SEC_I_RENEGOTIATE) {
      // The handshake goes on inside the session, from the bytes that follow,
      // even when none have come yet.
      handshaking_ = true;
      renegotiationAsked_ = true;
      certificateAsked_ = false;
    }
    return true;
  }

  // Empty when the server's certificate is accepted for host_.
  std::string CheckServer() {
    const CERT_CONTEXT* remote = nullptr;
    const SECURITY_STATUS queried = PIMZU_SYSTEM_FUNCTION(kSecurityDll, QueryContextAttributesW)(
        context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &remote);
    const UniqueCert leaf(remote);
    if (queried != SEC_E_OK || !leaf) {
      return "the server sent no certificate (" + Hex(queried) + ")";
    }
    const std::string accepted =
        host_ + '\0' + (pin_ ? BytesOf(*pin_) : std::string()) + '\0' + BytesOf(*leaf);
    if (AcceptedThisRun().count(accepted)) return {};

    // What the server sent besides its own certificate, and the pin.
    const UniqueStore extra(PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertOpenStore)(
        CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (!extra ||
        (leaf->hCertStore && !PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertAddStoreToCollection)(
                                 extra.get(), leaf->hCertStore, 0, 0)) ||
        (pinStore_ && !PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertAddStoreToCollection)(
                          extra.get(), pinStore_.get(), 0, 0))) {
      return "the server's certificate could not be checked: " +
             Described(static_cast<long>(GetLastError()));
    }

    char serverAuth[] = szOID_PKIX_KP_SERVER_AUTH;
    char* usages[] = {serverAuth};
    CERT_CHAIN_PARA para{};
    para.cbSize = offsetof(CERT_CHAIN_PARA, fCheckRevocationFreshnessTime);
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    para.dwUrlRetrievalTimeout = kRevocationWaitMs;
    DWORD flags =
        CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT | CERT_CHAIN_REVOCATION_ACCUMULATIVE_TIMEOUT;
    // With a pin, an unknown root is the rule: no asking Windows Update for it.
    if (pin_) flags |= CERT_CHAIN_DISABLE_AUTH_ROOT_AUTO_UPDATE;
    const CERT_CHAIN_CONTEXT* built = nullptr;
    if (!PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertGetCertificateChain)(
            nullptr, leaf.get(), nullptr, extra.get(), &para, flags, nullptr, &built)) {
      return "the server's certificate could not be checked: " +
             Described(static_cast<long>(GetLastError()));
    }
    const UniqueChain chain(built);

    // Revoked is refused; unknown (a revocation server out of reach) is not,
    // as browsers do.
    const DWORD trust = chain->TrustStatus.dwErrorStatus;
    if (trust & CERT_TRUST_IS_REVOKED) return "the server's certificate has been revoked";
    DWORD policyFlags = CERT_CHAIN_POLICY_IGNORE_ALL_REV_UNKNOWN_FLAGS;
    if (pin_) {
      if (!ChainHolds(*chain, *pin_)) {
        return "the server's certificate does not lead to the pinned authority";
      }
      // The pin is trusted because it is the pin, not because the system knows it.
      policyFlags |= CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG;
    } else if (trust & CERT_TRUST_IS_PARTIAL_CHAIN) {
      // Not every SSL policy refuses a chain that stops short of any root.
      return "the server's certificate does not lead to a trusted authority";
    }
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.fdwChecks = kIgnoreRevocation | (address_.empty() ? 0 : kIgnoreNameMismatch);
    ssl.pwszServerName = wideHost_.data();
    CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.dwFlags = policyFlags;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!PIMZU_SYSTEM_FUNCTION(kCryptoDll, CertVerifyCertificateChainPolicy)(
            CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &status)) {
      return "the server's certificate could not be checked: " +
             Described(static_cast<long>(GetLastError()));
    }
    if (status.dwError != 0) return CertificateProblem(status.dwError, host_, *leaf);
    if (!address_.empty() && !NamesAddress(*leaf, address_)) {
      return "the server's certificate is not for " + host_;
    }
    AcceptedThisRun().insert(accepted);
    return {};
  }

  Output Fail(const std::string& why) {
    error_ = "TLS with " + host_ + " failed: " + why;
    in_.clear();
    return Failed();
  }
  Output Failed() const {
    Output out;
    out.error = error_;
    return out;
  }

  const std::string host_;
  std::wstring wideHost_;
  const std::string address_;  // the host's bytes when it is an IP address
  UniqueCert pin_;
  UniqueStore pinStore_;
  std::string pinError_;
  Credentials* credentials_ = nullptr;
  SecurityContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::string in_;  // the server's bytes not yet used
  bool started_ = false;
  bool handshaking_ = false;
  bool renegotiationAsked_ = false;
  bool certificateAsked_ = false;
  bool established_ = false;
  bool closed_ = false;
  std::string error_;
};

TlsSession::TlsSession(const std::string& host, uint16_t, const std::string& pinnedPem)
    : impl_(std::make_unique<Impl>(host, pinnedPem)) {}
TlsSession::~TlsSession() = default;

TlsSession::Output TlsSession::Start() {
  return impl_->Start();
}
TlsSession::Output TlsSession::Receive(std::string_view bytes) {
  return impl_->Receive(bytes);
}
TlsSession::Output TlsSession::Send(std::string_view plain) {
  return impl_->Send(plain);
}
bool TlsSession::Established() const {
  return impl_->Established();
}
bool TlsSession::Resumed() const {
  return impl_->Resumed();
}

}  // namespace pimzu
