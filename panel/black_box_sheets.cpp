// Contact sheets: the report's tiles, oldest first, 5 x 5 to a JPEG sheet, each tile marked with
// its frame number and time in a 5 x 7 dot font.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "panel/black_box_internal.h"
#include "panel/detail/stb_jpeg_writer.h"

namespace black_box {
namespace {

// '0'-'9', 'x', '#', '.', 's': seven rows of five dots, bit 4 the leftmost.
constexpr uint8_t kLabelFont[14][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x00, 0x00, 0x11, 0x0A, 0x04, 0x0A, 0x11}, {0x0A, 0x0A, 0x1F, 0x0A, 0x1F, 0x0A, 0x0A},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}, {0x00, 0x00, 0x0F, 0x10, 0x0E, 0x01, 0x1E},
};

// Gives the row of kLabelFont for a character, or -1 for one the font lacks, which drawTileLabel
// leaves as a blank cell of full width.
int glyphOf(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    switch (c) {
        case 'x': return 10;
        case '#': return 11;
        case '.': return 12;
        case 's': return 13;
        default: return -1;
    }
}

struct JpegStream {
    FILE* file;
};

// Called by the JPEG encoder for each piece of output. A short write is not reported from here: it
// leaves the stream's error flag set, which writeContactSheets reads after encoding.
void writeJpegToFile(void* context, void* data, int size) {
    std::fwrite(data, 1, static_cast<size_t>(size), static_cast<JpegStream*>(context)->file);
}

// A label whose box would leave the sheet's row is cut to the characters that fit.
void drawLabelAt(uint8_t* sheet, int sheetWidth, int x, int y, const char* text) {
    char fitted[64];
    // Twelve pixels a character plus 4 for the margins: at x 300 in a sheet 320 wide, (320 - 300 -
    // 4) / 12 leaves room for one character. With no room the loop copies nothing and no box is
    // drawn.
    const int room = (sheetWidth - x - 4) / 12;
    int n = 0;
    for (; n < room && n < 63 && text[n] != '\0'; ++n) fitted[n] = text[n];
    fitted[n] = '\0';
    if (n == 0) return;
    drawTileLabel(sheet + (size_t(y) * sheetWidth + x) * 3, sheetWidth * 3, fitted);
}

}  // namespace

// Draws white text on a black box 12 * len + 4 pixels wide and 18 high, so "#12" takes 40 by 18.
// Nothing is clipped here: the caller must see to it that the whole box lies inside the image.
void drawTileLabel(uint8_t* topLeft, int strideBytes, const char* text) {
    const int len = static_cast<int>(std::strlen(text));
    const int boxWidth = 12 * len + 4;
    // 18 rows are seven dot rows of two pixels each, with a margin of two above and below.
    for (int r = 0; r < 18; ++r) std::memset(topLeft + size_t(r) * strideBytes, 0, size_t(boxWidth) * 3);
    for (int i = 0; i < len; ++i) {
        const int glyph = glyphOf(text[i]);
        if (glyph < 0) continue;
        for (int r = 0; r < 7; ++r) {
            for (int c = 0; c < 5; ++c) {
                if ((kLabelFont[glyph][r] & (0x10 >> c)) == 0) continue;
                // Each dot becomes a 2 x 2 block, and the 6 bytes set are two RGB pixels. For the
                // second character, column 4 starts at 12 + 2 + 8 = 22, which leaves two blank
                // pixels before the next cell.
                const int x = 12 * i + 2 + 2 * c, y = 2 + 2 * r;
                for (int dy = 0; dy < 2; ++dy)
                    std::memset(topLeft + size_t(y + dy) * strideBytes + size_t(x) * 3, 255, 6);
            }
        }
    }
}

// Must run while capture is paused and idle, since it reads the frame ring and its records without
// a lock. Besides the files it leaves the sheet list, the tile list and the frame range in the
// shared state, where the summary and a continued report find them.
SheetResult writeContactSheets(uint32_t images, const std::string& folder, bool continuing) {
    BlackBoxState& s = state();
    const BlackBoxConfig& c = s.config;
    SheetResult result;
    const uint64_t stored = s.storedFrames.load();
    const uint32_t ring = static_cast<uint32_t>(c.ringImages);
    const uint64_t selectionRoom = std::min<uint64_t>(ring, 4096);
    // One slot fewer than the ring holds, which leaves out the slot that is next to be
    // overwritten. A ring of 0 makes selectionRoom 0 and so n 0, and the modulo by ring below is
    // never reached.
    const uint64_t n = std::min({stored, uint64_t(ring - 1), uint64_t(images), selectionRoom});
    std::vector<uint32_t>& selection = s.sheetSelection;
    selection.clear();
    for (uint64_t i = 0; i < n; ++i) {
        // Walks back from the newest: with 250 frames stored in a ring of 100, the slots are 49,
        // 48, 47 and so on.
        const uint32_t slot = static_cast<uint32_t>((stored - 1 - i) % ring);
        const FrameRecord& record = s.frameRecords[slot];
        // A continued report adds to a folder that already has sheets, so frames inside the range
        // they cover are not drawn twice.
        if (continuing && record.frameNumber >= s.folderFirstFrame && record.frameNumber <= s.folderLastFrame) continue;
        selection.push_back(slot);
    }
    std::reverse(selection.begin(), selection.end());
    const size_t k = selection.size();
    const int columns = c.sheetColumns, tw = c.tileWidth, th = c.tileHeight, gap = c.sheetGap;
    const size_t perSheet = size_t(columns) * columns;
    const int width = columns * tw + (columns - 1) * gap;
    for (size_t start = 0; start < k; start += perSheet) {
        const size_t m = std::min(perSheet, k - start);
        // Rounds up, so 7 tiles in 5 columns give (7 + 4) / 5 = 2 rows. A last sheet that is not
        // full is cut to the rows it needs.
        const int rows = static_cast<int>((m + columns - 1) / columns);
        const int height = rows * th + (rows - 1) * gap;
        // One buffer serves all sheets in turn and is not resized here, so it must already hold a
        // full sheet.
        uint8_t* sheet = s.sheetBuffer.data();
        // The grey stays visible in the gaps and in the unused cells of the last row.
        std::memset(sheet, 0x5A, size_t(width) * height * 3);
        for (size_t j = 0; j < m; ++j) {
            const uint32_t slot = selection[start + j];
            const FrameRecord& record = s.frameRecords[slot];
            // With 5 columns, tile 7 goes to column 2 of row 1.
            const int x = static_cast<int>(j % columns) * (tw + gap);
            const int y = static_cast<int>(j / columns) * (th + gap);
            const uint8_t* tile = s.frameRing.data() + size_t(slot) * s.tileBytes;
            for (int r = 0; r < th; ++r)
                std::memcpy(sheet + (size_t(y + r) * width + x) * 3, tile + size_t(r) * tw * 3, size_t(tw) * 3);
            char label[48];
            if (record.repeats <= 1)
                std::snprintf(label, sizeof label, "#%llu", static_cast<unsigned long long>(record.frameNumber));
            else
                std::snprintf(label, sizeof label, "#%llux%u", static_cast<unsigned long long>(record.frameNumber),
                              record.repeats);
            // A label box is 18 rows high, so lower tiles go unmarked. A label may run past its
            // own tile, but the next tile in the row is drawn later and covers the part that
            // reaches it.
            if (th >= 18) {
                drawLabelAt(sheet, width, x, y, label);
                std::snprintf(label, sizeof label, "%.2fs", record.time);
                drawLabelAt(sheet, width, x, y + th - 18, label);
            }
        }
        const FrameRecord& first = s.frameRecords[selection[start]];
        const FrameRecord& last = s.frameRecords[selection[start + m - 1]];
        char name[64];
        // The zero padding makes the names sort in frame order.
        std::snprintf(name, sizeof name, "frames_%07llu-%07llu.jpg", static_cast<unsigned long long>(first.frameNumber),
                      static_cast<unsigned long long>(last.frameNumber));
        const std::string path = folder + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) continue;
        bool written = false;
        if (width > 0 && height > 0) {
            JpegStream stream{file};
            const int encoded = stbi_write_jpg_to_func(writeJpegToFile, &stream, width, height, 3, sheet, c.jpegQuality);
            // The error flag has to be read before fclose, after which the stream may no longer be
            // used.
            const bool streamError = std::ferror(file) != 0;
            written = encoded != 0 && !streamError;
        }
        // fclose stands first in the condition so that the file is closed even when the encoding
        // has already failed.
        if (std::fclose(file) != 0 && written) written = false;
        if (!written) {
            if (width > 0 && height > 0) reportWriteError(path.c_str());
            continue;
        }
        char line[160];
        std::snprintf(line, sizeof line, "%s: %d images, from %.2f s to %.2f s\n", name, static_cast<int>(m), first.time,
                      last.time);
        // The same sheet is described twice: this line goes to info.txt, the next one to the
        // summary's list of sheets, which keeps growing over continued reports.
        result.sheetLines += line;
        std::snprintf(line, sizeof line, "%s%s (#%llu %.2f s to #%llu %.2f s)", s.folderSheetList.empty() ? "" : "; ",
                      name, static_cast<unsigned long long>(first.frameNumber), first.time,
                      static_cast<unsigned long long>(last.frameNumber), last.time);
        s.folderSheetList += line;
        // Only the last sheet of a new folder is listed tile by tile; a continued report keeps the
        // list from the folder's first one. A row may begin "  1-5: #120 4.00 x3 |".
        if (start + m == k && !continuing) {
            s.newestSheetTiles.clear();
            s.newestSheetStart = first.time;
            for (size_t j = 0; j < m; ++j) {
                const FrameRecord& record = s.frameRecords[selection[start + j]];
                char entry[160];
                size_t len = 0;
                if (j % columns == 0)
                    len = appendText(entry, sizeof entry, len, "  %d-%d:", static_cast<int>(j + 1),
                                     static_cast<int>(std::min(j + columns, m)));
                len = appendText(entry, sizeof entry, len, " #%llu %.2f",
                                 static_cast<unsigned long long>(record.frameNumber), record.time);
                if (record.repeats >= 2) len = appendText(entry, sizeof entry, len, " x%u", record.repeats);
                if (record.black == 1) len = appendText(entry, sizeof entry, len, " B");
                const bool rowEnd = (j % columns == size_t(columns - 1)) || j + 1 == m;
                len = appendText(entry, sizeof entry, len, "%s", rowEnd ? "\n" : " |");
                s.newestSheetTiles.append(entry, len);
            }
        }
        result.sheets += 1;
    }
    if (k > 0) {
        const uint64_t firstFrame = s.frameRecords[selection.front()].frameNumber;
        const uint64_t lastFrame = s.frameRecords[selection.back()].frameNumber;
        // 0 means that the folder has no range yet. A folder with frames 100 to 200 that gets 201
        // to 260 ends up with 100 to 260.
        s.folderFirstFrame = s.folderFirstFrame == 0 ? firstFrame : std::min(s.folderFirstFrame, firstFrame);
        s.folderLastFrame = std::max(s.folderLastFrame, lastFrame);
    }
    result.tiles = static_cast<int>(k);
    return result;
}

}  // namespace black_box
