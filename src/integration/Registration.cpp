#include "integration/Registration.h"

namespace integration {

std::string QuoteIfNeeded(std::string_view strText) {
  if (strText.find_first_of(" ,") == std::string_view::npos) return std::string(strText);
  std::string s;
  s.reserve(strText.size() + 2);
  s += '"';
  s += strText;
  s += '"';
  return s;
}

}  // namespace integration
