/* The kernel program: guest threads of different priorities, sleep and wakeup, semaphores,
   event flags, vblank interrupts and alarms, all through the system-call wrappers. Thread
   bodies note letters in a log; the order of the letters shows who ran when. */
#include "kernel.h"
#include "suite.h"

/* Runs guest threads against the kernel calls and judges scheduling by the letters they leave in
   one shared log. The main thread sits at priority 64: threads at 10 preempt it as soon as they
   can run, and those at 100 or 120 get the processor only while it blocks. expectOrder compares
   the log and empties it for the next check. The groups depend on their order in main:
   checkThreads sets the main priority, checkEventFlags leaves the flag that the alarm handler
   sets, and checkTime creates the semaphore and installs the vblank handler that checkScheduling
   uses. */
s32 DeleteThread(s32 id);
s32 TerminateThread(s32 id);
s32 ReferThreadStatus(s32 id, ThreadParam *status);
s32 CancelWakeupThread(s32 id);
s32 DeleteSema(s32 id);
s32 ReferSemaStatus(s32 id, SemaParam *status);
s32 DeleteEventFlag(s32 id);
s32 ClearEventFlag(s32 id, u32 bits);
s32 PollEventFlag(s32 id, u32 bits, u32 mode, u32 *result);
s32 CancelAlarm(s32 id);
s32 RotateThreadReadyQueue(s32 priority);
s32 ReleaseWaitThread(s32 id);
s32 SuspendThread(s32 id);
s32 ResumeThread(s32 id);
s32 iWakeupThread(s32 id);

#define THREAD_DORMANT 0x10
#define EF_CLEAR_ALL 0x20
/* A smaller number is a higher priority, so the other threads' priorities have meaning only
   relative to this one. */
#define MAIN_PRIORITY 64
#define STACK_SIZE (8 * 1024)

static u8 stacks[4][STACK_SIZE] __attribute__((aligned(16)));
static char order[48];
static u32 orderLength;
/* Globals because thread bodies and interrupt handlers use them; each must be created before the
   thread or handler that uses it can run. */
static s32 doneSema, gateSema, deletedSema, flag, singleFlag, vblankSema;
static s32 results[4];
static u32 patterns[4];
static volatile u32 vblanks, alarmsFired, alarmArg;
/* Thread to wake at the next vblank, or 0 for none; the handler resets it, so one setting gives
   one wakeup. */
static volatile s32 wakeOnVblank;

static void note(char c)
{
    /* The last byte is kept for the terminator, so the log holds at most 47 letters and later ones
       are dropped. */
    if (orderLength < sizeof order - 1) order[orderLength++] = c;
    order[orderLength] = 0;
}

static void expectOrder(const char *want, const char *what)
{
    u32 i = 0, same;
    while (want[i] && want[i] == order[i]) ++i;
    /* The loop stops at the first difference or at the end of want, so the texts are equal only if
       both end here. With "HabL" logged and "HabLcld" wanted it stops at index 4, where 'c' meets
       the terminator. */
    same = want[i] == order[i];
    if (!same) {
        /* The fixed text takes 37 characters and a full log 47, which leaves 11 for the wanted
           text before the terminator. */
        char line[96];
        sprintf(line, "[suite] kernel order: got \"%s\", want \"%s\"", order, want);
        puts(line);
    }
    EXPECT_TRUE(same, what);
    /* Emptied after a mismatch too, so one failure does not spoil the following order checks. */
    orderLength = 0;
    order[0] = 0;
}

static s32 makeSema(s32 initial, s32 maximum)
{
    SemaParam p;
    memset(&p, 0, sizeof p);
    p.initCount = initial;
    p.maxCount = maximum;
    return CreateSema(&p);
}

static s32 makeFlag(u32 attr, u32 initial)
{
    EventFlagParam p;
    memset(&p, 0, sizeof p);
    p.attr = attr;
    p.initPattern = initial;
    return CreateEventFlag(&p);
}

/* The new thread does not run yet: StartThread makes it ready and passes its argument. */
static s32 makeThread(void (*entry)(void *), u32 slot, s32 priority)
{
    ThreadParam t;
    memset(&t, 0, sizeof t);
    t.entry = entry;
    t.stack = stacks[slot];
    t.stackSize = STACK_SIZE;
    t.initPriority = priority;
    return CreateThread(&t);
}

static void high(void *arg)
{
    (void)arg;
    note('H');
    ExitThread();
}

static void low(void *arg)
{
    (void)arg;
    note('L');
    /* Main outranks this thread, so if it waits here it resumes at once, and 'l' is noted only
       when main blocks again. */
    SignalSema(doneSema);
    note('l');
    SignalSema(doneSema);
    ExitThread();
}

static void idle(void *arg)
{
    (void)arg;
    note('?');
    ExitThread();
}

static void checkThreads(void)
{
    ThreadParam status;
    s32 h, l, w;
    suite_group("threads");
    EXPECT_EQ(GetThreadId(), 1, "main thread id");
    EXPECT_EQ(ChangeThreadPriority(GetThreadId(), MAIN_PRIORITY), 0, "main priority");
    doneSema = makeSema(0, 4);
    h = makeThread(high, 0, 10);
    l = makeThread(low, 1, 100);
    EXPECT_TRUE(h >= 2 && l >= 2 && h != l, "thread ids");
    /* The new thread outranks main, so it notes 'H' and exits before this call returns. */
    EXPECT_EQ(StartThread(h, 0), 0, "start high");
    note('a');
    EXPECT_EQ(StartThread(l, 0), 0, "start low");
    note('b');
    /* Main blocks here and low runs for the first time: 'L', then its signal brings main back for
       'c'. The second wait lets it go on to 'l', and its second signal gives 'd'. */
    EXPECT_EQ(WaitSema(doneSema), doneSema, "first wait");
    note('c');
    WaitSema(doneSema);
    note('d');
    expectOrder("HabLcld", "a higher priority runs first, a lower one when main waits");

    EXPECT_EQ(ReferThreadStatus(h, &status), 0, "refer status");
    EXPECT_EQ(status.status, THREAD_DORMANT, "an exited thread is dormant");
    EXPECT_EQ(status.initPriority, 10, "refer init priority");
    EXPECT_EQ(StartThread(h, 0), 0, "a dormant thread starts again");
    expectOrder("H", "restarted thread ran");

    /* Main does not block between this start and the termination, so the thread stays ready
       without running, and the empty log below proves it. */
    w = makeThread(idle, 2, 120);
    EXPECT_EQ(StartThread(w, 0), 0, "start idle");
    EXPECT_EQ(StartThread(w, 0), (u32)-414, "start of a thread that is not dormant");
    EXPECT_EQ(ChangeThreadPriority(w, 200), (u32)-403, "priority out of range");
    EXPECT_EQ(TerminateThread(w), 0, "terminate");
    EXPECT_EQ(DeleteThread(w), 0, "delete");
    EXPECT_EQ(StartThread(w, 0), (u32)-407, "start of a deleted thread");
    EXPECT_EQ(ReferThreadStatus(w, &status), (u32)-407, "refer of a deleted thread");
    DeleteThread(h);
    DeleteThread(l);
    expectOrder("", "terminated thread never ran");
    suite_group_end();
}

static void sleeper(void *arg)
{
    (void)arg;
    note('s');
    SleepThread();
    note('w');
    /* Holds the thread in a wait that is not a sleep, so that wakeups sent meanwhile are counted
       instead of ending a sleep. */
    WaitSema(gateSema);
    /* Returns at once, because one wakeup was queued while the thread waited at the gate. */
    SleepThread();
    note('q');
    SleepThread();
    note('x');
    ExitThread();
}

static void checkSleep(void)
{
    s32 s;
    suite_group("sleep");
    gateSema = makeSema(0, 1);
    s = makeThread(sleeper, 0, 10);
    StartThread(s, 0);
    note('1');
    EXPECT_EQ(WakeupThread(s), 0, "wakeup of a sleeper");
    note('2');
    WakeupThread(s);
    WakeupThread(s);
    /* Both wakeups came while the sleeper was blocked on the gate, so two are queued; the call
       returns that number and drops them. */
    EXPECT_EQ(CancelWakeupThread(s), 2, "queued wakeups cancelled");
    /* Queues exactly one wakeup. Opening the gate then takes the sleeper through its second sleep
       to 'q', and it stops in the third until the wakeup after '3'. */
    WakeupThread(s);
    SignalSema(gateSema);
    note('3');
    WakeupThread(s);
    note('4');
    expectOrder("s1w2q3x4", "sleep, wakeup and a queued wakeup");
    DeleteThread(s);
    DeleteSema(gateSema);
    suite_group_end();
}

static void deletedWaiter(void *arg)
{
    (void)arg;
    results[0] = WaitSema(deletedSema);
    note('D');
    ExitThread();
}

static void checkSemaphores(void)
{
    SemaParam status;
    s32 sema, t;
    suite_group("semaphores");
    sema = makeSema(0, 2);
    EXPECT_TRUE(sema > 0, "create");
    EXPECT_EQ(PollSema(sema), (u32)-419, "poll of an empty semaphore");
    /* Semaphore calls return the semaphore's id on success, unlike the event flag calls below,
       which return 0. */
    EXPECT_EQ(SignalSema(sema), sema, "signal 1");
    EXPECT_EQ(SignalSema(sema), sema, "signal 2");
    EXPECT_EQ(SignalSema(sema), (u32)-420, "signal beyond the maximum");
    EXPECT_EQ(ReferSemaStatus(sema, &status), 0, "refer");
    EXPECT_EQ(status.count, 2, "refer count");
    EXPECT_EQ(status.maxCount, 2, "refer maximum");
    EXPECT_EQ(PollSema(sema), sema, "poll takes one");
    EXPECT_EQ(WaitSema(sema), sema, "wait takes one");
    EXPECT_EQ(PollSema(sema), (u32)-419, "empty again");
    EXPECT_EQ(DeleteSema(sema), sema, "delete");
    EXPECT_EQ(SignalSema(sema), (u32)-408, "signal of a deleted semaphore");

    deletedSema = makeSema(0, 1);
    t = makeThread(deletedWaiter, 0, 10);
    StartThread(t, 0);
    note('m');
    /* Deletion ends the wait with an error instead of leaving the thread blocked. The waiter
       outranks main, so it has stored its result and noted 'D' before this call returns. */
    EXPECT_EQ(DeleteSema(deletedSema), deletedSema, "delete with a waiter");
    note('n');
    expectOrder("mDn", "the waiter wakes when its semaphore is deleted");
    EXPECT_EQ(results[0], (u32)-425, "wait ended by deletion");
    DeleteThread(t);
    suite_group_end();
}

/* The argument serves as result slot, as the digit noted, and as the choice of flag: 1 waits on
   flag, any other value on singleFlag. */
static void flagWaiter(void *arg)
{
    u32 slot = (u32)arg;
    results[slot] = WaitEventFlag(slot == 1 ? flag : singleFlag, 0x30, EF_WAIT_AND,
                                  &patterns[slot]);
    note((char)('0' + slot));
    ExitThread();
}

static void checkEventFlags(void)
{
    u32 bits = 0;
    s32 t1, t2;
    suite_group("event flags");
    flag = makeFlag(EF_MULTIPLE_WAITERS, 0);
    EXPECT_TRUE(flag > 0, "create");
    EXPECT_EQ(PollEventFlag(flag, 1, EF_WAIT_OR, &bits), (u32)-421, "poll of a clear flag");
    EXPECT_EQ(SetEventFlag(flag, 0x5), 0, "set");
    EXPECT_EQ(PollEventFlag(flag, 0x4, EF_WAIT_OR, &bits), 0, "poll or");
    EXPECT_EQ(bits, 0x5, "poll pattern");
    EXPECT_EQ(PollEventFlag(flag, 0x3, EF_WAIT_AND, &bits), (u32)-421, "poll and not met");
    /* The result is the pattern as it was before clearing, 0x5. Only the wanted bit goes, which
       leaves 0x4 for the next polls. */
    EXPECT_EQ(PollEventFlag(flag, 0x1, EF_WAIT_OR | EF_WAIT_CLEAR, &bits), 0, "poll and clear");
    EXPECT_EQ(bits, 0x5, "pattern before the clear");
    EXPECT_EQ(PollEventFlag(flag, 0x1, EF_WAIT_OR, &bits), (u32)-421, "the wanted bit cleared");
    EXPECT_EQ(PollEventFlag(flag, 0x4, EF_WAIT_OR | EF_CLEAR_ALL, &bits), 0, "poll and clear all");
    EXPECT_EQ(PollEventFlag(flag, 0xff, EF_WAIT_OR, &bits), (u32)-421, "all bits cleared");
    EXPECT_EQ(PollEventFlag(flag, 0, EF_WAIT_OR, &bits), (u32)-423, "no bits wanted");
    EXPECT_EQ(PollEventFlag(flag, 1, 0x2, &bits), (u32)-405, "bad mode");

    t1 = makeThread(flagWaiter, 0, 10);
    StartThread(t1, (void *)1);
    note('a');
    /* Half of the wanted 0x30, so the waiter stays blocked. Adding 0x20 completes it, and '1' is
       noted before 'c'. */
    SetEventFlag(flag, 0x10);
    note('b');
    SetEventFlag(flag, 0x20);
    note('c');
    expectOrder("ab1c", "an and-waiter wakes when all its bits are set");
    EXPECT_EQ(results[1], 0, "wait result");
    EXPECT_EQ(patterns[1], 0x30, "wait pattern");
    /* The argument is a mask of bits to keep: 0x30 & 0x10 leaves 0x10. */
    EXPECT_EQ(ClearEventFlag(flag, 0x10), 0, "clear keeps the bits given");
    EXPECT_EQ(PollEventFlag(flag, 0x30, EF_WAIT_OR, &bits), 0, "poll after clear");
    EXPECT_EQ(bits, 0x10, "pattern after clear");

    singleFlag = makeFlag(0, 0);
    t2 = makeThread(flagWaiter, 1, 10);
    StartThread(t2, (void *)2);
    /* The thread just started already waits on this flag, so main gets an error at once instead of
       blocking. */
    EXPECT_EQ(WaitEventFlag(singleFlag, 1, EF_WAIT_OR, &bits), (u32)-422,
              "second waiter of a single-waiter flag");
    EXPECT_EQ(DeleteEventFlag(singleFlag), 0, "delete with a waiter");
    expectOrder("2", "the waiter wakes when its flag is deleted");
    EXPECT_EQ(results[2], (u32)-425, "wait ended by deletion");
    DeleteThread(t1);
    DeleteThread(t2);
    suite_group_end();
}

/* Runs in interrupt context, hence the calls with the i prefix. The semaphore's maximum is 1, so
   vblanks that nobody waits for leave a single count, while vblanks counts them all. */
static s32 onVblank(s32 cause)
{
    (void)cause;
    ++vblanks;
    if (wakeOnVblank) {
        iWakeupThread(wakeOnVblank);
        wakeOnVblank = 0;
    }
    iSignalSema(vblankSema);
    return 0;
}

static void onAlarm(s32 id, u16 ticks, void *arg)
{
    (void)id;
    (void)ticks;
    ++alarmsFired;
    alarmArg = (u32)arg;
    /* Set last, so that the thread waiting for this bit finds the count and the argument already
       stored. */
    iSetEventFlag(flag, 0x100);
}

static void checkTime(void)
{
    u32 bits = 0, i;
    s32 cancelled;
    suite_group("time");
    vblankSema = makeSema(0, 1);
    EXPECT_TRUE(AddIntcHandler(INTC_VBLANK_START, onVblank, 0) > 0, "add vblank handler");
    EnableIntc(INTC_VBLANK_START);
    for (i = 0; i < 3; ++i) WaitSema(vblankSema);
    EXPECT_TRUE(vblanks >= 3, "three vblanks");
    /* Interrupts reach a thread that never blocks, at its loop back-edges. */
    i = vblanks + 2;
    /* The signed difference keeps the test right when the counter wraps: from 3 with a target of 5
       it is -2, and the loop ends at 0. The counter is volatile, so each pass reads it again. */
    while ((s32)(vblanks - i) < 0) {
    }
    EXPECT_TRUE((s32)(vblanks - i) >= 0, "vblanks during a busy loop");
    /* Keeps no bits, which removes the 0x10 left by checkEventFlags. */
    ClearEventFlag(flag, 0);
    /* Due before the second alarm, so if the cancel had no effect this one would fire first and
       show in both the count and the argument. */
    cancelled = SetAlarm(50, onAlarm, (void *)0x111);
    EXPECT_TRUE(cancelled > 0, "set alarm");
    EXPECT_EQ(CancelAlarm(cancelled), 0, "cancel alarm");
    EXPECT_TRUE(SetAlarm(200, onAlarm, (void *)0x222) > 0, "set second alarm");
    EXPECT_EQ(WaitEventFlag(flag, 0x100, EF_WAIT_OR, &bits), 0, "wait for the alarm");
    EXPECT_EQ(alarmsFired, 1, "only the alarm not cancelled fired");
    EXPECT_EQ(alarmArg, 0x222, "alarm argument");
    suite_group_end();
}

/* Waits for a vblank that starts after the call, not for one already counted. */
static void waitNextVblank(void)
{
    /* Takes the count left by a vblank that came while main was busy, so the wait below really
       blocks. That also gives threads of lower priority time to run. */
    while (PollSema(vblankSema) >= 0) {
    }
    WaitSema(vblankSema);
}

static void rotating(void *arg)
{
    note((char)(u32)arg);
    RotateThreadReadyQueue(MAIN_PRIORITY);
    /* Turns the capital into its small letter, so the log tells a thread's first turn from its
       second. */
    note((char)((u32)arg + 'a' - 'A'));
    ExitThread();
}

static void released(void *arg)
{
    (void)arg;
    results[3] = SleepThread();
    note('R');
    ExitThread();
}

static void woken(void *arg)
{
    (void)arg;
    SleepThread();
    note('W');
    ExitThread();
}

/* Equal priorities take turns; a suspended thread does not run until resumed; a wait can be
   released; an interrupt handler's wakeup runs the woken thread when the handler is done. */
static void checkScheduling(void)
{
    s32 a, b, r, s;
    suite_group("scheduling");
    a = makeThread(rotating, 0, MAIN_PRIORITY);
    b = makeThread(rotating, 1, MAIN_PRIORITY);
    StartThread(a, (void *)'A');
    StartThread(b, (void *)'B');
    note('m');
    /* Starting a thread of equal priority does not preempt, so the queue is main, A, B. Each
       rotation moves the caller to the back: A and B note capitals and rotate in turn, and main is
       back for 'n'. The next rotation lets both finish with 'a' and 'b'. The last finds main alone
       and returns to it. */
    RotateThreadReadyQueue(MAIN_PRIORITY);
    note('n');
    RotateThreadReadyQueue(MAIN_PRIORITY);
    note('o');
    RotateThreadReadyQueue(MAIN_PRIORITY);
    note('p');
    expectOrder("mABnabop", "threads of one priority rotate");
    DeleteThread(a);
    DeleteThread(b);

    r = makeThread(released, 0, 10);
    StartThread(r, 0);
    EXPECT_EQ(ReleaseWaitThread(r), 0, "release a sleeping thread");
    expectOrder("R", "released thread ran");
    EXPECT_EQ(results[3], (u32)-418, "a released sleep returns -418");
    /* The thread has already run to its exit, so there is no wait left to release. */
    EXPECT_EQ(ReleaseWaitThread(r), (u32)-416, "release of a thread that does not wait");
    DeleteThread(r);

    s = makeThread(idle, 1, 100);
    StartThread(s, 0);
    EXPECT_EQ(SuspendThread(s), 0, "suspend");
    /* Main must block here: the thread ranks below it, and without this pause an empty log would
       prove nothing about the suspension. */
    waitNextVblank();
    expectOrder("", "a suspended thread does not run");
    EXPECT_EQ(ResumeThread(s), 0, "resume");
    waitNextVblank();
    expectOrder("?", "a resumed thread runs");
    DeleteThread(s);

    s = makeThread(woken, 0, 10);
    StartThread(s, 0);
    /* A count left over would let main pass the wait below and note 'M' before the handler had
       woken the thread. */
    while (PollSema(vblankSema) >= 0) {
    }
    wakeOnVblank = s;
    /* One interrupt readies both threads, the sleeper by its wakeup and main by the semaphore;
       priority 10 beats 64, hence "WM". */
    WaitSema(vblankSema);
    note('M');
    expectOrder("WM", "iWakeupThread in an interrupt handler");
    DeleteThread(s);
    suite_group_end();
}

int main(void)
{
    suite_begin("kernel");
    checkThreads();
    checkSleep();
    checkSemaphores();
    checkEventFlags();
    checkTime();
    checkScheduling();
    return suite_end();
}
