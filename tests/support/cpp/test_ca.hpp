#pragma once
// A certificate authority made at run time for tests (nothing checked in),
// and the leaf certificates it signs: the trust store of a test is the CA's
// PEM file, given to the client through SSL_CERT_FILE.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>
#include <utility>

namespace vorq::testing {

class TestCA {
 public:
  // `name` is the CA's subject; two CAs of one name still sign differently.
  explicit TestCA(const char* name = "test CA");
  ~TestCA();
  TestCA(const TestCA&) = delete;
  TestCA& operator=(const TestCA&) = delete;

  // The CA certificate as PEM, for a trust store file.
  std::string certPEM() const;
  // A leaf for `san` ("IP:127.0.0.1,DNS:localhost"): {certificate PEM, key PEM}.
  std::pair<std::string, std::string> leaf(const char* san) const;

 private:
  EVP_PKEY* key_;
  X509* cert_;
};

}  // namespace vorq::testing
