/*
 * Reads and edits an INI-style profile stored as UTF-16LE with a byte-order mark. Parse decodes
 * the bytes into lines kept exactly as written, and RebuildIndex records where the headers are.
 * Section and key names are compared through a simple case fold, and when a section name repeats,
 * only its first section is seen by look-ups and by single-value edits. Edits rewrite, insert or
 * remove whole lines and keep the header index in step; Serialize writes every line back followed
 * by CR LF. Free functions turn value text into numbers.
 */
#include "settings/profile_file.h"

#include "util/numbers.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <functional>
#include <system_error>

namespace hygro {
namespace {

// How a line reads. Only headers and "key=value" lines take part in look-ups; every
// other line (blank, comment, text before the first header, text without '=') is kept
// as it is and never matched.
enum class Kind { Blank, Comment, Header, NoValue, KeyValue };

// Both views point into the line given to Classify, so a Classified must not outlive that text.
struct Classified {
    Kind kind = Kind::Blank;
    std::u16string_view name;  // section name (Header) or key (KeyValue)
    std::u16string_view value; // KeyValue only: trimmed, one pair of quotes removed
};

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

std::u16string_view Trim(std::u16string_view s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// The leading character of the trimmed line is checked first, so a ';' or '[' line is a comment or
// header even when it holds '='. For "  Port = '1883' " the result is KeyValue, name "Port", value
// "1883"; a single quote is removed only when both ends carry the same quote.
Classified Classify(std::u16string_view line) {
    Classified c;
    const std::u16string_view t = Trim(line);
    if (t.empty()) return c;
    if (t.front() == u';') {
        c.kind = Kind::Comment;
        return c;
    }
    if (t.front() == u'[') {
        const std::u16string_view rest = t.substr(1);
        c.kind = Kind::Header;
        // "[Main] x" gives "Main", and so does "[Main" with no closing bracket.
        c.name = Trim(rest.substr(0, rest.find(u']'))); // no ']': the rest of the line
        return c;
    }
    const std::size_t eq = line.find(u'=');
    if (eq == std::u16string_view::npos) {
        c.kind = Kind::NoValue;
        return c;
    }
    c.kind = Kind::KeyValue;
    c.name = Trim(line.substr(0, eq));
    std::u16string_view v = Trim(line.substr(eq + 1));
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        v = v.substr(1, v.size() - 2);
    c.value = v;
    return c;
}

// Simple case folding: ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic and
// the full-width Latin letters. Enough for names; both sides are folded the same way.
char16_t Fold(char16_t c) {
    if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<char16_t>(c + 0x20);
    if (c == 0x130) return u'i';
    // In these ranges each capital is even and its small letter follows it, so setting bit 0 folds
    // the pair; 0x130 is handled first so that it folds to 'i' rather than 0x131.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return static_cast<char16_t>(c | 1);
    if (((c >= 0x139 && c <= 0x147) || (c >= 0x179 && c <= 0x17D)) && (c & 1))
        return static_cast<char16_t>(c + 1);
    if (c == 0x178) return 0xFF;
    if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return static_cast<char16_t>(c + 0x20);
    if (c >= 0x410 && c <= 0x42F) return static_cast<char16_t>(c + 0x20);
    // Cyrillic 0x400..0x40F fold to 0x450..0x45F.
    if (c >= 0x400 && c <= 0x40F) return static_cast<char16_t>(c + 0x50);
    if (c >= 0xFF21 && c <= 0xFF3A) return static_cast<char16_t>(c + 0x20);
    return c;
}

// Fold maps one code unit to one code unit, so names of different length never match.
bool NamesEqual(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Fold(a[i]) != Fold(b[i])) return false;
    return true;
}

// A value or name must stay on its line.
std::u16string OneLine(std::u16string_view s) {
    std::u16string out(s);
    for (char16_t& c : out)
        if (c == u'\r' || c == u'\n') c = u' ';
    return out;
}

// Produces the key of the folded-name maps; it agrees with NamesEqual, so map look-ups and direct
// comparisons give the same answers.
std::u16string Folded(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& c : out)
        c = Fold(c);
    return out;
}

} // namespace

// Fails only when Decode fails. Line ends are not stored: Serialize writes CR LF after each line,
// so LF or lone CR endings come back as CR LF and a last line without an ending gains one.
std::optional<ProfileFile> ProfileFile::Parse(std::string_view bytes) {
    ProfileFile doc;
    std::optional<std::u16string> text = Decode(bytes);
    if (!text) return std::nullopt;
    ForEachLine(*text, [&](std::size_t start, std::size_t end, std::size_t) {
        doc.m_lines.push_back({text->substr(start, end - start)});
    });
    doc.RebuildIndex();
    return doc;
}

// Works on the raw bytes rather than on parsed lines, so every kept line keeps its own line
// ending. Each header switches removal on or off, so every section with that name goes while text
// before the first header stays.
std::optional<std::string> ProfileFile::WithoutSection(std::string_view bytes, std::u16string_view section) {
    const std::optional<std::u16string> text = Decode(bytes);
    if (!text) return std::nullopt;
    const std::u16string_view name = Trim(section);
    // Empty input decodes to no text and no lines, so the result is empty as well.
    std::string kept(bytes.substr(0, std::min<std::size_t>(bytes.size(), 2))); // the byte-order mark
    bool removing = false;
    ForEachLine(*text, [&](std::size_t start, std::size_t end, std::size_t next) {
        const Classified c = Classify(std::u16string_view(*text).substr(start, end - start));
        if (c.kind == Kind::Header) removing = NamesEqual(c.name, name);
        // Code unit i is bytes 2 + 2i .. 3 + 2i.
        if (!removing) kept.append(bytes.substr(2 + 2 * start, 2 * (next - start)));
    });
    return kept;
}

// Empty input is an empty profile; anything else needs an even length and the bytes FF FE in
// front.
std::optional<std::u16string> ProfileFile::Decode(std::string_view bytes) {
    if (bytes.empty()) return std::u16string();
    if (bytes.size() % 2 != 0 || static_cast<unsigned char>(bytes[0]) != 0xFF ||
        static_cast<unsigned char>(bytes[1]) != 0xFE)
        return std::nullopt;
    // Code units are kept as they are (a lone surrogate survives a round trip).
    std::u16string text;
    // One code unit per byte pair after the two-byte mark.
    text.reserve(bytes.size() / 2 - 1);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[i]);
        const auto hi = static_cast<unsigned char>(bytes[i + 1]);
        text += static_cast<char16_t>(lo | (hi << 8));
    }
    return text;
}

// The callback gets the line's start, its end before the line ending, and the start of the next
// line; "a\r\nb" gives (0,1,3) and then (3,4,4).
void ProfileFile::ForEachLine(std::u16string_view text,
                              const std::function<void(std::size_t, std::size_t, std::size_t)>& line) {
    // CR LF ends a line; so does a lone LF or a lone CR. A final line end adds no line.
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const char16_t c = text[i];
        if (c == u'\r' || c == u'\n') {
            const std::size_t end = i;
            // A CR directly followed by LF is consumed as one ending.
            i += (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ? 2 : 1;
            line(start, end, i);
            start = i;
        } else {
            ++i;
        }
    }
    // A last line without an ending is still reported, with end and next both at the text's end.
    if (start < text.size()) line(start, text.size(), text.size());
}

// m_headers holds the line index of every header in ascending order; m_firstHeader maps each
// folded name to the position in m_headers of its first header, since try_emplace keeps the
// earliest entry.
void ProfileFile::RebuildIndex() {
    m_headers.clear();
    m_firstHeader.clear();
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        const Classified c = Classify(m_lines[i].text);
        if (c.kind != Kind::Header) continue;
        m_firstHeader.try_emplace(Folded(c.name), m_headers.size());
        m_headers.push_back(i);
    }
}

// Expects line i to be in m_lines already. A header inserted before the last line changes
// positions in m_headers, so the whole index is rebuilt.
void ProfileFile::LineInserted(std::size_t i) {
    if (Classify(m_lines[i].text).kind == Kind::Header && i + 1 != m_lines.size()) {
        RebuildIndex(); // a new section in the middle: rare enough to count again
        return;
    }
    // Headers after the new line move down by one.
    auto it = std::lower_bound(m_headers.begin(), m_headers.end(), i);
    for (; it != m_headers.end(); ++it)
        ++*it;
    const Classified c = Classify(m_lines[i].text);
    if (c.kind == Kind::Header) {
        // Reached only when i is the last line, so push_back keeps m_headers sorted.
        m_firstHeader.try_emplace(Folded(c.name), m_headers.size());
        m_headers.push_back(i);
    }
}

// The range runs from the header up to the next header of any name, or to the end of the file; a
// name not found gives a default Range with found false.
ProfileFile::Range ProfileFile::FindSection(std::u16string_view section) const {
    const auto found = m_firstHeader.find(Folded(Trim(section)));
    if (found == m_firstHeader.end()) return {};
    const std::size_t k = found->second;
    const std::size_t end = k + 1 < m_headers.size() ? m_headers[k + 1] : m_lines.size();
    return {m_headers[k], end, true};
}

// The size is computed in advance: two bytes for the mark, then two bytes per code unit with two
// units per line for CR LF; lines "a" and "b" give 2 + 2 * 6 = 14 bytes.
std::string ProfileFile::Serialize() const {
    std::size_t units = 0;
    for (const Line& l : m_lines)
        units += l.text.size() + 2;
    std::string out(2 + 2 * units, '\0');
    char* p = out.data();
    *p++ = '\xFF';
    *p++ = '\xFE';
    auto put = [&p](char16_t c) {
        *p++ = static_cast<char>(c & 0xFF);
        *p++ = static_cast<char>(c >> 8);
    };
    for (const Line& l : m_lines) {
        for (const char16_t c : l.text)
            put(c);
        put(u'\r');
        put(u'\n');
    }
    return out;
}

// Returns the first matching key within the first section of that name.
std::optional<std::u16string> ProfileFile::Get(std::u16string_view section, std::u16string_view key) const {
    const Range r = FindSection(section);
    if (!r.found) return std::nullopt;
    const std::u16string_view k = Trim(key);
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        const Classified c = Classify(m_lines[i].text);
        if (c.kind == Kind::KeyValue && NamesEqual(c.name, k)) return std::u16string(c.value);
    }
    return std::nullopt;
}

std::u16string ProfileFile::GetString(std::u16string_view section, std::u16string_view key,
                                      std::u16string_view def) const {
    if (std::optional<std::u16string> v = Get(section, key)) return std::move(*v);
    return std::u16string(def);
}

// OneLine keeps CR or LF in the arguments from splitting the result into several lines.
void ProfileFile::SetString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::u16string s = OneLine(section);
    const std::u16string k = OneLine(key);
    const std::u16string v = OneLine(value);
    const std::u16string_view sName = Trim(s);
    const std::u16string_view kName = Trim(k);

    const Range r = FindSection(sName);
    if (!r.found) {
        // A missing section is appended at the end as a header followed by the key.
        m_lines.push_back({u"[" + std::u16string(sName) + u"]"});
        LineInserted(m_lines.size() - 1);
        m_lines.push_back({std::u16string(kName) + u"=" + v});
        LineInserted(m_lines.size() - 1);
        return;
    }
    // A new key goes right after the section's last entry (a line that is neither blank
    // nor a comment), so blank lines and comments that end the section stay where they
    // are; with no entry yet, right after the header.
    std::size_t insertAt = r.header + 1;
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        const Classified c = Classify(m_lines[i].text);
        if (c.kind == Kind::KeyValue && NamesEqual(c.name, kName)) {
            // In place, in the key's own spelling.
            m_lines[i].text = std::u16string(c.name) + u"=" + v;
            return;
        }
        // A NoValue line counts as an entry, so a new key goes after it.
        if (c.kind == Kind::KeyValue || c.kind == Kind::NoValue) insertAt = i + 1;
    }
    m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                   Line{std::u16string(kName) + u"=" + v});
    LineInserted(insertAt);
}

// Produces the same lines as calling SetString for every pair in order, but each section is
// scanned only once and the index is rebuilt at most once.
void ProfileFile::SetStrings(const std::vector<SectionValues>& sections) {
    // A name that would not read back as itself (a key holding '=' or starting a comment, a
    // section name holding ']') changes the sections as values go in: one by one, then.
    const auto readsBack = [](std::u16string_view line, Kind kind, std::u16string_view name) {
        const Classified c = Classify(line);
        return c.kind == kind && c.name == name;
    };
    for (const SectionValues& sv : sections) {
        const std::u16string s = OneLine(sv.section);
        // A section name holding ']' reads back shorter, for example "[a]b]" gives "a", so the
        // batch falls back.
        bool plain = readsBack(u"[" + std::u16string(Trim(s)) + u"]", Kind::Header, Trim(s));
        for (std::size_t i = 0; plain && i < sv.values.size(); ++i) {
            const std::u16string k = OneLine(sv.values[i].first);
            plain = readsBack(std::u16string(Trim(k)) + u"=", Kind::KeyValue, Trim(k));
        }
        // The fallback runs over every section in the batch, including the ones already found
        // plain.
        if (!plain) {
            for (const SectionValues& each : sections)
                for (const auto& [key, value] : each.values)
                    SetString(each.section, key, value);
            return;
        }
    }

    // Records for one section are built from the state before any edit: range and insertAt as
    // SetString would compute them, lineOf the first line of each existing key, and added the new
    // lines in the order their keys first appear.
    struct Pending {
        std::u16string name; // as the first SetString would write it
        std::vector<std::u16string> added;
        std::unordered_map<std::u16string, std::size_t> addedIndex; // folded key -> added
        Range range;
        std::size_t insertAt = 0;
        std::unordered_map<std::u16string, std::size_t> lineOf; // folded key -> first line
    };
    std::vector<Pending> pending;
    std::unordered_map<std::u16string, std::size_t> pendingOf; // folded section -> pending

    for (const SectionValues& sv : sections) {
        // SetString would never run for these entries, so no empty section is created.
        if (sv.values.empty()) continue; // no SetString, no section
        const std::u16string s = OneLine(sv.section);
        const std::u16string_view sName = Trim(s);
        std::u16string folded = Folded(sName);
        // Entries whose names differ only by case share one record, named as the first entry
        // spells it.
        auto [it, fresh] = pendingOf.try_emplace(std::move(folded), pending.size());
        if (fresh) {
            Pending p;
            p.name = std::u16string(sName);
            p.range = FindSection(sName);
            if (p.range.found) {
                p.insertAt = p.range.header + 1;
                for (std::size_t i = p.range.header + 1; i < p.range.end; ++i) {
                    const Classified c = Classify(m_lines[i].text);
                    if (c.kind == Kind::KeyValue) p.lineOf.try_emplace(Folded(c.name), i);
                    if (c.kind == Kind::KeyValue || c.kind == Kind::NoValue) p.insertAt = i + 1;
                }
            }
            pending.push_back(std::move(p));
        }
        Pending& p = pending[it->second];
        for (const auto& [key, value] : sv.values) {
            const std::u16string k = OneLine(key);
            const std::u16string_view kName = Trim(k);
            const std::u16string v = OneLine(value);
            std::u16string fk = Folded(kName);
            if (const auto line = p.lineOf.find(fk); line != p.lineOf.end()) {
                // In place, in the key's own spelling.
                std::u16string& text = m_lines[line->second].text;
                text = std::u16string(Classify(text).name) + u"=" + v;
            } else if (const auto added = p.addedIndex.find(fk); added != p.addedIndex.end()) {
                std::u16string& text = p.added[added->second];
                // A key given twice in the batch keeps the spelling it was first added with and
                // takes the last value.
                text = std::u16string(Classify(text).name) + u"=" + v;
            } else {
                p.addedIndex.emplace(std::move(fk), p.added.size());
                p.added.push_back(std::u16string(kName) + u"=" + v);
            }
        }
    }

    // Keys new to existing sections go, in order, right after each section's last entry
    // (each would have become the last entry for the next); new sections go at the end.
    std::vector<std::pair<std::size_t, const Pending*>> inserts;
    std::size_t extra = 0;
    for (const Pending& p : pending) {
        // Counts each added line plus one header per new section; it sizes the new vector and
        // tells whether any line is added at all.
        extra += p.added.size() + (p.range.found ? 0 : 1);
        if (p.range.found && !p.added.empty()) inserts.emplace_back(p.insertAt, &p);
    }
    // In-place edits touch only key lines, so the header index is still valid and no rebuild is
    // needed.
    if (extra == 0) return;
    std::sort(inserts.begin(), inserts.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Line> lines;
    lines.reserve(m_lines.size() + extra);
    auto next = inserts.begin();
    // Running i up to m_lines.size() lets lines that belong after the last line of the file be
    // placed.
    for (std::size_t i = 0; i <= m_lines.size(); ++i) {
        for (; next != inserts.end() && next->first == i; ++next)
            for (const std::u16string& text : next->second->added)
                lines.push_back({text});
        // Lines are moved out of m_lines, which is replaced by the new vector below.
        if (i < m_lines.size()) lines.push_back(std::move(m_lines[i]));
    }
    // New sections follow in the order they first appear in the batch.
    for (const Pending& p : pending) {
        if (p.range.found) continue;
        lines.push_back({u"[" + p.name + u"]"});
        for (const std::u16string& text : p.added)
            lines.push_back({text});
    }
    m_lines = std::move(lines);
    RebuildIndex();
}

// Keys are folded, and the first occurrence of a key wins; values have their quotes removed as in
// Get.
std::unordered_map<std::u16string, std::u16string>
ProfileFile::SectionMap(std::u16string_view section) const {
    std::unordered_map<std::u16string, std::u16string> values;
    const Range r = FindSection(section);
    if (!r.found) return values;
    for (std::size_t i = r.header + 1; i < r.end; ++i) {
        const Classified c = Classify(m_lines[i].text);
        if (c.kind == Kind::KeyValue) values.try_emplace(Folded(c.name), c.value);
    }
    return values;
}

// Gives names the same form as the keys of SectionMap, so callers can look values up in it.
std::u16string ProfileFile::FoldedName(std::u16string_view name) {
    return Folded(Trim(name));
}

// Unlike Get, this covers every section with that name and every matching key in them. Each match
// is rewritten as "name=", and the count includes only lines that had a value. Headers are not
// changed, so the index stays valid.
std::size_t ProfileFile::ClearValues(std::u16string_view section, std::u16string_view key) {
    const std::u16string_view sName = Trim(section);
    const std::u16string_view kName = Trim(key);
    std::size_t cleared = 0;
    bool inSection = false;
    for (Line& l : m_lines) {
        const Classified c = Classify(l.text);
        if (c.kind == Kind::Header) inSection = NamesEqual(c.name, sName);
        if (!inSection || c.kind != Kind::KeyValue || !NamesEqual(c.name, kName) || c.value.empty()) continue;
        l.text = std::u16string(c.name) + u"=";
        ++cleared;
    }
    return cleared;
}

// Removes every section with that name, each from its header up to the next header; text before
// the first header is never removed.
bool ProfileFile::DeleteSection(std::u16string_view section) {
    const std::u16string_view name = Trim(section);
    // Only header lines decide what goes: the index names them.
    std::vector<std::pair<std::size_t, std::size_t>> removed; // line ranges [from, to)
    for (std::size_t k = 0; k < m_headers.size(); ++k) {
        if (!NamesEqual(Classify(m_lines[m_headers[k]].text).name, name)) continue;
        const std::size_t end = k + 1 < m_headers.size() ? m_headers[k + 1] : m_lines.size();
        // Ranges that meet are merged: headers at 2 and 5 with the next header at 9 give [2, 9).
        if (!removed.empty() && removed.back().second == m_headers[k])
            removed.back().second = end;
        else
            removed.emplace_back(m_headers[k], end);
    }
    if (removed.empty()) return false;
    std::vector<Line> kept;
    kept.reserve(m_lines.size());
    std::size_t from = 0;
    for (const auto& [begin, end] : removed) {
        for (std::size_t i = from; i < begin; ++i)
            kept.push_back(std::move(m_lines[i]));
        from = end;
    }
    for (std::size_t i = from; i < m_lines.size(); ++i)
        kept.push_back(std::move(m_lines[i]));
    m_lines = std::move(kept);
    RebuildIndex();
    return true;
}

// Returns the raw lines of the first section with that name, blank lines and comments included.
std::optional<std::vector<std::u16string>> ProfileFile::SectionBody(std::u16string_view section) const {
    const Range r = FindSection(section);
    if (!r.found) return std::nullopt;
    std::vector<std::u16string> body;
    for (std::size_t i = r.header + 1; i < r.end; ++i)
        body.push_back(m_lines[i].text);
    return body;
}

// Body lines go in as given, and RebuildIndex picks up any header among them. Only a newly
// appended section gets its name passed through OneLine.
void ProfileFile::SetSectionBody(std::u16string_view section, const std::vector<std::u16string>& body) {
    const Range r = FindSection(section);
    std::vector<Line> lines;
    for (const std::u16string& text : body)
        lines.push_back({text});
    if (!r.found) {
        m_lines.push_back({u"[" + std::u16string(Trim(OneLine(section))) + u"]"});
        m_lines.insert(m_lines.end(), lines.begin(), lines.end());
    } else {
        const auto first = m_lines.begin() + static_cast<std::ptrdiff_t>(r.header + 1);
        m_lines.erase(first, m_lines.begin() + static_cast<std::ptrdiff_t>(r.end));
        m_lines.insert(m_lines.begin() + static_cast<std::ptrdiff_t>(r.header + 1), lines.begin(),
                       lines.end());
    }
    RebuildIndex();
}

bool ProfileFile::HasSection(std::u16string_view section) const {
    return FindSection(section).found;
}

// Names come in file order, each spelled as its first header and listed once whatever its case.
std::vector<std::u16string> ProfileFile::SectionNames() const {
    std::vector<std::u16string> names;
    for (const Line& l : m_lines) {
        const Classified c = Classify(l.text);
        if (c.kind != Kind::Header) continue;
        bool seen = false;
        for (const std::u16string& n : names)
            seen = seen || NamesEqual(n, c.name);
        if (!seen) names.emplace_back(c.name);
    }
    return names;
}

// Uses the same blank test as Trim for leading blanks.
int ProfileToInt(std::u16string_view text) {
    return ReadDecimal(text, IsBlank);
}

// Leading blanks and one sign are skipped, and text after the number is ignored; an 'e' without
// exponent digits is not an exponent, so "1e" reads as 1.
double ProfileToDouble(std::u16string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';

    // Mantissa digits, integer and fraction parts together; intDigits of them before the '.'.
    std::string digits;
    while (i < n && IsDigit(text[i]))
        digits += static_cast<char>(text[i++]);
    const long long intDigits = static_cast<long long>(digits.size());
    if (i < n && text[i] == u'.') {
        ++i;
        while (i < n && IsDigit(text[i]))
            digits += static_cast<char>(text[i++]);
    }
    // Input such as "-" or "." has no digits and reads as 0.
    if (digits.empty()) return 0.0;

    // Optional exponent, only when it has digits; saturated far beyond any double.
    long long exponent = 0;
    if (i < n && (text[i] == u'e' || text[i] == u'E')) {
        std::size_t j = i + 1;
        bool expNegative = false;
        if (j < n && (text[j] == u'+' || text[j] == u'-')) expNegative = text[j++] == u'-';
        if (j < n && IsDigit(text[j])) {
            for (; j < n && IsDigit(text[j]); ++j) {
                exponent = exponent * 10 + (text[j] - u'0');
                // Capping keeps exponent from overflowing; any cap beyond about 400 gives the same
                // result.
                if (exponent > 1'000'000'000LL) exponent = 1'000'000'000LL;
            }
            if (expNegative) exponent = -exponent;
        }
    }

    // value = 0.<significant> x 10^scale
    const std::size_t firstNonZero = digits.find_first_not_of('0');
    if (firstNonZero == std::string::npos) return negative ? -0.0 : 0.0;
    // The digits are rewritten as 0.<digits from the first non-zero> e<scale>: "12.5e1" gives
    // digits "125", intDigits 2 and scale 3, so "0.125e3" is 125; "0.05" gives digits "005", scale
    // 1 - 2 = -1, so "0.5e-1".
    const long long scale = intDigits - static_cast<long long>(firstNonZero) + exponent;
    double value;
    // Beyond these bounds no double can hold the value, so the result is set directly without
    // building a very long string.
    if (scale > 400) {
        value = HUGE_VAL;
    } else if (scale < -400) {
        value = 0.0;
    } else {
        std::string canonical = "0.";
        canonical.append(digits, firstNonZero, std::string::npos);
        canonical += 'e';
        canonical += std::to_string(scale);
        value = 0.0;
        const auto res = std::from_chars(canonical.data(), canonical.data() + canonical.size(), value,
                                         std::chars_format::general);
        // A result out of range is turned into infinity or zero according to the side of the
        // scale.
        if (res.ec == std::errc::result_out_of_range)
            value = scale > 0 ? HUGE_VAL : 0.0;
        else if (res.ec != std::errc())
            value = 0.0;
    }
    return negative ? -value : value;
}

} // namespace hygro
