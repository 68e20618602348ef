// The message table and the filling in of its placeholders.
#include "common/Messages.h"

#include <algorithm>
#include <string>

#include "platform/base/RuntimeError.h"
#include "platform/base/Text.h"

namespace common {

namespace {

// Texts are kept exactly as shown, blanks included: several begin or end with blanks because callers join them
// to a value or to another text.
constexpr MessageEntry kMessages[] = {
    // Captions
    {1, "Setup Message"},
    // Begin dialog
    {100, "Click this button to install |1 software to the specified destination directory."},
    {101, "Click this button to install |1 software to your computer."},
    // Welcome dialog
    {200, "Welcome to the |1 installation program."},
    // Path dialog
    {300, "Please enter the drive or path containing the |1 source files."},
    {301, "Enter or select a destination directory."},
    {302, "The destination directory:"},
    {303, "does not exist.  Do you want the directory to be created?"},
    {304, "Change Directory"},
    {305, "Install From"},
    // Installation errors and questions
    {400, "An error occurred while calculating required disk space."},
    {401, "Cannot read drive "},
    {402, "Please verify the drive door is closed and that the disk is formatted and free of errors."},
    {403, "Could not open the file named:"},
    {404, "Could not read from the file named:"},
    {405, "Could not write to the file named:"},
    {406, "Please verify that the destination drive has enough disk space."},
    {407, "Could not create directory:"},
    {411, "Are you sure you want to Exit?"},
    {412, "|1 Setup was interrupted before your new software was fully installed."},
    {413, "You can run |1 Setup in its entirety at a later time to complete the installation."},
    {414, "Setup is not yet complete."},
    {415, "If you quit now, this product will not be correctly installed."},
    {416, "Quit the setup of this product?"},
    {417, "|1 Setup was completed successfully."},
    {418, "|1 Setup was not completed successfully."},
    {419, "Error determining allocation unit for drive "},
    {420, "is in the Setup source files directory.  Please type a different directory."},
    {421, "Could not create the file named:"},
    {422, "Please verify that destination drive is not write protected."},
    {423, "Please insert the disk labeled:"},
    {424, "'Disk "},
    {425, "' into drive "},
    {426, "Section:  "},
    {427, "Invalid line in setup information file!"},
    {428, "The specified directory:"},
    {429,
     "is invalid, incomplete, or write protected.  Please type a full path with drive letter; for example 'C:\\APPS'."},
    {430, "The directory doesn't exist!"},
    {431, "Invalid Directory Name"},
    {432, "The destination file is write protected."},
    {433, "The destination file in in-use.  Please ensure that all other applications are closed."},
    {434, "Out of space on destination drive "},
    {435, "An access violation occurred while copying the file."},
    {436, "A sharing violation occurred while copying the file."},
    {437, "Out of memory trying to copy the file."},
    {438, "Cannot create temporary file."},
    {439, "Cannot delete existing destination file."},
    {440, "Cannot rename temporary file."},
    {441, "Cannot read source file."},
    {442, "Cannot read destination file attributes."},
    {443, "Internal copy error."},
    {444, "  The file could not be installed."},
    {445, "Please check the connection to drive "},
    {446,
     "If you ignore a copy error, the file will not be copied.  The application may not function properly as a result. "
     " Do you want to ignore the error?"},
    {447, "The drive specified by the 'TMP' or 'TEMP' environment variable is not ready."},
    {448,
     "The line 'device=vshare.386' may need to be added to the [386Enh] section of your SYSTEM.INI file to ensure "
     "proper operation of your new software."},
    {449, "Cannot read network path '|1'."},
    {450, "Please verify that this path is correct and that you have permission to access it."},
    {451, "Application removal logfile '|1' not found.  Unable to continue."},
    {452, "Invalid command-line parameters.  Unable to continue."},
    {453, "Application removal executable '|1' not found.  Unable to continue."},
    {454, "Remove |1"},
    {455, "Error registering the application removal executable with Windows"},
    {456, "Error creating a Program Manager icon for the application removal utility"},
    {457,
     "Setup is about to replace a pre-existing file(s).  This may cause loss of data for an existing application."},
    {458,
     "Installing over an existing installation without first removing it may damage that installation or cause future "
     "attempts to remove the installation to fail."},
    {459, "Cancel setup?"},
    {460, "Please run setup again and select a new location for application files"},
    {461, "Are you sure you want to continue?"},
    {462, "An error occurred trying to update the Windows registration database."},
    {463, "Microsoft Shared\\"},
    {465, "An error occurred trying to create the program group '|1'"},
    {466, "An error occurred trying to create a program icon for '|1'"},
    {467, "An error occurred trying to copy '|1' to the application directory"},
    {468, "The file '|1' could not be registered because it was not found."},
    {469,
     "Windows was unable to run the program '|1'.  Your system may be low on memory, or the program may not have been "
     "found."},
    {470,
     "Error: 'SETUP.LST' contains no information on how to register the remote component '|1'.  This information "
     "should have been found in a '|2' key in SETUP.LST"},
    {471, "Program Manager"},
    {472, "Unexpected error creating '|1':"},
    // Main sequence
    {500,
     "Setup was unable to determine a valid default destination directory.  You will need to specify a destination "
     "directory."},
    {501, "Setup is checking for necessary disk space..."},
    {502, "Setup is creating program icons..."},
    {503, "Setup is updating your system..."},
    {504, "The name of the application's executable file could not be determined."},
    {505, "|1 Setup"},
    {506, "The SETUP.LST file is corrupt or could not be found."},
    {507, "An unexpected setup error has occurred!"},
    {508,
     "Setup customization error:  An icon needs to be created for |1, but no folder or Program Manager group was "
     "created for this purpose."},
    {509, "Setup error:  Missing 'CommitAction()' or 'AbortAction()'."},
    {510, "Remote Automation Management"},
    {511, "Automation Manager"},
    {512, "RemAuto Connection Manager"},
    // Disk space
    {600, "Error determining disk space free for drive "},
    // Dialog captions and labels
    {701, "Directory:"},
    {702, "&Change Directory"},
    {703, "E&xit Setup"},
    {704, "Begin the installation by clicking the button below."},
    {705, "Cancel"},
    {706, "Destination File:"},
    {707, "&Install Now"},
    {708, "&Change Drive"},
    {709, "Drive"},
    {710, "Space Available"},
    {711, "Space Needed"},
    {712, "Space Required"},
    {713, "There is not enough free disk space on one or more drives."},
    {714, "OK"},
    {715, "Dri&ves:"},
    {716, "&Directories:"},
    {717, "&Path:"},
    {718,
     "Setup cannot install system files or update shared files if they are in use.  Before proceeding, we recommend "
     "that you close any applications you may be running."},
    // Remote server details
    {900, "Network &Address"},
    {901, "Network &Protocol"},
    {902, "&Continue"},
    {903, "E&xit Setup"},
    {904, "Remote OLE Server Configuration"},
    {905, "Please fill in the requested configuration information about the following remote server:"},
    {906, "The protocol sequence |1 (|2) is not supported or available on this machine"},
    {907, "The protocol sequence '|1' ('|2') is invalid"},
    {908, "An unexpected error occurred while determining the protocol sequences available on this machine"},
    {909, "Setup error:  An error occurred trying to read protocols from the SETUP.LST file."},
    {910, "None of the protocols needed by this application appear to be available or installed on this machine."},
    {911,
     "In order to run Setup successfully, you will need to first install one of the following network protocol "
     "sequences: "},
    {912,
     "This application will not be able to access the remote component '|1' until the protocol '|2' is installed."},
    // Installation log
    {2000, "File currently on disk was already up to date"},
    {2001, "File was not found or was an older version -- new file copied"},
    {2002, "ERROR:"},
    {2003, "WARNING:"},
    {2004, "DURING THIS ACTION:"},
    {2005, "Error writing to logfile '|1'"},
    {2006, "Setup fatal error: Unable to generate installation log file."},
    {2007, "PLEASE DO NOT MODIFY OR DELETE THIS FILE!"},
    {2008, "This file contains information about the installation of an application."},
    {2009,
     "It will be used to automatically remove all application components from your computer if you choose to do so."},
    {2010, "There was an unexpected problem trying to create or write to the logfile '|1'.  Error number is |2."},
    {2011, "Out of memory trying to create or write to the logfile '|1'"},
    {2012, "User Responded with '|1'"},
    {2013, "Error attempting to run the application removal program to remove temporary installation files."},
    {2014, "Setup will now start the application removal utility to remove temporary installation files."},
    // Names of message-box answers
    {2100, "OK"},
    {2101, "Cancel"},
    {2102, "Abort"},
    {2103, "Retry"},
    {2104, "Ignore"},
    {2105, "Yes"},
    {2106, "No"},
    {2107, "(Unknown)"},
    // Component registration
    {2200, "An error occurred while registering the file '|1'"},
    {2201, "Unexpected error while registering file '|1'"},
    {2202, "Could not initialize OLE in order to register file '|1'"},
    {2203, "LoadLibrary() failed while registering file '|1'"},
    {2204, "No entrypoint for DllRegisterServer() was found in '|1'"},
    {2205, "DllRegisterServer() in the file '|1' returned failure"},
    {2206, "One possible cause for this error is that RPC may not be installed on your computer."},
    {2207, "If this is the problem, then you will need to exit Setup, install RPC, and restart Setup."},
    {2208,
     "The file '|1' was not copied because it is intended for use under Windows NT only.  It is not needed under "
     "Windows 95."},
};

// Replaces every occurrence of strPlaceholder by strValue, searching again from the start after each replacement.
void ReplaceAll(std::string& strText, std::string_view strPlaceholder, std::string_view strValue) {
  // Replacing an empty placeholder would take nothing out of the text, so a match could never be
  // used up and the loops below would have no end to reach. Such a pair therefore leaves the text
  // unchanged.
  if (strPlaceholder.empty()) return;
  // This test uses the same case-blind search as the loops, so it notices a value that holds the
  // placeholder in either case. With placeholder "|1" and value "x|1y", a search restarted from
  // the beginning would find the "|1" just inserted, and the text would grow without end.
  if (platform::text::FindNoCase(strValue, strPlaceholder) != std::string_view::npos) {
    // The value would be found again for ever: replace what the text holds, once each, left to right.
    std::size_t from = 0;
    std::size_t pos;
    // The search resumes at from, so inserted text is not examined again. Take the text "'|1'" and
    // the value "x|1y": the match at 1 gives "'x|1y'", from becomes 1 + 4 = 5, which is the
    // closing quote, and the next search finds nothing. The "|1" that came with the value stays in
    // the result.
    while ((pos = platform::text::FindNoCase(strText, strPlaceholder, from)) != std::string_view::npos) {
      strText.replace(pos, strPlaceholder.size(), strValue);
      // The step is the length of the value, not of the placeholder, because the value is what now
      // stands at pos. A shorter step would land inside the inserted text and could match there.
      from = pos + strValue.size();
    }
    // Leaving here is essential: the loop below starts at the beginning of the text and would find
    // the placeholders that the inserted values brought in.
    return;
  }
  std::size_t pos;
  // Starting over also catches a placeholder that appears only when a replacement joins the text
  // on both sides of it. With placeholder "|1" and an empty value, "||11" first becomes "|1" and
  // then the empty string. The branch above differs in this, since it does not look back before
  // from.
  while ((pos = platform::text::FindNoCase(strText, strPlaceholder)) != std::string_view::npos)
    strText.replace(pos, strPlaceholder.size(), strValue);
}

}  // namespace

// The span refers to the constant array itself, so it stays valid for as long as the program runs
// and nothing is copied. Its entries come in ascending order of number.
std::span<const MessageEntry> MessageTable() { return kMessages; }

// Looks the number up by binary search, which relies on the table being sorted by ascending
// number: a new entry has to go in at its numeric place, or it and its neighbours may no longer be
// found. A missing number is an ordinary result here; TextOf is what turns it into an error. The
// view returned points at the table's own text, with its placeholders still unfilled.
std::optional<std::string_view> FindMessageText(int number) {
  const auto* it = std::lower_bound(std::begin(kMessages), std::end(kMessages), number,
                                    [](const MessageEntry& e, int n) { return e.number < n; });
  // The search stops at the first entry whose number is not below the one wanted, which need not
  // be equal to it. For 408 it stops at 411, so the numbers differ and nothing is returned; for
  // 2209 it runs off the table. The end test has to come first, because there is no entry to read
  // at the end position.
  if (it == std::end(kMessages) || it->number != number) return std::nullopt;
  return it->text;
}

// The list holds placeholder and value in turn, and the pairs are applied in order to the same
// text. A later pair therefore also works on what an earlier one inserted: with {"|1", "a|2",
// "|2", "b"} the text "|1" becomes "a|2" and then "ab". Placeholders are matched as plain text, so
// "|1" is also found at the start of "|12".
std::string SubstitutePlaceholders(std::string strText, std::span<const std::string_view> substitutions) {
  for (std::size_t i = 0; i < substitutions.size(); i += 2) {
    // An odd count leaves the last placeholder without a value, and it is then replaced by
    // nothing. With {"|1", "App", "|2"} the second round has i = 2, and index 3 is outside the
    // list, so "|2" is removed from the text.
    std::string_view strValue = i + 1 < substitutions.size() ? substitutions[i + 1] : std::string_view{};
    ReplaceAll(strText, substitutions[i], strValue);
  }
  return strText;
}

// Lets callers write the pairs in braces. Passing an explicit span selects the overload above
// rather than this one again. The span only borrows the list's elements, which is enough because
// they outlive the call and the result is a string of its own.
std::string SubstitutePlaceholders(std::string strText, std::initializer_list<std::string_view> substitutions) {
  return SubstitutePlaceholders(std::move(strText),
                                std::span<const std::string_view>(substitutions.begin(), substitutions.size()));
}

namespace {

// The common path of the LoadMessageText overloads: a number missing from the table becomes a
// RuntimeError that names it. InitStringResources catches that type when it loads text 1.
std::string TextOf(int number) {
  auto text = FindMessageText(number);
  if (!text)
    throw platform::RuntimeError(errResourceNotFound,
                                 "Resource with identifier '" + std::to_string(number) + "' not found");
  // A copy is made because the substitution edits its string in place, while the table is
  // constant.
  return std::string(*text);
}

}  // namespace

// Nothing is filled in, so a text with placeholders comes back with them: 505 gives "|1 Setup".
// Blanks and trailing characters are kept too; GetDAOPath relies on the backslash that ends text
// 463 when it appends "DAO\".
std::string LoadMessageText(int number) { return TextOf(number); }

// Text 2012 with the value "OK" gives "User Responded with 'OK'". A "|2" in the text is left
// standing, so texts such as 470 or 906 need the overload with two values.
std::string LoadMessageText(int number, std::string_view strValue1) {
  return SubstitutePlaceholders(TextOf(number), {"|1", strValue1});
}

// The order of the pairs matters when a value itself looks like a placeholder. A "|2" inside
// strValue1 is replaced by strValue2, whereas a "|1" inside strValue2 stays, because the round for
// "|1" is already over.
std::string LoadMessageText(int number, std::string_view strValue1, std::string_view strValue2) {
  return SubstitutePlaceholders(TextOf(number), {"|1", strValue1, "|2", strValue2});
}

}  // namespace common
