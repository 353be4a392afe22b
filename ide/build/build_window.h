// TShowCompF: the build window. Shows the command lines and the tools' output
// as it arrives, with a progress dot each second; closing it ends the build's
// running child.
#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace tarvik {

class Prompts;

class TShowCompF : public QWidget {
  Q_OBJECT
 public:
  TShowCompF(Prompts& prompts, QWidget* parent = nullptr);

  void addLine(const std::string& line);
  // Output that may end inside a line: whole lines show at once, the rest
  // when its line ends or the next line is added.
  void addOutput(std::string_view bytes);
  void setProgress(bool running);
  void setCloseEnabled(bool on);
  void setCurrentFile(const std::string& file) { currentFile_ = file; }
  const std::string& currentFile() const { return currentFile_; }
  // The memo's text, lines joined with '\n' (what is still pending included).
  std::string text();
  // Shows the lines that wait for the next repaint.
  void flush();
  // Everything shown and the memo scrolled to its last line.
  void showEnd();
  // The help page of the window: by its caption (the build kind).
  int helpContext() const;

  // Closes the window, with its frame when it is a document child.
  void closeWindow();

  // The window widens to its longest line as lines arrive, up to the room
  // its document area (or screen) has; it never narrows. Off: it keeps the
  // size it opened at.
  void setFitToLines(bool on);

  // Called once when the window closes, before it goes.
  std::function<void()> onClose;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void flushPartial();
  void fitWidth(const QString& lines);

  Prompts& prompts_;
  QPlainTextEdit* memo_ = nullptr;
  QPushButton* close_ = nullptr;
  QPushButton* help_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* flushTimer_ = nullptr;
  std::vector<std::string> pending_;  // whole lines not yet in the memo
  std::string partial_;
  std::string currentFile_;
  bool closed_ = false;
  bool started_ = false;
  bool fitToLines_ = false;
  int longestLine_ = 0;  // pixels, of the lines shown
};

}  // namespace tarvik
