/*
 * Builds a throwaway two-level certificate chain in memory with OpenSSL and writes it out as PEM.
 * The constructor does the work in order: a P-256 key and a self-signed CA certificate, a second
 * key and a server certificate issued by that CA, then the three files. The helpers fill
 * certificates in but leave them unsigned, because a signature covers the extensions and must come
 * after the last one. Checks that fail throw out of the constructor. The CA's private key is not
 * written and goes when the constructor returns.
 */
#include "support/test_ca.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

namespace qbh::testing {

namespace {

constexpr long kValiditySeconds = 24L * 60 * 60;

struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

Key make_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// `issuer` and `cert` go into the context because some values are computed from them: "hash"
// digests the public key of `cert`, so the key must be set before this call. X509_add_ext stores a
// copy, so the extension made here is still ours to free.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  require(extension != nullptr, "extension failed");
  X509_add_ext(cert, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null `issuer` makes the certificate name itself as issuer, as a root does. The version field
// counts from zero, so 2 means X.509 v3, the version that allows extensions. Validity starts 60
// seconds in the past, so a slightly slow clock still accepts it.
Cert make_certificate(EVP_PKEY* key, const std::string& common_name, X509* issuer, long serial) {
  Cert cert(X509_new());
  require(cert != nullptr, "certificate allocation failed");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  return cert;
}

// Null parts are skipped. The file is closed before the result is checked, so a failed write does
// not leak the handle.
void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  require(file != nullptr, "cannot write a PEM file");
  bool ok = true;
  if (cert != nullptr) ok = PEM_write_X509(file, cert) == 1;
  if (key != nullptr) ok = ok && PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(file);
  require(ok, "PEM write failed");
}

bool is_ip(const std::string& name) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, name.c_str(), &v4) == 1 || inet_pton(AF_INET6, name.c_str(), &v6) == 1;
}

}  // namespace

// The paths can be built from dir_ here because the class declares dir_ before them.
TestCa::TestCa(const std::vector<std::string>& names)
    : ca_file_(dir_ / "ca.pem"), certificate_file_(dir_ / "server.pem"), key_file_(dir_ / "server.key") {
  const Key ca_key = make_key();
  const Cert ca = make_certificate(ca_key.get(), "QuillBarrow test CA", nullptr, 1);
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  require(X509_sign(ca.get(), ca_key.get(), EVP_sha256()) > 0, "CA signing failed");

  const Key server_key = make_key();
  const Cert server = make_certificate(server_key.get(), names.empty() ? "server" : names.front(), ca.get(), 2);
  std::string alt_names;
  for (const auto& entry : names) {
    if (!alt_names.empty()) alt_names += ",";
    alt_names += (is_ip(entry) ? "IP:" : "DNS:") + entry;
  }
  add_extension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  if (!alt_names.empty()) add_extension(server.get(), ca.get(), NID_subject_alt_name, alt_names);
  require(X509_sign(server.get(), ca_key.get(), EVP_sha256()) > 0, "server signing failed");

  write_pem(ca_file_, ca.get(), nullptr);
  write_pem(certificate_file_, server.get(), nullptr);
  write_pem(key_file_, nullptr, server_key.get());
}

}  // namespace qbh::testing
