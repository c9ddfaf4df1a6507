#pragma once

// Certificates made on the spot for TLS tests: a throwaway certificate
// authority and server certificates it signs, with any end of validity.

#include <chrono>
#include <string>
#include <vector>

namespace verdanth::testsupport {

// A server certificate and its private key, both PEM.
struct TlsIdentity {
  std::string certPem;
  std::string keyPem;
};

class TestCa {
 public:
  TestCa();  // a fresh P-256 authority, valid from yesterday for ten years

  [[nodiscard]] const std::string& certPem() const { return certPem_; }

  // A server certificate for `names` (host names, or IPv4/IPv6 literals),
  // valid from a day before now (earlier when notAfter is in the past) to
  // notAfter.
  [[nodiscard]] TlsIdentity issue(std::chrono::sys_seconds notAfter,
                                  const std::vector<std::string>& names = {"localhost", "127.0.0.1"}) const;

  // Writes the authority into `dir` under its subject hash ("1a2b3c4d.0"),
  // the layout OpenSSL expects of a CA directory such as SSL_CERT_DIR.
  void writeHashedDir(const std::string& dir) const;

 private:
  std::string certPem_;
  std::string keyPem_;
};

}  // namespace verdanth::testsupport
