#pragma once

#include <QList>
#include <QString>

#include "tests/fixtures/eslsim/EslSimDirectory.h"

class EslSimulator;

// A directory for the window benchmarks: the dispatcher and n users "100000", "100001", ... in
// 20 groups, every other one registered, served by the simulator the way the server answers.
struct WindowBenchDirectory
{
    static const int groups = 20;
    static QString userId(int i);
    // One conference "3000" of the first five users.
    static QString smallConferenceList();

    WindowBenchDirectory(int n, const QString &domain);
    // The directory's rules and the conference list's answer.
    void install(EslSimulator &simulator, const QString &conferenceList) const;

    int users;
    QString domain;
    QList<EslSimDirectory::User> served;
};
