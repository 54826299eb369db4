// Details shared by the files of the CD layer.
#pragma once

#include <cstdint>
#include <string>

namespace cd_detail {

// The image's sector count, clamped to 32 bits; 0 without an image or when it cannot be sized.
uint32_t imageSectorFloor();
// Waits for an index build started on a worker thread.
void waitForIndexPrefetch();

void resetDrive();
void resetStream();
void resetLooseFiles();
void resetIsoIndex();

}  // namespace cd_detail
