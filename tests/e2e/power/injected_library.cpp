// Stands for code a local user injects into the signed client (with LD_PRELOAD, say). What it
// does does not matter: being mapped executable in the client is enough to get it refused.

extern "C" int fqInjected() { return 1; }
