// The MQTT queue file an earlier run left, damaged in any way, and the JSON strings the
// payloads are made of (names and topics typed in any code page).
// Input: a selector for how many messages may be kept, then the file.
#include "mqtt/mqtt_queue_file.h"

#include "mqtt/mqtt_payload.h"
#include "storage_fuzz.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace {

using namespace hygro;
using namespace hygro::fuzz;

// Well-formed UTF-8 (no overlong forms, surrogates or code points above U+10FFFF).
HYGRO_FUZZ_UNCOVERED bool IsUtf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80             ? 1
                        : (c & 0xE0) == 0xC0 ? 2
                        : (c & 0xF0) == 0xE0 ? 3
                        : (c & 0xF8) == 0xF0 ? 4
                                             : 0;
        if (n == 0 || i + n > s.size()) return false;
        std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = cp << 6 | (d & 0x3F);
        }
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// A JSON string: quoted, valid UTF-8, no raw control character, every backslash an escape.
HYGRO_FUZZ_UNCOVERED bool IsJsonString(std::string_view j) {
    if (j.size() < 2 || j.front() != '"' || j.back() != '"' || !IsUtf8(j)) return false;
    for (std::size_t i = 1; i + 1 < j.size(); ++i) {
        const auto c = static_cast<unsigned char>(j[i]);
        if (c < 0x20 || c == '"') return false;
        if (c != '\\') continue;
        const char e = j[++i];
        if (i + 1 >= j.size()) return false;
        if (e == 'u') {
            if (i + 4 >= j.size()) return false;
            i += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

HYGRO_FUZZ_UNCOVERED bool Same(const std::deque<MqttQueued>& a, const std::deque<MqttQueued>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].seq != b[i].seq || a[i].message->topic != b[i].message->topic ||
            a[i].message->payload != b[i].message->payload || a[i].message->retain != b[i].message->retain)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t max = 1 + data[0] % 64u;
    const std::string_view file(reinterpret_cast<const char*>(data + 1), size - 1);
    const Scratch& scratch = Scratch::Get();
    scratch.Clear();
    const fs::path path = scratch.Root() / "mqtt-queue.bin";
    WriteBytes(path, file);

    MqttQueueFile queue(path);
    const std::deque<MqttQueued> loaded = queue.Load(max);
    Check(loaded.size() <= max);
    for (std::size_t i = 0; i < loaded.size(); ++i) {
        Check(loaded[i].message != nullptr && !loaded[i].acked);
        Check(i == 0 || loaded[i].seq > loaded[i - 1].seq);
    }
    // What was kept is written anew and reads back the same; a message appended after it too.
    Check(queue.Rewrite(loaded));
    Check(Same(MqttQueueFile(path).Load(max), loaded));
    const std::uint64_t next = loaded.empty() ? 1 : loaded.back().seq + 1;
    if (next != 0) {
        auto added = std::make_shared<MqttMessage>(MqttMessage{"t", std::string(file.substr(0, 64)), true});
        Check(queue.Append({{next, added, false}}, loaded.empty() ? next : loaded.front().seq));
        std::deque<MqttQueued> want = loaded;
        want.push_back({next, added, false});
        while (want.size() > max + 1)
            want.pop_front();
        Check(Same(MqttQueueFile(path).Load(max + 1), want));
    }

    Check(IsJsonString(JsonString(file)));
    for (const MqttQueued& q : loaded)
        Check(IsJsonString(JsonString(q.message->topic)));
    return 0;
}
