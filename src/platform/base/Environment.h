// Environment variables, as a program reads them: one lookup type for every reader, so that tests can hand any
// program or service an environment of their own, and one lookup of the process's real environment.
//
// Only a program's main asks for HostEnvironment(); everything below it takes the lookup it is given.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The value of a variable, or nothing when it is not set (an empty value is set).
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The environment of the process running us, read at each lookup.
EnvironmentLookup HostEnvironment();

// A fixed environment, as tests and callers that build one want it.
EnvironmentLookup FixedEnvironment(std::map<std::string, std::string, std::less<>> variables);

}  // namespace platform
