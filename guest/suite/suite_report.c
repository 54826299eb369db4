/* The suite's reporting: lines built by hand and with sprintf (at most two values after the
   format, the stub convention's limit for o32 callers), printed with puts. */
#include "suite.h"

static const char *programName = "?";
static const char *groupName = "?";
static int groupFailures;
static int totalFailures;

/* Appends text at 'at', keeping room for the terminator and 48 more bytes of numbers. */
static char *append(char *at, char *end, const char *text)
{
    while (*text && at < end - 48) *at++ = *text++;
    *at = 0;
    return at;
}

static char *header(char *line, char *end, const char *group)
{
    char *at = append(line, end, "[suite] ");
    at = append(at, end, programName);
    if (group) {
        at = append(at, end, " ");
        at = append(at, end, group);
    }
    return append(at, end, ": ");
}

void suite_begin(const char *program)
{
    programName = program;
    totalFailures = 0;
}

void suite_group(const char *group)
{
    groupName = group;
    groupFailures = 0;
}

void suite_expect(u32 got, u32 want, const char *what)
{
    char line[192];
    char *at;
    if (got == want) return;
    ++groupFailures;
    ++totalFailures;
    at = header(line, line + sizeof line, groupName);
    at = append(at, line + sizeof line, "FAIL ");
    at = append(at, line + sizeof line, what);
    sprintf(at, ": got 0x%08x, want 0x%08x", got, want);
    puts(line);
}

void suite_group_end(void)
{
    char line[192];
    if (groupFailures) return;
    append(header(line, line + sizeof line, groupName), line + sizeof line, "ok");
    puts(line);
}

int suite_end(void)
{
    char line[192];
    char *at = header(line, line + sizeof line, 0);
    if (totalFailures == 0) {
        append(at, line + sizeof line, "ok");
        puts(line);
        return 0;
    }
    sprintf(at, "%d checks failed", totalFailures);
    puts(line);
    suite_fail(totalFailures);
    return totalFailures;
}

/* Never runs when the program is translated with the suite's bindings; kept out of line so
   that its callers call it by name. */
__attribute__((noipa)) void suite_fail(int failures)
{
    exit(failures);
}
