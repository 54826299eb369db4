// A test's variable: the tests' variables are listed like the program's.
#include <cstdlib>

bool testOnly() { return std::getenv("GVR_PLANTED_IN_A_TEST") != nullptr; }
