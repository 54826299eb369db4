/* Reads pad port 0 forty times through the console's pad library and prints each change of
   cross and of the left stick, with the read's number: the scripted presses of GVR_TASTI drive
   it from outside. */
#include "guest.h"

int scePadInit(int mode);
int scePadPortOpen(int port, int slot, void *dmaBuffer);
int scePadSetMainMode(int port, int slot, int mode, int lock);
int scePadGetState(int port, int slot);
int scePadRead(int port, int slot, u8 *status);
int sprintf(char *buf, const char *fmt, ...);
int puts(const char *text);

static u8 dmaBuffer[256] __attribute__((aligned(64)));
static u8 status[32] __attribute__((aligned(16)));

int main(void)
{
    char line[80];
    int read, cross = 0, stick = 0x8080;
    scePadInit(0);
    if (scePadPortOpen(0, 0, dmaBuffer) != 1) return 1;
    scePadSetMainMode(0, 0, 1, 3);
    sprintf(line, "[pad] state %d then %d", scePadGetState(0, 0), scePadGetState(0, 0));
    puts(line);
    /* The guest's own compiler passes arguments past the fourth on the stack (o32), so each
       line takes at most two values. */
    for (read = 1; read <= 40; ++read) {
        int nowCross, nowStick;
        if (scePadRead(0, 0, status) != 1) return 2;
        nowCross = (status[3] & 0x40) == 0;
        nowStick = status[6] << 8 | status[7];
        if (nowCross != cross) {
            sprintf(line, "[pad] read %d: cross %s", read, nowCross ? "down" : "up");
            puts(line);
        }
        if (nowStick != stick) {
            sprintf(line, "[pad] read %d: left stick %04x", read, nowStick);
            puts(line);
        }
        if (read == 1) {
            sprintf(line, "[pad] mode %02x", status[1]);
            puts(line);
        }
        cross = nowCross;
        stick = nowStick;
    }
    puts("[pad] done");
    return 0;
}
