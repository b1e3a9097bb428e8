// reelmill: the desktop window. GIF paths on the command line are added to
// the list at start, as one Add Files command adds them.

#include <fcntl.h>
#include <unistd.h>
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/app_icon.h"
#include "app/desktop.h"
#include "app/main_window.h"
#include "app/product.h"
#include "app/time_source.h"
#include "engine/output_kind.h"
#include "imaging/animation_reader.h"
#include "imaging/file_io.h"

namespace {

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

// An animation by its name or its content; anything else given would be no row.
bool IsAnimationArgument(const std::string& path) {
  if (!reelmill::FileSize(path)) return false;
  if (reelmill::IsAnimationName(path)) return true;
  const int fd = reelmill::OpenRegularForReading(path);
  std::uint8_t head[reelmill::kContainerHeadBytes] = {};
  const ssize_t got = fd >= 0 ? ::read(fd, head, sizeof head) : -1;
  if (fd >= 0) ::close(fd);
  return got > 0 &&
         reelmill::ContainerOf({head, static_cast<std::size_t>(got)}) != reelmill::AnimationContainer::Unknown;
}

// SIGTERM (logout, shutdown, kill), SIGINT and SIGHUP close the window as
// Close does, without asking: the file under way is abandoned and what it
// had written aside removed; the files written stay. The handler only
// wakes the event loop, which does the closing.
int signalPipe[2] = {-1, -1};

void WakeOnSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

std::unique_ptr<QSocketNotifier> CloseOnSignals(reelmill::MainWindow& window) {
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    window.CloseWithoutAsking();
  });
  struct sigaction action = {};
  action.sa_handler = WakeOnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
  return notifier;
}

}  // namespace

int main(int argc, char* argv[]) {
  // The options are read before the window system is asked for: --help and
  // --version work anywhere.
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QFile::decodeName(argv[i]);
  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Converts animated GIFs to AVI, MP4 and WebM video, SWF movies, animated WebP or image sequences."));
  parser.addPositionalArgument(QStringLiteral("GIF"), QStringLiteral("GIF files to put in the list."),
                               QStringLiteral("[GIF...]"));
  // Not addHelpOption(): its --help-all is for Qt's own options, which this
  // parser refuses, and would have gone on to open the window.
  const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                QStringLiteral("Displays help on commandline options."));
  parser.addOption(help);
  const QCommandLineOption version = parser.addVersionOption();
  if (!parser.parse(arguments)) {
    std::fprintf(stderr, "reelmill: %s\nRun with --help for more information.\n", qPrintable(parser.errorText()));
    return 2;
  }
  if (parser.isSet(help)) {
    std::fputs(qPrintable(parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("reelmill"))),
               stdout);
    return 0;
  }
  if (parser.isSet(version)) {
    std::printf("reelmill %s\n", qPrintable(reelmill::kProductVersion));
    return 0;
  }
  if (!HasDisplay()) {
    std::fputs(
        "reelmill: there is no display to show the window on (DISPLAY is not set); run it in a desktop "
        "session, or under xvfb-run\n",
        stderr);
    return 1;
  }

  // The arguments' own bytes: Qt's text of them cannot spell every name.
  std::vector<std::string> paths;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument.size() > 1 && argument[0] == '-') {
      continue;
    } else if (IsAnimationArgument(argument)) {
      paths.push_back(argument);
    } else {
      std::fprintf(stderr, "reelmill: %s: not a GIF or an animation, left out\n", argv[i]);
    }
  }

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("reelmill"));
  QApplication::setApplicationDisplayName(reelmill::kProductName);
  QApplication::setApplicationVersion(reelmill::kProductVersion);
  QApplication::setDesktopFileName(reelmill::kDesktopFileName);
  QApplication::setWindowIcon(reelmill::AppIcon());

  reelmill::QtDesktop desktop;
  reelmill::EventLoopTime time;
  reelmill::MainWindow window(desktop, time);
  desktop.SetOwner(&window);
  const std::unique_ptr<QSocketNotifier> closer = CloseOnSignals(window);
  window.show();
  if (!paths.empty()) window.AddPaths(paths);
  return QApplication::exec();
}
