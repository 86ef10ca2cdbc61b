#include "power/entry.h"

int main(int argc, char** argv) { power::entry(argc, argv); }
