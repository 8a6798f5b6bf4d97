#pragma once

#include <memory>

#include "mainwindow/AudioSettingsPage.h"
#include "mainwindow/SettingsApplier.h"
#include "mainwindow/SettingsPages.h"

class CPJSIPSUA;
class UserListModel;
class XMLConfig;

// The settings page as the main window builds it, without the window: the audio sub-page,
// the five sub-pages and Save, on the given configuration and agent.
class SettingsHarness
{
public:
    SettingsHarness(XMLConfig &config, CPJSIPSUA &agent, UserListModel *users = nullptr,
                    const QString &sipDomain = QString(),
                    const SettingsApplier::Targets &targets = SettingsApplier::Targets());
    ~SettingsHarness();

    SettingsPages &pages() { return *m_pages; }
    AudioSettingsPage &audio() { return *m_audio; }
    SettingsApplier &applier() { return *m_applier; }
    // Presses Save as the dispatcher does.
    void save();

private:
    std::unique_ptr<AudioSettingsPage> m_audio;
    std::unique_ptr<SettingsPages> m_pages;
    std::unique_ptr<SettingsApplier> m_applier;
};
