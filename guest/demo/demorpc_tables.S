#include "irx_tables.h"
    .set noreorder
IMPORT_BEGIN("thbase\0\0", 0x0101)
IMPORT_STUB(CreateThread, 4)
IMPORT_STUB(StartThread, 6)
IMPORT_STUB(GetThreadId, 20)
IMPORT_END
IMPORT_BEGIN("sifcmd\0\0", 0x0101)
IMPORT_STUB(sceSifInitRpc, 14)
IMPORT_STUB(sceSifRegisterRpc, 17)
IMPORT_STUB(sceSifSetRpcQueue, 19)
IMPORT_STUB(sceSifRpcLoop, 22)
IMPORT_END
