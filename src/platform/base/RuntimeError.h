// The language run time's trappable errors: a number and a description, raised as one exception type.
// Every layer raises these for the conditions the run time reports; the Parts catch them where they handle errors.
#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Error numbers of the run time, by their usual names.
enum RuntimeErrorNumber : int {
  errOverflow = 6,
  errOutOfMemory = 7,
  errTypeMismatch = 13,
  errStringTooComplex = 16,
  errBadFileNameOrNumber = 52,
  errFileNotFound = 53,
  errBadFileMode = 54,
  errFileAlreadyOpen = 55,
  errDeviceIO = 57,
  errFileAlreadyExists = 58,
  errDiskFull = 61,
  errInputPastEnd = 62,
  errTooManyFiles = 67,
  errDeviceUnavailable = 68,
  errPermissionDenied = 70,
  errDiskNotReady = 71,
  errRenameAcrossDisks = 74,
  errPathFileAccess = 75,
  errPathNotFound = 76,
  errInvalidProcedureCall = 5,
};

// The run time's description of an error number ("File not found" for 53); "Application-defined or
// object-defined error" for numbers it does not know.
std::string RuntimeErrorDescription(int number);

class RuntimeError : public std::runtime_error {
 public:
  explicit RuntimeError(int number) : RuntimeError(number, RuntimeErrorDescription(number)) {}
  RuntimeError(int number, std::string description)
      : std::runtime_error(description), number_(number), description_(std::move(description)) {}

  int Number() const noexcept { return number_; }
  const std::string& Description() const noexcept { return description_; }

 private:
  int number_;
  std::string description_;
};

}  // namespace platform
