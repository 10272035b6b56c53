// The key that signs a command's documents: a private key read from a PEM file
// (--key FILE), or a signing program (--key-command CMD) for a key that never lies on
// disk — a hardware token or a signing service behind a small client.
//
// A signing program gets the document's exact bytes on its standard input and prints
// the signature: 64 bytes of Ed25519 signature in standard base64 (88 characters),
// whitespace around it ignored, and exits with 0. It runs from an argument vector
// (CMD split at spaces; no shell, no quoting, no variables), its standard error goes to
// ours, and it has two minutes per document. Every signature it prints is checked
// against the document and the key's public key before the tool uses it, so a
// program that fails, prints something else or signs with another key stops the
// command before it writes the document.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace upd::publisher {

class SigningKey {
 public:
  SigningKey() = default;
  // A private key in PKCS#8 PEM form (checked when first used).
  SigningKey(std::string pem);   // NOLINT: a PEM text is a key
  SigningKey(const char* pem);   // NOLINT

  // A signing program and the public key (64 hex) its signatures must verify with.
  // Errors: "--key-command must name a program", "--key-command: the public key
  // '{}' is not 64 hexadecimal characters".
  [[nodiscard]] static Result<SigningKey> from_command(std::string_view command, std::string public_key);

  // The public key, 64 lower-case hexadecimal characters. Error: the PEM's.
  [[nodiscard]] Result<std::string> public_key() const;

  // The signature file text for `document` (base64 and a line feed), verified with
  // the public key. Errors: the PEM's; for a program "sign with {program}: {reason}"
  // where the reason is "it exited with {code}", "it ran longer than two minutes",
  // "its output is not a signature of the document by key {public key}", or the
  // system text when it cannot be started.
  [[nodiscard]] Result<std::string> sign(std::string_view document) const;

  // Proves the key signs before a command writes anything: a PEM key must read as
  // one; a program must sign a probe text ("quolatalk-publish signing check {time}",
  // never a document a client reads) with the public key. Errors: those of sign.
  [[nodiscard]] Result<void> check() const;

  // For messages: "key {public key}" or "key command {program}".
  std::string describe() const;

 private:
  std::string pem_;
  std::vector<std::string> command_;  // program, then its arguments
  std::string command_public_key_;
};

// The words of a --key-command value: split at runs of spaces and tabs. A program
// named without a '/' is looked up on PATH.
std::vector<std::string> command_words(std::string_view command);

}  // namespace upd::publisher
