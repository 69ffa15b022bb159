// Linked into every program of a sanitized build (the top CMakeLists adds it).
//
// GCC 12's sanitizer runtime guesses the bounds of a dynamic TLS block from the two words before
// it whenever the block happens to start 16 bytes into a page (a header glibc stopped writing in
// 2.25). The leak checker then scans whatever range those words name and dies at exit with
// "Tracer caught signal 11" before it reports anything. Every driver library's thread mark lives
// in dynamic TLS, so each program that loads drivers rolls those dice on every thread. With the
// interceptor off the checker still scans the static TLS and every stack; a value given in
// ASAN_OPTIONS still wins.
__attribute__((visibility("default"))) const char* __asan_default_options(void) { return "intercept_tls_get_addr=0"; }
