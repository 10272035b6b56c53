// The node's audit trail: every command that changes the node appends one signed
// line, so that the node folder itself tells who did what to it and when.
//
//   <root>/audit-log.txt, one line per change:
//   <signature> <entry>\n
//
//   signature  base64 Ed25519 signature (88 characters) of the entry's exact bytes,
//              made by the key that signed the change
//   entry      one-line JSON object, keys in this order:
//              {"time":"2026-12-17T16:00:00Z","command":"release","channel":"stable",
//               "platform":"win32-x64","build":1003,"detail":"rollout 10%",
//               "key":"<64 hex: the public key>","previous":"<64 hex>"}
//              build is null for a command about no single build (resign, prune);
//              channel and platform are "" for one about the whole node (prune);
//              previous is the BLAKE3 of the whole previous line (its line feed
//              excluded), null on the first line, so a line taken out or changed
//              shows at the line after it.
//
// The trail is the publisher's own record like builds-<platform>.json: serve does
// not hand it out and upload does not copy it. It is written whole under the node's
// lock (write_atomic), never half a line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "format/json_writer.h"
#include "platform/result.h"
#include "publisher/signing_key.h"

namespace upd::publisher {

inline constexpr const char* kAuditLogFile = "audit-log.txt";

struct AuditEntry {
  std::string time;  // set by append_audit
  std::string command;
  std::string channel;
  std::string platform;
  std::optional<std::uint64_t> build;
  std::string detail;
  std::string key;                      // set by append_audit
  std::optional<std::string> previous;  // set by append_audit
};

// Appends the entry (time now, the signer's public key, the previous line's hash),
// signed with `signer`, holding the node's lock. Errors: "audit log {path}: {detail}"
// (the signature's, the read's or the write's); the trail then stays as it was.
[[nodiscard]] Result<void> append_audit(const std::filesystem::path& root, AuditEntry entry,
                                        const SigningKey& signer);

struct AuditLine {
  std::optional<AuditEntry> entry;  // nothing when the line does not read as an entry
  bool signature_ok = false;        // the entry's signature verifies with its own key
  bool key_trusted = false;         // that key is one of the node's keys
  bool chain_ok = false;            // `previous` names the line before it
  std::string text;                 // the line as stored, for a line that does not read
};

// The trail's lines, oldest first, each checked; empty without a trail. Error: the
// read's, "audit log {path}: {detail}".
[[nodiscard]] Result<std::vector<AuditLine>> read_audit(const std::filesystem::path& root);

// "{time} {command}{ channel platform}{ build N}{ (detail)} by key {first 16 hex}"
// and, for a line that does not check, " [...]" naming what failed.
std::string audit_line_text(const AuditLine& line);

// The members of one line's JSON object in list --history --json: "time",
// "command", "channel", "platform", "build", "detail", "key", "signature_ok",
// "key_trusted", "chain_ok" (a line that does not read has only the last three and
// "text").
void write_audit_json(format::JsonWriter& writer, const AuditLine& line);

}  // namespace upd::publisher
