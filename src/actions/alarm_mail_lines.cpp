/*
 * Turns acquisition events into alarm mail text. ConditionMailLine gives at most one line for a
 * condition change, and SummaryLines gives one line for each open episode. Both convert the sensor
 * name to UTF-16 before the mail code's line builders get it.
 */
#include "actions/alarm_mail_lines.h"

#include "mail/mail_opt.h"
#include "util/text.h"

namespace hygro {

std::optional<std::string> ConditionMailLine(const ConditionNews& news, MailLines mode) {
    const std::u16string name = ToUtf16(news.name);
    using Kind = ConditionNews::Kind;
    switch (news.kind) {
    case Kind::SilenceStarted:
        return SilentLine(name, news.since);
    case Kind::SilenceEnded:
        return AnswersAgainLine(name, news.at);
    case Kind::FailingStarted:
        return SensorErrorLine(name, news.since);
    case Kind::FailingEnded:
        return SensorErrorEndedLine(name, news.at);
    case Kind::BackToNormal:
        // A return to normal gets a line only in PerEpisode mode; in any other mode it gets none.
        if (mode == MailLines::PerEpisode) return EpisodeEndLine(name, news.at);
        return std::nullopt;
    case Kind::EpisodeStarted:
        return std::nullopt;
    }
    // Reached only for a kind outside the listed enumerators, which gets no line.
    return std::nullopt;
}

std::vector<std::string> SummaryLines(const std::vector<EpisodeSummary>& episodes) {
    std::vector<std::string> lines;
    lines.reserve(episodes.size());
    for (const EpisodeSummary& e : episodes) {
        // Humidity maps to Humidity; every other quantity is treated as Temperature.
        const EpisodeWorst worst{e.worst.quantity == Quantity::Humidity ? EpisodeQuantity::Humidity
                                                                        : EpisodeQuantity::Temperature,
                                 e.worst.value, e.worst.low};
        lines.push_back(EpisodeSummaryLine(ToUtf16(e.name), e.start, static_cast<int>(e.readings), worst));
    }
    return lines;
}

} // namespace hygro
