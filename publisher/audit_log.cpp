/*
 * Keeps a node's audit log, where each line is a signature, a space and one JSON entry. Each entry
 * carries the BLAKE3 hash of the line before it, so the lines form a chain. append_audit rewrites
 * the whole file under the node lock. read_audit checks the signature, the key and the chain of
 * every line, and audit_line_text and write_audit_json render the results.
 */
#include "publisher/audit_log.h"

#include <algorithm>

#include <fmt/format.h>

#include "format/atomic_write.h"
#include "format/blake3_hash.h"
#include "format/json_reader.h"
#include "format/signature.h"
#include "format/utc_time.h"
#include "platform/files.h"
#include "publisher/node.h"

namespace upd::publisher {
namespace {

using platform::path_text;

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20)
          out += fmt::format("\\u{:04x}", static_cast<unsigned char>(c));
        else
          out += c;
    }
  }
  return out + "\"";
}

// This exact text is what gets signed. An absent build or previous is written as null.
std::string entry_json(const AuditEntry& e) {
  return fmt::format(
      R"({{"time":{},"command":{},"channel":{},"platform":{},"build":{},"detail":{},"key":{},"previous":{}}})",
      json_text(e.time), json_text(e.command), json_text(e.channel), json_text(e.platform),
      e.build ? std::to_string(*e.build) : "null", json_text(e.detail), json_text(e.key),
      e.previous ? json_text(*e.previous) : "null");
}

// Unknown members are ignored, and a later duplicate overwrites an earlier one. A known text
// member of the wrong type rejects the line, while a non-text previous or non-number build is
// skipped. time, command and key are required.
std::optional<AuditEntry> parse_entry(std::string_view text) {
  auto value = format::read_json(text);
  if (!value || value->kind != format::JsonValue::Kind::Object) return std::nullopt;
  AuditEntry e;
  bool has_time = false, has_command = false, has_key = false;
  for (const auto& m : value->members) {
    const auto& v = m.value;
    const bool is_text = v.kind == format::JsonValue::Kind::String;
    const auto set_text = [&](std::string& field, bool* seen = nullptr) {
      if (!is_text) return false;
      field = v.text;
      if (seen != nullptr) *seen = true;
      return true;
    };
    bool ok = true;
    if (m.key == "time") ok = set_text(e.time, &has_time);
    else if (m.key == "command") ok = set_text(e.command, &has_command);
    else if (m.key == "channel") ok = set_text(e.channel);
    else if (m.key == "platform") ok = set_text(e.platform);
    else if (m.key == "detail") ok = set_text(e.detail);
    else if (m.key == "key") ok = set_text(e.key, &has_key);
    else if (m.key == "previous" && is_text) e.previous = v.text;
    else if (m.key == "build" && v.kind == format::JsonValue::Kind::Number) {
      try {
        // A number beyond unsigned long long, or one with no leading digits, throws and rejects
        // the line.
        e.build = std::stoull(v.text);
      } catch (...) {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
  }
  if (!has_time || !has_command || !has_key) return std::nullopt;
  return e;
}

// Splits on '\n', so "a\nb\n" gives {"a","b"} with no empty last line, while "a\n\nb" keeps the
// empty middle line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

}  // namespace

Result<void> append_audit(const std::filesystem::path& root, AuditEntry entry, const SigningKey& signer) {
  const auto path = root / kAuditLogFile;
  const auto context = fmt::format("audit log {}", path_text(path));
  // The lock covers the whole read, hash and rewrite, so two appenders cannot both chain to the
  // same last line.
  UPD_TRY_ASSIGN(auto lock, lock_node(root));
  std::string text;
  if (platform::entry_exists(path)) {
    auto current = platform::read_file(path);
    if (!current) return fail_with_context(context, current.error());
    text = std::move(*current);
  }
  // Ending the text with a newline makes lines.back() the real last line and starts the new line
  // on a line of its own.
  if (!text.empty() && text.back() != '\n') text += '\n';
  const auto lines = lines_of(text);
  // time, key and previous are always set here, whatever the caller passed in.
  entry.time = format::utc_timestamp();
  auto key = signer.public_key();
  if (!key) return fail_with_context(context, key.error());
  entry.key = *key;
  entry.previous.reset();
  // The hash covers the whole stored line, signature included. The first line has no previous.
  if (!lines.empty()) entry.previous = format::blake3_hex(lines.back());
  const std::string json = entry_json(entry);
  auto signature = signer.sign(json);
  if (!signature) return fail_with_context(context, signature.error());
  std::string sig = *signature;
  while (!sig.empty() && (sig.back() == '\n' || sig.back() == '\r')) sig.pop_back();
  text += sig + " " + json + "\n";
  auto written = format::write_atomic(path, text);
  if (!written) return fail_with_context(context, written.error());
  return {};
}

Result<std::vector<AuditLine>> read_audit(const std::filesystem::path& root) {
  const auto path = root / kAuditLogFile;
  std::vector<AuditLine> out;
  // A missing log is an empty list, not an error.
  if (!platform::entry_exists(path)) return out;
  auto text = platform::read_file(path);
  if (!text) return fail_with_context(fmt::format("audit log {}", path_text(path)), text.error());
  const auto keys = node_keys(root);
  std::optional<std::string> previous_line;
  for (const auto& line : lines_of(*text)) {
    AuditLine l;
    l.text = line;
    const auto space = line.find(' ');
    if (space != std::string::npos) {
      const std::string signature = line.substr(0, space);
      const std::string json = line.substr(space + 1);
      l.entry = parse_entry(json);
      if (l.entry) {
        // The signature is checked against the key named in the entry itself. Whether the node
        // lists that key is checked on its own in key_trusted.
        l.signature_ok = format::verify_signature({l.entry->key}, json, signature);
        l.key_trusted = std::find(keys.begin(), keys.end(), l.entry->key) != keys.end();
        // The first line must have no previous. Each later line must hold the hash of the raw line
        // before it, even if that line did not parse.
        l.chain_ok = previous_line ? l.entry->previous == format::blake3_hex(*previous_line) : !l.entry->previous;
      }
    }
    // Unparsable lines also advance the chain, so removing one is noticed at the next line.
    previous_line = line;
    out.push_back(std::move(l));
  }
  return out;
}

std::string audit_line_text(const AuditLine& line) {
  // Only the first 80 characters of a foreign line are shown, and only the first 16 characters of
  // a key.
  if (!line.entry) return fmt::format("[a line that is no audit entry: {}]", line.text.substr(0, 80));
  const AuditEntry& e = *line.entry;
  std::string text = fmt::format("{} {}", e.time, e.command);
  if (!e.channel.empty()) text += fmt::format(" {} {}", e.channel, e.platform);
  if (e.build) text += fmt::format(" build {}", *e.build);
  if (!e.detail.empty()) text += fmt::format(" ({})", e.detail);
  text += fmt::format(" by key {}", e.key.substr(0, 16));
  if (!line.signature_ok) text += " [SIGNATURE DOES NOT VERIFY]";
  // The untrusted-key note appears only when the signature verifies, so a bad line shows the
  // stronger warning alone.
  if (line.signature_ok && !line.key_trusted) text += " [signed by a key the node does not list]";
  if (!line.chain_ok) text += " [the line before it was changed or removed]";
  return text;
}

// Writes members only and opens no object. previous is not included, and a line that is no entry
// writes its raw text instead.
void write_audit_json(format::JsonWriter& w, const AuditLine& line) {
  if (line.entry) {
    const AuditEntry& e = *line.entry;
    for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"time", &e.time},
                                     {"command", &e.command},
                                     {"channel", &e.channel},
                                     {"platform", &e.platform}}) {
      w.key(key);
      w.text(*value);
    }
    w.key("build");
    w.number_or_null(e.build);
    w.key("detail");
    w.text(e.detail);
    w.key("key");
    w.text(e.key);
  } else {
    w.key("text");
    w.text(line.text);
  }
  w.key("signature_ok");
  w.boolean(line.signature_ok);
  w.key("key_trusted");
  w.boolean(line.key_trusted);
  w.key("chain_ok");
  w.boolean(line.chain_ok);
}

}  // namespace upd::publisher
