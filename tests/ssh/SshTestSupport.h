#pragma once

#include <memory>

#include <QByteArray>

class SshdFixture;
class StderrCapture;

// What the SSH test programs share around their one server and their captured stderr.
namespace SshTestSupport {

// For cleanupTestCase(): ends the server, then the capture (so the server's last lines are
// captured too), and fails the running test function when nothing was printed or when the
// password was printed on stderr or stands in the server's log. printedText, when given, gets
// what was printed.
void endCheckingPasswordKept(std::unique_ptr<SshdFixture> &sshd, std::unique_ptr<StderrCapture> &capture,
                             const QByteArray &password, QByteArray *printedText = nullptr);

} // namespace SshTestSupport
