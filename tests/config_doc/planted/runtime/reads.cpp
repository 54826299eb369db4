// A program source of the check's own test tree: one variable its document lists, one it does not.
#include <cstdlib>

bool listedOn() { return std::getenv("GVR_PLANTED_LISTED") != nullptr; }
bool unlistedOn() { return std::getenv("GVR_PLANTED_UNLISTED") != nullptr; }
