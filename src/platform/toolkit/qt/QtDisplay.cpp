// The display the Qt backend's windows open on: whether one is named, and the process's one application object.
#include <QApplication>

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
  // Qt keeps a reference to argc: it lives in the state, beside the application.
  state->app = std::make_unique<QApplication>(state->argc, state->argv);
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(QStringLiteral("Fusion"));
  return std::unique_ptr<QtDisplay>(new QtDisplay(std::move(state)));
}

}  // namespace platform::toolkit::qt
