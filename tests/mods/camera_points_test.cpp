// Camera points: the line rules and value parsing of the points file, jumps and saves on the free
// camera's record, with a points file in a work folder of the test's own.
#include <sys/stat.h>

#include <cmath>

#include "mods/detail/free_camera.h"
#include "tests/mods/mods_fixture.h"

namespace {

using namespace mods_test;
namespace md = mods_detail;

// Turns a parsed value into text so that a table row can check everything at once: readable or
// not, how many numbers, and the area in hex. %g drops trailing zeros, so 12.500 reads back as
// 12.5.
std::string describe(const md::PointValue& v) {
    if (!v.readable) return "unreadable";
    std::string text;
    for (int i = 0; i < v.count; ++i) {
        char n[32];
        std::snprintf(n, sizeof n, "%g ", v.numbers[i]);
        text += n;
    }
    if (v.hasArea) {
        char a[16];
        std::snprintf(a, sizeof a, "area %x", v.area);
        text += a;
    } else {
        text += "no area";
    }
    return text;
}

TEST(CameraPoints, ValueParsing) {
    // Commas, semicolons, blanks and tabs all separate, and runs of them count as one. At least
    // three finite numbers are needed and at most six are taken. The next field is the area in
    // hex, up to 7fffffff, and what follows it is ignored. In "1,2,3,1f" the number 1 is read
    // first and the f left over becomes the area.
    const std::pair<const char*, const char*> cases[] = {
        {"1,2,3", "1 2 3 no area"},
        {"1 2 3;0 0 1,1f", "1 2 3 0 0 1 area 1f"},
        {"1,2,3,1f", "1 2 3 1 area f"},  // a fourth field that begins with a digit is a number
        {"12.500,-3.250,100.000,0.70711,0.00000,0.70711,01a", "12.5 -3.25 100 0.70711 0 0.70711 area 1a"},
        {"1,2", "unreadable"},
        {"1,2,inf", "unreadable"},
        {"", "unreadable"},
        {"1,2,3,4,5,6,7,8", "1 2 3 4 5 6 area 7"},
        {"1,2,3, zz", "1 2 3 no area"},
        {"1,2,3,4,5,6,80000000", "1 2 3 4 5 6 no area"},
        {"1,2,3,4,5,6,7fffffff", "1 2 3 4 5 6 area 7fffffff"},
        {"\t,;1e2;;2,3", "100 2 3 no area"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(describe(md::parsePointValue(value)), expected) << value;
}

TEST(CameraPoints, LineRules) {
    // The line is split at its first equals sign, both sides are trimmed (a carriage return
    // included) and the key is put in lower case. Comments and lines without an equals sign give
    // two empty strings, whereas "point4=" keeps its key. Digits are not normalised, so point03 is
    // a different key from point3.
    const std::pair<const char*, const char*> cases[] = {
        {"point1=1,2,3", "point1|1,2,3"},
        {"  Point3 = 1,2,3 \r", "point3|1,2,3"},
        {"POINT2=4,5,6", "point2|4,5,6"},
        {"point03=1,2,3", "point03|1,2,3"},
        {"; point1=1,2,3", "|"},
        {"#x=1", "|"},
        {"no equals", "|"},
        {"", "|"},
        {"point4=", "point4|"},
        {"a=b=c", "a|b=c"},
    };
    for (const auto& [line, expected] : cases) {
        const auto [key, value] = md::splitPointLine(line);
        EXPECT_EQ(key + "|" + value, expected) << line;
    }
}

// The free camera switched on by hand at a known place, with the points file of the test.
struct Points {
    // Declared first and so destroyed last: the folder outlives the guest.
    WorkDir dir;
    Guest guest;
    Points() {
        md::FreeCameraState& s = md::freeCamera();
        // The free camera's record is shared by the whole process and these tests run without a
        // child, so each starts from a fresh one.
        s = md::FreeCameraState{};
        s.pointsPath = dir.file("camera_points.ini");
        s.on = true;
        s.position = {12.5f, -3.25f, 100.0f};
        // A quarter of pi: with pitch 0 the view direction is (0.70711, 0, 0.70711), the numbers
        // expected in the file and the logs.
        s.yaw = 0.785398163f;
        s.pitch = 0.0f;
        s.upSign = 1.0f;
        // The halfword the game keeps its area number in. It appears as 01a in saved points and
        // log lines.
        guest.poke<uint16_t>(0x4BE2E8, 0x1A);
    }
    // Read from the record each time, so it follows a test that changes pointsPath.
    std::string path() const { return md::freeCamera().pointsPath; }
    // Returns what the save prints on stdout, which is how a refusal or failure shows. The file
    // has to be read separately.
    std::string save(int n) {
        return captureFd(1, [&] { md::saveCameraPoint(guest.ram, n); });
    }
    std::string jump(int n) {
        return captureFd(1, [&] { md::jumpToCameraPoint(guest.ram, n); });
    }
};

// The file keeps three decimals for the position and five for the direction, while the log line
// rounds to two and four.
TEST(CameraPoints, SaveIntoANewFileWritesTheHeaderAndThePoint) {
    Points p;
    const std::string log = p.save(1);
    EXPECT_EQ(readFile(p.path()),
              "; Valdoria free camera points (DEBUG page, FREE CAMERA). In the game: F8 detaches the\n"
              "; camera, 1-9 jumps to a point, Ctrl+1-9 saves the camera there.\n"
              "; pointN=x,y,z,dx,dy,dz,area   (dx,dy,dz = where it looks; area in hex, optional)\n"
              "point1=12.500,-3.250,100.000,0.70711,0.00000,0.70711,01a\n");
    EXPECT_EQ(log, "[gvr] camera point 1 saved: 12.50 -3.25 100.00 looking 0.7071 0.0000 0.7071 (area 01a scene 0) in " +
                       p.path() + "\n");
}

TEST(CameraPoints, SaveKeepsForeignLinesAndReplacesEveryLineOfThePoint) {
    Points p;
    // Point 3 appears twice, once in capitals with blanks, and the last line has no newline. Both
    // lines are rewritten where they stand, so whichever one a reader picks gives the new place.
    // The other lines keep their order and text, and the file ends with a newline.
    writeFile(p.path(), "# mine\n\npoint2=1,1,1\nPOINT3 = 9,9,9\nnote without equals\nother=5\npoint3=8,8,8\n; end");
    p.save(3);
    EXPECT_EQ(readFile(p.path()),
              "# mine\n\npoint2=1,1,1\npoint3=12.500,-3.250,100.000,0.70711,0.00000,0.70711,01a\n"
              "note without equals\nother=5\npoint3=12.500,-3.250,100.000,0.70711,0.00000,0.70711,01a\n; end\n");
    // With the free camera off there is no position to save, so the call only prints the hint.
    md::freeCamera().on = false;
    const std::string refused = p.save(4);
    EXPECT_EQ(refused, "[gvr] camera point 4 not saved: press F8 first (free camera)\n");
}

TEST(CameraPoints, SaveThatCannotBeWritten) {
    Points p;
    // The save does not create missing folders: it reports the path it could not write.
    md::freeCamera().pointsPath = p.dir.file("no-such-folder/camera_points.ini");
    EXPECT_EQ(p.save(5), "[gvr] camera point 5 NOT saved: cannot write " + p.path() + "\n");
}

// The jumps build on each other: several checks rely on the yaw and pitch left by the jump before,
// so their order matters.
TEST(CameraPoints, Jumps) {
    Points p;
    // A file that does not exist gets a longer message than a point missing from an existing file,
    // which is checked further down with point 7.
    EXPECT_EQ(p.jump(1), "[gvr] camera point 1: not in " + p.path() + " (the file does not exist yet)\n");
    writeFile(p.path(),
              "point1=1,2,3\n"
              "point2=0,0,0,0,0,-5,1b\n"
              "point2=4,5,6,0,0,2,1a\n"
              "point3=1,2\n"
              "point4=7,7,7\n"
              "point4=\n"
              "point5=1,1,1,0,1,0\n"
              "point6=2,2,2,0,0,0\n");
    md::FreeCameraState& s = md::freeCamera();
    auto place = [&] {
        char text[96];
        std::snprintf(text, sizeof text, "%.2f %.2f %.2f yaw %.3f pitch %.3f", s.position.x, s.position.y,
                      s.position.z, s.yaw, s.pitch);
        return std::string(text);
    };
    // The point has neither direction nor area, so the log shows the current view and the game's
    // current area.
    std::string log = p.jump(1);
    EXPECT_EQ(place(), "1.00 2.00 3.00 yaw 0.785 pitch 0.000") << "no direction: the view stays";
    EXPECT_EQ(log, "[gvr] camera point 1 jumped: 1.00 2.00 3.00 looking 0.7071 0.0000 0.7071 (area 01a scene 0)\n");
    // Direction (0,0,2) gives yaw 0 whatever its length. The earlier point2 line looks along -z
    // and would give a yaw of pi.
    log = p.jump(2);  // the last line counts; same area: no warning
    EXPECT_EQ(place(), "4.00 5.00 6.00 yaw 0.000 pitch 0.000");
    EXPECT_FALSE(contains(log, "may be empty")) << log;
    // Two numbers make no position. The jump is dropped as a whole, and the camera stays at point
    // 2.
    log = p.jump(3);
    EXPECT_EQ(log, "[gvr] camera point 3: cannot read \"1,2\" (pointN=x,y,z,dx,dy,dz,area)\n");
    EXPECT_EQ(place(), "4.00 5.00 6.00 yaw 0.000 pitch 0.000");
    log = p.jump(4);  // the last line counts even when it is unreadable: the camera stays
    EXPECT_EQ(log, "[gvr] camera point 4: cannot read \"\" (pointN=x,y,z,dx,dy,dz,area)\n");
    EXPECT_EQ(place(), "4.00 5.00 6.00 yaw 0.000 pitch 0.000");
    // The pitch stops at 1.480, short of the vertical at 1.571. With no horizontal part there is
    // no yaw to derive, so the old one is kept.
    p.jump(5);  // straight up: pitch at the limit by the up sign, yaw unchanged
    EXPECT_EQ(place(), "1.00 1.00 1.00 yaw 0.000 pitch 1.480");
    // The pitch of 1.480 seen here is the one left by point 5.
    p.jump(6);  // a direction of length 0 changes nothing
    EXPECT_EQ(place(), "2.00 2.00 2.00 yaw 0.000 pitch 1.480");
    // The same upward direction now gives the opposite pitch, because the limit takes the sign of
    // upSign.
    md::freeCamera().upSign = -1.0f;
    p.jump(5);
    EXPECT_EQ(place(), "1.00 1.00 1.00 yaw 0.000 pitch -1.480");
    md::freeCamera().upSign = 1.0f;
    EXPECT_EQ(p.jump(7), "[gvr] camera point 7: not in " + p.path() + "\n");
    // Point 2 was saved in area 1a. Being in another area only adds a warning, and the jump is
    // still made.
    p.guest.poke<uint16_t>(0x4BE2E8, 0x2C);
    log = p.jump(2);
    EXPECT_TRUE(contains(log, "[gvr] camera point 2 was saved in area 01a, this is area 02c: the place may be empty here\n"))
        << log;
    EXPECT_EQ(place(), "4.00 5.00 6.00 yaw 0.000 pitch 0.000");
}

}  // namespace
