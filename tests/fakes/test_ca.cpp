/*
 * Builds a small certificate chain with OpenSSL and writes it out as PEM files for test servers
 * and clients. The constructor does all the work in order: folder, CA key and certificate, two
 * server certificates signed by that CA, then the files. make_cert fills in an unsigned
 * certificate, add_extension completes it, and X509_sign comes last because the signature covers
 * everything before it. OpenSSL objects sit in owning pointers, and failures leave as exceptions
 * through fail.
 */
#include "fakes/test_ca.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zarn::fakes {
namespace {

// The free function is a template argument, so the deleter holds no state and the owning pointers
// stay the size of a raw pointer.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* p) const {
    Free(p);
  }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Deleter<X509_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free>>;
using Name = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;

[[noreturn]] void fail(const std::string& what) {
  char buf[256] = {};
  // Takes the oldest entry from OpenSSL's error queue, which is usually the root cause rather than
  // a later consequence.
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error("test CA: " + what + ": " + buf);
}

void check(int ok, const char* what) {
  if (ok != 1) fail(what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

Name make_name(const char* common_name) {
  Name name(X509_NAME_new());
  if (!name) fail("name");
  check(X509_NAME_add_entry_by_txt(name.get(), "O", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("Zarn tests"), -1, -1, 0),
        "name O");
  check(X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0),
        "name CN");
  return name;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Extension values such as "hash" and "keyid:always" are worked out from the certificates in
  // this context, so the subject's public key must already be set.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail("extension");
  const int ok = X509_add_ext(cert, ext, -1);
  // X509_add_ext stores its own copy, so this one is freed before the check, which may throw.
  X509_EXTENSION_free(ext);
  check(ok, "add extension");
}

Cert make_cert(EVP_PKEY* subject_key, const X509_NAME* subject, X509* issuer_cert, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  if (!cert) fail("certificate");
  // X.509 counts versions from zero, so 2 means version 3, the one that allows extensions.
  check(X509_set_version(cert.get(), 2), "version");
  unsigned char serial_bytes[16];
  check(RAND_bytes(serial_bytes, sizeof serial_bytes), "serial");
  // With the top bit clear, the serial encodes in at most 16 bytes, with no extra leading zero
  // byte to keep it positive.
  serial_bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial_bytes, sizeof serial_bytes, nullptr);
  ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(bn, nullptr);
  BN_free(bn);
  if (!serial) fail("serial");
  X509_set_serialNumber(cert.get(), serial);
  ASN1_INTEGER_free(serial);
  // Back-dated an hour so a clock a little behind still accepts it.
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) fail("not before");
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600)) fail("not after");
  check(X509_set_subject_name(cert.get(), subject), "subject");
  // With no issuer certificate the subject is named as its own issuer, as a self-signed CA needs.
  check(X509_set_issuer_name(cert.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : subject),
        "issuer");
  check(X509_set_pubkey(cert.get(), subject_key), "public key");
  return cert;
}

std::string to_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), cert), "write certificate");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  // The bytes belong to the BIO, so they are copied out before it is freed on return.
  return std::string(data, std::size_t(n));
}

std::string to_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "write key");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, std::size_t(n));
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("test CA: cannot write " + path.string());
  std::filesystem::permissions(path,
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace

TestCa::TestCa() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zarn-test-ca-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
  // buffer.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("test CA: cannot create a temporary folder");
  dir_ = buf.data();

  Key ca_key = make_key();
  Name ca_name = make_name("Zarn Test CA");
  Cert ca = make_cert(ca_key.get(), ca_name.get(), nullptr, ca_key.get());
  // A path length of 0 lets this CA sign end certificates but no further CA beneath it.
  add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
  add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // Must be in place before anything is issued: the "keyid:always" extension below copies this
  // identifier and fails without it.
  add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // X509_sign returns the signature size, not 1, so check() would reject a success here.
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("sign CA");

  struct Issued {
    std::string cert_pem, key_pem;
  };
  auto issue = [&](const char* common_name, const char* names) {
    Key key = make_key();
    Name name = make_name(common_name);
    Cert cert = make_cert(key.get(), name.get(), ca.get(), ca_key.get());
    add_extension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment");
    add_extension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), ca.get(), NID_subject_alt_name, names);
    add_extension(cert.get(), ca.get(), NID_subject_key_identifier, "hash");
    add_extension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    if (!X509_sign(cert.get(), ca_key.get(), EVP_sha256())) fail("sign server");
    return Issued{to_pem(cert.get()), to_pem(key.get())};
  };
  // Clients match the address or host they dial against these alternative names, so a new host has
  // to be added here, not only as the common name.
  const Issued server = issue("127.0.0.1", "IP:127.0.0.1,IP:::1,DNS:localhost");
  const Issued hosted = issue("zarn.convex.cloud", "DNS:zarn.convex.cloud,DNS:api.zarn.ai");

  ca_pem_ = to_pem(ca.get());
  server_cert_pem_ = server.cert_pem;
  server_key_pem_ = server.key_pem;
  ca_file_ = dir_ / "ca.pem";
  server_cert_file_ = dir_ / "server.pem";
  server_key_file_ = dir_ / "server-key.pem";
  hosted_cert_file_ = dir_ / "hosted.pem";
  hosted_key_file_ = dir_ / "hosted-key.pem";
  write_file(ca_file_, ca_pem_);
  write_file(server_cert_file_, server_cert_pem_);
  write_file(server_key_file_, server_key_pem_);
  write_file(hosted_cert_file_, hosted.cert_pem);
  write_file(hosted_key_file_, hosted.key_pem);
}

TestCa::~TestCa() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestCa& TestCa::shared() {
  // A function-local static is built once even when threads race to it, and its destructor removes
  // the folder at normal program exit.
  static const TestCa ca;
  return ca;
}

}  // namespace zarn::fakes
