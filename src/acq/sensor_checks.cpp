/*
 * Checks the add and edit dialogs' fields in a fixed order and returns the first failure's
 * message. That result also carries whatever the earlier checks filled in. Folder checks compare
 * two forms of the typed folder, as typed and cut to the bytes the main window keeps. Both are
 * compared with every in-use sensor after folding case, and with anything already present under
 * the data path. Limits are parsed early but range-checked through StoredLimits only after the
 * other fields pass; the two counts are read last.
 */
#include "acq/sensor_checks.h"

#include "util/numbers.h"
#include "util/text.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace hygro {
namespace fs = std::filesystem;

namespace {

constexpr const char* kFolderRefused = "Can't use this folder!";

// Anything already at dataPath/folder counts, a file or a dangling link too: the folder
// could not be made there. A path whose state cannot be read counts as taken as well.
bool PathTaken(const fs::path& p) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(p, ec);
    // With the error code set, a status that cannot be read does not equal not_found, so the path
    // counts as taken.
    return st.type() != fs::file_type::not_found;
}

// The folder as typed and as the main window will keep it.
bool FolderTaken(const fs::path& dataPath, const std::string& folder, std::size_t keptBytes) {
    if (PathTaken(dataPath / folder)) return true;
    // A second look-up happens only when truncation actually changes the folder.
    const std::string kept = TruncateUtf8(folder, keptBytes);
    return kept != folder && PathTaken(dataPath / kept);
}

bool SameKept(const std::string& typed, const std::string& stored, std::size_t keptBytes) {
    // Example: a 120-byte name whose first 99 bytes equal a stored name is refused, since the main
    // window would keep just those 99.
    return typed == stored || TruncateUtf8(typed, keptBytes) == stored;
}

std::string AsciiUpper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// In any case: "Edit" upper-cases what it is given, and folders told apart only by case
// are one folder on a disk that ignores case.
bool FolderOfAnySensor(const std::string& typed, std::span<const InUseSensor> sensors,
                       std::optional<int> exceptNumber, std::size_t keptBytes, const UpperCase& upper) {
    // Without an upper-caser only ASCII letters are folded, so names differing only in the case of
    // other letters are not matched.
    const auto fold = [&](const std::string& s) { return upper ? upper(s) : AsciiUpper(s); };
    const std::string folded = fold(typed);
    const std::string keptFolded = fold(TruncateUtf8(typed, keptBytes));
    for (const InUseSensor& s : sensors) {
        // An empty exceptNumber never equals a number, so the add dialog compares with every
        // sensor; the edit dialog skips the edited one.
        if (s.number == exceptNumber) continue;
        const std::string other = fold(s.folder);
        if (other == folded || other == keptFolded) return true;
    }
    return false;
}

const char* ReadCounts(std::string_view alarmText, std::string_view silentText, int& alarmAfter,
                       int& silentAfter) {
    // Silent after is read only once Alarm after is accepted, so a failure there leaves
    // silentAfter unchanged.
    if (const char* e = ReadAlarmAfter(alarmText, alarmAfter)) return e;
    return ReadSilentAfter(silentText, silentAfter);
}

bool ValidUtf8(const std::string& text) {
    // A name counts as UTF-8 only when its bytes survive a conversion to UTF-16 and back
    // unchanged.
    return ToUtf8(ToUtf16(text)) == text;
}

} // namespace

bool IsFolderComponent(std::string_view folder) {
    if (folder.empty() || folder == "." || folder == "..") return false;
    // The explicit length 3 puts NUL into the set; a view built from the literal alone would end
    // before it.
    return folder.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::vector<std::string> OldDataFolders(const fs::path& dataPath, std::span<const InUseSensor> inUse) {
    std::vector<std::string> out;
    std::error_code ec;
    fs::directory_iterator it(dataPath, ec);
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // A failed step ends the listing and keeps the folders found so far.
        if (ec) break;
        std::error_code typeEc;
        // symlink_status does not follow links, so a link to a folder is not a directory here; an
        // unreadable entry is skipped.
        if (!fs::is_directory(it->symlink_status(typeEc)) || typeEc) continue;
        std::string name = it->path().filename().string();
        if (name == "Log" || !IsFolderComponent(name) || !ValidUtf8(name)) continue;
        bool used = false;
        for (const InUseSensor& s : inUse)
            used = used || s.folder == name;
        if (!used) out.push_back(std::move(name));
    }
    return out;
}

SensorNoCheck CheckSensorNo(std::string_view text, std::span<const InUseSensor> inUse) {
    constexpr const char* kValueError = "No. value error!";
    // Digits are required up front, so signs, blanks and "+5" are refused; an empty text passes
    // this loop and fails below.
    for (const char c : text)
        if (!IsDigit(c)) return {{kValueError}, 0};
    int value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // "0" and numbers too large for int, which from_chars reports as out of range, give the value
    // error.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value <= 0)
        return {{kValueError}, 0};
    for (const InUseSensor& s : inUse)
        if (s.number == value) return {{"No. already used!"}, 0};
    return {{}, value};
}

AddSensorCheck CheckAddSensor(const AddSensorInput& in, const fs::path& dataPath,
                              std::span<const InUseSensor> inUse, const UpperCase& upper) {
    AddSensorCheck r;
    auto fail = [&r](std::string message) {
        r.message = std::move(message);
        return r;
    };
    if (in.name.empty()) return fail("Please set name");
    for (const InUseSensor& s : inUse)
        if (SameKept(in.name, s.name, kSensorNameBytes)) return fail("Name is used!");
    if (in.name.find('!') != std::string::npos) return fail("Name Error!Cannot contain '!'");

    // An old folder is only checked as a folder name; unlike a new one, it may already exist under
    // the data path.
    if (in.folderKind == 0) {
        r.folder = in.newFolder;
        if (!IsFolderComponent(r.folder) ||
            FolderOfAnySensor(r.folder, inUse, std::nullopt, kSensorNameBytes, upper) ||
            FolderTaken(dataPath, r.folder, kSensorNameBytes))
            return fail(kFolderRefused);
    } else {
        r.folder = in.oldFolder;
        if (!IsFolderComponent(r.folder)) return fail(kFolderRefused);
    }

    // Limits are only parsed here; their ranges are checked after the number and IP, in the order
    // the messages follow.
    r.limits = {ReadLimitText(in.hMax), ReadLimitText(in.hMin), ReadLimitText(in.tMax),
                ReadLimitText(in.tMin)};
    if (in.colour == kWhiteRgb) return fail("Please set other color!");

    const SensorNoCheck no = CheckSensorNo(in.numberText, inUse);
    if (!no) return fail(no.message);
    r.number = no.number;

    if (!in.ipSelected) return fail("Please select IP!");
    // StoredLimits converts r.limits to °C in place when they pass.
    if (const char* e = StoredLimits(r.limits, in.unit)) return fail(e);
    if (const char* e = ReadCounts(in.alarmAfter, in.silentAfter, r.alarmAfter, r.silentAfter))
        return fail(e);
    return r;
}

EditSensorCheck CheckEditSensor(const EditSensorInput& in, const fs::path& dataPath,
                                std::span<const InUseSensor> inUse, const UpperCase& upper) {
    EditSensorCheck r;
    auto fail = [&r](std::string message) {
        r.message = std::move(message);
        return r;
    };
    constexpr const char* kMax = "Please set sensor's max value!";
    constexpr const char* kMin = "Please set sensor's min value!";
    if (in.name.empty()) return fail("Please set sensor's name!");
    if (in.colour == kWhiteRgb) return fail("Please set other color!");
    if (in.hMax.empty()) return fail(kMax);
    if (in.hMin.empty()) return fail(kMin);
    if (in.tMax.empty()) return fail(kMax);
    if (in.tMin.empty()) return fail(kMin);
    r.limits = {ReadLimitText(in.hMax), ReadLimitText(in.hMin), ReadLimitText(in.tMax),
                ReadLimitText(in.tMin)};

    if (in.folder.empty()) return fail("Please set folder!");
    r.folder = in.folder;
    // An unchanged folder skips every folder check, so it is kept even if it would now be refused.
    if (in.folder != in.currentFolder) {
        r.folder = upper ? upper(in.folder) : in.folder;
        if (!IsFolderComponent(r.folder) || r.folder == "LOG" ||
            FolderOfAnySensor(r.folder, inUse, in.number, kEditFolderBytes, upper) ||
            FolderTaken(dataPath, r.folder, kEditFolderBytes))
            return fail(kFolderRefused);
    }
    if (const char* e = StoredLimits(r.limits, in.unit)) return fail(e);
    if (const char* e = ReadCounts(in.alarmAfter, in.silentAfter, r.alarmAfter, r.silentAfter))
        return fail(e);
    return r;
}

} // namespace hygro
