/*
 * Reads and writes the two binary containers described in the header: the packed picture file and
 * the map file that bundles the settings text with the picture. Every reader opens the file
 * through InputFile, checks each length against the file size and kMaxUnpackedSize before
 * allocating, then inflates with Uncompress. Every writer builds the whole output in a string with
 * PutU32 and PutBlock before handing it to WriteFileAtomically. ReadMapFile passes the inflated
 * settings to ParseSensorList, which reads the ini-style UTF-16 text through GetValueFromIniBuf
 * and the scanners in the anonymous namespace. Each failure returns at its own step with that
 * step's message.
 */
#include "map/map_files.h"

#include "settings/settings_seal.h"
#include "util/file_opt.h"
#include "util/numbers.h"
#include "util/text.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <new>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <zlib.h>

namespace hygro {

namespace {

// Operator messages, one per step that can fail.
constexpr const char* kPackOpenSource = "Could not open file to read2";
constexpr const char* kPackMapSource = "Could not create file mapping object";
constexpr const char* kPackViewSource = "Could not map view of file3";
constexpr const char* kPackOpenTarget = "Could not open file to write";
constexpr const char* kPackMapTarget = "Could not create file mapping object for write1";
constexpr const char* kPackViewTarget = "Could not map view of file4";

constexpr const char* kUnpackOpen = "Could not open file to read3";
constexpr const char* kUnpackMap = "Could not create file mapping object";
constexpr const char* kUnpackView = "Could not map view of file5";
constexpr const char* kUnpackOutView = "Could not map view of file6";

constexpr const char* kCreateOpenSettings = "Could not open file to read1";
constexpr const char* kCreateViewSettings = "Could not map view of file1";
constexpr const char* kCreateOpenTarget = "Could not open file to write";
constexpr const char* kCreateMapTarget = "Could not create file mapping object for write2";
constexpr const char* kCreateViewTarget = "Could not map view of file2";

constexpr const char* kReadOpen = "Could not open file to read4";
constexpr const char* kReadMap = "Could not create file mapping object";
constexpr const char* kReadView = "Could not map view of file7";
constexpr const char* kReadPictureMap = "Could not create file mapping object for write3";
constexpr const char* kReadPictureView = "Could not map view of file8";
constexpr const char* kReadSettingsMap = "Could not create file mapping object for write4";
constexpr const char* kReadSettingsView = "Could not map view of file9";

// Owner read and write only, passed to WriteFileAtomically by CreateMapFile.
constexpr unsigned kMapFileMode = 0600;

// A list longer than any station keeps; bounds what a hostile "Rcount" can cost.
constexpr int kMaxHistorySensors = 10000;
// Passed to TruncateUtf8 for each sensor name read from a map file.
constexpr std::size_t kMaxNameBytes = 99;

using Bytes = std::vector<unsigned char>;

// Rounds up to a multiple of 4, e.g. 13 becomes 16 and 16 stays 16; used for the zero padding
// after each block.
std::uint64_t Align4(std::uint64_t x) {
    return (x + 3) & ~std::uint64_t{3};
}

// Little-endian read: bytes 01 02 00 00 give 513.
std::uint32_t GetU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Appends v low byte first, so 513 becomes 01 02 00 00, the order GetU32 reads back.
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Writes the block and then zeros up to the next multiple of 4: a 13-byte block is followed by 3
// zeros, a 16-byte block by none.
void PutBlock(std::string& out, const Bytes& block) {
    out.append(reinterpret_cast<const char*>(block.data()), block.size());
    out.append(static_cast<std::size_t>(Align4(block.size()) - block.size()), '\0');
}

// A regular file opened for reading, with positioned reads that never go past its end.
class InputFile {
  public:
    // Rejects anything but a regular file, so directories and pipes fail here. When fstat fails
    // after open succeeded, m_fd stays set and the destructor closes it.
    bool Open(const std::filesystem::path& path) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) return false;
        struct stat st {};
        if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
        m_size = static_cast<std::uint64_t>(st.st_size);
        return true;
    }
    ~InputFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    std::uint64_t Size() const { return m_size; }

    // Exactly n bytes at offset, or false.
    bool ReadAt(std::uint64_t offset, std::size_t n, unsigned char* out) const {
        // The offset is tested first so that m_size - offset cannot wrap: with m_size 100, offset
        // 96 and n 8, the read is refused before any pread.
        if (offset > m_size || n > m_size - offset) return false;
        std::size_t done = 0;
        // pread may return fewer bytes than asked, so the loop keeps reading at the advanced
        // offset until all n have arrived.
        while (done < n) {
            const ssize_t got = ::pread(m_fd, out + done, n - done, static_cast<off_t>(offset + done));
            // An interrupted call is retried rather than treated as a failure.
            if (got < 0 && errno == EINTR) continue;
            // Zero means the file ended early, for instance because it shrank after fstat; that
            // counts as a failed read.
            if (got <= 0) return false;
            done += static_cast<std::size_t>(got);
        }
        return true;
    }
    // The resize can throw std::bad_alloc; callers catch it and report their own message.
    bool ReadAt(std::uint64_t offset, std::size_t n, Bytes& out) const {
        out.resize(n);
        return ReadAt(offset, n, out.data());
    }

  private:
    int m_fd = -1;
    std::uint64_t m_size = 0;
};

// Out of memory is kept apart from other failures so each caller can report a different message
// for each.
enum class ZResult { Ok, NoMemory, Failed };

// Sizes the output by compressBound, the worst case for this input, then shrinks it to what
// compress2 actually wrote.
ZResult Compress(const unsigned char* data, std::size_t size, Bytes& out) {
    uLongf len = compressBound(static_cast<uLong>(size));
    try {
        out.resize(len);
    } catch (const std::bad_alloc&) {
        return ZResult::NoMemory;
    }
    // len goes in as the buffer capacity and comes back as the compressed length.
    const int rc = compress2(out.data(), &len, data, static_cast<uLong>(size), Z_DEFAULT_COMPRESSION);
    if (rc == Z_MEM_ERROR) return ZResult::NoMemory;
    if (rc != Z_OK) return ZResult::Failed;
    out.resize(len);
    return ZResult::Ok;
}

// Deflate turns one byte into at most 1032 (a 258-byte match in two bits).
constexpr std::uint64_t kMaxInflateRatio = 1032;

// The stream must decode to exactly `size` bytes.
ZResult Uncompress(const Bytes& stream, std::uint32_t size, Bytes& out) {
    // A size the stream cannot reach fails anyway: fail before claiming the memory, so a
    // few hostile bytes never cost hundreds of MiB.
    if (size > (static_cast<std::uint64_t>(stream.size()) + 1) * kMaxInflateRatio) return ZResult::Failed;
    try {
        out.resize(size);
    } catch (const std::bad_alloc&) {
        return ZResult::NoMemory;
    }
    // len goes in as the capacity and comes back as the number of bytes produced; a stream that
    // decodes to fewer than size bytes is rejected on the next lines.
    uLongf len = size;
    uLong srcLen = static_cast<uLong>(stream.size());
    const int rc = uncompress2(out.data(), &len, stream.data(), &srcLen);
    if (rc == Z_MEM_ERROR) return ZResult::NoMemory;
    if (rc != Z_OK || len != size) return ZResult::Failed;
    return ZResult::Ok;
}

// Reads little-endian UTF-16 pairs; an odd trailing byte is dropped, so 5 bytes give 2 code units.
std::u16string Utf16FromLeBytes(const Bytes& bytes) {
    std::u16string text(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return text;
}

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

// Decimal integer the way the settings values are written: leading blanks, optional sign,
// digits up to anything else; 0 when there are none; saturating.
int ToInt(std::u16string_view s) {
    return ReadDecimal(s, IsBlank);
}

// Decimal fraction, independent of the process locale; 0 when nothing parses, and for
// anything that is not a finite number.
double ToDouble(std::u16string_view s) {
    // Skips leading blanks, then copies at most 64 ASCII code units; the copy stops at the first
    // unit at or above 0x80.
    std::size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    std::string ascii;
    // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over here.
    if (i < s.size() && s[i] == u'+') ++i;
    for (; i < s.size() && s[i] < 0x80 && ascii.size() < 64; ++i)
        ascii.push_back(static_cast<char>(s[i]));
    double v = 0.0;
    // from_chars stops at the first character that cannot continue the number, so "12.5abc" gives
    // 12.5; no digits at all sets ec and gives 0.
    const auto [ptr, ec] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
    (void)ptr;
    if (ec != std::errc{}) return 0.0;
    // from_chars also parses "inf" and "nan"; v == v is false only for NaN, and both infinities
    // are turned into 0 as well.
    if (!(v == v) || v == std::numeric_limits<double>::infinity() ||
        v == -std::numeric_limits<double>::infinity())
        return 0.0;
    return v;
}

// From `from` (just past a section's "]"): "key=" before the next "[", its value up to CR,
// "[" or the end.
bool ValueInSection(std::u16string_view text, std::size_t from, std::u16string_view key,
                    std::u16string& result) {
    // Scans unit by unit from `from`: reaching "[" means the section has ended without the key.
    const std::size_t n = text.size();
    for (std::size_t i = from; i < n; ++i) {
        if (text[i] == u'[') return false;
        // The key text must be followed directly by "=", and the test is made at any position, not
        // only at the start of a line.
        if (key.size() + 1 <= n - i && text.substr(i, key.size()) == key && text[i + key.size()] == u'=') {
            const std::size_t start = i + key.size() + 1;
            std::size_t end = start;
            // The value runs to CR, "[" or the end, so with CRLF line endings neither CR nor LF
            // ends up in it.
            while (end < n && text[end] != u'\r' && text[end] != u'[')
                ++end;
            result.assign(text.substr(start, end - start));
            return true;
        }
    }
    return false;
}

// The largest size_t; marks a sensor number whose section was never found.
constexpr std::size_t kNoSection = static_cast<std::size_t>(-1);

// Where the keys of "[1]" .. "[count]" start, each at its first "[k]" as GetValueFromIniBuf
// finds it, in one pass: looking each sensor up from the top made a long list cost the
// square of its length.
std::vector<std::size_t> NumberedSections(std::u16string_view text, int count) {
    // One slot per sensor number, index 0 unused: "[0]" is rejected by the leading-zero test
    // below.
    std::vector<std::size_t> at(static_cast<std::size_t>(count) + 1, kNoSection);
    const std::size_t n = text.size();
    for (std::size_t p = 0; p < n; ++p) {
        if (text[p] != u'[') continue;
        std::size_t q = p + 1;
        long long k = 0;
        // At most six digits are read, far above kMaxHistorySensors; a seventh digit stops the
        // loop and fails the "]" test.
        while (q < n && IsDigit(text[q]) && q - p <= 6) {
            k = k * 10 + (text[q] - u'0');
            ++q;
        }
        // Exactly the decimal text of k: digits, no leading zero, then "]".
        if (q == p + 1 || q >= n || text[q] != u']' || text[p + 1] == u'0' || k > count) continue;
        // Only the first "[k]" is kept, matching GetValueFromIniBuf, which stops at its first
        // match; the stored position is just past the "]".
        if (at[static_cast<std::size_t>(k)] == kNoSection) at[static_cast<std::size_t>(k)] = q + 1;
    }
    return at;
}

// Gives an empty string when the section or key is missing, which ToInt turns into 0.
std::u16string Lookup(std::u16string_view text, std::u16string_view section, std::u16string_view key) {
    std::u16string value;
    GetValueFromIniBuf(text, section, key, value);
    return value;
}

} // namespace

// Rounds up to a multiple of 4: 5 becomes 8 and 8 stays 8.
std::uint32_t Mem4Align(std::uint32_t x) {
    return (x + 3u) & ~3u;
}

// Reads the whole source, compresses it, and writes the 8-byte header and the padded stream in one
// buffer.
CheckResult PmqFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    InputFile in;
    if (!in.Open(source)) return {kPackOpenSource};
    // The size limit is checked before the read buffer is allocated; it also keeps both header
    // values within 32 bits.
    if (in.Size() > kMaxUnpackedSize) return {kPackMapSource};
    Bytes content;
    try {
        if (!in.ReadAt(0, static_cast<std::size_t>(in.Size()), content)) return {kPackViewSource};
    } catch (const std::bad_alloc&) {
        return {kPackMapSource};
    }

    Bytes stream;
    // Out of memory and other compression failures each get their own message.
    switch (Compress(content.data(), content.size(), stream)) {
    case ZResult::Ok:
        break;
    case ZResult::NoMemory:
        return {kPackMapTarget};
    case ZResult::Failed:
        return {kPackViewTarget};
    }
    std::string out;
    try {
        // Header plus the padded stream, reserved up front so that an allocation failure surfaces
        // here rather than partway through.
        out.reserve(8 + static_cast<std::size_t>(Align4(stream.size())));
        PutU32(out, static_cast<std::uint32_t>(content.size()));
        PutU32(out, static_cast<std::uint32_t>(stream.size()));
        PutBlock(out, stream);
    } catch (const std::bad_alloc&) {
        return {kPackMapTarget};
    }
    // The output is complete before this call, so a failure at any earlier step never reaches the
    // target.
    if (!WriteFileAtomically(target, out)) return {kPackOpenTarget};
    return {};
}

// Reads the 8-byte header, checks both sizes, reads the stream and inflates it to exactly S bytes;
// result.message stays empty on success.
UnpackResult UnpackFile(const std::filesystem::path& packed) {
    UnpackResult result;
    InputFile in;
    if (!in.Open(packed)) {
        result.message = kUnpackOpen;
        return result;
    }
    unsigned char header[8];
    if (!in.ReadAt(0, sizeof header, header)) {
        result.message = kUnpackMap;
        return result;
    }
    const std::uint32_t s = GetU32(header);
    const std::uint32_t c = GetU32(header + 4);
    // S of 0 is accepted as empty content without reading the stream.
    if (s == 0) return result;
    // The 8-byte header read succeeded, so Size() is at least 8 and the subtraction cannot wrap.
    if (c > in.Size() - 8) {
        result.message = kUnpackView;
        return result;
    }
    // The oversize message carries the requested size after a "|".
    if (s > kMaxUnpackedSize) {
        result.message = "Could not create file mapping object for write2|" + std::to_string(s);
        return result;
    }
    Bytes stream;
    try {
        if (!in.ReadAt(8, c, stream)) {
            result.message = kUnpackView;
            return result;
        }
    } catch (const std::bad_alloc&) {
        result.message = kUnpackView;
        return result;
    }
    Bytes content;
    // The decoded bytes are handed over only on success; on failure result.bytes stays empty and
    // result.message says why.
    switch (Uncompress(stream, s, content)) {
    case ZResult::Ok:
        result.bytes = std::move(content);
        break;
    case ZResult::NoMemory:
        result.message = "Could not create file mapping object for write2|" + std::to_string(s);
        break;
    case ZResult::Failed:
        result.message = kUnpackOutView;
        break;
    }
    return result;
}

// "plan" gives "plan.sdz"; "plan.SDZ" and "plansdz" are returned unchanged, since only the last
// three letters are compared, without regard to case.
std::filesystem::path MapFileTarget(const std::filesystem::path& chosen) {
    const std::string name = chosen.filename().string();
    // A name of three characters or fewer always gets the suffix, so "sdz" becomes "sdz.sdz".
    if (name.size() > 3) {
        const std::string_view tail(name.data() + name.size() - 3, 3);
        auto lower = [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch); };
        if (lower(tail[0]) == 's' && lower(tail[1]) == 'd' && lower(tail[2]) == 'z') return chosen;
    }
    std::filesystem::path target = chosen;
    target += ".sdz";
    return target;
}

// Reads the settings file, passes it through SettingsWithoutCredentials, compresses the settings
// and the picture, and writes both blocks in one buffer.
CheckResult CreateMapFile(const std::filesystem::path& settingsFile, std::span<const unsigned char> picture,
                          const std::filesystem::path& target) {
    InputFile in;
    if (!in.Open(settingsFile)) return {kCreateOpenSettings};
    // The message embeds the errno value between "|" and "]".
    if (in.Size() > kMaxUnpackedSize)
        return {"[Could not create file mapping object for write1|" + std::to_string(EFBIG) + "]"};
    std::string settings;
    try {
        Bytes read;
        if (!in.ReadAt(0, static_cast<std::size_t>(in.Size()), read)) return {kCreateViewSettings};
        // A map file is made to be handed on: no secret goes with it.
        std::optional<std::string> shared =
            SettingsWithoutCredentials({reinterpret_cast<const char*>(read.data()), read.size()});
        // A settings text that SettingsWithoutCredentials rejects is reported with the read
        // message.
        if (!shared) return {kCreateViewSettings};
        settings = std::move(*shared);
    } catch (const std::bad_alloc&) {
        return {"[Could not create file mapping object for write1|" + std::to_string(ENOMEM) + "]"};
    }
    if (picture.size() > kMaxUnpackedSize) return {kCreateMapTarget};

    Bytes block1;
    Bytes block2;
    // A braced list is evaluated left to right, so block1 is compressed first, and both
    // compressions run before either result is checked.
    for (const ZResult rc :
         {Compress(reinterpret_cast<const unsigned char*>(settings.data()), settings.size(), block1),
          Compress(picture.data(), picture.size(), block2)}) {
        if (rc == ZResult::NoMemory) return {kCreateMapTarget};
        if (rc == ZResult::Failed) return {kCreateViewTarget};
    }
    std::string out;
    try {
        // Two 8-byte headers plus both padded blocks; an empty picture still gets a compressed
        // stream, of empty input.
        out.reserve(16 + static_cast<std::size_t>(Align4(block1.size()) + Align4(block2.size())));
        PutU32(out, static_cast<std::uint32_t>(settings.size()));
        PutU32(out, static_cast<std::uint32_t>(block1.size()));
        PutBlock(out, block1);
        PutU32(out, static_cast<std::uint32_t>(picture.size()));
        PutU32(out, static_cast<std::uint32_t>(block2.size()));
        PutBlock(out, block2);
    } catch (const std::bad_alloc&) {
        return {kCreateMapTarget};
    }
    // Private like the settings file it bundles.
    if (!WriteFileAtomically(target, out, kMapFileMode)) return {kCreateOpenTarget};
    return {};
}

// Walks both blocks in order: block 1 always occupies its padded space even when S1 is 0, so block
// 2 is located only after block 1's header has been read.
std::optional<MapFileContent> ReadMapFile(const std::filesystem::path& mapFile, std::string& error) {
    auto fail = [&error](std::string message) -> std::optional<MapFileContent> {
        error = std::move(message);
        return std::nullopt;
    };
    try {
        InputFile in;
        if (!in.Open(mapFile)) return fail(kReadOpen);
        const std::uint64_t size = in.Size();
        unsigned char header[8];
        if (!in.ReadAt(0, sizeof header, header)) return fail(kReadMap);
        const std::uint32_t s1 = GetU32(header);
        const std::uint32_t c1 = GetU32(header + 4);
        // The header read succeeded, so size is at least 8 here.
        if (c1 > size - 8) return fail(kReadView);
        if (s1 > kMaxUnpackedSize) return fail(kReadSettingsMap);

        MapFileContent content;
        // With S1 of 0 there is no settings text and no sensor list, but the stream is still
        // skipped over below.
        if (s1 > 0) {
            Bytes stream;
            if (!in.ReadAt(8, c1, stream)) return fail(kReadView);
            Bytes settings;
            switch (Uncompress(stream, s1, settings)) {
            case ZResult::Ok:
                break;
            case ZResult::NoMemory:
                return fail(kReadSettingsMap);
            case ZResult::Failed:
                return fail(kReadSettingsView);
            }
            // The settings are decoded as little-endian UTF-16; ParseSensorList leaves content
            // unchanged when "Rcount" is missing.
            ParseSensorList(Utf16FromLeBytes(settings), content);
        }

        // Block 2 starts after block 1's padding: with C1 of 13, at2 is 8 + 16 = 24.
        const std::uint64_t at2 = 8 + Align4(c1);
        // Each test guards the next: at2 within the file, then 8 bytes left for the second header.
        if (at2 > size || size - at2 < 8 || !in.ReadAt(at2, sizeof header, header)) return fail(kReadView);
        const std::uint32_t s2 = GetU32(header);
        const std::uint32_t c2 = GetU32(header + 4);
        if (c2 > size - at2 - 8) return fail(kReadView);
        // S2 of 0 means the built-in picture: content.picture stays empty.
        if (s2 == 0) return content;
        if (s2 > kMaxUnpackedSize) return fail(kReadPictureMap);
        Bytes stream;
        if (!in.ReadAt(at2 + 8, c2, stream)) return fail(kReadView);
        // Inflates directly into content.picture, which must come out exactly S2 bytes long.
        switch (Uncompress(stream, s2, content.picture)) {
        case ZResult::Ok:
            break;
        case ZResult::NoMemory:
            return fail(kReadPictureMap);
        case ZResult::Failed:
            return fail(kReadPictureView);
        }
        return content;
    } catch (const std::bad_alloc&) {
        return fail(kReadMap);
    }
}

// Reads the map geometry and the numbered sensor sections "[1]", "[2]", … from the settings text.
void ParseSensorList(std::u16string_view settingsText, MapFileContent& out) {
    std::u16string rcount;
    if (!GetValueFromIniBuf(settingsText, u"LSensor", u"Rcount", rcount)) return;

    // Everything is built in a local first; if an allocation throws midway, out keeps its earlier
    // values.
    MapFileContent parsed;
    parsed.hasSensorList = true;
    parsed.mapWidth = ToInt(Lookup(settingsText, u"Other", u"PWidth"));
    parsed.left = ToInt(Lookup(settingsText, u"Pos", u"left"));
    parsed.top = ToInt(Lookup(settingsText, u"Pos", u"top"));
    parsed.width = ToInt(Lookup(settingsText, u"Pos", u"width"));
    parsed.height = ToInt(Lookup(settingsText, u"Pos", u"height"));

    // The count is only a claim: the list ends at the first section without a name.
    const int count = std::max(0, std::min(ToInt(rcount), kMaxHistorySensors));
    // One pass finds every section start, so each sensor's keys are then searched only from its
    // own section onward.
    const std::vector<std::size_t> keysAt = NumberedSections(settingsText, count);
    for (int k = 1; k <= count; ++k) {
        const std::size_t from = keysAt[static_cast<std::size_t>(k)];
        std::u16string name;
        // The list ends at the first gap: with Rcount 4 and sections 1, 2 and 4, two sensors are
        // read.
        if (from == kNoSection || !ValueInSection(settingsText, from, u"name", name)) break;
        auto value = [&](std::u16string_view key) {
            std::u16string v;
            ValueInSection(settingsText, from, key, v);
            return v;
        };
        HistorySensor sensor;
        // Keeps at most kMaxNameBytes bytes of UTF-8 without splitting a character.
        sensor.name = TruncateUtf8(ToUtf8(name), kMaxNameBytes);
        sensor.x = ToDouble(value(u"posx"));
        sensor.y = ToDouble(value(u"posy"));
        sensor.r = ToInt(value(u"colorR"));
        sensor.g = ToInt(value(u"colorG"));
        sensor.b = ToInt(value(u"colorB"));
        sensor.alarmAfter = AlarmAfterFromText(ToUtf8(value(u"AlarmAfter")));
        sensor.silentAfter = SilentAfterFromText(ToUtf8(value(u"SilentAfter")));
        parsed.sensors.push_back(std::move(sensor));
    }

    // out.picture is left untouched; ReadMapFile fills it from block 2 afterwards.
    out.hasSensorList = true;
    out.mapWidth = parsed.mapWidth;
    out.left = parsed.left;
    out.top = parsed.top;
    out.width = parsed.width;
    out.height = parsed.height;
    out.sensors = std::move(parsed.sensors);
}

// Returns whatever ValueInSection returns for the first matching "[section]"; a later section with
// the same name is never searched.
bool GetValueFromIniBuf(std::u16string_view text, std::u16string_view section, std::u16string_view key,
                        std::u16string& result) {
    const std::size_t n = text.size();
    // The scan starts at 1 so that text[i - 1] can be tested for "["; a "[" at position 0 is still
    // found with i = 1.
    for (std::size_t i = 1; i < n; ++i) {
        if (section.size() + 1 <= n - i && text.substr(i, section.size()) == section && text[i - 1] == u'[' &&
            text[i + section.size()] == u']')
            return ValueInSection(text, i + section.size() + 1, key, result);
    }
    return false;
}

} // namespace hygro
