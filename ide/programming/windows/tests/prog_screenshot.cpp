// Screenshots of the OTP/MTP and PROM dialogs with the status window over
// them, on the in-process simulated emulator:
//   prog_screenshot otp|prom OUT.png
// Run under a display (xvfb-run -a -s "-screen 0 1280x800x24"). The dialog
// runs "Pro&gram" on the simulated programmer; the status window is captured
// when its report stream has ended.
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "ide/link/waiter.h"
#include "ide/programming/session_services.h"
#include "ide/programming/windows/prog_windows.h"
#include "ide/workspace/environment.h"
#include "ide/workspace/project.h"
#include "ide/prompts/scripted_prompts.h"
#include "sim/inproc.h"

using namespace tarvik;

namespace {

// Each window with a plain caption bar (Xvfb runs no window manager to draw
// one), laid out as on the screen: the status window over the dialog's top.
constexpr int kCaption = 24;

void DrawWindow(QPainter& p, QPoint at, QWidget* w) {
  const QRect bar(at.x(), at.y(), w->width(), kCaption);
  p.fillRect(bar.adjusted(-1, -1, 1, 0), QColor(0x2b, 0x4f, 0x81));
  p.setPen(Qt::white);
  QFont f = p.font();
  f.setBold(true);
  p.setFont(f);
  p.drawText(bar.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, w->windowTitle());
  p.drawPixmap(at + QPoint(0, kCaption), w->grab());
  p.setPen(QColor(0x2b, 0x4f, 0x81));
  p.drawRect(QRect(at.x() - 1, at.y() - 1, w->width() + 1, w->height() + kCaption + 1));
}

QPixmap Compose(QWidget* dialog, QWidget* status) {
  const int margin = 12;
  const QPoint d(margin, margin);
  const QPoint s(margin + (dialog->width() - status->width()) / 2, margin + kCaption / 2);
  const int width = std::max(dialog->width(), status->width()) + 2 * margin;
  const int height = dialog->height() + kCaption + 2 * margin;
  QPixmap out(width, height);
  out.fill(QColor(0x3a, 0x6e, 0xa5));
  QPainter p(&out);
  DrawWindow(p, d, dialog);
  DrawWindow(p, QPoint(std::max(margin, s.x()), s.y()), status);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 3 || (std::string(argv[1]) != "otp" && std::string(argv[1]) != "prom")) {
    std::cerr << "usage: prog_screenshot otp|prom OUT.png\n";
    return 2;
  }
  const bool otp = std::string(argv[1]) == "otp";
  const QString out = QString::fromLocal8Bit(argv[2]);
  const char* src = std::getenv("KOR_SOURCE_DIR");
  const std::string root = std::string(src ? src : ".") + "/sample";
  ::setenv("TARVIK_ROOT", root.c_str(), 1);

  const int model = kEmuBelo;
  const std::string device = otp ? "88C9002" : "88C9001";
  korsim::registerFreshSimPort(model, root, device);
  PollWaiter waiter;
  RecordingPrompts sink;
  EmulatorLink link{waiter};
  link.portSettings.portName = "SIM";
  link.portSettings.baudRate = 115200;
  link.setModel(model);
  if (const tarvik::Status opened = link.OpenLink(); !opened) {
    std::cerr << "prog_screenshot: cannot open SIM: " << opened.detail << "\n";
    return 1;
  }
  link.setCommandActive(false);
  ScriptedPrompts prompts;
  prompts.onFailure = [](const std::string& what) { std::cerr << "prompt: " << what << "\n"; };
  EnvironmentSettings env;
  env.emulator = model;
  ProjectSettings project;
  project.projectPath = root + "/Projects/demo/demo.pjt";
  project.family = "KOR8";
  project.device = device;
  StartupSettings st;
  st.systemDir = root + "/System";
  st.device = device;
  Startup startup(link, sink, st);
  // As after a debug session: the emulator found and its system files loaded.
  if (startup.DetectEmulator() != kDetectOk || !startup.PrepareSystemFiles()) {
    std::cerr << "prog_screenshot: the simulated emulator did not start\n";
    return 1;
  }
  link.setCommandActive(false);
  bool downloaded = true;  // as after a download in a debug session
  SessionProgrammingServices services(startup, link, &project, downloaded);
  ProgrammingContext ctx{link, prompts, services, env, &project, root};
  // A small program in emulator memory, so that the list and the checksum show something.
  const std::string hex = (std::filesystem::temp_directory_path() / "prog_screenshot.hex").string();
  {
    std::ofstream f(hex);
    std::uint32_t x = 0x1234567;
    for (unsigned a = 0; a < 0x180; a += 16) {
      unsigned sum = 16 + (a >> 8) + (a & 0xFF);
      char line[64];
      std::snprintf(line, sizeof line, ":10%04X00", a);
      f << line;
      for (int i = 0; i < 16; ++i) {
        x = x * 1103515245u + 12345u;
        const unsigned b = (x >> 16) & 0xFF;
        sum += b;
        std::snprintf(line, sizeof line, "%02X", b);
        f << line;
      }
      std::snprintf(line, sizeof line, "%02X\n", (0x100 - (sum & 0xFF)) & 0xFF);
      f << line;
    }
    f << ":00000001FF\n";
  }
  if (!services.DownloadImage(hex, 7, 5000)) {
    std::cerr << "prog_screenshot: the image did not load\n";
    return 1;
  }
  link.setCommandActive(false);
  std::filesystem::remove(hex);

  bool shot = false;
  auto capture = [&](QWidget* dialog, ProgStatus& s) {
    TOTPstatF w(s, dialog);
    w.show();
    app.processEvents();
    w.Start();
    app.processEvents();
    shot = Compose(dialog, &w).save(out);
    w.btClose->click();
    return ProgStatus::Close::Closed;
  };

  int rc = 0;
  if (otp) {
    OtpModel m(ctx);
    m.statusSilenceTicks = 3;
    TOTPprogF dialog(m);
    dialog.move(200, 160);
    dialog.show();
    dialog.cbDevice->setCurrentIndex(dialog.cbDevice->findText(QString::fromStdString(device)));
    m.showStatus = [&](ProgStatus& s) { return capture(&dialog, s); };
    dialog.cbViewMemory->click();
    app.processEvents();
    dialog.Ok();
  } else {
    PromModel m(ctx);
    m.statusSilenceTicks = 3;
    TPROMprogF dialog(m);
    dialog.move(200, 160);
    dialog.show();
    dialog.edEaddr->setText("0FFF");
    m.showStatus = [&](ProgStatus& s) { return capture(&dialog, s); };
    dialog.cbViewMemory->click();
    app.processEvents();
    dialog.Ok();
  }
  if (!shot) {
    std::cerr << "prog_screenshot: no status window was shown";
    for (const auto& c : prompts.calls) std::cerr << " [" << c.caption << ": " << c.text << "]";
    std::cerr << "\n";
    rc = 1;
  }
  link.CloseLink();
  return rc;
}
