/*
 * Builds the settings page without a main window, wires its Save request to the applier and shows
 * it so that tests can click it. Construction follows the members' declaration order: the pages
 * take the audio page, the applier takes the pages.
 */
#include "tests/settings/SettingsHarness.h"

#include <QPushButton>
#include <QTest>
#include <QWidget>

#include "models/UserListModel.h"

SettingsHarness::SettingsHarness(XMLConfig &config, CPJSIPSUA &agent, UserListModel *users, const QString &sipDomain,
                                 const SettingsApplier::Targets &targets)
    : m_audio(new AudioSettingsPage(config, agent, targets.warningsPanel))
    , m_pages(new SettingsPages(config, users, sipDomain, *m_audio))
    , m_applier(new SettingsApplier(config, agent, *m_pages, targets))
{
    // Without a user list there is nothing to follow, so a null pointer is allowed and only this
    // connection is left out.
    if (users)
        QObject::connect(users, &UserListModel::userListReloaded, m_pages.get(), &SettingsPages::userListReloaded);
    QObject::connect(m_pages.get(), &SettingsPages::saveRequested, m_applier.get(),
                     &SettingsApplier::SaveSettingsPressed);
    m_pages->page()->resize(900, 600);
    m_pages->page()->show();
}

SettingsHarness::~SettingsHarness()
{
    // The audio page's widget is a child of the page; the page goes first.
    m_applier.reset();
    delete m_pages->page();
    m_pages.reset();
    m_audio.reset();
}

void SettingsHarness::save()
{
    QTest::mousePress(m_pages->saveButton, Qt::LeftButton);
    QTest::mouseRelease(m_pages->saveButton, Qt::LeftButton);
}
