// The program's texts (UTF-8 in string_views, as the templates hold them)
// as the toolkit's strings.
#pragma once

#include <QString>

#include <string_view>

namespace vr {

inline QString text_of(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

}  // namespace vr
