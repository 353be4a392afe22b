/*
 * Runs one tool at a time through QProcess and reports to a ToolRunner::Client. Output chunks go
 * to toolOutput as they arrive, followed by exactly one toolFinished carrying a ToolResult. start
 * kills any process still running first. The child puts itself in its own process group, so kill
 * and the destructor can send SIGKILL to the whole group. finish clears process_ and client_
 * before calling the client, which lets that client start the next tool from inside toolFinished.
 * The handlers compare the process they captured with process_, so signals from a replaced process
 * are ignored.
 */
#include "ide/build/qprocess_runner.h"

#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace tarvik {

QProcessRunner::QProcessRunner(QObject* parent) : QObject(parent) {}

QProcessRunner::~QProcessRunner() {
  if (process_) {
    // A child must not outlive the build that started it.
    process_->disconnect(this);
    const qint64 pid = process_->processId();
    // A negative pid sends the signal to the whole process group, which exists because of the
    // setpgid call in start.
    if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
    process_->kill();
    // Waits up to three seconds so the QProcess is not deleted while its child is still running.
    process_->waitForFinished(3000);
    delete process_;
  }
}

void QProcessRunner::start(const ToolCommand& command, const std::string& workDir, Client* client) {
  if (process_) kill();
  client_ = client;
  program_ = command.program;
  killed_ = false;
  process_ = new QProcess(this);
  process_->setProcessChannelMode(QProcess::MergedChannels);
  if (!workDir.empty()) process_->setWorkingDirectory(QString::fromStdString(workDir));
  QStringList args;
  for (const auto& a : command.args) args << QString::fromStdString(a);
  // Its own process group, so that ending the build also ends the tools
  // korasm started in turn.
  process_->setChildProcessModifier([] { ::setpgid(0, 0); });
  process_->setProgram(QString::fromStdString(command.program));
  process_->setArguments(args);
  QProcess* p = process_;
  connect(p, &QProcess::readyReadStandardOutput, this, [this] { drain(); });
  connect(p, &QProcess::finished, this, [this, p](int code, QProcess::ExitStatus status) {
    // A finished signal from a process already replaced by a later start is dropped.
    if (p != process_) return;
    drain();
    ToolResult r;
    // killed_ is checked first, so a child ended by kill is reported as Killed rather than as a
    // crash.
    if (killed_) {
      r.kind = ToolResult::Kind::Killed;
    } else if (status == QProcess::CrashExit) {
      r.kind = ToolResult::Kind::Crashed;
      r.error = p->errorString().toStdString();
    } else {
      r.kind = ToolResult::Kind::Exited;
      r.exitCode = code;
    }
    finish(r);
  });
  connect(p, &QProcess::errorOccurred, this, [this, p](QProcess::ProcessError e) {
    if (p != process_ || e != QProcess::FailedToStart) return;
    ToolResult r;
    r.kind = ToolResult::Kind::FailedToStart;
    r.error = "cannot start " + program_ + ": " + p->errorString().toStdString();
    // Reported from the event loop, never from inside start().
    QTimer::singleShot(0, this, [this, p, r] {
      if (p == process_) finish(r);
    });
  });
  process_->start();
}

void QProcessRunner::drain() {
  if (!process_) return;
  // Everything available, every time: nothing waits for a second pass.
  const QByteArray bytes = process_->readAll();
  if (!bytes.isEmpty() && client_) client_->toolOutput(std::string_view(bytes.constData(), bytes.size()));
}

void QProcessRunner::finish(const ToolResult& result) {
  // The members are cleared before the callback, so running() is false inside toolFinished and a
  // new start there is not cancelled by this call.
  QProcess* p = process_;
  Client* c = client_;
  process_ = nullptr;
  client_ = nullptr;
  if (p) {
    p->disconnect(this);
    p->deleteLater();
  }
  if (c) c->toolFinished(result);
}

void QProcessRunner::kill() {
  if (!process_) return;
  killed_ = true;
  if (process_->state() == QProcess::NotRunning) return;  // a failed start reports itself
  const qint64 pid = process_->processId();
  if (pid > 0) ::kill(-static_cast<pid_t>(pid), SIGKILL);
  process_->kill();
}

}  // namespace tarvik
