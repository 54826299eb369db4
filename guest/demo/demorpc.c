/* The demo's IOP module: its start routine starts a thread that registers an RPC server and
   serves it. Function 0 answers a checksum of the frame count it is sent. */
#include "irx.h"

#define DEMO_RPC_ID 0x0D3E0001

/* The thread library's creation record: attribute, option, entry, stack size, priority. */
typedef struct {
    u32 attr;
    u32 option;
    void (*thread)(void *);
    u32 stackSize;
    u32 priority;
} IopThreadParam;

int CreateThread(IopThreadParam *param);
int StartThread(int id, void *arg);
int GetThreadId(void);
void sceSifInitRpc(int mode);
void sceSifSetRpcQueue(void *queue, int threadId);
void sceSifRegisterRpc(void *serve, u32 id, void *(*func)(int, void *, int), void *buffer, void *cfunc,
                       void *cbuffer, void *queue);
void sceSifRpcLoop(void *queue);

/* The library's server and queue records, larger than either needs. */
static u32 serveData[32] __attribute__((aligned(16)));
static u32 queueData[16] __attribute__((aligned(16)));
static u32 buffer[16] __attribute__((aligned(16)));

static void *serve(int function, void *data, int size)
{
    u32 *words = data;
    if (function == 0 && size >= 4) words[0] = (words[0] * 2654435761u) ^ 0x5A5A5A5Au;
    return data;
}

static void server(void *arg)
{
    (void)arg;
    sceSifInitRpc(0);
    sceSifSetRpcQueue(queueData, GetThreadId());
    sceSifRegisterRpc(serveData, DEMO_RPC_ID, serve, buffer, 0, 0, queueData);
    sceSifRpcLoop(queueData);
}

int _start(int argc, char **argv)
{
    IopThreadParam t = {0x02000000, 0, server, 0x800, 40};
    int id;
    (void)argc;
    (void)argv;
    id = CreateThread(&t);
    if (id <= 0) return 1; /* NO_RESIDENT_END */
    StartThread(id, 0);
    return 0; /* RESIDENT_END */
}

IRX_MODULE(demorpc, _start, 0x0101);
