#pragma once

#include <string>

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include "views/directoryentry/UserDirectoryEntry.h"

class EslRequests;
class XMLConfig;

// The users' directory files on the server, beneath the user dialogs: reads a user's file,
// writes a new user's file, then sets or removes the user's alarm entry in the server's
// database and reloads the server's XML; puts the file link's question about the server's
// host key to the dispatcher and repeats the request when he accepts the key.
//
// The file requests leave through the four request signals (queued to the file link's thread)
// and every answer comes back through one of the answer slots, in the order the requests were
// sent; each answer is matched to the oldest request still waiting, so it is read against
// the user it was asked for and a save reports its own alarm entry. What the dispatcher must
// be told leaves as the signals below; the dialogs and boxes are the window's.
class UserDirectoryRequests : public QObject
{
    Q_OBJECT

public:
    UserDirectoryRequests(EslRequests &esl, const XMLConfig &config, QObject *parent = nullptr);

    // Asks for the file of the user part of uri (all of it without an at sign).
    void showUser(const QString &uri);
    // Writes the file of an entry the add/edit dialog saved.
    void saveUser(const UserDirectoryEntry &entry);
    // The dispatcher's answer to hostKeyQuestion: connect stores the key and repeats the request.
    void answerHostKey(int question, bool connect);

    // A save has been sent and its outcome has not come yet (a host-key question included).
    bool isSavePending() const;
    // The entry last read; after a save its user id and alarm device are the saved entry's.
    UserDirectoryEntry lastLoadedEntry() const { return loadedEntry; }

signals:
    void LoadFile(QString qsFileName);
    void SaveFile(QString qsFileName, QString qsFileContent);
    void EraseFile(QString qsFileName);
    void ReregisterSSHKey();

    // A requested user's file was read, with the alarm device the server's database holds
    // for the user (empty for none); alarmError says why that entry could not be read.
    void userRead(const UserDirectoryEntry &entry, const QString &alarmError);
    // A requested user's file could not be read as that user's.
    void userUnreadable(const QString &message);
    // The file link could not serve a request (an open information dialog goes with it).
    void fileRequestFailed(const QString &message);
    // A request refused before it was sent (warning).
    void requestRefused(const QString &message);
    // The server refused an alarm entry or the reload.
    void serverCommandFailed(const QString &message);
    // The server's host key is new or changed; answerHostKey takes the dispatcher's answer.
    void hostKeyQuestion(int question, const QString &text, const QString &informativeText);

public slots:
    void FileLoaded(QString qsFileText);
    void FileSaved();
    void FileDeleted();
    void FileLoadSaveError(QString qsWarningMessage);
    void SSHKeyChanged(QString qsUserToLoad, QString qsFileContent, bool bErase, int knownHostState,
                       QString hostKeyHash);
    // Reply slot of the alarm entries and the reload.
    void reportEslError(QString res, QVariant context);
    // Reply slots of reading a shown user's alarm entry; the context is the read's number.
    void alarmEntryExists(QString res, QVariant context);
    void alarmEntryRead(QString res, QVariant context);

private:
    struct FileRequest
    {
        enum Kind { Load, Save, Other };
        Kind kind = Other;
        QString userId;
        QString path;
        std::string alarmDevice; // of a save, in the dialog's form
    };
    // A request whose host-key question is open: it has had its answer and may be repeated.
    struct KeyQuestion
    {
        bool ours = false;
        FileRequest request;
        QString path;
        QString content;
        bool erase = false;
    };

    QString userFilePath(const QString &userId) const;
    bool takeRequest(FileRequest *request, const char *answer);
    bool takeAnswered(FileRequest::Kind kind, FileRequest *request, const char *answer);
    void readUser(const FileRequest &request, const QString &fileText);
    void showReadUser(int read, const QString &alarmError);
    void updateAlarmEntry(const FileRequest &saved);
    void setAlarmEntry(const QString &userId, const QString &ipAddress, int slot);
    void deleteAlarmEntry(const QString &userId);
    void reloadXml();
    void postEslRequest(const QString &command, const QString &errorTemplate);

    EslRequests &esl;
    const XMLConfig &config;
    QString requestedUserName;
    UserDirectoryEntry loadedEntry;
    // The users read from their files whose alarm entries are being asked for, by read number.
    QHash<int, UserDirectoryEntry> alarmReads;
    int lastAlarmRead = 0;
    QList<FileRequest> requests;
    QHash<int, KeyQuestion> keyQuestions;
    int lastQuestion = 0;
};
