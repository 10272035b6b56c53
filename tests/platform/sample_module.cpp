// A library for the module loader's test: one function to find, with a counter that
// shows it keeps its state between calls.
#ifdef _WIN32
#define UPD_SAMPLE_EXPORT __declspec(dllexport)
#else
#define UPD_SAMPLE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" UPD_SAMPLE_EXPORT int sample_module_next() {
  static int calls = 0;
  return 41 + ++calls;
}
