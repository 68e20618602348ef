// Self-registration of the installed components (libraries, servers, registry files) and the helpers the
// registration commands are built with.
#pragma once

#include <string>
#include <string_view>

namespace integration {

// The text in double quotes when it holds a blank or a comma (so a command line keeps it one argument), else as is.
std::string QuoteIfNeeded(std::string_view strText);

}  // namespace integration
