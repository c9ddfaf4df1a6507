/*
 * Builds X.509 certificates in memory with OpenSSL for tests. The constructor makes a self-signed
 * authority and keeps only its certificate and key as PEM text; issue() and writeHashedDir() parse
 * that text again when called, so no OpenSSL object outlives a call. Both kinds of certificate
 * take the same path: newCert() fills in the basic fields and the public key, addExtension() adds
 * to them, and X509_sign() comes last because the signature covers all of it. Failures caught by
 * check() surface as exceptions, with the handles freeing what was built so far.
 */
#include "tests/support/test_tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "internal/platform/os/handle.h"

namespace verdanth::testsupport {
namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::sys_seconds;
using std::chrono::system_clock;

using KeyPtr = platform::Handle<EVP_PKEY, EVP_PKEY_free>;
using CertPtr = platform::Handle<X509, X509_free>;
using BioPtr = platform::Handle<BIO, BIO_free>;
using ExtensionPtr = platform::Handle<X509_EXTENSION, X509_EXTENSION_free>;
using BignumPtr = platform::Handle<BIGNUM, BN_free>;

// Test setup that cannot go on: throwing fails the test with the reason.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

KeyPtr newKey() {
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EVP_EC_gen");
  return key;
}

// The BIO owns the bytes that data points to, and they carry no terminating zero, so the string is
// copied by length before the BIO is freed.
std::string toPem(X509* cert) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert) == 1, "PEM_write_bio_X509");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string toPem(EVP_PKEY* key) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  // The null cipher and passphrase arguments leave the key unencrypted, so keyFromPem() can read
  // it back without a prompt.
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
        "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

CertPtr certFromPem(const std::string& pem) {
  // The BIO reads straight from pem's buffer without copying it, so pem must stay alive until
  // parsing ends.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  CertPtr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  check(cert != nullptr, "PEM_read_bio_X509");
  return cert;
}

KeyPtr keyFromPem(const std::string& pem) {
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  KeyPtr key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  check(key != nullptr, "PEM_read_bio_PrivateKey");
  return key;
}

// The value uses OpenSSL's configuration syntax. Some values are computed from the context: "hash"
// needs the public key already set on cert, and "keyid" copies the subject key identifier from
// issuer.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  check(ext != nullptr, "X509V3_EXT_conf_nid");
  // X509_add_ext stores a copy, so ext still frees its own object; -1 appends at the end.
  check(X509_add_ext(cert, ext.get(), -1) == 1, "X509_add_ext");
}

// A certificate shell: version 3, random serial, subject CN, validity.
CertPtr newCert(const std::string& commonName, sys_seconds notBefore, sys_seconds notAfter, EVP_PKEY* key) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  // The field counts from zero, so 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes");
  // Clearing the top bit keeps the serial below 2^63, so it encodes as a positive integer in at
  // most 8 bytes: a first byte of 0xff becomes 0x7f.
  serial[0] &= 0x7f;
  BignumPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
  BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()));
  check(ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore.time_since_epoch().count()) != nullptr, "notBefore");
  check(ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter.time_since_epoch().count()) != nullptr, "notAfter");
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                             -1, 0);
  X509_set_pubkey(cert.get(), key);
  return cert;
}

bool isIpLiteral(const std::string& name) {
  unsigned char buffer[16];
  return inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
}

}  // namespace

TestCa::TestCa() {
  KeyPtr key = newKey();
  sys_seconds now = floor<std::chrono::seconds>(system_clock::now());
  CertPtr cert = newCert("verdanth test CA", now - days{1}, now + days{3650}, key.get());
  // Issuer equals subject, which marks the certificate as self-issued; it is then signed with its
  // own key.
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  addExtension(cert.get(), cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(cert.get(), cert.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "X509_sign");
  certPem_ = toPem(cert.get());
  keyPem_ = toPem(key.get());
}

TlsIdentity TestCa::issue(sys_seconds notAfter, const std::vector<std::string>& names) const {
  CertPtr caCert = certFromPem(certPem_);
  KeyPtr caKey = keyFromPem(keyPem_);
  KeyPtr key = newKey();
  sys_seconds now = floor<std::chrono::seconds>(system_clock::now());
  // Keeps the start at least a day before the end, even for an expired certificate: notAfter ten
  // days ago gives a start eleven days ago, while notAfter next month gives yesterday.
  sys_seconds notBefore = std::min(now - days{1}, notAfter - days{1});
  CertPtr cert = newCert(names.empty() ? "server" : names.front(), notBefore, notAfter, key.get());
  X509_set_issuer_name(cert.get(), X509_get_subject_name(caCert.get()));
  addExtension(cert.get(), caCert.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(cert.get(), caCert.get(), NID_ext_key_usage, "serverAuth");
  addExtension(cert.get(), caCert.get(), NID_authority_key_identifier, "keyid");
  std::string altNames;
  for (const std::string& name : names) {
    if (!altNames.empty()) altNames += ',';
    altNames += (isIpLiteral(name) ? "IP:" : "DNS:") + name;
  }
  // With no names the extension is left out, and the certificate carries just the common name
  // "server".
  if (!altNames.empty()) addExtension(cert.get(), caCert.get(), NID_subject_alt_name, altNames);
  check(X509_sign(cert.get(), caKey.get(), EVP_sha256()) > 0, "X509_sign");
  return TlsIdentity{toPem(cert.get()), toPem(key.get())};
}

void TestCa::writeHashedDir(const std::string& dir) const {
  CertPtr cert = certFromPem(certPem_);
  char name[16];
  // Zero-padded to eight hex digits, so a hash of 0x1a2b gives "00001a2b.0". The suffix is fixed
  // at 0, so an authority with the same subject hash written to the same directory replaces this
  // file.
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  std::ofstream(dir + "/" + name, std::ios::binary) << certPem_;
}

}  // namespace verdanth::testsupport
