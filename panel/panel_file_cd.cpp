// The File/CD tab: the host paths, the guest path resolver, the open guest files, the CD layer
// with its registered loose files and the memory card with its ports and open files.
#include <algorithm>

#include "panel/panel_table.h"
#include "panel/panel_tabs.h"
#include "runtime/ps2_runtime.h"

namespace {

// Collects copies of the file, CD and memory card state and prints them as text lines and tables.
// drawFileCdTab takes the snapshots one after another, and drawFileCdTabFrom then draws from that
// one struct without going back to the runtime. Most host paths pass through pathOrEmpty, either
// by way of this helper or directly in a table cell, so that an unset path shows as a visible
// marker rather than a blank.
void pathLine(const char* label, const std::string& path) {
    ImGui::Text("%s: %s", label, pathOrEmpty(path).c_str());
}

}  // namespace

// Returns a new string in both cases, so a caller that uses c_str() on the result must do so
// within the same full expression, as pathLine does.
std::string pathOrEmpty(const std::string& path) { return path.empty() ? std::string("<empty>") : path; }

// Takes the list by value and sorts that copy, leaving the caller's list alone. Ordering by
// descriptor keeps the table's order independent of how the files were listed.
std::vector<OpenGuestFileInfo> sortedOpenFiles(std::vector<OpenGuestFileInfo> files) {
    std::sort(files.begin(), files.end(),
              [](const OpenGuestFileInfo& a, const OpenGuestFileInfo& b) { return a.fd < b.fd; });
    return files;
}

// Draws the sections from top to bottom with no early return, so a table that is not shown does
// not hide the sections below it.
void drawFileCdTabFrom(const FileCdTabData& d) {
    ImGui::SeparatorText("Runtime IO paths");
    pathLine("ELF", d.paths.elfPath.string());
    pathLine("ELF dir", d.paths.baseDir.string());
    pathLine("Host root", d.paths.hostRoot.string());
    pathLine("CD root", d.paths.cdromRoot.string());
    pathLine("CD image", d.paths.discImagePath.string());
    pathLine("MC root", d.paths.mcRoot.string());

    ImGui::SeparatorText("PS2 path resolver");
    ImGui::Text("initialized=%u cwdDevice=%s", d.resolver.initialized, d.resolver.cwdDevice.c_str());
    pathLine("host base", d.resolver.hostBase);
    pathLine("cdrom base", d.resolver.cdromBase);
    pathLine("host cwd", d.resolver.hostCwd);
    pathLine("cdrom cwd", d.resolver.cdromCwd);

    ImGui::SeparatorText("FileIO descriptors");
    ImGui::Text("Open VFS descriptors: %zu", d.files.size());
    // The last number before the headers is the table's height: 90 here, while the short ports
    // table further down passes 0.
    if (panel_table::Table table{"fileio_fds", 3, panel_table::kPlain, 90.0f, {"FD", "Device", "Path"}}) {
        for (const OpenGuestFileInfo& f : d.files) {
            panel_table::row();
            panel_table::cell("%d", f.fd);
            panel_table::cellText(f.device);
            panel_table::cellText(f.path);
        }
    }

    const CdSnapshot& cd = d.cd;
    ImGui::SeparatorText("CDVD / sceCd state");
    ImGui::Text("initialized=%u lastError=%d mode=0x%08X streamingLbn=0x%08X endLbn=0x%08X nextPseudoLbn=0x%08X",
                cd.initialized, cd.lastError, cd.mode, cd.streamingLbn, cd.endLbn, cd.nextPseudoLbn);
    ImGui::Text("imageValid=%u imageSize=%llu leafIndexBuilt=%u leafIndex=%zu looseIndex=%zu registeredFiles=%zu",
                cd.imageValid, static_cast<unsigned long long>(cd.imageSize), cd.leafIndexBuilt,
                static_cast<size_t>(cd.leafIndex), static_cast<size_t>(cd.looseIndex), cd.files.size());
    pathLine("CD resolved root", cd.resolvedRoot.string());
    pathLine("CD image path", cd.imagePath.string());
    pathLine("CD image size path", cd.imageSizePath.string());
    pathLine("CD leaf index root", cd.leafIndexRoot.string());
    if (panel_table::Table table{"cd_files", 6, panel_table::kScrolling, 180.0f,
                                 {"Key", "Base LBN", "End LBN", "Sectors", "Bytes", "Host path"}}) {
        for (const CdSnapshotFile& f : cd.files) {
            panel_table::row();
            panel_table::cellText(f.key);
            panel_table::cell("0x%08X", f.baseLbn);
            // The end is exclusive: a file at 0x00000100 with 16 sectors ends at 0x00000110, the
            // first sector after it. The sum is cut to 32 bits to match the format.
            panel_table::cell("0x%08X", static_cast<uint32_t>(f.baseLbn + f.sectors));
            panel_table::cell("%u", f.sectors);
            panel_table::cell("%u", f.bytes);
            panel_table::cellText(pathOrEmpty(f.hostPath.string()));
        }
    }

    const McSnapshot& mc = d.card;
    ImGui::SeparatorText("Memory card state");
    ImGui::Text("lastCmd=0x%X lastResult=%d nextFd=%d cvCursor=%d openFiles=%zu", static_cast<unsigned>(mc.lastCmd),
                mc.lastResult, mc.nextFd, mc.cvCursor, mc.openFiles.size());
    if (panel_table::Table table{"mc_ports", 4, panel_table::kPlain, 0.0f,
                                 {"Port", "Formatted", "Current dir", "Host root"}}) {
        for (const McSnapshotPort& port : mc.ports) {
            panel_table::row();
            panel_table::cell("%d", port.port);
            // Turned into an unsigned 1 or 0 because the %u format expects an unsigned argument.
            panel_table::cell("%u", port.formatted ? 1u : 0u);
            panel_table::cellText(port.currentDir);
            panel_table::cellText(pathOrEmpty(port.hostRoot.string()));
        }
    }
    if (panel_table::Table table{"mc_open_files", 3, panel_table::kScrolling, 120.0f, {"FD", "Port", "Host path"}}) {
        for (const McSnapshotFile& f : mc.openFiles) {
            panel_table::row();
            panel_table::cell("%d", f.fd);
            panel_table::cell("%d", f.port);
            panel_table::cellText(pathOrEmpty(f.hostPath.string()));
        }
    }
}

// Only the list of open guest files needs the runtime. With a null runtime that list stays empty,
// while the paths, resolver, CD and card sections are still filled. The snapshots are separate
// calls, so they may show slightly different moments.
void drawFileCdTab(PS2Runtime* runtime) {
    FileCdTabData data;
    data.paths = hostPathConfig();
    data.resolver = snapshotPathResolver();
    if (runtime != nullptr) data.files = sortedOpenFiles(listOpenGuestFiles(runtime->guestFiles));
    data.cd = snapshotCdState();
    data.card = snapshotMemoryCardState();
    drawFileCdTabFrom(data);
}
