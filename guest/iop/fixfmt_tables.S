#include "irx_tables.h"
    .set noreorder
IMPORT_BEGIN("sysclib\0", 0x0101)
IMPORT_STUB(setjmp, 4)
IMPORT_STUB(longjmp, 5)
IMPORT_STUB(sprintf, 19)
IMPORT_STUB(vsprintf, 42)
IMPORT_END
IMPORT_BEGIN("stdio\0\0\0", 0x0101)
IMPORT_STUB(printf, 4)
IMPORT_END
