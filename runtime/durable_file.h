// Host files that survive a crash: the new contents go to a flushed temporary file in the same
// folder, which is then renamed over the old one, and the folder's entries are flushed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

// Writes every byte (retrying after signals); false on an error.
bool writeAllBytes(int fd, const void* data, size_t size);
// Flushes a folder's entries (the current folder for an empty path).
bool syncFolder(const std::filesystem::path& folder);
// Replaces path with the bytes, whole or not at all. The temporary file is named tempPrefix,
// the process id and a serial. A symbolic link is replaced where it points, the link stays, and
// the new file keeps the permissions of the one it replaces.
bool replaceFileDurably(const std::filesystem::path& path, const void* data, size_t size,
                        std::string_view tempPrefix);
