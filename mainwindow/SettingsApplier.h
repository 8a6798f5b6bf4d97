#pragma once

#include <QObject>
#include <QString>

#include "app/XMLConfig.h"

class AudioSettingsPage;
class ConferenceListModel;
class CPJSIPSUA;
class ErrorPanel;
class QPlainTextEdit;
class QWidget;
class RecordListModel;
class SettingsPages;
class UserListModel;

// Save of the settings page: copies every editor into the configuration with its defaults,
// restarts the SIP agent when its start-up settings changed, brings the running agent, the
// alarm, the log pane, the phone book and the watch list up to date, writes the file and
// tells the models. Ends with applied(), after which the primary-conference policy acts.
class SettingsApplier : public QObject
{
    Q_OBJECT

public:
    // What Save reconfigures besides the configuration and the agent; any of them may be null.
    struct Targets
    {
        ErrorPanel *warningsPanel = nullptr;
        QWidget *logPane = nullptr;
        QPlainTextEdit *phoneBookView = nullptr;
        UserListModel *users = nullptr;
        ConferenceListModel *conferences = nullptr;
        RecordListModel *records = nullptr;
    };

    SettingsApplier(XMLConfig &config, CPJSIPSUA &agent, SettingsPages &pages, const Targets &targets,
                    QObject *parent = nullptr);

    // A number editor's value: `emptyValue` for an empty editor, 0 for text that is not an
    // unsigned 32-bit decimal number, a number outside `range` clamped to it.
    static int numberValue(const QString &text, int emptyValue, const XMLConfig::NumberRange &range);

signals:
    // This Save started the agent: the levels kept while it was down are to be applied.
    void agentStarted();
    void applied();

public slots:
    void SaveSettingsPressed();

private:
    bool takeConnectionSettings();
    void restartAgentIfNeeded(bool restart);
    void shutdownAgent();
    void startAgent();
    void takeTransportAndPeriod();
    void takeConferenceSettings();
    void takeDevices();
    void takeAlarm();
    void takeUserFileTemplate();
    void takeAppearance();
    void takeWatchList();
    void takeVolumes();
    void warn(const QString &text);

    XMLConfig &config;
    CPJSIPSUA &agent;
    SettingsPages &pages;
    AudioSettingsPage &audio;
    Targets targets;
};
