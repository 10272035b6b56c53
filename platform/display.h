// Whether this process can reach the display server of a desktop session, asked
// before a window toolkit tries to connect (and, failing, ends the process).
//
// POSIX: a Wayland compositor named by WAYLAND_DISPLAY (a socket name in
// XDG_RUNTIME_DIR, or an absolute path), or an X server named by DISPLAY
// ("[host]:N[.S]": the local socket X<N> in /tmp/.X11-unix, abstract or in the file
// system, for no host or "unix", else TCP port 6000+N on the host). A form of
// DISPLAY this does not know counts as reachable: the toolkit then decides.
// Windows: the session always has its desktop.
//
// Thread-safety: reads the environment; safe while nobody changes it.
#pragma once

namespace upd::platform {

// True when some display server accepts a connection. The connection is closed
// again at once; nothing is sent on it.
bool display_reachable();

}  // namespace upd::platform
