// For the end-to-end tests of patch executables and makers that are PE
// files: the file checksum, reckoned here on its own, and signing with
// osslsigncode and a self-signed certificate made for the test.
#ifndef KORVANEL_TESTS_PLATFORM_SIGNING_HARNESS_H
#define KORVANEL_TESTS_PLATFORM_SIGNING_HARNESS_H

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace signing_harness {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

inline uint32_t u32_at(const Bytes& bytes, size_t at) {
  return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
         uint32_t(bytes[at + 3]) << 24;
}

// Where a PE file's CheckSum field lies; 0 when `file` is no PE.
inline size_t checksum_field(const Bytes& file) {
  if (file.size() < 0x40 || file[0] != 'M' || file[1] != 'Z') return 0;
  const size_t pe = u32_at(file, 0x3C);
  if (pe + 24 + 68 > file.size() || u32_at(file, pe) != 0x4550) return 0;
  return pe + 24 + 64;
}

// The checksum Windows computes for a file: the 16-bit words (a last odd
// byte as the low byte of one) summed wide, the CheckSum field as zero,
// folded once at the end, plus the file's length.
inline uint32_t file_checksum(const Bytes& file, size_t field) {
  uint64_t sum = 0;
  for (size_t i = 0; i < file.size(); i += 2) {
    if (i >= field && i < field + 4) continue;
    sum += file[i] | (i + 1 < file.size() ? file[i + 1] << 8 : 0);
  }
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return uint32_t(sum + file.size());
}

// `file` with the whole file's checksum in its CheckSum field, when it is a PE.
inline Bytes with_file_checksum(Bytes file) {
  if (const size_t field = checksum_field(file)) {
    const uint32_t sum = file_checksum(file, field);
    for (size_t i = 0; i < 4; ++i) file[field + i] = uint8_t(sum >> (8 * i));
  }
  return file;
}

// Signs `path` in place with a self-signed certificate made in `folder`,
// twice when `nested` (the second signature nested in the first), and checks
// the signatures and the checksum osslsigncode finds. Returns the problem, or
// "" when signed.
inline std::string sign(const fs::path& path, const fs::path& folder, bool nested) {
  const std::string key = (folder / "key.pem").string(), cert = (folder / "cert.pem").string();
  const std::string made = (folder / "SIGNED.EXE").string();
  const std::string log = (folder / "sign.log").string();
  if (std::system(("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=korvanel-test"
                   " -keyout " + key + " -out " + cert + " >" + log + " 2>&1").c_str()) != 0) {
    return "openssl could not make a test certificate (see sign.log)";
  }
  for (int round = 0; round < (nested ? 2 : 1); ++round) {
    std::error_code error;
    fs::remove(made, error);
    const std::string command = "osslsigncode sign" + std::string(round == 1 ? " -nest" : "") +
                                " -certs " + cert + " -key " + key + " -in " + path.string() +
                                " -out " + made + " >>" + log + " 2>&1";
    if (std::system(command.c_str()) != 0 || !fs::exists(made)) {
      return "osslsigncode sign failed (see sign.log)";
    }
    fs::rename(made, path, error);
    if (error) return "the signed file cannot replace the unsigned one";
  }
  const std::string verify_log = (folder / "verify.log").string();
  const std::string verify =
      "osslsigncode verify -CAfile " + cert + " " + path.string() + " >" + verify_log + " 2>&1";
  const bool verified = std::system(verify.c_str()) == 0;
  std::string text;
  if (FILE* file = std::fopen(verify_log.c_str(), "rb")) {
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    std::fclose(file);
  }
  if (!verified) return "osslsigncode verify refused the signed file (see verify.log)";
  if (text.find("invalid PE checksum") != std::string::npos) {
    return "osslsigncode verify finds the signed file's checksum wrong";
  }
  if (nested && text.find("Signature Index: 1") == std::string::npos) {
    return "the signed file holds one signature, not two";
  }
  return "";
}

// Removes the signature of `path` in place with osslsigncode
// remove-signature (as signtool remove does): the certificate table goes, its
// data directory entry is zeroed, the signing tool's padding stays. Returns
// the problem, or "" when removed.
inline std::string remove_signature(const fs::path& path, const fs::path& folder) {
  const std::string made = (folder / "UNSIGNED.EXE").string();
  const std::string log = (folder / "remove.log").string();
  std::error_code error;
  fs::remove(made, error);
  const std::string command =
      "osslsigncode remove-signature -in " + path.string() + " -out " + made + " >" + log + " 2>&1";
  if (std::system(command.c_str()) != 0 || !fs::exists(made)) {
    return "osslsigncode remove-signature failed (see remove.log)";
  }
  fs::rename(made, path, error);
  if (error) return "the unsigned file cannot replace the signed one";
  return "";
}

}  // namespace signing_harness

#endif  // KORVANEL_TESTS_PLATFORM_SIGNING_HARNESS_H
