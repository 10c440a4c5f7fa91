// The PDF report: one page per sensor with its two charts of a span, the span's figures
// and its alarm records. GUI thread only (the charts are QCustomPlot widgets).
#pragma once

#include "acq/alarm_file.h"
#include "report/history_reader.h"
#include "report/span_stats.h"
#include "util/temperature_unit.h"

#include <QColor>
#include <QString>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

namespace hygro::ui {

struct ReportSensor {
    QString name;
    int number = 0;
    std::filesystem::path folder; // the data folder: data path / the sensor's folder
    QColor colour;
    SpanLimits limits;
    // The sensor's alarm file as read under the database lock; the span's are picked out.
    std::vector<AlarmRecord> alarms;
};

enum class ReportPageSize { A4, Letter };

struct ReportRequest {
    std::vector<ReportSensor> sensors;
    LocalDateTime from;
    LocalDateTime to;
    ReportPageSize pageSize = ReportPageSize::A4;
    // Of every temperature printed and drawn (the figures are worked out in °C).
    TemperatureUnit unit = TemperatureUnit::Celsius;
};

// Hears the sensor being read (index into the request) and the fraction of its span read;
// false cancels the report.
using ReportProgress = std::function<bool(std::size_t sensor, double fraction)>;

// Writes the report to `file` through a temporary file renamed at the end, so a failed or
// cancelled report leaves no file (and an existing one untouched). False with a message in
// *error (when given); a cancel gives an empty message.
bool WriteReportPdf(const ReportRequest& request, const QString& file, QString* error,
                    const ReportProgress& progress = {});

// The figures' texts as the report prints them, one row per figure.
struct FigureRow {
    QString label;
    QString humidity;
    QString temperature;
    QString dewPoint;
};
std::vector<FigureRow> FigureRows(const SpanFigures& figures,
                                  TemperatureUnit unit = TemperatureUnit::Celsius);

// "2026-12-13 19:05:00".
QString ReportTimeText(const SystemTime& t);
// Seconds as "h:mm" (minutes rounded down).
QString DurationText(std::int64_t seconds);

// Curve points of a span reduced to at most about twice `buckets` points: the lowest and
// the highest valid value of each equal slice of time, in time order, so a short excursion
// still shows. x is UTC seconds. Readings further apart than kGapSeconds (and two slices)
// get a NaN point between them: the curve breaks there.
class CurveSampler {
  public:
    static constexpr std::int64_t kGapSeconds = 600;
    CurveSampler(std::time_t from, std::time_t to, int buckets);
    void Add(std::time_t t, double v);
    std::vector<std::pair<double, double>> Points() const;

  private:
    struct Bucket {
        bool used = false;
        std::time_t minAt = 0, maxAt = 0;
        double min = 0, max = 0;
    };
    std::time_t m_from;
    double m_width;
    std::vector<Bucket> m_buckets;
};

} // namespace hygro::ui
