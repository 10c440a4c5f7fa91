/*
 * Checks the exact text of alarm-mail lines. For each kind of condition change, ConditionMailLine
 * gives a line, or none, in the every-reading mode and in the per-episode mode. SummaryLines gives
 * one line for each open episode. The expected strings include the CRLF ending, so any change in
 * wording, time format or line end fails here.
 */
#include "actions/alarm_mail_lines.h"

#include <gtest/gtest.h>

namespace hygro {
namespace {

// Builds a SystemTime on one fixed day so that only the clock part differs between cases; the
// comma expressions only set several fields on one line.
SystemTime At(int hour, int minute, int second) {
    SystemTime t{};
    t.wYear = 2026, t.wMonth = 12, t.wDay = 13;
    t.wHour = static_cast<std::uint16_t>(hour), t.wMinute = static_cast<std::uint16_t>(minute);
    t.wSecond = static_cast<std::uint16_t>(second);
    return t;
}

TEST(AlarmMailLines, WhichChangeAddsWhichLineInEachMode) {
    using Kind = ConditionNews::Kind;
    struct Case {
        Kind kind;
        const char* everyReading; // "" no line
        const char* perEpisode;
    };
    const Case cases[] = {
        // The start goes out as the reading's own line, in both modes.
        {Kind::EpisodeStarted, "", ""},
        {Kind::BackToNormal, "", "Office\xEF\xBC\x8C back to normal at 14:40\r\n"},
        {Kind::SilenceStarted, "Office silent since 2026-12-13 14:02:10\r\n",
         "Office silent since 2026-12-13 14:02:10\r\n"},
        {Kind::SilenceEnded, "Office answers again at 2026-12-13 14:40:00\r\n",
         "Office answers again at 2026-12-13 14:40:00\r\n"},
        {Kind::FailingStarted, "Office sensor error since 2026-12-13 14:02:10\r\n",
         "Office sensor error since 2026-12-13 14:02:10\r\n"},
        {Kind::FailingEnded, "Office sensor error ended at 2026-12-13 14:40:00\r\n",
         "Office sensor error ended at 2026-12-13 14:40:00\r\n"},
    };
    for (const Case& c : cases) {
        // The fourth field is the time 14:40:00 and the fifth 14:02:10. The expected texts show
        // which one each kind prints: starts print the second time ("since 14:02:10"), ends and
        // back-to-normal print the first ("at 14:40:00", or "14:40" with hours and minutes only).
        const ConditionNews news{c.kind, 3, "Office", At(14, 40, 0), At(14, 2, 10)};
        for (const auto& [mode, want] : {std::pair{MailLines::EveryReading, c.everyReading},
                                         std::pair{MailLines::PerEpisode, c.perEpisode}}) {
            // value_or maps a missing line to the empty text, so "no line" and an empty expected
            // string compare equal here.
            const std::optional<std::string> line = ConditionMailLine(news, mode);
            EXPECT_EQ(line.value_or(""), want)
                << static_cast<int>(c.kind) << " mode " << static_cast<int>(mode);
        }
    }
}

TEST(AlarmMailLines, OneSummaryLinePerOpenEpisode) {
    const std::vector<EpisodeSummary> episodes = {
        {"Office", At(14, 2, 0), 31, {Quantity::Humidity, 74.0, false}},
        {"Cold room", At(9, 5, 30), 1, {Quantity::Temperature, -3.5, true}},
    };
    // The quantity picks the unit, and the bool picks min over max. The humidity episode reports
    // "max 74.0", the temperature one "min -3.5". A count of 31 prints "readings" and a count of 1
    // prints "reading". Times keep hours and minutes only, so 09:05:30 prints as 09:05.
    const std::vector<std::string> lines = SummaryLines(episodes);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Office\xEF\xBC\x8C still outside since 14:02, 31 readings, max 74.0 %\r\n");
    EXPECT_EQ(lines[1],
              "Cold room\xEF\xBC\x8C still outside since 09:05, 1 reading, min -3.5 \xE2\x84\x83\r\n");
    EXPECT_TRUE(SummaryLines({}).empty());
}

} // namespace
} // namespace hygro
