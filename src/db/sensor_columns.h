// Column names of the six device tables. The heads in wifi_sensor_db.cpp are built from
// these, and every reader goes through them (mostly via sensor_row.h), so a misspelt
// column fails to compile instead of silently reading a fallback.
#pragma once

namespace hygro::columns {

namespace dev {
inline constexpr char kId[] = "ID";
inline constexpr char kName[] = "Name";
inline constexpr char kFolder[] = "Folder";
// Time of the last reading stored.
inline constexpr char kLYear[] = "LYear";
inline constexpr char kLMonth[] = "LMonth";
inline constexpr char kLDay[] = "LDay";
inline constexpr char kLHour[] = "LHour";
inline constexpr char kLMinute[] = "LMinute";
inline constexpr char kLSecond[] = "LSecond";
inline constexpr char kHMax[] = "HMax";
inline constexpr char kHMin[] = "HMin";
inline constexpr char kTMax[] = "TMax";
inline constexpr char kTMin[] = "TMin";
// Clear time: alarm records up to it were removed.
inline constexpr char kAlarmYear[] = "AlarmYear";
inline constexpr char kAlarmMonth[] = "AlarmMonth";
inline constexpr char kAlarmDay[] = "AlarmDay";
inline constexpr char kAlarmHour[] = "AlarmHour";
inline constexpr char kAlarmMinute[] = "AlarmMinute";
inline constexpr char kAlarmSecond[] = "AlarmSecond";
// Seen time: alarm records up to it count as acknowledged.
inline constexpr char kAlarmYear2[] = "AlarmYear2";
inline constexpr char kAlarmMonth2[] = "AlarmMonth2";
inline constexpr char kAlarmDay2[] = "AlarmDay2";
inline constexpr char kAlarmHour2[] = "AlarmHour2";
inline constexpr char kAlarmMinute2[] = "AlarmMinute2";
inline constexpr char kAlarmSecond2[] = "AlarmSecond2";
inline constexpr char kOnPic[] = "OnPic";
inline constexpr char kSerial[] = "Serial";
// Readings in a row outside the limits before an alarm is raised.
inline constexpr char kAlarmAfter[] = "AlarmAfter";
// Polls without an answer (or error values in a row) before the sensor counts as silent.
inline constexpr char kSilentAfter[] = "SilentAfter";
} // namespace dev

namespace pic {
inline constexpr char kId[] = "ID";
inline constexpr char kPosX[] = "PosX";
inline constexpr char kPosY[] = "PosY";
} // namespace pic

namespace lumo {
inline constexpr char kId[] = "ID";
inline constexpr char kColorR[] = "ColorR";
inline constexpr char kColorG[] = "ColorG";
inline constexpr char kColorB[] = "ColorB";
inline constexpr char kLine1[] = "Line1";
inline constexpr char kLine2[] = "Line2";
inline constexpr char kShow[] = "Show";
} // namespace lumo

namespace net {
inline constexpr char kId[] = "ID";
inline constexpr char kRemoteIP[] = "RemoteIP";
inline constexpr char kRemotePort[] = "RemotePort";
inline constexpr char kLocalPort[] = "LocalPort";
inline constexpr char kOn[] = "On";
inline constexpr char kConnect[] = "Connect";
inline constexpr char kSocket[] = "Socket";
inline constexpr char kSendRev[] = "SendRev";
} // namespace net

namespace table {
inline constexpr char kId[] = "ID";
inline constexpr char kNo[] = "No.";
inline constexpr char kModel[] = "Model";
inline constexpr char kTime[] = "Time";
inline constexpr char kHumidity[] = "Humidity";
inline constexpr char kTemperature[] = "Temperature";
inline constexpr char kAlarm[] = "Alarm";
} // namespace table

namespace tree {
inline constexpr char kId[] = "ID";
inline constexpr char kTreeItem[] = "HTREEITEM";
} // namespace tree

} // namespace hygro::columns
