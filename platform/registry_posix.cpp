#include "platform/registry.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/registry_store_posix.h"
#include "platform/system_error.h"

namespace upd::platform {
namespace {

// File layout: {"<lower-case key path>": {"<lower-case value name>":
//   {"name": "<as written>", "type": 1|2|4, "data": "<text>" | <number>}}}
// The file may have been damaged by hand or by a crash of an older writer, so every
// shape is checked before use: nlohmann-json throws on a mismatch, and a registry
// problem must reach the caller as an error, never as an exception.
using nlohmann::json;

std::mutex g_registry_mutex;

// The home directory of the passwd entry of this user, when it has one.
std::optional<std::filesystem::path> passwd_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20))
    buffer.resize(buffer.size() * 2);
  if (found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
  return std::filesystem::path(found->pw_dir);
}

std::string fold(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  while (!text.empty() && text.back() == '\\') text.pop_back();
  return text;
}

// nlohmann-json refuses to write text that is not UTF-8 (it throws at dump time);
// find that out before anything is changed.
bool is_utf8(const std::string& text) {
  try {
    (void)json(text).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

Result<json> load(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (bytes.error().os_code == ENOENT) return json::object();
    return fail_with_context("read registry store " + path_text(path), bytes.error());
  }
  json doc = json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return fail("registry store " + path_text(path) + " is damaged");
  return doc;
}

tl::unexpected<Error> damaged_key(const std::filesystem::path& path, const std::string& folded_key) {
  return fail(fmt::format("registry store {} is damaged: key {} is not an object", path_text(path), folded_key));
}

Result<void> store(const std::filesystem::path& path, const json& doc) {
  std::string text;
  try {
    text = doc.dump(2) + "\n";
  } catch (const json::exception& e) {
    return fail(fmt::format("serialize registry store {}: {}", path_text(path), e.what()));
  }
  const auto temp = path.string() + ".tmp";
  UPD_TRY_CONTEXT(create_dirs(path.parent_path()), "create dir " + path_text(path.parent_path()));
  if (auto written = write_file(temp, text, /*flush_to_disk=*/true); !written) {
    (void)remove_file(temp);
    return fail_with_context("write " + temp, written.error());
  }
  UPD_TRY_CONTEXT(rename_replace(temp, path), "rename " + temp + " -> " + path_text(path));
  return {};
}

// A stored value in the shape this file writes; nothing when it is not.
std::optional<RegistryValue> parse_value(const json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto type = stored.find("type");
  const auto data = stored.find("data");
  if (type == stored.end() || data == stored.end() || !type->is_number_unsigned()) return std::nullopt;
  RegistryValue out;
  const auto kind = type->get<std::uint64_t>();
  if (kind == static_cast<std::uint32_t>(RegistryType::Dword)) {
    if (!data->is_number_unsigned() || data->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    out.type = RegistryType::Dword;
    out.dword = static_cast<std::uint32_t>(data->get<std::uint64_t>());
  } else if (kind == static_cast<std::uint32_t>(RegistryType::String) ||
             kind == static_cast<std::uint32_t>(RegistryType::ExpandString)) {
    if (!data->is_string()) return std::nullopt;
    out.type = static_cast<RegistryType>(kind);
    out.text = data->get<std::string>();
  } else {
    return std::nullopt;
  }
  return out;
}

}  // namespace

Result<std::filesystem::path> registry_store_path() {
  std::filesystem::path state;
  if (auto xdg = get_env("XDG_STATE_HOME"); xdg && !xdg->empty()) {
    state = *xdg;
  } else if (auto home = get_env("HOME"); home && !home->empty()) {
    state = std::filesystem::path(*home) / ".local/state";
  } else if (auto account_home = passwd_home()) {
    state = *account_home / ".local/state";
  } else {
    return fail(fmt::format("registry store location unknown: XDG_STATE_HOME and HOME are not set and user {} has "
                            "no home directory",
                            ::getuid()));
  }
  return state / "quolaTalk-registry" / "hkcu.json";
}

Result<void> registry_create_key(const std::string& key) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(const auto path, registry_store_path());
  if (!is_utf8(key)) return fail("key name contains invalid UTF-8 characters");
  UPD_TRY_ASSIGN(json doc, load(path));
  const std::string folded = fold(key);
  // Create every parent as well, as RegCreateKeyEx does.
  bool changed = false;
  for (size_t pos = 0; pos != std::string::npos;) {
    pos = folded.find('\\', pos + 1);
    const std::string prefix = folded.substr(0, pos);
    const auto existing = doc.find(prefix);
    if (existing == doc.end()) {
      doc[prefix] = json::object();
      changed = true;
    } else if (!existing->is_object()) {
      return damaged_key(path, prefix);
    }
  }
  if (!changed) return {};
  return store(path, doc);
}

Result<void> registry_set_value(const std::string& key, const std::string& name, const RegistryValue& value) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(const auto path, registry_store_path());
  if (!is_utf8(name)) return fail("value name contains invalid UTF-8 characters");
  if (value.type != RegistryType::Dword && !is_utf8(value.text))
    return fail("value contains invalid UTF-8 characters");
  UPD_TRY_ASSIGN(json doc, load(path));
  const std::string folded = fold(key);
  const auto entry_of_key = doc.find(folded);
  if (entry_of_key == doc.end()) return fail("The system cannot find the file specified. (os error 2)", 2);
  if (!entry_of_key->is_object()) return damaged_key(path, folded);
  json entry = {{"name", name}, {"type", static_cast<std::uint32_t>(value.type)}};
  if (value.type == RegistryType::Dword)
    entry["data"] = value.dword;
  else
    entry["data"] = value.text;
  // A value that holds these bytes already is not written again: the store is
  // replaced and flushed on every write, which an update that records the same folder
  // each time would pay for nothing.
  auto& slot = (*entry_of_key)[fold(name)];
  if (slot == entry) return {};
  slot = std::move(entry);
  return store(path, doc);
}

Result<std::optional<RegistryValue>> registry_get_value(const std::string& key, const std::string& name) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(const auto path, registry_store_path());
  UPD_TRY_ASSIGN(const json doc, load(path));
  const std::string folded = fold(key);
  const auto k = doc.find(folded);
  if (k == doc.end()) return std::optional<RegistryValue>{};
  if (!k->is_object()) return damaged_key(path, folded);
  const auto v = k->find(fold(name));
  if (v == k->end()) return std::optional<RegistryValue>{};
  auto parsed = parse_value(*v);
  if (!parsed) return fail("registry value " + key + "\\" + name + " is damaged");
  return parsed;
}

Result<void> registry_delete_tree(const std::string& key) {
  std::lock_guard lock(g_registry_mutex);
  UPD_TRY_ASSIGN(const auto path, registry_store_path());
  UPD_TRY_ASSIGN(json doc, load(path));
  const std::string folded = fold(key);
  bool changed = false;
  for (auto it = doc.begin(); it != doc.end();) {
    if (it.key() == folded || it.key().starts_with(folded + "\\")) {
      it = doc.erase(it);
      changed = true;
    } else {
      ++it;
    }
  }
  if (!changed) return {};
  return store(path, doc);
}

}  // namespace upd::platform
