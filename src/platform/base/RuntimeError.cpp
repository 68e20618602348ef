/*
 * Maps a run-time error number to its fixed English text with one switch that keeps no state;
 * RuntimeError's one-argument constructor calls it, so the text becomes both what() and
 * Description().
 */
#include "platform/base/RuntimeError.h"

namespace platform {

// Takes a plain int rather than RuntimeErrorNumber, so numbers that have no enumerator, such as 9
// or 11, still get their own text.
std::string RuntimeErrorDescription(int number) {
  switch (number) {
    case 3:
      return "Return without GoSub";
    case 5:
      return "Invalid procedure call or argument";
    case 6:
      return "Overflow";
    case 7:
      return "Out of memory";
    case 9:
      return "Subscript out of range";
    case 11:
      return "Division by zero";
    case 13:
      return "Type mismatch";
    case 14:
      return "Out of string space";
    case 16:
      return "Expression too complex";
    case 52:
      return "Bad file name or number";
    case 53:
      return "File not found";
    case 54:
      return "Bad file mode";
    case 55:
      return "File already open";
    case 57:
      return "Device I/O error";
    case 58:
      return "File already exists";
    case 61:
      return "Disk full";
    case 62:
      return "Input past end of file";
    case 67:
      return "Too many files";
    case 68:
      return "Device unavailable";
    case 70:
      return "Permission denied";
    case 71:
      return "Disk not ready";
    case 74:
      return "Can't rename with different drive";
    case 75:
      return "Path/File access error";
    case 76:
      return "Path not found";
    // Zero, negative numbers and gaps such as 10 or 56 end here, so the result is never empty and
    // an unlisted number raises no error of its own.
    default:
      return "Application-defined or object-defined error";
  }
}

}  // namespace platform
