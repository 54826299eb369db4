// A test's variable: tests are not the program, so the check leaves it out.
#include <cstdlib>

bool testOnly() { return std::getenv("GVR_IN_A_TEST") != nullptr; }
