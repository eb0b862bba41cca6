// The log lines and reports of tovrank-download: one line per event, the
// time in UTC first, the sd-daemon priority prefix when standard output is
// the journal; the --list table and the --check report, as text or JSON.
#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "downlink/station.h"

namespace tovrank::download {

std::string log_line(const std::tm& utc, downlink::Priority priority, std::string_view text,
                     bool journal);

struct ListRow {
  std::string number;
  std::string source;
  std::string destination;
  std::uint32_t size = 0;
  std::string held;  // have, partial, missing, given up
  bool wanted = false;
  std::string title;
};

std::vector<ListRow> list_rows(const downlink::Station& station, const downlink::Want* want);
std::string list_text(const std::vector<ListRow>& rows);
std::string list_json(const std::vector<ListRow>& rows);

struct CheckItem {
  std::string name;
  bool ok = true;
  std::string detail;
};
struct CheckReport {
  std::vector<CheckItem> items;
  std::size_t known = 0;
  std::size_t wanted = 0;
  std::size_t stored = 0;
  std::size_t partial = 0;
  std::size_t given_up = 0;
  std::uint64_t missing_bytes = 0;
  bool ok() const;
};
std::string check_text(const CheckReport& report);
std::string check_json(const CheckReport& report);

}  // namespace tovrank::download
