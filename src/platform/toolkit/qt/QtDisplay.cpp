// The display the Qt backend's windows open on: whether one is named, and the process's one application object.
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <cstdlib>
#include <string>

#include "platform/toolkit/Presentation.h"
#include "platform/toolkit/qt/QtBackend.h"

namespace platform::toolkit::qt {

bool DisplayAvailable(const EnvironmentLookup& environment) { return DisplayNamed(environment); }

struct QtDisplay::State {
  std::string name;
  int argc = 1;
  char* argv[2] = {nullptr, nullptr};
  std::unique_ptr<QApplication> app;  // empty when the process had one already
};

namespace {

// Without XDG_RUNTIME_DIR (a root shell, su, a service) Qt falls back to a private directory under the temporary
// directory and warns about it on every run. The same directory is made here and named, so the warning is not
// printed; one that is not a private directory of this user is left for Qt to judge.
void NameRuntimeDirectory(const EnvironmentLookup& environment) {
  if (const std::optional<std::string> v = environment("XDG_RUNTIME_DIR"); v && !v->empty()) return;
  const std::string dir = QDir::tempPath().toStdString() + "/runtime-" + std::to_string(::geteuid());
  ::mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & 0777) != 0700) {
    return;
  }
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 0);
}

}  // namespace

QtDisplay::QtDisplay(std::unique_ptr<State> state) : state_(std::move(state)) {}
QtDisplay::~QtDisplay() = default;

std::unique_ptr<QtDisplay> QtDisplay::Open(std::string programName, const EnvironmentLookup& environment) {
  auto state = std::make_unique<State>();
  if (QCoreApplication* existing = QCoreApplication::instance()) {
    if (!qobject_cast<QApplication*>(existing)) return nullptr;
    return std::unique_ptr<QtDisplay>(new QtDisplay(std::move(state)));
  }
  if (!DisplayAvailable(environment)) return nullptr;
  state->name = programName.empty() ? std::string("setup") : std::move(programName);
  state->argv[0] = state->name.data();
  NameRuntimeDirectory(environment);
  // Qt keeps a reference to argc: it lives in the state, beside the application.
  state->app = std::make_unique<QApplication>(state->argc, state->argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStringLiteral("Fusion"));
  return std::unique_ptr<QtDisplay>(new QtDisplay(std::move(state)));
}

}  // namespace platform::toolkit::qt
