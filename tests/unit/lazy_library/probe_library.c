#include "probe_library.h"

static int stored;

int fqProbeAdd(int a, int b) { return a + b; }
void fqProbeStore(int value) { stored = value; }
int fqProbeStored(void) { return stored; }
const char* fqProbeName(void) { return "probe"; }
int fqProbeTwice(int value) { return 2 * value; }
