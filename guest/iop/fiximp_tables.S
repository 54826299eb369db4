#include "irx_tables.h"
    .set noreorder
IMPORT_BEGIN("fixlib\0\0", 0x0101)
IMPORT_STUB(fix_sum, 4)
IMPORT_STUB(fix_count, 5)
IMPORT_STUB(fix_weights, 6)
IMPORT_END
IMPORT_BEGIN("stdio\0\0\0", 0x0101)
IMPORT_STUB(puts, 7)
IMPORT_END
