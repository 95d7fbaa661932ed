// The system's own login to a proxy, as far as this system can do it.
#include "web/ProxyLogin.h"

#include <gtest/gtest.h>

#include "fixtures/TestSupport.h"

namespace pimzu {
namespace {

// The first token of an NTLM exchange is the negotiation message, whatever
// the user: "NTLMSSP", a NUL, and the message type 1, in base64.
TEST(StartProxyLogin, BeginsAnNtlmExchangeWithTheNegotiationMessage) {
  const auto login = StartProxyLogin({"Basic", "NTLM"}, "proxy.test");
  if (!login && test::UnderWine()) {
    GTEST_SKIP() << "wine's NTLM needs Samba's ntlm_auth (Debian's winbind), which is not here";
  }
  ASSERT_TRUE(login);
  EXPECT_EQ(login->Scheme(), "NTLM");
  const auto token = login->Next("");
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->starts_with("TlRMTVNTUAAB")) << *token;
  EXPECT_FALSE(login->Next("not base64!")) << "a challenge that does not read ends the exchange";
}

TEST(StartProxyLogin, NothingForSchemesTheSystemCannotDo) {
  EXPECT_FALSE(StartProxyLogin({"Basic", "Digest"}, "proxy.test"));
  EXPECT_FALSE(StartProxyLogin({}, "proxy.test"));
}

}  // namespace
}  // namespace pimzu
