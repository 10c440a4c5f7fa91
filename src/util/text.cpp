/*
 * Converts text between UTF-8 and UTF-16 by decoding one code point at a time and encoding it
 * again; every malformed or unpaired sequence becomes U+FFFD. Byte-bounded helpers build on this:
 * cutting UTF-8 at a sequence start, copying into a fixed C buffer, and escaping raw bytes for a
 * log line.
 */
#include "util/text.h"

#include <algorithm>
#include <cstring>

namespace hygro {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Both decoders stop at U+10FFFF, so four bytes suffice. For example, U+20AC gives E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t cp) {
    if (cp < 0x10000) {
        out += static_cast<char16_t>(cp);
    } else {
        // U+1F600 leaves 0xF600 after the subtraction, which gives the pair D83D DE00.
        cp -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (cp >> 10));
        out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    }
}

// Decodes one UTF-8 sequence at text[i]; advances i; returns U+FFFD for a bad one.
char32_t DecodeUtf8(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i++]);
    if (b0 < 0x80) return b0;
    int extra;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        extra = 1, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return kReplacement;
    }
    for (int k = 0; k < extra; ++k) {
        if (i >= text.size()) return kReplacement;
        const auto b = static_cast<unsigned char>(text[i]);
        // A byte that does not continue the sequence is left unread, so it begins the next
        // sequence.
        if ((b & 0xC0) != 0x80) return kReplacement;
        cp = (cp << 6) | (b & 0x3F);
        ++i;
    }
    // This rejects overlong forms (below the least value for that length), values past U+10FFFF
    // and surrogates. The bytes already read yield one U+FFFD in total.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
    return cp;
}

char32_t DecodeUtf16(std::u16string_view text, std::size_t& i) {
    const char16_t u = text[i++];
    // A high surrogate counts only when a low one follows. Alone it yields U+FFFD, and the next
    // unit is decoded on its own.
    if (u >= 0xD800 && u <= 0xDBFF) {
        if (i < text.size() && text[i] >= 0xDC00 && text[i] <= 0xDFFF) {
            const char16_t lo = text[i++];
            return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (lo - 0xDC00);
        }
        return kReplacement;
    }
    if (u >= 0xDC00 && u <= 0xDFFF) return kReplacement;
    return u;
}

} // namespace

std::string ToUtf8(std::u16string_view wide) {
    std::string out;
    out.reserve(wide.size());
    for (std::size_t i = 0; i < wide.size();)
        AppendUtf8(out, DecodeUtf16(wide, i));
    return out;
}

std::u16string ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();)
        AppendUtf16(out, DecodeUtf8(text, i));
    return out;
}

std::string TruncateUtf8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return std::string(text);
    // Example: maxBytes 2 on "aé" (61 C3 A9). text[2] is A9, so cut steps back to 1 and only "a"
    // is kept.
    std::size_t cut = maxBytes;
    // Step back over continuation bytes so the cut lands on a sequence start.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return std::string(text.substr(0, cut));
}

int FunCStringToSrcChar(char* buffer, int bufferSize, std::u16string_view wide) {
    // One byte is kept for the NUL, so bufferSize 1 writes an empty string. The count returned
    // excludes the NUL.
    if (buffer == nullptr || bufferSize <= 0) return 0;
    const std::string full = ToUtf8(wide);
    const std::string cut = TruncateUtf8(full, static_cast<std::size_t>(bufferSize - 1));
    std::memcpy(buffer, cut.data(), cut.size());
    buffer[cut.size()] = '\0';
    return static_cast<int>(cut.size());
}

int FunSrcCharToCString(std::u16string& out, const char* text) {
    // A null pointer reads as empty text. The count is in UTF-16 units.
    out = text ? ToUtf16(text) : std::u16string();
    return static_cast<int>(out.size());
}

std::string EscapeForLog(std::string_view bytes, std::size_t maxLength) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(std::min(bytes.size(), maxLength));
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        char piece[4];
        std::size_t n = 2;
        piece[0] = '\\';
        // Printable ASCII stays as it is; backslash, CR, LF and tab become two-character escapes;
        // any other byte becomes \xHH.
        switch (c) {
        case '\\':
            piece[1] = '\\';
            break;
        case '\r':
            piece[1] = 'r';
            break;
        case '\n':
            piece[1] = 'n';
            break;
        case '\t':
            piece[1] = 't';
            break;
        default:
            if (c >= 0x20 && c < 0x7F) {
                piece[0] = static_cast<char>(c);
                n = 1;
            } else {
                piece[1] = 'x';
                piece[2] = kHex[c >> 4];
                piece[3] = kHex[c & 0xF];
                n = 4;
            }
        }
        // A piece that would pass maxLength ends the output instead of being split, so no escape
        // is cut in half.
        if (out.size() + n > maxLength) break;
        out.append(piece, n);
    }
    return out;
}

} // namespace hygro
