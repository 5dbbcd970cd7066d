/*
 * Checks a path's type and permissions without opening it, and separately condenses records
 * already in memory into one line; the two functions share no state.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "formats/held_readers.h"

namespace vr {

Status readable_regular_file(const std::string& path) {
  struct stat st {};
  // stat follows links, so a link to a regular file passes, while a dangling one fails here with
  // errno's text.
  if (::stat(path.c_str(), &st) != 0) return failure(path + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return failure(path + ": a folder, not a file");
  if (!S_ISREG(st.st_mode)) return failure(path + ": not a regular file");
  if (::access(path.c_str(), R_OK) != 0) return failure(path + ": " + std::strerror(errno));
  return {};
}

std::string held_file_summary(const HeldFile& file) {
  bool has[2] = {false, false};
  double first = 0, last = 0;
  for (std::size_t i = 0; i < file.records.size(); ++i) {
    const HeldRecord& r = file.records[i];
    has[0] = has[0] || r.has[0];
    has[1] = has[1] || r.has[1];
    // The first record seeds both ends, so the initial zeros don't count: records at 2.0 and 5.5 s
    // give a span of 3.500 s.
    if (i == 0 || r.seconds < first) first = r.seconds;
    if (i == 0 || r.seconds > last) last = r.seconds;
  }
  std::string channels = has[0] && has[1] ? "CH1 CH2" : has[0] ? "CH1" : has[1] ? "CH2" : "no channel";
  char span[48];
  std::snprintf(span, sizeof span, "%.3f s", last - first);
  const std::size_t n = file.records.size();
  return file.kind + ": " + std::to_string(n) + (n == 1 ? " record, " : " records, ") + channels + ", " + span;
}

}  // namespace vr
