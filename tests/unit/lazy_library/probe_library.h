#pragma once
// A small library that the lazy-library tests open on first use. fqProbeAbsent is declared
// here but not defined by the library.

#ifdef __cplusplus
extern "C" {
#endif

int fqProbeAdd(int a, int b);
void fqProbeStore(int value);
int fqProbeStored(void);
const char* fqProbeName(void);
int fqProbeTwice(int value);
int fqProbeAbsent(int value);

// Functions of a library that does not exist.
int fqMissingAdd(int a, int b);
const char* fqMissingName(void);

#ifdef __cplusplus
}
#endif
