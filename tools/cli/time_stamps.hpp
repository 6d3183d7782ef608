// time_stamps.hpp: the time stamps of a data file's time column, and the
// stamps of the steps after its last row, so that a forecast is labelled
// with the dates it is for.
//
// A stamp continues in the pattern of the last two rows when it is one of
//   1959Q2, 1959-Q2, 1959 Q2     quarters
//   1959-04, 1959-04-01 (the same day of the month in both rows)   months
//   1959-04-01                   days (the day difference of the last two rows)
//   1959, 17                     whole numbers (their difference)
// and otherwise is "LAST+h" (the last stamp and the step).
#ifndef DEDERIR_TOOLS_TIME_STAMPS_HPP
#define DEDERIR_TOOLS_TIME_STAMPS_HPP

#include <string>
#include <vector>

namespace dederir_cli {

// looks_like_time_name: whether a column header names time stamps (date,
// time, period, quarter, month, year, week, day, timestamp, datetime; any
// case), for the detection of a time column that --time-column does not name.
bool looks_like_time_name(const std::string& name);

// following_stamps: the stamps of the horizon steps after the last of stamps
// (not empty).
std::vector<std::string> following_stamps(const std::vector<std::string>& stamps, int horizon);

}  // namespace dederir_cli

#endif
