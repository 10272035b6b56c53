/*
 * Implements SigningKey's two modes: a PEM private key used through the format library, or an
 * external program run as a filter whose output is trimmed and verified against the stated public
 * key before it is returned. An empty command_ selects the PEM mode in every method, so
 * from_command is the only way into program mode. command_words splits the command and resolves
 * the program on PATH once, when the key is made.
 */
#include "publisher/signing_key.h"

#include <algorithm>
#include <cctype>
#include <chrono>

#include <fmt/format.h>

#include "format/sign.h"
#include "format/signature.h"
#include "format/utc_time.h"
#include "platform/filter_child.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "publisher/programs.h"

namespace upd::publisher {
namespace {

// Applies to each document separately; sign's error text says "two minutes", so both change
// together.
constexpr auto kSignTimeout = std::chrono::minutes(2);

// 64 hexadecimal characters are the 32 bytes of an Ed25519 public key.
bool is_hex_key(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

// A program not found on PATH keeps its name as given, so the failure surfaces later, when it is
// started.
std::string resolve_program(const std::string& program) {
  const auto found = find_in_path(program);
  return found ? found->string() : program;
}

}  // namespace

// Example: "  sign-tool\t--slot 2 " gives "sign-tool" (resolved on PATH), "--slot", "2"; quotes
// are plain characters, so no word can hold a space.
std::vector<std::string> command_words(std::string_view command) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < command.size()) {
    while (at < command.size() && (command[at] == ' ' || command[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < command.size() && command[end] != ' ' && command[end] != '\t') ++end;
    if (end > at) words.emplace_back(command.substr(at, end - at));
    at = end;
  }
  if (!words.empty()) words.front() = resolve_program(words.front());
  return words;
}

SigningKey::SigningKey(std::string pem) : pem_(std::move(pem)) {}
SigningKey::SigningKey(const char* pem) : pem_(pem) {}

Result<SigningKey> SigningKey::from_command(std::string_view command, std::string public_key) {
  SigningKey key;
  key.command_ = command_words(command);
  if (key.command_.empty()) return fail("--key-command must name a program");
  if (!is_hex_key(public_key))
    return fail(fmt::format("--key-command: the public key '{}' is not 64 hexadecimal characters", public_key));
  // Lower-cased so public_key() returns lower case whatever case was given.
  std::transform(public_key.begin(), public_key.end(), public_key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  key.command_public_key_ = std::move(public_key);
  return key;
}

Result<std::string> SigningKey::public_key() const {
  if (!command_.empty()) return command_public_key_;
  return format::public_key_of(pem_);
}

Result<std::string> SigningKey::sign(std::string_view document) const {
  if (command_.empty()) return format::sign_document(pem_, document);
  const std::string& program = command_.front();
  const auto refused = [&](std::string reason) {
    return fail(fmt::format("sign with {}: {}", program, reason));
  };
  // Every word after the program is passed as its own argument.
  const std::vector<std::string> args(command_.begin() + 1, command_.end());
  auto ran = platform::run_filter(program, args, document,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kSignTimeout));
  if (!ran) return fail_with_context(fmt::format("sign with {}", program), ran.error());
  if (ran->timed_out) return refused("it ran longer than two minutes");
  if (ran->exit_code != 0) return refused(fmt::format("it exited with {}", ran->exit_code));
  // Whatever it printed must be a signature of exactly these bytes by the key: a
  // program that signs something else, or with another key, writes nothing.
  const auto first = ran->out.find_first_not_of(" \t\r\n");
  const auto last = ran->out.find_last_not_of(" \t\r\n");
  const std::string signature =
      first == std::string::npos ? std::string() : ran->out.substr(first, last - first + 1);
  if (!format::verify_signature({command_public_key_}, document, signature))
    return refused(fmt::format("its output is not a signature of the document by key {}", command_public_key_));
  return signature + "\n";
}

Result<void> SigningKey::check() const {
  // Parsing the PEM for its public key is the check; the value is dropped and only an error is
  // kept.
  if (command_.empty()) return public_key().map([](const std::string&) {});
  // The probe text carries the current time and is signed and verified exactly like a document.
  UPD_TRY(sign(fmt::format("quolatalk-publish signing check {}\n", format::utc_timestamp())));
  return {};
}

std::string SigningKey::describe() const {
  if (!command_.empty()) return fmt::format("key command {}", command_.front());
  auto key = public_key();
  // If the PEM cannot be read the description falls back to plain "key".
  return key ? fmt::format("key {}", *key) : std::string("key");
}

}  // namespace upd::publisher
