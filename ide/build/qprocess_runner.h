// The build's process runner on QProcess: a program and its argument vector,
// standard output and error merged, every byte read as soon as it arrives.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProcess>

#include "ide/build/tool_runner.h"

namespace tarvik {

class QProcessRunner : public QObject, public ToolRunner {
  Q_OBJECT
 public:
  explicit QProcessRunner(QObject* parent = nullptr);
  ~QProcessRunner() override;

  void start(const ToolCommand& command, const std::string& workDir, Client* client) override;
  void kill() override;
  bool running() const override { return process_ != nullptr; }

 private:
  void drain();
  void finish(const ToolResult& result);

  QProcess* process_ = nullptr;
  Client* client_ = nullptr;
  std::string program_;
  bool killed_ = false;
};

}  // namespace tarvik
