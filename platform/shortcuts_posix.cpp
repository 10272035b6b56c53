// Desktop entries as the freedesktop Desktop Entry Specification (version 1.4) has
// them: a UTF-8 text file; string values escape "\", newline, tab and carriage
// return; Exec arguments are put in double quotes in which '"', '`', '$' and '\' get
// a backslash, and '%' is written "%%" since it starts field codes. The string
// escaping applies on top of the quoting, so one backslash of a path becomes four.
#include "platform/shortcuts.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/child_process.h"
#include "platform/files.h"
#include "platform/process.h"

namespace upd::platform {
namespace {

namespace fs = std::filesystem;

// Only values that begin with '/' count; an unset, empty or relative value gives nothing, so
// callers fall back to their next source.
std::optional<fs::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value != '/') return std::nullopt;  // relative values are to be ignored
  return fs::path(value);
}

// Decodes by hand and rejects stray continuation bytes, sequences cut short, overlong forms,
// surrogates and values past U+10FFFF. Example: C3 A9 gives code 0xE9, which is at least 0x80 and
// passes; C0 AF gives 0x2F, below 0x80, and fails as overlong.
bool is_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t extra = 0;
    std::uint32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The last byte of the sequence, at i + extra, must lie inside the text.
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by the number of continuation bytes, each entry is the smallest value a sequence of
    // that length may encode.
    static constexpr std::uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMinimum[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// The escapes of a string value.
std::string escape_string(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One Exec argument, quoted, before the string escapes.
std::string quote_exec_argument(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    // A '%' is doubled so that no field code such as %f is read out of a path.
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

// The Exec value is quoted first and escaped afterwards, so the target stays one argument even
// when it holds spaces or quotes. Every other value is only escaped.
std::string entry_text(const ShortcutSpec& spec) {
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.4\n"
      "Name={}\n"
      "Exec={}\n"
      "Path={}\n"
      "Icon={}\n"
      "Terminal=false\n"
      "Categories=Network;InstantMessaging;\n"
      "StartupWMClass={}\n",
      escape_string(spec.name), escape_string(quote_exec_argument(spec.target.string())),
      escape_string(spec.working_dir.string()), escape_string(spec.icon.string()), escape_string(spec.app_id));
}

// GNOME's desktop icons start a desktop entry only when it carries this mark.
void mark_trusted(const fs::path& link_path) {
  if (::geteuid() == 0) return;
  // Each PATH entry is searched in order for an executable gio; when PATH is unset, /usr/bin and
  // /bin are searched instead.
  const char* path = std::getenv("PATH");
  std::string_view search = path ? path : "/usr/bin:/bin";
  std::optional<fs::path> gio;
  while (!gio) {
    const auto colon = search.find(':');
    const fs::path candidate = fs::path(std::string(search.substr(0, colon))) / "gio";
    if (::access(candidate.c_str(), X_OK) == 0) gio = candidate;
    // The last entry has no colon: it is checked, and then the loop ends even when nothing was
    // found.
    if (colon == std::string_view::npos) break;
    search.remove_prefix(colon + 1);
  }
  if (!gio) return;
  using namespace std::chrono_literals;
  (void)run_captured(*gio, {"set", link_path.string(), "metadata::trusted", "true"}, 5s, 20ms);
}

}  // namespace

std::string shortcut_extension() { return ".desktop"; }

std::optional<fs::path> start_menu_dir() {
  if (auto data = absolute_env("XDG_DATA_HOME")) return *data / "applications";
  if (auto home = absolute_env("HOME")) return *home / ".local/share/applications";
  return std::nullopt;
}

std::optional<fs::path> desktop_dir() {
  if (auto desktop = absolute_env("XDG_DESKTOP_DIR")) return desktop;
  const auto home = absolute_env("HOME");
  if (!home) return std::nullopt;  // xdg-user-dir answers relative to it too
  using namespace std::chrono_literals;
  // Only the first xdg-user-dir found is run; the break after it means a failed or relative answer
  // falls back to ~/Desktop instead of trying another folder.
  for (const char* dir : {"/usr/bin", "/bin", "/usr/local/bin"}) {
    const fs::path tool = fs::path(dir) / "xdg-user-dir";
    if (::access(tool.c_str(), X_OK) != 0) continue;
    auto run = run_captured(tool, {"DESKTOP"}, 5s, 10ms);
    if (run && run->exit_code == 0) {
      std::string out = run->out;
      while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
      if (!out.empty() && out.front() == '/') return fs::path(out);
    }
    break;
  }
  return *home / "Desktop";
}

Result<void> create_shortcut(const fs::path& link_path, const ShortcutSpec& spec) {
  // All three paths are checked before anything is written, so a bad one leaves no file or folder
  // behind; name and app_id are not checked.
  for (const fs::path* path : {&spec.target, &spec.working_dir, &spec.icon})
    if (!is_utf8(path->string()))
      return fail(fmt::format("shortcut {}: {} is not UTF-8", path_text(link_path), path_text(*path)));

  const fs::path dir = link_path.parent_path();
  if (!dir.empty()) {
    if (auto made = create_dirs(dir); !made)
      return fail_with_context(fmt::format("create dir {}", path_text(dir)), made.error());
  }
  const std::string save = fmt::format("save {}", path_text(link_path));
  fs::path temp = link_path;
  // The temporary name carries the process id, as in "app.desktop.4242.tmp", so two processes
  // saving the same shortcut never share a staging file.
  temp += fmt::format(".{}.tmp", current_process_id());
  auto written = write_file(temp, entry_text(spec), /*flush_to_disk=*/true);
  // Each step runs only when the one before succeeded, and written keeps the first failure.
  // Desktop icons get 0755 because they must be executable, menu entries 0644.
  if (written) written = set_file_mode(temp, spec.on_desktop ? 0755 : 0644);
  if (written) written = rename_replace(temp, link_path);
  if (!written) {
    (void)remove_file(temp);
    return fail_with_context(save, written.error());
  }
  // The mark is set on the final path, after the rename, and only for desktop icons.
  if (spec.on_desktop) mark_trusted(link_path);
  return {};
}

}  // namespace upd::platform
