/* Shared by the guest test suite: each program checks its own results and prints one line per
   group of checks ("[suite] <program> <group>: ok" or a FAIL line per failed check), then a
   last line for the program; failed checks end the run as a failure through suite_fail. */
#ifndef GVR_GUEST_SUITE_H
#define GVR_GUEST_SUITE_H

#include "guest.h"

int sprintf(char *buf, const char *fmt, ...);
int puts(const char *text);

/* Served by the suite's host handler, which ends the run as a failure. */
void suite_fail(int failures);

void suite_begin(const char *program);
void suite_group(const char *group);
void suite_expect(u32 got, u32 want, const char *what);
void suite_group_end(void);
/* Prints the program's last line; calls suite_fail when a check failed. Returns the count. */
int suite_end(void);

#define EXPECT_EQ(got, want, what) suite_expect((u32)(got), (u32)(want), what)
#define EXPECT_TRUE(cond, what) suite_expect((cond) ? 1u : 0u, 1u, what)

#endif
