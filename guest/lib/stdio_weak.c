/* Weak stand-ins for the C library routines that the runtime replaces. The translator binds these
   names to the runtime's own handlers, so the bodies never run; they only let a guest program link. */
#include "guest.h"

__attribute__((weak)) int sprintf(char *buf, const char *fmt, ...)
{
    (void)fmt;
    buf[0] = 0;
    return 0;
}

__attribute__((weak)) int puts(const char *text)
{
    (void)text;
    return 0;
}
