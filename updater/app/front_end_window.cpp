// The window's front end: the window mode opens it, and the splash check opens it on
// the update offer.
#include "updater/app/front_end_window.h"

#include "updater/app/machine_output.h"

namespace upd::app {

namespace {

using upd::engine::emit_event;
using upd::engine::MachineEventKind;

// The event lines for the application that opened the window.
upd::ui::ParentEvents event_lines() {
  // Both callbacks go through emit_event, so the window's "accepted" and "skipped" lines share the
  // stdout lock with the main thread's lines.
  return {[] { emit_event({.kind = MachineEventKind::Accepted}); },
          [] { emit_event({.kind = MachineEventKind::Skipped}); }};
}

}  // namespace

upd::engine::FrontEnd window_front_end(upd::ui::RuntimeHooks splash_extra) {
  upd::engine::FrontEnd front;
  // The full window takes only the elevation hook from splash_extra. Its parent events are the
  // event lines, and every other hook keeps its default.
  front.run_window = [elevation = splash_extra.elevation](const upd::engine::Flags& flags) {
    upd::ui::RuntimeHooks hooks;
    hooks.parent_events = event_lines();
    hooks.elevation = elevation;
    return upd::ui::start_window(flags, upd::engine::process_arguments(), std::move(hooks));
  };
  front.splash_window = [splash_extra](const upd::engine::Flags& flags, upd::engine::SplashOffer offer) {
    upd::ui::SplashStart start{offer.parent_pid, std::move(offer.install), std::move(offer.nodes),
                               std::move(offer.outcome)};
    // Starts from a copy of splash_extra, so its fields replace the defaults. parent_events and
    // no_display are then overwritten, so splash_extra cannot change them here.
    upd::ui::RuntimeHooks hooks = splash_extra;
    hooks.parent_events = event_lines();
    hooks.no_display = [](const std::string& message) {
      emit_event({.kind = MachineEventKind::Error, .message = message});
    };
    // Captures splash_extra's before_loop by value, so "window-shown" is always written first and
    // the extra hook then runs with the same session.
    hooks.before_loop = [extra = splash_extra.before_loop](upd::ui::WindowSession& session) {
      emit_event({.kind = MachineEventKind::WindowShown});
      if (extra) extra(session);
    };
    return upd::ui::start_splash_window(flags, upd::engine::process_arguments(), std::move(start),
                                        std::move(hooks));
  };
  return front;
}

}  // namespace upd::app
