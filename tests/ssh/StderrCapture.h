#pragma once

#include <QByteArray>
#include <QTemporaryFile>

// Sends the process's standard error stream (fd 2, so libssh's and the link's own lines
// too) to a temporary file while the object lives, and gives back what was written.
// The lines are passed on to the real stderr when capture ends, so CTest still shows them.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture &) = delete;
    StderrCapture &operator=(const StderrCapture &) = delete;

    QByteArray text() const;

private:
    QTemporaryFile m_file;
    int m_savedFd = -1;
};
