// Benchmarks are outside the rule.
#include <unistd.h>
int Run() { return fork(); }
