#pragma once

#include <QObject>
#include <QString>

#include "mainwindow/operations/SettingsValues.h"

class CPJSIPSUA;
class ConferenceListModel;
class RecordListModel;
class UserListModel;
class XMLConfig;

// Save of the settings: takes the page's values into the configuration with their defaults,
// restarts the SIP agent when its start-up settings changed, brings the running agent and the
// watch list up to date, writes the file and tells the models. What the widgets show is left
// to the receivers of the signals, which come in the order of the steps. Ends with applied(),
// after which the primary-conference policy acts.
class SettingsApplier : public QObject
{
    Q_OBJECT

public:
    // users, conferences and records: what Save reconfigures besides the configuration and the agent.
    SettingsApplier(XMLConfig &config, CPJSIPSUA &agent, UserListModel &users, ConferenceListModel &conferences,
                    RecordListModel &records, QObject *parent = nullptr);

    void apply(const SettingsValues &values);

signals:
    // A failure the dispatcher is to see in a box; Save goes on once it returns.
    void tellDispatcher(const QString &text);
    // The agent is about to shut down; its sound test ends with it.
    void agentStopping();
    // This Save started the agent: the levels kept while it was down are to be applied.
    void agentStarted();
    // The alarm's device or switch may have changed.
    void alarmChanged();
    // The template was refused; the stored one stands.
    void userFileTemplateKept();
    void logPaneShown(bool shown);
    void phoneBookFontSizeChanged(int pointSize);
    // The file was written: the page counts as unchanged.
    void saved();
    void applied();

private:
    bool takeConnectionSettings(const SettingsValues &values);
    void restartAgentIfNeeded(bool restart, const SettingsValues &values);
    void shutdownAgent();
    void startAgent();
    void takeTransportAndPeriod(const SettingsValues &values);
    void takeConferenceSettings(const SettingsValues &values);
    void takeDevices(const SettingsValues &values);
    void takeUserFileTemplate(const SettingsValues &values);
    void takeAppearance(const SettingsValues &values);
    void takeVolumes(const SettingsValues &values);

    XMLConfig &config;
    CPJSIPSUA &agent;
    UserListModel &users;
    ConferenceListModel &conferences;
    RecordListModel &records;
};
