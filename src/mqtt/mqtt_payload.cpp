/*
 * Builds the MQTT topic names, JSON payloads and settings checks used by the publisher and the
 * settings dialog, all as pure string functions. JSON is written by a small object writer that
 * escapes every key and string through JsonString, and JsonString relies on a UTF-8 validator so
 * that any byte sequence still yields valid JSON. Topics join the trimmed prefix with a serial
 * made safe by MqttTopicLevel. Discovery payloads point back at the state topic, and their value
 * templates read the same keys that MqttStatePayload writes. The form checks run in a fixed order
 * and report only the first problem.
 */
#include "mqtt/mqtt_payload.h"

#include "report/units.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace hygro {
namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when none (RFC 3629: no overlongs, no
// surrogates, nothing above U+10FFFF).
std::size_t Utf8Length(std::string_view s, std::size_t i) {
    // b reads without a bound check; each use of b(k) for k of 1 or more comes after cont(k),
    // which checks i + k against the size first.
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const auto cont = [&](std::size_t k) { return i + k < s.size() && (b(k) & 0xC0) == 0x80; };
    const unsigned char c = b(0);
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) return cont(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (!cont(1) || !cont(2)) return 0;
        // E0 needs a second byte of at least A0, else the value would fit in two bytes: E0 80 80
        // is rejected as overlong.
        if (c == 0xE0 && b(1) < 0xA0) return 0;
        // ED followed by A0..BF would encode U+D800 to U+DFFF, the UTF-16 surrogates.
        if (c == 0xED && b(1) >= 0xA0) return 0;
        return 3;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (!cont(1) || !cont(2) || !cont(3)) return 0;
        // F0 followed by a byte below 90 is overlong; F4 followed by 90 or more is above U+10FFFF.
        if (c == 0xF0 && b(1) < 0x90) return 0;
        if (c == 0xF4 && b(1) >= 0x90) return 0;
        return 4;
    }
    // Lead bytes 0x80 to 0xC1 end here: continuation bytes standing alone, or 0xC0 and 0xC1, which
    // could only encode ASCII in two bytes; so do F5 to FF.
    return 0;
}

// A JSON object written field by field, in the order given.
class JsonObject {
  public:
    // The separator is left out only while m_out holds just the opening brace, so the first field
    // gets no comma. Keys go through JsonString, but json is inserted verbatim and must already be
    // valid JSON.
    JsonObject& Raw(std::string_view key, std::string_view json) {
        m_out += m_out.size() == 1 ? "" : ", ";
        m_out += JsonString(key);
        m_out += ": ";
        m_out += json;
        return *this;
    }
    JsonObject& Text(std::string_view key, std::string_view text) { return Raw(key, JsonString(text)); }
    // Returns a closed copy and leaves m_out open, so calling Done again gives the same text.
    std::string Done() { return m_out + "}"; }

  private:
    std::string m_out = "{";
};

const char* DeviceClass(MqttQuantity q) {
    return q == MqttQuantity::Humidity ? "humidity" : "temperature";
}

const char* Unit(MqttQuantity q) {
    return q == MqttQuantity::Humidity ? "%" : "\u00B0C";
}

// Home Assistant puts the device's name before it: "Cold room Humidity".
const char* Label(MqttQuantity q) {
    switch (q) {
    case MqttQuantity::Humidity:
        return "Humidity";
    case MqttQuantity::Temperature:
        return "Temperature";
    case MqttQuantity::DewPoint:
        return "Dew point";
    }
    return "";
}

} // namespace

std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            if (const std::size_t n = Utf8Length(text, i)) {
                out.append(text.substr(i, n));
                i += n;
            } else {
                out += "\\ufffd";
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    return out + "\"";
}

// Rounds to one decimal in fixed notation: 21.46 gives "21.5".
std::string JsonNumber(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return "null";
    char buf[64];
    // to_chars: the decimal point never follows the locale.
    const auto r = std::to_chars(buf, buf + sizeof buf, *v, std::chars_format::fixed, 1);
    // A value too large for the 64-byte buffer makes to_chars fail, and it is then written as null
    // too. For example, 1e300 needs over 300 digits in fixed form.
    if (r.ec != std::errc()) return "null";
    std::string s(buf, r.ptr);
    // -0.04 rounds to "-0.0"; it is written as "0.0" so that zero never shows a sign.
    return s == "-0.0" ? "0.0" : s;
}

// Trailing slashes are stripped after the choice is made: "a/b//" gives "a/b". A prefix made only
// of slashes strips to nothing and also falls back to the default.
std::string MqttPrefix(const MqttSettings& s) {
    std::string p = s.prefix.empty() ? DefaultMqttPrefix() : s.prefix;
    while (!p.empty() && p.back() == '/')
        p.pop_back();
    return p.empty() ? DefaultMqttPrefix() : p;
}

std::string MqttTopicLevel(std::string_view serial) {
    std::string out;
    for (char c : serial) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        out += keep ? c : '_';
    }
    // Each byte of a multi-byte character becomes its own '_', so "AB 1/2" gives "AB_1_2". An
    // empty serial gives "_", so a topic never gets an empty level.
    return out.empty() ? "_" : out;
}

std::string MqttStatusTopic(std::string_view prefix) {
    return std::string(prefix) + "/status";
}

std::string MqttStateTopic(std::string_view prefix, std::string_view serial) {
    return std::string(prefix) + "/" + MqttTopicLevel(serial) + "/state";
}

std::string MqttAvailabilityTopic(std::string_view prefix, std::string_view serial) {
    return std::string(prefix) + "/" + MqttTopicLevel(serial) + "/availability";
}

std::string MqttAlarmTopic(std::string_view prefix, std::string_view serial) {
    return std::string(prefix) + "/" + MqttTopicLevel(serial) + "/alarm";
}

const char* MqttQuantityKey(MqttQuantity q) {
    switch (q) {
    case MqttQuantity::Humidity:
        return "humidity";
    case MqttQuantity::Temperature:
        return "temperature";
    case MqttQuantity::DewPoint:
        return "dew_point";
    }
    return "";
}

// This topic is not under the operator's prefix. The sanitised serial plus the quantity key keep
// each sensor's three entities apart.
std::string MqttDiscoveryTopic(std::string_view serial, MqttQuantity q) {
    return "homeassistant/sensor/hygrolog_" + MqttTopicLevel(serial) + "_" + MqttQuantityKey(q) + "/config";
}

// The offset comes from the C library's tm_gmtoff and is split into hours and minutes of its
// absolute value: -12600 s gives "-03:30".
std::string IsoLocalTime(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    const long off = tm.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+', a / 3600,
                  a % 3600 / 60);
    return buf;
}

// The dew point is computed only when both values are present and is otherwise written as null;
// valid is true only in that same case.
std::string MqttStatePayload(const MqttReading& r) {
    std::optional<double> dew;
    if (r.humidity && r.temperature) dew = DewPoint(*r.temperature, *r.humidity);
    return JsonObject()
        .Text("time", IsoLocalTime(r.time))
        .Raw("humidity", JsonNumber(r.humidity))
        .Raw("temperature", JsonNumber(r.temperature))
        .Raw("valid", r.humidity && r.temperature ? "true" : "false")
        .Raw("dew_point", JsonNumber(dew))
        .Done();
}

std::string MqttAlarmPayload(const MqttSensor& sensor, const MqttAlarm& a) {
    return JsonObject()
        .Text("time", IsoLocalTime(a.time))
        .Text("serial", sensor.serial)
        .Text("name", sensor.name)
        .Text("text", a.text)
        .Raw("humidity", JsonNumber(a.humidity))
        .Raw("temperature", JsonNumber(a.temperature))
        .Raw("humidity_low", JsonNumber(a.limits.humidityLow))
        .Raw("humidity_high", JsonNumber(a.limits.humidityHigh))
        .Raw("temperature_low", JsonNumber(a.limits.temperatureLow))
        .Raw("temperature_high", JsonNumber(a.limits.temperatureHigh))
        .Done();
}

// The sensor's entities share one device identifier, so they group under one device. unique_id
// adds the quantity key: serial "A-1" with humidity gives "hygrolog_A-1_humidity".
std::string MqttDiscoveryPayload(std::string_view prefix, const MqttSensor& sensor, MqttQuantity q) {
    const std::string id = "hygrolog_" + MqttTopicLevel(sensor.serial);
    const std::string device = JsonObject()
                                   .Raw("identifiers", "[" + JsonString(id) + "]")
                                   .Text("name", sensor.name)
                                   .Text("model", sensor.model)
                                   .Text("manufacturer", "Veltrix")
                                   .Done();
    return JsonObject()
        .Text("name", Label(q))
        .Text("unique_id", id + "_" + MqttQuantityKey(q))
        .Text("state_topic", MqttStateTopic(prefix, sensor.serial))
        .Text("value_template", std::string("{{ value_json.") + MqttQuantityKey(q) + " }}")
        .Text("device_class", DeviceClass(q))
        .Text("unit_of_measurement", Unit(q))
        .Text("state_class", "measurement")
        .Text("availability_topic", MqttAvailabilityTopic(prefix, sensor.serial))
        .Raw("device", device)
        .Done();
}

// A set password shows as asterisks and a missing one as an empty field, so the log tells only
// whether a password exists.
std::vector<std::pair<std::string, std::string>> MqttSetupLines(const MqttSettings& s) {
    return {{"Enabled", s.enabled ? "1" : "0"},
            {"Svr", s.host + ":" + std::to_string(s.port)},
            {"Mode", !s.tls          ? "TCP"
                     : s.tlsInsecure ? "TLS, certificate not verified"
                                     : "TLS"},
            {"User", s.user},
            {"Password", s.password.empty() ? "" : "******"},
            {"Prefix", MqttPrefix(s)},
            {"Discovery", s.discovery ? "1" : "0"}};
}

std::string MqttTestTopic(std::string_view prefix) {
    return std::string(prefix) + "/test";
}

std::string MqttTestPayload(std::time_t t) {
    return JsonObject().Raw("test", "true").Text("time", IsoLocalTime(t)).Done();
}

// Only trailing slashes are removed; "a//b" keeps its empty level for MqttPrefixProblem to report.
std::string TrimMqttPrefix(std::string_view prefix) {
    while (!prefix.empty() && prefix.back() == '/')
        prefix.remove_suffix(1);
    return std::string(prefix);
}

// The checks run in this order, and the first one that fails is returned. The 200-byte bound
// counts the bytes of the prefix as passed in, after the caller's trimming.
std::optional<std::string> MqttPrefixProblem(std::string_view prefix) {
    if (prefix.find_first_of("+#") != std::string_view::npos)
        return "The topic prefix must not contain '+' or '#'!";
    if (prefix.find('\0') != std::string_view::npos)
        return "The topic prefix must not contain a NUL character!";
    if (!prefix.empty() && prefix.front() == '/') return "The topic prefix must not start with '/'!";
    if (prefix.find("//") != std::string_view::npos)
        return "The topic prefix must not contain an empty level (\"//\")!";
    if (prefix.size() > 200) return "The topic prefix must be at most 200 bytes long!";
    return std::nullopt;
}

// A blank host is accepted while publishing is off and no test is asked for. The other host checks
// still apply to whatever was typed.
std::optional<MqttFormProblem> CheckMqttForm(const MqttForm& form, bool forTest) {
    const auto blank = form.host.find_first_not_of(" \t") == std::string::npos;
    if ((form.enabled || forTest) && blank)
        return MqttFormProblem{MqttField::Host, "Please set the broker's host!"};
    // A URL pasted from a broker's web page: the library would look it up as a name.
    if (form.host.find("://") != std::string::npos)
        return MqttFormProblem{MqttField::Host,
                               "Please set the broker's host without \"mqtt://\" before it!"};
    // Leading and trailing blanks are tolerated; only a blank before the last non-blank is
    // refused. So " a b " fails on the space between a and b, while " ab " passes.
    const auto first = form.host.find_first_not_of(" \t");
    const auto last = form.host.find_last_not_of(" \t");
    if (first != std::string::npos && form.host.find_first_of(" \t", first) < last)
        return MqttFormProblem{MqttField::Host, "The host must not contain spaces!"};
    unsigned long port = 0;
    bool digits = !form.port.empty();
    for (char c : form.port) {
        if (c < '0' || c > '9') {
            digits = false;
            break;
        }
        // The value saturates at 1000000, so a long digit string cannot overflow and still ends
        // above 65535: "99999999999" is refused just like "70000". A sign, a space or an empty
        // string is refused as not digits, and "0" is refused as out of range.
        port = std::min<unsigned long>(port * 10 + static_cast<unsigned long>(c - '0'), 1000000);
    }
    if (!digits || port < 1 || port > 65535)
        return MqttFormProblem{MqttField::Port, "The port must be a number from 1 to 65535!"};
    // The prefix is trimmed first, so "a/" passes like "a".
    if (auto problem = MqttPrefixProblem(TrimMqttPrefix(form.prefix)))
        return MqttFormProblem{MqttField::Prefix, std::move(*problem)};
    return std::nullopt;
}

} // namespace hygro
