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
        QString type; // attribute "type", "caller" when absent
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
    // What an open element is to the reader.
    enum Role {
        Ignored,
        ConferencesElement,
        ConferenceElement,
        MembersElement,
        MemberElement,
        FlagsElement,
        IdText,
        CallerIdNumberText,
        IsGhostText,
        CanSpeakText,
        TalkingText
    };

    Role roleOfChild(Role parent, const QXmlStreamReader &xml);
    void startElement(Role role, const QXmlStreamReader &xml);
    void endElement(Role role);

    // Per open member: which of its first-only children have been seen.
    bool seenMembers = false;
    bool seenFlags = false;
    bool seenGhost = false;
    bool seenCanSpeak = false;
    bool seenTalking = false;
    QString text;
};
