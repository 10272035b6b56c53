// The socket is "<name>.sock" in $XDG_RUNTIME_DIR when that is a folder of this user
// that nobody else can write (as for the instance lock): nobody else can take the
// name or plant anything there, and each session (and each test's own runtime
// folder) has its own. A socket file left by a window that crashed is seen to refuse
// connections and is replaced. Without such a folder the socket is the abstract
// "<name>-<uid>", which leaves nothing behind but which any local user could take
// first: then this window only cannot be called forward. Either way the listener
// asks every caller for its user (SO_PEERCRED) and ignores other users.
#include "platform/window_activation.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "platform/posix_fd.h"
#include "platform/system_error.h"

namespace upd::platform {
namespace {

constexpr int kAnswerWaitMs = 2000;

// A directory itself (not a link to one) that belongs to this user and that nobody
// else can write.
bool is_users_own_folder(const std::string& dir) {
  struct stat st {};
  return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Where the window of `name` listens: a socket file in the private runtime folder,
// else an abstract name.
struct Address {
  sockaddr_un address{};
  socklen_t length = 0;
  std::string file;  // empty for an abstract name

  explicit Address(const std::string& name) {
    address.sun_family = AF_UNIX;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::string text;
    std::size_t offset = 0;
    if (runtime != nullptr && *runtime != '\0' && is_users_own_folder(runtime))
      file = fmt::format("{}/{}.sock", runtime, name);
    if (!file.empty() && file.size() < sizeof address.sun_path) {
      text = file;
    } else {
      file.clear();
      text = fmt::format("{}-{}", name, ::geteuid());
      offset = 1;  // sun_path[0] == 0: abstract
    }
    const std::size_t size = std::min(text.size(), sizeof address.sun_path - 1 - offset);
    std::memcpy(address.sun_path + offset, text.data(), size);
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + size + (offset == 0 ? 1 : 0));
  }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

bool same_user(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}


}  // namespace

struct ActivationListener::State {
  explicit State(std::function<void()> heard, const std::string& name)
      : on_request(std::move(heard)), address(name) {}

  PosixFd listening{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  PosixFd stop{::eventfd(0, EFD_CLOEXEC)};
  std::function<void()> on_request;
  Address address;
  std::thread thread;

  bool bind_socket() const { return ::bind(listening.get(), address.get(), address.length) == 0; }

  // Binds the address; a socket file that refuses connections is a window's that
  // ended without removing it, and is replaced.
  bool bind_address() const {
    if (bind_socket()) return true;
    if (errno != EADDRINUSE || address.file.empty()) return false;
    PosixFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0 || ::connect(probe.get(), address.get(), address.length) == 0 || errno != ECONNREFUSED) {
      errno = EADDRINUSE;
      return false;
    }
    struct stat st {};
    if (::lstat(address.file.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
      errno = EADDRINUSE;
      return false;
    }
    ::unlink(address.file.c_str());
    return bind_socket();
  }

  // Until `stop` is signalled: each connection of this user is a request, heard once
  // and answered with one byte.
  void serve() {
    for (;;) {
      pollfd fds[2] = {{listening.get(), POLLIN, 0}, {stop.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      PosixFd caller(::accept4(listening.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (caller.get() < 0 || !same_user(caller.get())) continue;
      on_request();
      const char heard = '1';
      (void)::send(caller.get(), &heard, 1, MSG_NOSIGNAL);
    }
  }
};

ActivationListener::ActivationListener(std::unique_ptr<State> state) : state_(std::move(state)) {}

ActivationListener::~ActivationListener() {
  if (!state_) return;
  const std::uint64_t one = 1;
  (void)!::write(state_->stop.get(), &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  if (!state_->address.file.empty()) ::unlink(state_->address.file.c_str());
}

Result<std::unique_ptr<ActivationListener>> listen_for_activation(const std::string& name, std::uintptr_t,
                                                                  std::function<void()> on_request) {
  auto state = std::make_unique<ActivationListener::State>(std::move(on_request), name);
  const std::string context = fmt::format("listen on {}", name);
  if (state->listening.get() < 0 || state->stop.get() < 0) return fail_os(context, errno);
  if (!state->bind_address()) return fail_os(context, errno);
  if (::listen(state->listening.get(), 4) != 0) {
    const int code = errno;
    if (!state->address.file.empty()) ::unlink(state->address.file.c_str());
    return fail_os(context, code);
  }
  ActivationListener::State* raw = state.get();
  try {
    state->thread = std::thread([raw] { raw->serve(); });
  } catch (const std::system_error& e) {
    return fail_os(context, e.code().value());
  }
  return std::make_unique<ActivationListener>(std::move(state));
}

bool request_activation(const std::string& name) {
  PosixFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  const Address address(name);
  if (::connect(fd.get(), address.get(), address.length) != 0) return false;
  if (!same_user(fd.get())) return false;
  pollfd answer{fd.get(), POLLIN, 0};
  if (::poll(&answer, 1, kAnswerWaitMs) <= 0) return false;
  char heard = 0;
  return ::recv(fd.get(), &heard, 1, 0) == 1 && heard == '1';
}

}  // namespace upd::platform
