// libcurl, loaded when the first HTTP client is made rather than when the program
// starts. libcurl brings some thirty shared libraries with it (TLS, SSH, LDAP,
// Kerberos, IDN, …); loading them costs every run, including the ones that never
// touch the network (--version, --verify without --build, the publisher's local
// commands). The program is linked against the functions below, which open
// "libcurl.so.4" on first use and forward to it.
//
// Only the functions the HTTP client calls are here; a new call fails to link until
// it is added. When the library cannot be loaded, curl_global_init reports
// CURLE_FAILED_INIT and every init function returns nullptr, which the client
// reports as a failed request.
#include <dlfcn.h>

#include <cstdarg>
#include <mutex>

#include <curl/curl.h>

// The header may wrap these in type-checking macros; here they are defined.
#undef curl_easy_setopt
#undef curl_easy_getinfo
#undef curl_share_setopt

namespace {

struct Curl {
  bool loaded = false;
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  CURLSHcode (*share_cleanup)(CURLSH*) = nullptr;
};

template <class F>
bool bind(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  return slot != nullptr;
}

const Curl& curl() {
  static Curl loaded_curl;
  static std::once_flag once;
  std::call_once(once, [] {
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return;
    Curl c;
    c.loaded = bind(library, "curl_global_init", c.global_init) && bind(library, "curl_easy_init", c.easy_init) &&
               bind(library, "curl_easy_cleanup", c.easy_cleanup) && bind(library, "curl_easy_reset", c.easy_reset) &&
               bind(library, "curl_easy_perform", c.easy_perform) &&
               bind(library, "curl_easy_setopt", c.easy_setopt) &&
               bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
               bind(library, "curl_easy_strerror", c.easy_strerror) &&
               bind(library, "curl_share_init", c.share_init) &&
               bind(library, "curl_share_setopt", c.share_setopt) &&
               bind(library, "curl_share_cleanup", c.share_cleanup);
    if (c.loaded) loaded_curl = c;
  });
  return loaded_curl;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (handle != nullptr) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) { curl().easy_reset(handle); }

CURLcode curl_easy_perform(CURL* handle) { return curl().easy_perform(handle); }

// The one argument after the option has the type its number range names.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    result = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every information item is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl.so.4 could not be loaded";
}

CURLSH* curl_share_init() { return curl().loaded ? curl().share_init() : nullptr; }

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  if (share == nullptr) return CURLSHE_INVALID;
  va_list args;
  va_start(args, option);
  CURLSHcode result;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      result = curl().share_setopt(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      result = curl().share_setopt(share, option, va_arg(args, void (*)()));
      break;
    default:
      result = curl().share_setopt(share, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return result;
}

CURLSHcode curl_share_cleanup(CURLSH* share) { return share == nullptr ? CURLSHE_OK : curl().share_cleanup(share); }

}  // extern "C"
