#include "irx_tables.h"
    .set noreorder
IMPORT_BEGIN("stdio\0\0\0", 0x0101)
IMPORT_STUB(printf, 4)
IMPORT_END
IMPORT_BEGIN("sysmem\0\0", 0x0101)
IMPORT_STUB(AllocSysMemory, 4)
IMPORT_END
IMPORT_BEGIN("loadcore", 0x0101)
IMPORT_STUB(RegisterLibraryEntries, 6)
IMPORT_END

/* fixlib 1.3: functions 0-3 are the usual module entries, 4 and on its own. */
EXPORT_BEGIN(fixlib_exports, "fixlib\0\0", 0x0103)
    .word _start, _start, _start, _start
    .word fix_sum, fix_count, fix_weights
EXPORT_END
