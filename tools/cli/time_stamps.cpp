// time_stamps.cpp: time columns and the stamps of forecast steps.
#include "time_stamps.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>

namespace dederir_cli {

namespace {

// A stamp taken apart.
struct Stamp {
  // Says which of the fields below hold a value; the others keep their zero or empty defaults.
  enum Kind { quarter, month, day, number } kind;
  long year = 0;    // quarter, month, day
  int sub = 0;      // quarter 1..4, month 1..12
  int mday = 0;     // day of the month (day), 0 for a month without a day
  long value = 0;   // number
  std::string sep;  // what stands between year and quarter ("Q", "-Q", " Q")
};

// Whether count characters from position from on are all digits; false when they would run past
// the end, so callers need no length test first. A count of 0 gives true.
bool digits(const std::string& s, std::size_t from, std::size_t count) {
  if (from + count > s.size()) return false;
  for (std::size_t i = from; i < from + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// Tries quarters, then months and days, then whole numbers, and gives nothing for any other text.
// The caller then falls back to "LAST+h" labels.
std::optional<Stamp> parse_stamp(const std::string& s) {
  Stamp st{};
  if (s.size() >= 6 && digits(s, 0, 4)) {
    const long year = std::stol(s.substr(0, 4));
    // YYYYQq, YYYY-Qq, YYYY Qq
    for (const char* sep : {"Q", "-Q", " Q", "q"}) {
      const std::string sp(sep);
      // The length must match exactly, so trailing text rules a quarter out: "1959-Q2" is 4 + 2 +
      // 1 = 7 characters. The separator found is kept, so that the following stamps are written in
      // the same style.
      if (s.size() == 4 + sp.size() + 1 && s.compare(4, sp.size(), sp) == 0 && digits(s, 4 + sp.size(), 1)) {
        const int q = s.back() - '0';
        if (q < 1 || q > 4) return std::nullopt;
        st.kind = Stamp::quarter, st.year = year, st.sub = q, st.sep = sp;
        return st;
      }
    }
    // YYYY-MM, YYYY-MM-DD
    if (s[4] == '-' && digits(s, 5, 2) && (s.size() == 7 || (s.size() == 10 && s[7] == '-' && digits(s, 8, 2)))) {
      const int m = std::stoi(s.substr(5, 2));
      if (m < 1 || m > 12) return std::nullopt;
      st.year = year, st.sub = m;
      st.kind = s.size() == 7 ? Stamp::month : Stamp::day;
      st.mday = s.size() == 7 ? 0 : std::stoi(s.substr(8, 2));
      return st;
    }
    // Stops a longer text with four leading digits from being read as a whole number; otherwise
    // 195912 after 195911 would be continued as 195913.
    if (s.size() > 4) return std::nullopt;
  }
  // The sign is skipped before the digit test. A lone "-" would pass that test with a count of 0,
  // hence the separate comparison, which keeps it from std::stol.
  if (!s.empty() && s.size() < 12 && digits(s, s[0] == '-' ? 1 : 0, s.size() - (s[0] == '-' ? 1 : 0)) &&
      s != "-") {
    st.kind = Stamp::number, st.value = std::stol(s);
    return st;
  }
  return std::nullopt;
}

// days_from_civil: days since 1970-01-01 of a proleptic Gregorian date
// (H. Hinnant's algorithm, "chrono-Compatible Low-Level Date Algorithms").
long days_from_civil(long y, int m, int d) {
  // January and February count as months of the previous year, so the year starts in March and a
  // leap day falls at its end. 1970-01-01 gives y = 1969, doy = 306, doe = 135080 and era = 4, and
  // 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  // Rounds down for a negative y too, where plain division would round towards zero: -1 gives era
  // -1 and yoe 399.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same March-based year. Day 0 gives doe = 135080, yoe =
// 369, doy = 306 and mp = 10, hence d = 1, m = 1 and y = 369 + 1600 + 1 = 1970.
void civil_from_days(long z, long& y, int& m, int& d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// The first conversion in fmt must be %ld, any further ones %d; arguments that fmt does not use
// are ignored by printf's rules.
std::string format(const char* fmt, long a, int b = 0, int c = 0) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a, b, c);
  return buf;
}

}  // namespace

// Compares the whole name in lower case, so "Date" matches and "update" does not.
bool looks_like_time_name(const std::string& name) {
  std::string n;
  for (char c : name) n += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  static const char* const names[] = {"date", "time", "period", "quarter", "month", "year",
                                      "week", "day", "timestamp", "datetime", "index"};
  return std::find_if(std::begin(names), std::end(names), [&](const char* x) { return n == x; }) !=
         std::end(names);
}

std::vector<std::string> following_stamps(const std::vector<std::string>& stamps, int horizon) {
  std::vector<std::string> out;
  const std::string& last_text = stamps.back();
  // Clears out first and labels every step from the last text, so the result has horizon entries.
  const auto fallback = [&]() {
    out.clear();
    for (int h = 1; h <= horizon; ++h) out.push_back(last_text + "+" + std::to_string(h));
    return out;
  };
  const std::optional<Stamp> last = parse_stamp(last_text);
  const std::optional<Stamp> before =
      stamps.size() >= 2 ? parse_stamp(stamps[stamps.size() - 2]) : std::optional<Stamp>();
  // The step is taken from the last two rows alone, so a single row, an unreadable stamp or two
  // different kinds leave no pattern to continue.
  if (!last || !before || before->kind != last->kind) return fallback();
  switch (last->kind) {
    case Stamp::quarter: {
      // Quarters are counted as year * 4 + quarter - 1, which makes the year change plain
      // arithmetic: 1959Q3 and 1959Q4 are 7838 and 7839, the step is 1, and 7840 is 1960Q1.
      const long step = (last->year * 4 + last->sub - 1) - (before->year * 4 + before->sub - 1);
      // Equal or descending stamps give no usable step; the same test guards the other kinds
      // below.
      if (step < 1) return fallback();
      for (int h = 1; h <= horizon; ++h) {
        const long qi = last->year * 4 + last->sub - 1 + step * h;
        out.push_back(format("%ld", qi / 4) + last->sep + std::to_string(qi % 4 + 1));
      }
      return out;
    }
    case Stamp::month:
    case Stamp::day: {
      // Full dates count as monthly only up to day 28, which exists in every month, so last->mday
      // can be reused unchanged. Dates on the 29th or later advance by a number of days instead.
      const bool monthly = last->kind == Stamp::month || (last->mday == before->mday && last->mday <= 28);
      if (monthly) {
        const long step = (last->year * 12 + last->sub - 1) - (before->year * 12 + before->sub - 1);
        if (step < 1) return fallback();
        for (int h = 1; h <= horizon; ++h) {
          const long mi = last->year * 12 + last->sub - 1 + step * h;
          out.push_back(last->kind == Stamp::month ? format("%04ld-%02d", mi / 12, static_cast<int>(mi % 12 + 1))
                                                   : format("%04ld-%02d-%02d", mi / 12,
                                                            static_cast<int>(mi % 12 + 1), last->mday));
        }
        return out;
      }
      // Going through day numbers lets month ends and leap years come out right: 2024-02-15 and
      // 2024-02-22 give a step of 7 and then 2024-02-29.
      const long d1 = days_from_civil(last->year, last->sub, last->mday);
      const long step = d1 - days_from_civil(before->year, before->sub, before->mday);
      if (step < 1) return fallback();
      for (int h = 1; h <= horizon; ++h) {
        long y;
        int m, d;
        civil_from_days(d1 + step * h, y, m, d);
        out.push_back(format("%04ld-%02d-%02d", y, m, d));
      }
      return out;
    }
    case Stamp::number: {
      const long step = last->value - before->value;
      if (step < 1) return fallback();
      for (int h = 1; h <= horizon; ++h) out.push_back(std::to_string(last->value + step * h));
      return out;
    }
  }
  // Each case above returns, so this line only gives the function a result for a kind outside the
  // enumeration.
  return fallback();
}

}  // namespace dederir_cli
