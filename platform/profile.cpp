/*
 * Keeps an INI file in memory as a list of parsed lines, each holding its raw text so that a
 * rewrite gives back comments, blanks and unknown lines unchanged. Load splits the text into lines
 * and Parse sorts each into a section header, a key line or other. Reads find the first matching
 * header, then the first matching key before the next header, comparing case-insensitively. Each
 * write edits a copy of the list, renders the whole file with CR LF line ends and replaces the
 * file atomically with a deferred flush. UpdateFile or the destructor then flushes the file to
 * disk.
 */
#include "platform/profile.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/ascii.h"
#include "platform/displayformat.h"
#include "platform/files.h"
#include "platform/numbers.h"

namespace quorvel {

namespace {

// Load strips this mark when it is found, and Render puts it back at the front, so a file that had
// it keeps it.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// '\n' is not among these: Load splits lines on it, so a parsed line never holds one.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// A value that cannot break the file's structure: the text up to its first line end.
std::string_view OneLine(std::string_view value) {
    // For example "a\r\nb" gives "a", and a text without CR or LF comes back whole.
    const size_t end = value.find_first_of("\r\n");
    return end == std::string_view::npos ? value : value.substr(0, end);
}

} // namespace

// ---- value forms ---------------------------------------------------------------------------

std::optional<int32_t> ParseIniInteger(std::string_view text) {
    // At least three characters are needed, so "0x" alone goes to ParseInt32 like any other text.
    if (text.size() >= 3 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        // Hexadecimal digits give the 32-bit pattern, so 0xFFFFFFFF reads as -1.
        const std::string_view digits = text.substr(2);
        uint32_t v = 0;
        auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 16);
        // Trailing characters such as "0x1G", a sign, or more than 32 bits such as "0x100000000"
        // all give nullopt rather than a part value.
        if (res.ec != std::errc() || res.ptr != digits.data() + digits.size()) return std::nullopt;
        return static_cast<int32_t>(v);
    }
    return ParseInt32(text);
}

std::string FormatIniFloat(double value, char decimalSeparator) {
    return FormatGeneral(value, decimalSeparator);
}

// ---- the accessor --------------------------------------------------------------------------

TIniFile::Line TIniFile::Parse(std::string raw) {
    // The raw text is stored whatever the kind, so a line that is not understood is still written
    // back as it stood.
    Line line;
    line.raw = std::move(raw);
    const std::string_view text = Trim(line.raw);
    if (text.empty() || text.front() == ';') return line;
    if (text.front() == '[') {
        // The last ']' closes the header, so "[a]b]" names "a]b" and text after that bracket is
        // ignored.
        const size_t close = text.rfind(']');
        if (close == std::string_view::npos) return line; // a broken header counts as nothing
        line.kind = Line::Section;
        line.name = std::string(Trim(text.substr(1, close - 1)));
        return line;
    }
    // Only the first '=' splits, so "a=b=c" is key "a" with value "b=c".
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos) return line;
    const std::string_view name = Trim(text.substr(0, eq));
    if (name.empty()) return line;
    std::string_view value = Trim(text.substr(eq + 1));
    // Quotes are removed only when both ends hold the same mark: "'x'" gives x, while "\"x'" stays
    // as it is; "\"\"" gives an empty value.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    line.kind = Line::Key;
    line.name = std::string(name);
    line.value = std::string(value);
    return line;
}

TIniFile::TIniFile(std::string path) : m_path(std::move(path)) {
    const std::optional<std::string> content = ReadWholeFile(m_path);
    // A file that does not exist leaves the list empty and writable, so the first write creates
    // it; one that exists but cannot be read blocks every write.
    if (!content) {
        m_unreadable = FileExists(m_path);
        return;
    }
    Load(*content);
}

TIniFile::TIniFile(std::string path, std::string_view content) : m_path(std::move(path)) {
    Load(content);
}

void TIniFile::Load(std::string_view content) {
    std::string_view rest(content);
    if (rest.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
        m_bom = true;
        rest.remove_prefix(kUtf8Bom.size());
    }
    // Empty content gives no lines, and a final line end adds no empty line: "a\r\nb\r\n" becomes
    // the two lines "a" and "b".
    while (!rest.empty()) {
        const size_t nl = rest.find('\n');
        std::string_view raw = rest.substr(0, nl);
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        m_lines.push_back(Parse(std::string(raw)));
    }
}

// Writes whose flush UpdateFile has not done yet are flushed here.
TIniFile::~TIniFile() {
    if (m_unsynced) SyncFile(m_path);
}

// A linear scan in which the first matching header wins, so keys under a later header of the same
// name are never read or written.
int TIniFile::FindSection(std::string_view section) const {
    for (size_t i = 0; i < m_lines.size(); ++i)
        if (m_lines[i].kind == Line::Section && AsciiSameText(m_lines[i].name, section))
            return static_cast<int>(i);
    return -1;
}

int TIniFile::FindKey(int s, std::string_view key) const {
    // The search stops at the next header, so a key is looked up only in the first part of a
    // section.
    for (size_t i = static_cast<size_t>(s) + 1; i < m_lines.size(); ++i) {
        if (m_lines[i].kind == Line::Section) break;
        if (m_lines[i].kind == Line::Key && AsciiSameText(m_lines[i].name, key)) return static_cast<int>(i);
    }
    return -1;
}

const TIniFile::Line* TIniFile::FindValue(std::string_view section, std::string_view key) const {
    const int s = FindSection(section);
    if (s < 0) return nullptr;
    const int k = FindKey(s, key);
    return k < 0 ? nullptr : &m_lines[static_cast<size_t>(k)];
}

bool TIniFile::SectionExists(std::string_view section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
    return FindValue(section, key) != nullptr;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
    const Line* line = FindValue(section, key);
    return std::string(line ? std::string_view(line->value) : def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
    const Line* line = FindValue(section, key);
    if (!line) return def;
    // A value that is present but empty or not a number gives def, just as a missing key does.
    return ParseIniInteger(line->value).value_or(def);
}

bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
    // For example "2" reads true, and "abc" reads as def because the default passed is 1 or 0.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
    const Line* line = FindValue(section, key);
    if (!line) return def;
    const std::optional<double> v = ParseDouble(line->value, Locale().decimalSeparator);
    // Infinity and NaN are treated like unparsable text and give def.
    return v && std::isfinite(*v) ? *v : def;
}

std::string TIniFile::Render() const {
    size_t size = m_bom ? kUtf8Bom.size() : 0;
    // Each line gets 2 more bytes for its CR LF, since every line is rendered with CR LF whatever
    // end it had in the file.
    for (const Line& l : m_lines) size += l.raw.size() + 2;
    std::string out;
    out.reserve(size);
    if (m_bom) out += kUtf8Bom;
    for (const Line& l : m_lines) {
        out += l.raw;
        out += "\r\n";
    }
    return out;
}

void TIniFile::ThrowWriteError() const {
    throw IniWriteError("In " + m_path + " kann nicht geschrieben werden");
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    // This check comes before anything changes, so the in-memory list also stays as read.
    if (m_unreadable) ThrowWriteError(); // a file we could not read is never replaced
    // Names are cut at their first line end as values are: a line end would split the line in
    // the file, and the file would then read otherwise than the accessor that wrote it.
    section = OneLine(section);
    key = OneLine(key);
    const std::string_view text = OneLine(value);
    // Work on a copy, so that memory and file stay alike when the write fails.
    std::vector<Line> before = m_lines;
    // A new section goes to the end of the file with its one key.
    const int s = FindSection(section);
    if (s < 0) {
        m_lines.push_back(Parse("[" + std::string(section) + "]"));
        m_lines.push_back(Parse(std::string(key) + "=" + std::string(text)));
    } else if (const int k = FindKey(s, key); k >= 0) {
        Line& line = m_lines[static_cast<size_t>(k)];
        // The stored name is reused, so the key keeps the spelling it has in the file; the rest of
        // the line is rebuilt from name and value.
        line = Parse(line.name + "=" + std::string(text));
    } else {
        // After the section's last line that is not blank.
        size_t at = static_cast<size_t>(s) + 1;
        // For example, with a header at index 3, keys at 4 and 5, a blank at 6 and a header at 7,
        // at ends as 6 and the key goes before the blank.
        for (size_t i = at; i < m_lines.size() && m_lines[i].kind != Line::Section; ++i)
            if (!Trim(m_lines[i].raw).empty()) at = i + 1;
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(at),
                       Parse(std::string(key) + "=" + std::string(text)));
    }
    try {
        // The deferred flush leaves the disk write to UpdateFile; on a FileError the list goes
        // back to the copy taken before, so memory matches the file again.
        WriteFileAtomic(m_path, Render(), FileSync::Later);
    } catch (const FileError&) {
        m_lines = std::move(before);
        ThrowWriteError();
    }
    // This is set only after a write has succeeded.
    m_unsynced = true;
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
    // Plain decimal text, which ReadInteger takes back unchanged.
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value) {
    // The same locale separator that ReadFloat uses, so a value written here reads back on that
    // locale.
    WriteString(section, key, FormatIniFloat(value, Locale().decimalSeparator));
}

void TIniFile::UpdateFile() {
    if (!m_unsynced) return;
    // The flag stays set when the flush fails, so a later UpdateFile or the destructor tries
    // again.
    if (!SyncFile(m_path)) ThrowWriteError();
    m_unsynced = false;
}

} // namespace quorvel
