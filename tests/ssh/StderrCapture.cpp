/*
 * Swaps descriptor 2 for a temporary file and puts the saved one back at the end.
 */
#include "tests/ssh/StderrCapture.h"

#include <cstdio>

#include <unistd.h>

#include <QFile>

StderrCapture::StderrCapture()
{
    if (!m_file.open())
        return;
    std::fflush(stderr);
    m_savedFd = ::dup(STDERR_FILENO);
    ::dup2(m_file.handle(), STDERR_FILENO);
}

StderrCapture::~StderrCapture()
{
    if (m_savedFd < 0)
        return;
    std::fflush(stderr);
    ::dup2(m_savedFd, STDERR_FILENO);
    ::close(m_savedFd);
    const QByteArray captured = text();
    if (::write(STDERR_FILENO, captured.constData(), size_t(captured.size())) < 0)
        return;
}

QByteArray StderrCapture::text() const
{
    std::fflush(stderr);
    // A second QFile reads from the start and leaves the write position behind descriptor 2 where
    // it is.
    QFile file(m_file.fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
