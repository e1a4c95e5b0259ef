/*
 * Builds a self-signed P-256 CA in memory and issues leaf certificates signed by its key. The
 * constructor and leaf() follow one order: fill the common fields, set the issuer, add extensions,
 * then sign, since the signature covers all that precedes it. Results leave as PEM strings, so
 * callers never own an OpenSSL object.
 */
#include "test_ca.hpp"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace vorq::testing {

namespace {

template <class Write>
std::string toPEM(Write write) {
  BIO* b = BIO_new(BIO_s_mem());
  write(b);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  // Copies the bytes out first, because p points into memory that BIO_free releases.
  std::string s(p, n);
  BIO_free(b);
  return s;
}

// An hour either side of now, version 3, the subject named `cn`.
void fill(X509* c, EVP_PKEY* k, long serial, const char* cn) {
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  // Validity runs from 3600 s before now to 86400 s after it.
  X509_gmtime_adj(X509_getm_notAfter(c), 24 * 3600);
  // The encoded version counts from zero, so 2 means v3, which extensions need.
  X509_set_version(c, 2);
  X509_set_pubkey(c, k);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
}

void ext(X509* issuer, X509* subject, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx(&v3, issuer, subject, nullptr, nullptr, 0);
  X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  X509_add_ext(subject, e, -1);
  X509_EXTENSION_free(e);
}

}  // namespace

TestCA::TestCA(const char* name) : key_(EVP_EC_gen("P-256")), cert_(X509_new()) {
  fill(cert_, key_, 1, name);
  // Issuer equals subject, making this a self-signed root.
  X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
  ext(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
  ext(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  X509_sign(cert_, key_, EVP_sha256());
}

TestCA::~TestCA() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

std::string TestCA::certPEM() const {
  return toPEM([this](BIO* b) { PEM_write_bio_X509(b, cert_); });
}

std::pair<std::string, std::string> TestCA::leaf(const char* san) const {
  EVP_PKEY* k = EVP_EC_gen("P-256");
  X509* c = X509_new();
  fill(c, k, 2, "relay");
  X509_set_issuer_name(c, X509_get_subject_name(cert_));
  ext(cert_, c, NID_subject_alt_name, san);
  // Signed with the CA's key_, not the leaf's own k, so it chains to cert_.
  X509_sign(c, key_, EVP_sha256());
  auto out = std::make_pair(toPEM([c](BIO* b) { PEM_write_bio_X509(b, c); }),
                            toPEM([k](BIO* b) { PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr); }));
  X509_free(c);
  EVP_PKEY_free(k);
  return out;
}

}  // namespace vorq::testing
