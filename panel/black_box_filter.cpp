// The error-line filter: whether a recorded line reads as an error. A pure function over fixed
// stack buffers; it runs for every line the program prints, on the log readers among others.
#include <cstring>

#include "panel/black_box.h"
#include "panel/black_box_internal.h"

namespace black_box {
namespace {

constexpr const char* kDefaultErrorWords[] = {"error", "fail", "missing", "exception", "fatal", nullptr};
constexpr size_t kExaminedCharacters = 159;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// An occurrence followed by blanks, ':' or '=' and then a lone '0' stands for a count of zero.
bool countsAsZero(const char* after) {
    while (*after == ' ' || *after == ':' || *after == '=') ++after;
    if (after[0] != '0') return false;
    const char next = after[1];
    return next != '.' && !(next >= '0' && next <= '9');
}

}  // namespace

bool isErrorLogLineWith(const char* text, const char* const* words) {
    if (text == nullptr) return false;
    if (std::strncmp(text, "[blackbox]", 10) == 0) return false;
    char line[kExaminedCharacters + 1];
    size_t n = 0;
    for (; n < kExaminedCharacters && text[n] != '\0'; ++n) line[n] = lower(text[n]);
    line[n] = '\0';
    if (words == nullptr) words = kDefaultErrorWords;
    for (; *words != nullptr; ++words) {
        char word[32];
        size_t w = 0;
        for (; w < sizeof word - 1 && (*words)[w] != '\0'; ++w) word[w] = lower((*words)[w]);
        word[w] = '\0';
        if (w == 0) continue;
        for (const char* at = std::strstr(line, word); at != nullptr; at = std::strstr(at + 1, word)) {
            if (!countsAsZero(at + w)) return true;
        }
    }
    return false;
}

}  // namespace black_box

bool isErrorLogLine(const char* text) {
    black_box::BlackBoxState& s = black_box::state();
    const char* const* words = s.blackBoxStarted.load(std::memory_order_acquire) ? s.config.problemWords : nullptr;
    return black_box::isErrorLogLineWith(text, words);
}
