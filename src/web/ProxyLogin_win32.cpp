// The logged-on user's own credentials, through SSPI: Negotiate where the
// proxy offers it (Kerberos, or NTLM inside), else NTLM.
#define SECURITY_WIN32
#include <windows.h>

#include <security.h>
#include <sodium.h>

#include "base/SystemLibrary_win32.h"
#include "base/Text.h"
#include "base/WinText_win32.h"
#include "web/ProxyLogin.h"

namespace pimzu {
namespace {

std::string Base64Of(const void* data, size_t size) {
  std::string text(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), static_cast<const unsigned char*>(data), size,
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // the terminating NUL
  return text;
}

std::optional<std::string> BytesOf(std::string_view base64) {
  std::string bytes(base64.size(), '\0');
  size_t size = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), base64.data(),
                        base64.size(), nullptr, &size, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(size);
  return bytes;
}

class SspiLogin : public TProxyLogin {
 public:
  SspiLogin(std::string scheme, const std::string& proxyHost)
      : scheme_(std::move(scheme)), target_(Wide("HTTP/" + proxyHost)) {
    TimeStamp expiry;
    std::wstring package = Wide(scheme_);
    haveCredentials_ = PIMZU_SYSTEM_FUNCTION(kSecurityDll, AcquireCredentialsHandleW)(
                           nullptr, package.data(), SECPKG_CRED_OUTBOUND, nullptr, nullptr, nullptr,
                           nullptr, &credentials_, &expiry) == SEC_E_OK;
  }
  ~SspiLogin() override {
    if (haveContext_) PIMZU_SYSTEM_FUNCTION(kSecurityDll, DeleteSecurityContext)(&context_);
    if (haveCredentials_) PIMZU_SYSTEM_FUNCTION(kSecurityDll, FreeCredentialsHandle)(&credentials_);
  }
  SspiLogin(const SspiLogin&) = delete;
  SspiLogin& operator=(const SspiLogin&) = delete;

  bool usable() const { return haveCredentials_; }
  const std::string& Scheme() const override { return scheme_; }

  std::optional<std::string> Next(std::string_view challenge) override {
    std::optional<std::string> received;
    if (!challenge.empty()) {
      received = BytesOf(challenge);
      if (!received || !haveContext_) return std::nullopt;
    }
    SecBuffer in{static_cast<unsigned long>(received ? received->size() : 0), SECBUFFER_TOKEN,
                 received ? received->data() : nullptr};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 1, &in};
    SecBuffer out{0, SECBUFFER_TOKEN, nullptr};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, &out};
    unsigned long attributes = 0;
    TimeStamp expiry;
    const SECURITY_STATUS status = PIMZU_SYSTEM_FUNCTION(kSecurityDll, InitializeSecurityContextW)(
        &credentials_, haveContext_ ? &context_ : nullptr, target_.data(),
        ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_CONNECTION, 0, SECURITY_NATIVE_DREP,
        received ? &inDesc : nullptr, 0, &context_, &outDesc, &attributes, &expiry);
    haveContext_ = haveContext_ || status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED;
    std::optional<std::string> token;
    if ((status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED) && out.pvBuffer && out.cbBuffer) {
      token = Base64Of(out.pvBuffer, out.cbBuffer);
    }
    if (out.pvBuffer) PIMZU_SYSTEM_FUNCTION(kSecurityDll, FreeContextBuffer)(out.pvBuffer);
    return token;
  }

 private:
  const std::string scheme_;
  std::wstring target_;
  CredHandle credentials_{};
  CtxtHandle context_{};
  bool haveCredentials_ = false;
  bool haveContext_ = false;
};

}  // namespace

std::unique_ptr<TProxyLogin> StartProxyLogin(const std::vector<std::string>& offered,
                                             const std::string& proxyHost) {
  if (sodium_init() < 0) return nullptr;
  for (const char* scheme : {"Negotiate", "NTLM"}) {
    bool isOffered = false;
    for (const std::string& o : offered) isOffered = isOffered || SameIgnoringCase(o, scheme);
    if (!isOffered) continue;
    auto login = std::make_unique<SspiLogin>(scheme, proxyHost);
    if (login->usable()) return login;
  }
  return nullptr;
}

}  // namespace pimzu
