#pragma once

#include <QString>
#include <QVector>

class QXmlStreamReader;

// The reply to "api conference xml_list", read by tag name: older servers put a member's
// <flags> first, newer ones after its fields, and some members (recording nodes) lack fields.
// Only the first child element of each name counts; everything else is skipped.
class ConferenceListDocument
{
public:
    enum Status { Parsed, ParseError, NoConferencesElement };

    struct Member
    {
        QString type;           // attribute "type", "caller" when absent
        bool hasId = false;
        QString id;
        bool hasCallerIdNumber = false;
        QString callerIdNumber; // as sent (newer servers URL-encode it)
        bool ghost = false;
        bool canSpeak = true;
        bool talking = false;
    };

    struct Conference
    {
        bool hasName = false;
        QString name;
        bool hasMembers = false;
        QVector<Member> members;
    };

    Status parse(const QString &xml);

    QVector<Conference> conferences;
    QString errorMessage;
    qint64 errorLine = 0;
    qint64 errorColumn = 0;

private:
    void readConferences(QXmlStreamReader &xml);
    void readConference(QXmlStreamReader &xml);
    void readMembers(QXmlStreamReader &xml, Conference &conference);
    void readMember(QXmlStreamReader &xml, Conference &conference);
    void readFlags(QXmlStreamReader &xml, Member &member);
};
