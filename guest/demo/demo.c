/* gvr's demo guest program: a producer and a consumer thread of different priorities pass
   work through semaphores, paced by the vblank interrupt; an alarm and the end of the work
   are reported through an event flag; progress is printed with sprintf and puts. */
#include "guest.h"
#include "kernel.h"

int sprintf(char *buf, const char *fmt, ...);
int puts(const char *text);

#define ITEMS 16
#define RING 4

static u8 producerStack[16 * 1024] __attribute__((aligned(16)));
static u8 consumerStack[16 * 1024] __attribute__((aligned(16)));

static s32 vblankSema, freeSlots, fullSlots, doneFlag;
static volatile u32 vblanks;
static u32 ring[RING];
static u32 produced, consumed, checksum;

#define DONE_PRODUCER 0x1
#define DONE_CONSUMER 0x2
#define DONE_ALARM 0x4

static s32 onVblank(s32 cause)
{
    (void)cause;
    ++vblanks;
    iSignalSema(vblankSema);
    return 0;
}

static void onAlarm(s32 id, u16 ticks, void *arg)
{
    (void)id;
    (void)ticks;
    (void)arg;
    iSetEventFlag(doneFlag, DONE_ALARM);
}

static void producer(void *arg)
{
    char line[64];
    u32 i;
    (void)arg;
    for (i = 0; i < ITEMS; ++i) {
        WaitSema(vblankSema);
        WaitSema(freeSlots);
        ring[i % RING] = i * i + 1;
        ++produced;
        SignalSema(fullSlots);
        if ((i & 3) == 3) {
            sprintf(line, "[demo] produced %u items", produced);
            puts(line);
        }
    }
    SetEventFlag(doneFlag, DONE_PRODUCER);
    ExitThread();
}

static void consumer(void *arg)
{
    char line[64];
    u32 i;
    (void)arg;
    for (i = 0; i < ITEMS; ++i) {
        WaitSema(fullSlots);
        checksum = checksum * 31 + ring[i % RING];
        ++consumed;
        SignalSema(freeSlots);
        if ((i & 3) == 3) {
            sprintf(line, "[demo] consumed %u items, checksum %08x", consumed, checksum);
            puts(line);
        }
    }
    SetEventFlag(doneFlag, DONE_CONSUMER);
    ExitThread();
}

static s32 makeSema(s32 initial, s32 maximum)
{
    SemaParam p;
    memset(&p, 0, sizeof p);
    p.initCount = initial;
    p.maxCount = maximum;
    return CreateSema(&p);
}

static s32 startThread(void (*entry)(void *), u8 *stack, s32 size, s32 priority)
{
    ThreadParam t;
    s32 id;
    memset(&t, 0, sizeof t);
    t.entry = entry;
    t.stack = stack;
    t.stackSize = size;
    t.initPriority = priority;
    id = CreateThread(&t);
    if (id >= 0) StartThread(id, 0);
    return id;
}

int main(void)
{
    char line[80];
    EventFlagParam ef;
    u32 bits = 0;

    puts("[demo] start");
    ChangeThreadPriority(GetThreadId(), 64);

    vblankSema = makeSema(0, 1);
    freeSlots = makeSema(RING, RING);
    fullSlots = makeSema(0, RING);
    memset(&ef, 0, sizeof ef);
    ef.attr = EF_MULTIPLE_WAITERS;
    doneFlag = CreateEventFlag(&ef);

    AddIntcHandler(INTC_VBLANK_START, onVblank, 0);
    EnableIntc(INTC_VBLANK_START);
    SetAlarm(100, onAlarm, 0);

    startThread(consumer, consumerStack, sizeof consumerStack, 20);
    startThread(producer, producerStack, sizeof producerStack, 10);

    WaitEventFlag(doneFlag, DONE_PRODUCER | DONE_CONSUMER | DONE_ALARM, EF_WAIT_AND, &bits);

    sprintf(line, "[demo] done: %u items after %u vblanks", consumed, vblanks);
    puts(line);
    sprintf(line, "[demo] checksum %08x, flags %x", checksum, bits);
    puts(line);
    return consumed == ITEMS && checksum == 0x3afd9878u ? 0 : 1;
}
