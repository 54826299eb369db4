/* An EE program that loads the RPC fixture module from the CD root, binds to its server (the
   server thread registers it once the IOP has run), calls it and prints what came back. */
#include "guest.h"

int puts(const char *text);
int sprintf(char *buf, const char *fmt, ...);
int SifLoadModule(const char *path, int argLength, const char *args);
void SifInitRpc(int mode);
int SifBindRpc(void *client, u32 sid, int mode);
/* SifCallRpc with the arguments after the fourth in t0..t3, as the console libraries pass them. */
int callRpc(void *client, u32 fn, u32 mode, void *send, int sendSize, void *receive, int receiveSize);

static u32 client[10] __attribute__((aligned(64)));
static u32 send[4] __attribute__((aligned(64)));
static u32 receive[4] __attribute__((aligned(64)));
static char line[128];
static volatile u32 spin;

int main(void)
{
    int id, tries, i;
    SifInitRpc(0);
    id = SifLoadModule("cdrom0:\\FIXRPC.IRX;1", 0, 0);
    sprintf(line, "[rpc] module id=%d", id);
    puts(line);
    for (tries = 0; tries < 2000; ++tries) {
        SifBindRpc(client, 0x80001234, 0);
        if (client[9] != 0) break;  /* the server word */
        for (i = 0; i < 20000; ++i) spin += i;
    }
    sprintf(line, "[rpc] bound=%d", client[9] != 0);
    puts(line);
    send[0] = 1; send[1] = 2; send[2] = 3; send[3] = 4;
    callRpc(client, 1, 0, send, 16, receive, 16);
    sprintf(line, "[rpc] sum=%u", receive[0]);
    puts(line);
    return 0;
}
