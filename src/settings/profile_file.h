// Profile (INI) text as the settings file keeps it: UTF-16LE with a byte-order mark,
// CR LF line ends, section and key names matched without regard to case, values read
// trimmed of surrounding blanks. Lines that are not changed keep their exact text, so a
// file written by another writer survives our edits byte for byte.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace hygro {

class ProfileFile {
  public:
    // An empty document (serialises to the byte-order mark alone).
    ProfileFile() = default;

    // Parses file bytes. Empty input, or a UTF-16LE byte-order mark followed by an even
    // number of bytes, parses; anything else (no byte-order mark, odd length) is not
    // profile text and gives nullopt.
    static std::optional<ProfileFile> Parse(std::string_view bytes);

    // bytes without the lines of every section of that name (its header up to the next
    // header, line ends included); every other byte stays as it is. nullopt when bytes
    // are not profile text.
    static std::optional<std::string> WithoutSection(std::string_view bytes, std::u16string_view section);

    // Byte-order mark + every line + CR LF after each line.
    std::string Serialize() const;

    // The value of the first matching key of the first matching section, trimmed of
    // blanks (and of one pair of matching surrounding quotes); nullopt when absent.
    std::optional<std::u16string> Get(std::u16string_view section, std::u16string_view key) const;
    std::u16string GetString(std::u16string_view section, std::u16string_view key,
                             std::u16string_view def) const;

    // Rewrites an existing key's line in place (keeping the key's spelling), or appends
    // "key=value" to the end of the section, or appends a new section at the end of the
    // document. CR and LF in value are replaced by blanks so a value stays one line.
    void SetString(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Values of one section for SetStrings, in the order they would be set one by one.
    struct SectionValues {
        std::u16string section;
        std::vector<std::pair<std::u16string, std::u16string>> values; // key, value
    };
    // The same document as SetString for every value in order, in one pass over the
    // document instead of one look-up and one insertion per value: a list of thousands
    // of sections is written in time that grows with its length only.
    void SetStrings(const std::vector<SectionValues>& sections);

    // Every key of the first matching section with its value as Get reads it, by folded
    // key name (FoldedName); empty when there is no such section. One pass over the
    // section, however many keys are then read.
    std::unordered_map<std::u16string, std::u16string> SectionMap(std::u16string_view section) const;
    // A name as SectionMap keys it.
    static std::u16string FoldedName(std::u16string_view name);

    // Empties the value of every line of that key in every section of that name, not only
    // the first that Get reads (a secret must not survive in a line nobody reads). Returns
    // how many lines held a value.
    std::size_t ClearValues(std::u16string_view section, std::u16string_view key);

    // Removes the section's header and every line up to the next header. Returns whether
    // a section was removed (all sections of that name are removed).
    bool DeleteSection(std::u16string_view section);

    bool HasSection(std::u16string_view section) const;
    // The lines after the first matching section's header, exactly as they are; nullopt
    // when there is no such section.
    std::optional<std::vector<std::u16string>> SectionBody(std::u16string_view section) const;
    // Gives the first matching section exactly these lines (a new section at the end when
    // there is none). Lines are taken as they are: callers pass what SectionBody gave.
    void SetSectionBody(std::u16string_view section, const std::vector<std::u16string>& body);
    std::vector<std::u16string> SectionNames() const;

  private:
    struct Line {
        std::u16string text; // without the line end
    };
    struct Range {
        std::size_t header = 0;
        std::size_t end = 0;
        bool found = false;
    };
    // The code units of profile text; nullopt when bytes are not profile text.
    static std::optional<std::u16string> Decode(std::string_view bytes);
    // line(start, end, next) for each line: its text is [start, end), the next line
    // starts at next.
    static void ForEachLine(std::u16string_view text,
                            const std::function<void(std::size_t, std::size_t, std::size_t)>& line);
    // Lines [header, end) of the first section of that name.
    Range FindSection(std::u16string_view section) const;
    // Line i has just been inserted: keeps the section index in step.
    void LineInserted(std::size_t i);
    void RebuildIndex();

    std::vector<Line> m_lines;
    // Every header's line, in order, and the first header of each folded name, so a
    // look-up costs the length of its section, not of the file (a list of thousands
    // of sensors is read and written section by section).
    std::vector<std::size_t> m_headers;
    std::unordered_map<std::u16string, std::size_t> m_firstHeader; // folded name -> m_headers index
};

// "Integer" as the settings file reads it: optional blanks and sign, then decimal digits up
// to the first other character; 0 when there are none. Saturates instead of overflowing.
int ProfileToInt(std::u16string_view text);
// The same for a decimal fraction (optional exponent); 0.0 when nothing parses.
double ProfileToDouble(std::u16string_view text);

} // namespace hygro
