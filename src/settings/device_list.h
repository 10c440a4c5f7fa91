// The list of known sensors in the settings file: one section per sensor ("1", "2", ...)
// and the two counts in "LSensor", loaded into and saved from the device tables.
#pragma once

#include "settings/profile_file.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hygro {

class CWiFiSensorDatabase;
class CGlobalMember;

struct RemoteAddress {
    std::int32_t ip = 0; // a.b.c.d packed with a in the lowest-order byte
    int port = 0;
};

// "a.b.c.d:port" (blanks around it allowed): four octets 0..255 and a port 0..65535, each
// one to three (the port one to five) decimal digits. Anything else is nullopt: a typo is
// never wrapped into some other host's address.
std::optional<RemoteAddress> ParseDeviceIPandPort(std::string_view text);

class CDeviceList {
  public:
    // Asked for an in-use sensor without a folder before saving (opens the sensor dialog).
    using FolderCheck = std::function<void(int index)>;
    // Whether a socket endpoint is registered under a name (temporary names must be free).
    using NameTaken = std::function<bool(const std::string& name)>;

    // A hand-edited file can claim absurd counts; more rows than this are never loaded.
    static constexpr int kMaxDevices = 10000;
    // Readings carry a two-digit sensor number: no more in-use sensors than that.
    static constexpr int kMaxInUse = 99;

    CDeviceList(CWiFiSensorDatabase& db, CGlobalMember& settings) : m_db(db), m_settings(settings) {}

    // Loads the whole list into the tables and sets both counts; returns 0. An entry whose
    // address is no address is left out of the tables (logged) and kept as it is in the file.
    int AddValueToDB();
    // The whole list as a save writes it, taken from the tables at one moment.
    struct Snapshot {
        struct LeftOutAt {
            int section; // 1-based, where the save puts it
            std::vector<std::u16string> body;
        };
        std::vector<LeftOutAt> leftOut;
        std::vector<ProfileFile::SectionValues> sections; // the rows' and the counts'
        std::uint64_t order = 0;                          // when it was taken
    };

    // Writes every device section and the counts (with a renewed checksum); entries left
    // out keep their text and, as far as the rows around them allow, their place.
    // folderCheck is set only while the main window exists.
    int SaveAllDev(const FolderCheck& folderCheck = {});
    // SaveAllDev in two halves, so a caller holding the database lock only copies the
    // rows under it and writes the file once it has let go: TakeSnapshot reads the tables
    // (with the lock held, like any reader), WriteSnapshot needs no lock. A snapshot
    // older than one already written is not written: the newer one holds all it held.
    Snapshot TakeSnapshot(const FolderCheck& folderCheck = {});
    int WriteSnapshot(const Snapshot& snapshot);
    // Sections left out by the last load (1-based numbers, file order).
    std::vector<int> LeftOutSections() const;
    int GetNewDevIndex(int serial) const;
    // Inserts a found sensor into all six tables; returns its index. Counts are unchanged.
    int AddDev(std::uint32_t packedIp, int serial, const NameTaken& nameTaken = {});

  private:
    struct LeftOut {
        int section; // 1-based, as loaded
        bool inUse;  // among the in-use sensors of the file
        std::vector<std::u16string> body;
    };
    // Section numbers (1-based) of total rows, real of them in use, and of the entries
    // left out: each of those at its loaded place within its part as far as the rows allow.
    struct Placement {
        std::vector<int> rowSection;
        std::vector<int> leftOutSection;
        int real = 0;  // sections in use
        int total = 0; // sections in all
    };
    Placement Place(int total, int real) const;

    CWiFiSensorDatabase& m_db;
    CGlobalMember& m_settings;
    int m_tempNameCounter = 0;
    // Written by AddValueToDB, read by TakeSnapshot (both on the thread that owns the list).
    std::vector<LeftOut> m_leftOut;
    int m_loadedReal = 0; // the file's in-use count as loaded
    std::atomic<std::uint64_t> m_taken{0};
    std::mutex m_writeLock;          // one snapshot written at a time, in order
    std::uint64_t m_lastWritten = 0; // guarded by m_writeLock
};

} // namespace hygro
