// Camera points: up to nine saved places of the free camera in the points file. A new press of
// 1-9 jumps to point N (switching the free camera on in normal play), Ctrl+1-9 saves the camera
// as point N; a save rewrites the file whole and keeps every other line.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mods/detail/free_camera.h"
#include "mods/detail/mods_detail.h"

namespace mods_detail {

namespace {

constexpr uint32_t kAreaNumber = 0x4BE2E8;
// In radians, about 84.8 degrees: the view stops short of straight up or down, where yaw would
// lose its meaning.
constexpr float kPitchLimit = 1.48f;

// Written only when a save finds no file to open; splitPointLine skips these lines because of the
// leading ';'.
const char* const kHeader[] = {
    "; Valdoria free camera points (DEBUG page, FREE CAMERA). In the game: F8 detaches the",
    "; camera, 1-9 jumps to a point, Ctrl+1-9 saves the camera there.",
    "; pointN=x,y,z,dx,dy,dz,area   (dx,dy,dz = where it looks; area in hex, optional)",
};

float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

std::string pointKey(int n) { return "point" + std::to_string(n); }

}  // namespace

// opened separates a missing file from an empty one, and a save adds the header only in the first
// case.
std::vector<std::string> readCameraPointLines(bool* opened) {
    return readTextLines(freeCamera().pointsPath, opened);
}

std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// " Point3 = 1,2,3 " gives {"point3", "1,2,3"}. The key is lowered to match pointKey, while the
// value keeps its case. Comments and lines without '=' give an empty key, which no point matches.
std::pair<std::string, std::string> splitPointLine(const std::string& line) {
    const std::string t = trimBlanks(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') return {};
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return {};
    std::string key = trimBlanks(t.substr(0, eq));
    for (char& c : key)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return {key, trimBlanks(t.substr(eq + 1))};
}

// "1,2,3" is a position alone; "1,2,3,0,0,1,01a" adds a direction and area 0x1a.
PointValue parsePointValue(const std::string& value) {
    PointValue v;
    const char* p = value.c_str();
    bool finite = true;
    // Stopping at six leaves the seventh field for the hex parse below; strtof would read it as a
    // decimal number.
    while (v.count < 6) {
        while (*p == '\t' || *p == ' ' || *p == ',' || *p == ';') ++p;
        if (*p == '\0') break;
        char* end = nullptr;
        const float f = std::strtof(p, &end);
        if (end == p) break;
        // strtof also accepts "inf" and "nan"; a single one makes the whole point unreadable, so
        // it cannot reach the camera position.
        finite = finite && std::isfinite(f);
        v.numbers[v.count++] = f;
        p = end;
    }
    v.readable = v.count >= 3 && finite;
    while (*p == ',' || *p == ' ' || *p == '\t') ++p;
    if (*p != '\0') {
        char* end = nullptr;
        const unsigned long area = std::strtoul(p, &end, 16);
        // An overflowing number comes back as ULONG_MAX and fails this bound, leaving the point
        // without an area.
        if (end != p && area < 0x80000000ul) {
            v.hasArea = true;
            v.area = static_cast<uint32_t>(area);
        }
    }
    return v;
}

// The free camera is switched on before the file is read, so a missing or unreadable point leaves
// it on without moving it. The play test applies only to that switch, not to jumps made while it
// already flies.
void jumpToCameraPoint(uint8_t* rdram, int n) {
    FreeCameraState& s = freeCamera();
    if (!s.on) {
        if (!freeCameraPlayTest()) {
            std::printf("[gvr] camera point %d: not now (only while playing: not in films, events, menus or loading)\n", n);
            std::fflush(stdout);
            return;
        }
        switchFreeCameraOn(rdram);
    }
    bool opened = false;
    const std::vector<std::string> lines = readCameraPointLines(&opened);
    const std::string key = pointKey(n);
    // Of the lines for point N the last one counts.
    bool found = false;
    std::string value;
    for (const std::string& line : lines) {
        auto [k, v] = splitPointLine(line);
        if (k != key) continue;
        found = true;
        value = std::move(v);
    }
    if (!found) {
        std::printf("[gvr] camera point %d: not in %s%s\n", n, s.pointsPath.c_str(),
                    opened ? "" : " (the file does not exist yet)");
        std::fflush(stdout);
        return;
    }
    const PointValue point = parsePointValue(value);
    if (!point.readable) {
        std::printf("[gvr] camera point %d: cannot read \"%s\" (pointN=x,y,z,dx,dy,dz,area)\n", n, value.c_str());
        std::fflush(stdout);
        return;
    }

    s.position = {point.numbers[0], point.numbers[1], point.numbers[2]};
    // Four or five numbers are not a direction; only the position is used then and the view stays
    // as it was.
    if (point.count == 6) {
        const float dx = point.numbers[3], dy = point.numbers[4], dz = point.numbers[5];
        const float len = std::sqrt(dx * dx + dy * dy + dz * dz);
        // The direction is scaled to length 1, so 0,0,2 looks the same way as 0,0,1. A length near
        // zero has no direction and keeps the present view.
        if (len > 0.000001f) {
            const float a = dx / len, b = dy / len, c = dz / len;
            // Rounding can push the sine slightly past 1, where asin gives NaN, hence the inner
            // clamp. With upSign -1 a vertical part of 0.5 becomes a pitch of about -0.524.
            s.pitch = clampf(std::asin(clampf(b * s.upSign, -1.0f, 1.0f)), -kPitchLimit, kPitchLimit);
            // For a vertical view both horizontal parts are near zero and atan2 would give an
            // arbitrary heading, so the old yaw is kept.
            if (std::fabs(a) > 0.000001f || std::fabs(c) > 0.000001f) s.yaw = std::atan2(a, c);
        }
    }
    char label[48];
    std::snprintf(label, sizeof label, "camera point %d jumped:", n);
    printCameraLine(rdram, label);
    const uint16_t area = load<uint16_t>(rdram, kAreaNumber);
    // Only a warning: the jump has already been made.
    if (point.hasArea && point.area != area) {
        std::printf("[gvr] camera point %d was saved in area %03x, this is area %03x: the place may be empty here\n", n,
                    point.area, area);
        std::fflush(stdout);
    }
}

void saveCameraPoint(uint8_t* rdram, int n) {
    FreeCameraState& s = freeCamera();
    if (!s.on) {
        std::printf("[gvr] camera point %d not saved: press F8 first (free camera)\n", n);
        std::fflush(stdout);
        return;
    }
    const Vec3f d = viewDirection(s);
    // The fields follow the order parsePointValue reads, with the area last and in hex.
    char value[160];
    std::snprintf(value, sizeof value, "%.3f,%.3f,%.3f,%.5f,%.5f,%.5f,%03x", s.position.x, s.position.y, s.position.z,
                  d.x, d.y, d.z, load<uint16_t>(rdram, kAreaNumber));
    bool opened = false;
    std::vector<std::string> lines = readCameraPointLines(&opened);
    if (!opened) lines.assign(std::begin(kHeader), std::end(kHeader));
    const std::string key = pointKey(n);
    const std::string line = key + "=" + value;
    bool replaced = false;
    // Every line for this point is rewritten, not just the first. A jump takes the last one, so a
    // leftover duplicate would win over the new save.
    for (std::string& l : lines) {
        if (splitPointLine(l).first != key) continue;
        l = line;
        replaced = true;
    }
    if (!replaced) lines.push_back(line);
    if (!replaceTextFile(s.pointsPath, lines)) {
        std::printf("[gvr] camera point %d NOT saved: cannot write %s\n", n, s.pointsPath.c_str());
    } else {
        std::printf("[gvr] camera point %d saved: %.2f %.2f %.2f looking %.4f %.4f %.4f (%s) in %s\n", n, s.position.x,
                    s.position.y, s.position.z, d.x, d.y, d.z, areaText(rdram).c_str(), s.pointsPath.c_str());
    }
    std::fflush(stdout);
}

}  // namespace mods_detail
