// CreateProcessW with the program path given apart from the command line (no search
// of PATH, no shell), the command line quoted by the standard rules
// (platform/command_line.h), and an explicit list of the handles the child inherits:
// only its standard streams.
#include "platform/child_process.h"

#include <thread>

#include "platform/command_line.h"
#include "platform/files.h"
#include "platform/system_error.h"
#include "platform/windows_text_win.h"

namespace upd::platform {
namespace {

// Turns the calling thread's last Windows error into our Error; it has to run straight after the
// failing call, before another API call can replace that code.
tl::unexpected<Error> last_error() { return tl::unexpected(os_error(static_cast<int>(::GetLastError()))); }

win::Handle open_null(DWORD access) {
  // Inheritable, because every handle named in the child's inherited-handle list must be; shared
  // read and write so that other openers of the null device are not shut out.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return win::Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0,
                                   nullptr));
}

// An inheritable copy of one of our standard handles, or the null device when we
// have none (a program of the GUI subsystem started without a console).
win::Handle inheritable_std(DWORD which) {
  const HANDLE ours = ::GetStdHandle(which);
  HANDLE copy = nullptr;
  if (ours != nullptr && ours != INVALID_HANDLE_VALUE &&
      ::DuplicateHandle(::GetCurrentProcess(), ours, ::GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return win::Handle(copy);
  // Opened for writing only, since this fallback stands in for standard output or error.
  return open_null(GENERIC_WRITE);
}

// Only the process handle is kept: it is what callers wait on and read the exit code from.
struct Started {
  win::Handle process;
};

Result<Started> start(const std::filesystem::path& program, const std::vector<std::string>& args, HANDLE in,
                      HANDLE out, HANDLE err, DWORD flags) {
  // The program path goes first in the quoted command line as the child's own argv[0], and is also
  // passed apart as the application name, so Windows runs exactly that file.
  std::vector<std::string> all;
  all.reserve(args.size() + 1);
  all.push_back(path_text(program));
  all.insert(all.end(), args.begin(), args.end());
  std::wstring command_line = win::wide(quote_windows_command_line(all));
  const std::wstring application = program.native();

  HANDLE inherited[3] = {in, out, err};
  DWORD inherited_count = 3;
  // With output and error on one handle, the list keeps {in, out} only, so that handle is named
  // once.
  if (out == err) inherited_count = 2;
  // This first call fails by design and only reports the buffer size the one-attribute list needs;
  // the second call sets the list up in that buffer.
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return last_error();
  // Deletes the list on every return from here on, success or failure.
  struct Cleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST list;
    ~Cleanup() { ::DeleteProcThreadAttributeList(list); }
  } cleanup{attributes};
  if (!::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr))
    return last_error();

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in;
  startup.StartupInfo.hStdOutput = out;
  startup.StartupInfo.hStdError = err;
  startup.lpAttributeList = attributes;
  PROCESS_INFORMATION info{};
  // Inheriting must be switched on for the handle list to apply; the list then limits the child to
  // these three handles.
  if (!::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                        flags | EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &startup.StartupInfo, &info))
    return last_error();
  ::CloseHandle(info.hThread);
  return Started{win::Handle(info.hProcess)};
}

// Reads what the pipe holds without blocking; false once the writer has gone.
bool drain(HANDLE pipe, std::string& out) {
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available == 0) return true;
    char buffer[4096];
    DWORD n = 0;
    // Reading no more than PeekNamedPipe reported keeps ReadFile from blocking. Output past the
    // cap is read and dropped: with out at 65,000 bytes and 4,096 read, 536 are kept.
    if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr)) return false;
    const std::size_t room = kMaxCapturedBytes - std::min(out.size(), kMaxCapturedBytes);
    out.append(buffer, std::min<std::size_t>(room, n));
  }
}

}  // namespace

Result<CapturedRun> run_captured(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 std::chrono::milliseconds timeout, std::chrono::milliseconds poll) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!::CreatePipe(&read_raw, &write_raw, &inherit, 0)) return last_error();
  win::Handle read_end(read_raw);
  win::Handle write_end(write_raw);
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  win::Handle null_in = open_null(GENERIC_READ);
  win::Handle null_err = open_null(GENERIC_WRITE);
  auto started = start(program, args, null_in.get(), write_end.get(), null_err.get(), CREATE_NO_WINDOW);
  // Dropping our write end leaves the child as the only writer, so the pipe breaks once it exits
  // and drain returns false.
  write_end.reset();
  if (!started) return tl::unexpected(started.error());

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool open = true;
  for (;;) {
    if (open) open = drain(read_end.get(), run.out);
    // The wait doubles as the poll interval, and the drain before it keeps a chatty child from
    // stalling on a full pipe.
    const DWORD wait = ::WaitForSingleObject(started->process.get(), static_cast<DWORD>(poll.count()));
    if (wait == WAIT_OBJECT_0) {
      // Collects what the child wrote just before it exited.
      if (open) (void)drain(read_end.get(), run.out);
      DWORD code = 0;
      ::GetExitCodeProcess(started->process.get(), &code);
      run.exit_code = static_cast<int>(code);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::TerminateProcess(started->process.get(), 1);
      ::WaitForSingleObject(started->process.get(), INFINITE);
      // exit_code stays -1 for a run that timed out.
      run.timed_out = true;
      break;
    }
  }
  return run;
}

Result<int> run_to_end(const std::filesystem::path& program, const std::vector<std::string>& args) {
  win::Handle null_in = open_null(GENERIC_READ);
  win::Handle out = inheritable_std(STD_OUTPUT_HANDLE);
  win::Handle err = inheritable_std(STD_ERROR_HANDLE);
  auto started = start(program, args, null_in.get(), out.get(), err.get(), 0);
  if (!started) return tl::unexpected(started.error());
  ::WaitForSingleObject(started->process.get(), INFINITE);
  DWORD code = 0;
  if (!::GetExitCodeProcess(started->process.get(), &code)) return last_error();
  return static_cast<int>(code);
}

Result<void> spawn_detached(const std::filesystem::path& program, const std::vector<std::string>& args) {
  win::Handle null_in = open_null(GENERIC_READ);
  win::Handle out = inheritable_std(STD_OUTPUT_HANDLE);
  win::Handle err = inheritable_std(STD_ERROR_HANDLE);
  // A new process group keeps console control signals meant for our group from reaching the child;
  // nothing waits for it.
  auto started = start(program, args, null_in.get(), out.get(), err.get(), CREATE_NEW_PROCESS_GROUP);
  if (!started) return tl::unexpected(started.error());
  return {};
}

// Windows has no removal program that takes a path without a shell reading it, so
// the folder goes here and now.
Result<void> remove_tree_in_background(const std::filesystem::path& folder) { return remove_tree(folder); }

}  // namespace upd::platform
