/*
 * Ends an SSH test run by collecting the server's log and the captured stderr, releasing both
 * objects, and only then searching the two texts for the password.
 */
#include "tests/ssh/SshTestSupport.h"

#include <QtTest>

#include "tests/fixtures/sshd/SshdFixture.h"
#include "tests/ssh/StderrCapture.h"

namespace SshTestSupport {

void endCheckingPasswordKept(std::unique_ptr<SshdFixture> &sshd, std::unique_ptr<StderrCapture> &capture,
                             const QByteArray &password, QByteArray *printedText)
{
    // Read first, because the log is asked from the server object, which the next line destroys.
    const QByteArray log = sshd->serverLog().toUtf8();
    sshd.reset();
    const QByteArray printed = capture->text();
    capture.reset();
    if (printedText)
        *printedText = printed;
    // A failed check returns at once, so the checks come after everything is released and
    // printedText is filled.
    QVERIFY(!printed.isEmpty());
    QVERIFY2(!printed.contains(password), "the password was printed on stderr");
    QVERIFY2(!log.contains(password), "the password is in the server's log");
}

} // namespace SshTestSupport
