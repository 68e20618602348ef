/*
 * Builds the text of a response file, keeps such text in a temporary file while an object lives,
 * and checks how a run will be presented. UnattendedResponses only returns a string;
 * UnattendedAnswers writes one out in its constructor and deletes the file in its destructor, so
 * the object must live as long as something reads Path(). CheckPresentation uses neither and
 * answers through exceptions: a normal return means that the response file, if one is named,
 * loaded and a presentation could be chosen.
 */
#include "setup/Unattended.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/toolkit/Presentation.h"
#include "platform/toolkit/RealWindows.h"
#include "platform/toolkit/Responses.h"
#include "platform/toolkit/RunOptions.h"
#include "setup/FirstStage.h"

namespace tools::setup {

std::string UnattendedResponses(const std::string& destinationDir) {
  // The unsigned type lets bytes from 0x80 up pass: 0xE9 is 233 here, but as a signed char it
  // would be -23 and count as a control character.
  for (unsigned char c : destinationDir)
    if (c < 0x20 || c == 0x7f) throw SetupError("--dir holds a control character; no Windows path can");

  std::string r =
      "; Melodora32 Setup unattended: every dialog answered with its default button, except the two questions\n"
      "; below whose default would end the run.\n"
      "; (melodora-setup --unattended uses these answers; the format is in src/platform/toolkit/RESPONSES.md.\n"
      "; Save them with --print-responses, change them, and run with --responses FILE.)\n"
      "\n"
      "[Form frmWelcome]\n"
      "Press = cmdOK\n"
      "\n";
  if (!destinationDir.empty()) {
    r += "; The destination directory, and Yes when Setup offers to create it.\n"
         "[Form frmBegin]\n"
         "Press = cmdChDir\n"
         "\n"
         "[Form frmPath]\n"
         "Type.txtPath = " +
         platform::toolkit::QuoteValue(destinationDir) +
         "\n"
         "Press = cmdOK\n"
         "\n"
         "[Rule MsgBox]\n"
         "TextLike = *does not exist.  Do you want the directory to be created?\n"
         "Answer = Yes\n"
         "\n";
  }
  // With a directory, frmBegin now has two blocks, cmdChDir before the frmPath answers and
  // picInstall after them. The catch-all MsgBox rule stays last, behind the specific ones.
  r += "[Form frmBegin]\n"
       "Press = picInstall\n"
       "\n"
       "; An update of an installation in the same directory replaces its files: go on. The box asks \"Cancel\n"
       "; setup?\", and its default, Yes, would stop every unattended update.\n"
       "[Rule MsgBox]\n"
       "TextLike = *Setup is about to replace a pre-existing file(s).*\n"
       "Answer = No\n"
       "\n"
       "; The older catalogue's database is left as it is. The box's default, Yes, goes on to convert the one in\n"
       "; C:\\melodora\\; where there is none, the conversion fails and Setup takes the installation back. To convert\n"
       "; it, answer Yes and press picInstall in [Rule Form frmDBConvert] (media/demo.responses does).\n"
       "[Rule MsgBox]\n"
       "TextLike = Do you want to convert an existing Melodora*\n"
       "Answer = No\n"
       "\n"
       "; Every box that only informs, the last one included. A question not answered above stays unanswered,\n"
       "; and Setup then leaves as its Exit would, taking back what it did.\n"
       "[Rule MsgBox]\n"
       "TextLike = *\n"
       "Answer = OK\n";
  return r;
}

UnattendedAnswers::UnattendedAnswers(const std::string& responses) {
  std::error_code ec;
  std::string dir = std::filesystem::temp_directory_path(ec).string();
  if (ec || dir.empty()) dir = "/tmp";
  const std::string pattern = dir + "/melodora-setup-XXXXXX.responses";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  // mkstemps replaces the six X in place, so it needs a writable, NUL-terminated buffer and the
  // length of the suffix, 10. The name it chose is read back into path_.
  const int fd = ::mkstemps(name.data(), static_cast<int>(std::strlen(".responses")));
  if (fd < 0) throw SetupError("cannot write the built-in answers into " + dir + ": " + std::strerror(errno));
  path_ = name.data();
  std::size_t done = 0;
  while (done < responses.size()) {
    const ssize_t n = ::write(fd, responses.data() + done, responses.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The error number is saved first, since close and unlink may change it. The file is removed
      // here because a constructor that throws gets no destructor call.
      const int error = errno;
      ::close(fd);
      ::unlink(path_.c_str());
      throw SetupError("cannot write the built-in answers into " + path_ + ": " + std::strerror(error));
    }
    // A write may take only part of the text; the next one starts behind the bytes already
    // written.
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

UnattendedAnswers::~UnattendedAnswers() { ::unlink(path_.c_str()); }

void CheckPresentation(const SetupOptions& options, const platform::EnvironmentLookup& environment) {
  platform::toolkit::RunOptions run = platform::toolkit::ReadRunOptions(environment);
  if (!options.responseFile.empty()) run.responseFile = std::filesystem::absolute(options.responseFile).string();
  // The loaded answers are discarded; the call is made for the exception a bad file raises.
  if (!run.responseFile.empty()) platform::toolkit::LoadResponseFile(run.responseFile);
  platform::toolkit::ChoosePresentation(run, platform::toolkit::DisplayNamed(environment),
                                        platform::toolkit::RealWindowsBuilt(),
                                        "to install unattended, run melodora-setup --unattended or name a response "
                                        "file with --responses; nothing was changed");
}

}  // namespace tools::setup
