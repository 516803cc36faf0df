/*
 * Converts text between UTF-8, UTF-16 and the Windows-1252 code page, one character at a time.
 * NextUtf8 decodes a single UTF-8 character and AppendUtf8 encodes one, and each converter is a
 * loop over them. Windows-1252 bytes map through the 32-entry table for 0x80..0x9F, and every
 * other byte is its own code point. The reverse direction searches the same table. Malformed UTF-8
 * never stops a loop: it decodes to kReplacement, which then becomes '?' in Windows-1252.
 */
#include "platform/codepage.h"

#include <cstddef>

namespace quorvel {

namespace {

// Characters of the bytes 0x80..0x9F; the rest of the code page equals Latin-1.
constexpr char32_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                      0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

} // namespace

// The byte count follows from the value. For example, U+00E9 is below 0x800, so it takes two
// bytes: 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// The caller must keep i below s.size(), since s[i] is read unchecked. The lead byte sets the
// length and the smallest value that length may carry, and each continuation byte then adds six
// bits.
char32_t NextUtf8(std::string_view s, size_t& i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int len = 0;
    char32_t c = 0, min = 0;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, c = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, c = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, c = b0 & 0x07, min = 0x10000;
    } else {
        ++i;
        return kReplacement;
    }
    // A sequence cut off by the end of the text still moves one byte on, so every remaining byte
    // is retried as a lead byte.
    if (i + static_cast<size_t>(len) > s.size()) {
        ++i;
        return kReplacement;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return kReplacement;
        }
        c = (c << 6) | (b & 0x3F);
    }
    // Rejects overlong forms and values that are not characters. For C0 80, c = 0 is below min =
    // 0x80, so it gives kReplacement and i moves by one. The lone 0x80 that follows then fails as
    // a lead byte and gives a second kReplacement.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++i;
        return kReplacement;
    }
    i += static_cast<size_t>(len);
    return c;
}

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        // Only 0x80..0x9F go through the table; all other bytes are the same code point as in
        // Latin-1.
        AppendUtf8(out, b >= 0x80 && b < 0xA0 ? kCp1252High[b - 0x80] : char32_t{b});
    }
    return out;
}

std::string Utf8ToCp1252(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendCp1252(out, text);
    return out;
}

void AppendCp1252(std::string& out, std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextUtf8(text, i);
        // ASCII and U+00A0..U+00FF need no lookup because their byte equals their code point.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            out += static_cast<char>(c);
            continue;
        }
        char byte = '?';
        // A linear search over the 32 table entries. A character not found there, kReplacement
        // included, stays '?'.
        for (int k = 0; k < 32; ++k)
            if (kCp1252High[k] == c) byte = static_cast<char>(0x80 + k);
        out += byte;
    }
}

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    // Reserving one unit per input byte is always enough, because no UTF-8 sequence yields more
    // UTF-16 units than it has bytes.
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const char32_t c = NextUtf8(text, i);
        // Characters above the BMP become a surrogate pair. For U+1F600, c - 0x10000 = 0xF600,
        // giving 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (c >= 0x10000) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

} // namespace quorvel
