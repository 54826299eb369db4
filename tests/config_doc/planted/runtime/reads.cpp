// A program source of the check's own test tree: each way a name reaches the environment.
#include <cstdlib>
#include <functional>

using Lookup = std::function<const char*(const char* name)>;

bool flagOn(const char* name) {
    const char* v = std::getenv(name);
    return v && v[0] == '1';
}

bool listedOn() { return std::getenv("GVR_PLANTED_LISTED") != nullptr; }
bool proseOn() { return std::getenv("GVR_PLANTED_PROSE") != nullptr; }
bool plainOn() { return secure_getenv("PLANTED_PLAIN") != nullptr; }
bool wrappedOn() { return flagOn("GVRVU_PLANTED_WRAPPED"); }
bool lookedUp(const Lookup& environment) { return environment("GVR_PLANTED_LOOKUP") != nullptr; }
void setOnly() { setenv("GVR_PLANTED_SET_ONLY", "1", 1); }
