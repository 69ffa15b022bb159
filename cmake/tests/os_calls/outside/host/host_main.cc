// The stand-in host loads drivers itself: outside the rule.
#include <dlfcn.h>
void* Load(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
