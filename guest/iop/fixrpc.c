/* A module with an RPC server in the console's shape: its start routine creates a semaphore and
   two threads. The server thread registers SID 0x80001234 and sits in sceSifRpcLoop; the counter
   thread waits on the semaphore and counts each signal. Function 1 answers the sum of the words
   it was sent plus the count, and signals the semaphore; function 2 answers the count alone. */
#include "irx.h"

struct thread_param {
    u32 attr, option;
    void (*entry)(void*);
    u32 stack_size, priority;
};
struct sema_param {
    u32 attr, option;
    int initial, max;
};

int CreateThread(struct thread_param* param);
int StartThread(int id, void* arg);
int CreateSema(struct sema_param* param);
int SignalSema(int id);
int WaitSema(int id);
void sceSifInitRpc(int mode);
void sceSifSetRpcQueue(u32* queue, int thread);
void sceSifRegisterRpc(u32* server, int sid, void* (*fn)(int, void*, int), void* buffer, void* cf,
                       void* cbuffer, u32* queue);
void sceSifRpcLoop(u32* queue);
int GetThreadId(void);

static u32 buffer[64];
static u32 server[16];
static u32 queue[16];
static int sema;
static volatile int count;

static void* serve(int fn, void* data, int size) {
    u32* words = data;
    if (fn == 1) {
        u32 sum = 0;
        for (int i = 0; i < size / 4; ++i) sum += words[i];
        words[0] = sum + count;
        SignalSema(sema);
    } else {
        words[0] = count;
    }
    return data;
}

static void server_thread(void* arg) {
    (void)arg;
    sceSifInitRpc(0);
    sceSifSetRpcQueue(queue, GetThreadId());
    sceSifRegisterRpc(server, 0x80001234, serve, buffer, 0, 0, queue);
    sceSifRpcLoop(queue);
}

static void counter_thread(void* arg) {
    (void)arg;
    for (;;) {
        WaitSema(sema);
        ++count;
    }
}

int _start(int argc, char** argv) {
    (void)argc;
    (void)argv;
    struct sema_param sp = {0, 0, 0, 8};
    sema = CreateSema(&sp);
    struct thread_param server_param = {0x02000000, 0, server_thread, 0x800, 30};
    struct thread_param counter_param = {0x02000000, 0, counter_thread, 0x400, 40};
    StartThread(CreateThread(&server_param), 0);
    StartThread(CreateThread(&counter_param), 0);
    return 0;
}

IRX_MODULE(fixrpc, _start, 0x0101);
