// The Qt body of the application: the title from /proc/self/exe, the entry on a QApplication.
#include "platform/framework/win_app.h"

#include <errno.h>
#include <unistd.h>

#include <QApplication>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
namespace {

// Qt reports a display it cannot reach, while its application starts, as a fatal message and
// then aborts. Meanwhile its messages are held back: a start that fails ends with the
// application's own line and status kExitNoDisplay instead, and one that succeeds passes them on.
class StartWatch {
 public:
  explicit StartWatch(CString noDisplayText) {
    noDisplayText_ = std::move(noDisplayText) + '\n';
    heldBack_.clear();
    previous_ = qInstallMessageHandler(Hold);
  }
  ~StartWatch() {
    qInstallMessageHandler(previous_);
    for (const Held& held : heldBack_) {
      const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
      qt_message_output(held.type, context, held.message);
    }
    heldBack_.clear();
  }
  StartWatch(const StartWatch&) = delete;
  StartWatch& operator=(const StartWatch&) = delete;

 private:
  struct Held {
    QtMsgType type;
    std::string category;
    QString message;
  };

  static void Hold(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
      [[maybe_unused]] const auto written =
          ::write(STDERR_FILENO, noDisplayText_.data(), noDisplayText_.size());
      ::_exit(kExitNoDisplay);
    }
    heldBack_.push_back({type, context.category != nullptr ? context.category : "", message});
  }

  // Qt's handler is a plain function: what it needs lives here, for the one start under way.
  static inline QtMessageHandler previous_ = nullptr;
  static inline CString noDisplayText_;
  static inline std::vector<Held> heldBack_;
};

}  // namespace

CString ExecutableTitle() {
  std::array<char, 4096> path{};
  const ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size() - 1);
  const std::string_view file = length > 0 ? std::string_view(path.data(), std::size_t(length))
                                           : std::string_view(program_invocation_name);
  const auto slash = file.rfind('/');
  return FileTitle(slash == std::string_view::npos ? file : file.substr(slash + 1));
}

int AfxWinMain(int argc, char** argv) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  // Qt sees the program name only: the command line has no effect on the program.
  static int qtArgc = 1;
  static char* qtArgv[] = {argc > 0 ? argv[0] : program_invocation_name, nullptr};
  std::unique_ptr<QApplication> qtApp;
  if (QCoreApplication::instance() == nullptr) {
    const StartWatch watch(app->NoDisplayText());
    qtApp = std::make_unique<QApplication>(qtArgc, qtArgv);
  }
  if (app->InitInstance() != FALSE) QApplication::exec();
  return app->ExitInstance();
}

}  // namespace framework
