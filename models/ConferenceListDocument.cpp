#include "models/ConferenceListDocument.h"

#include <QXmlStreamReader>

namespace {

bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

QString elementText(QXmlStreamReader &xml)
{
    return xml.readElementText(QXmlStreamReader::IncludeChildElements);
}

} // namespace

ConferenceListDocument::Status ConferenceListDocument::parse(const QString &text)
{
    conferences.clear();
    QXmlStreamReader xml(text);
    xml.setNamespaceProcessing(false);
    bool isConferenceList = false;
    if (xml.readNextStartElement()) {
        isConferenceList = xml.name() == QLatin1String("conferences");
        if (isConferenceList)
            readConferences(xml);
        else
            xml.skipCurrentElement();
    }
    // The whole reply must be well-formed, trailing content included.
    while (!xml.atEnd())
        xml.readNext();
    if (xml.hasError()) {
        conferences.clear();
        errorMessage = xml.errorString();
        errorLine = xml.lineNumber();
        errorColumn = xml.columnNumber();
        return ParseError;
    }
    return isConferenceList ? Parsed : NoConferencesElement;
}

void ConferenceListDocument::readConferences(QXmlStreamReader &xml)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("conference"))
            readConference(xml);
        else
            xml.skipCurrentElement();
    }
}

void ConferenceListDocument::readConference(QXmlStreamReader &xml)
{
    Conference conference;
    const QXmlStreamAttributes attributes = xml.attributes();
    conference.hasName = attributes.hasAttribute(QLatin1String("name"));
    conference.name = attributes.value(QLatin1String("name")).toString();
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("members") && !conference.hasMembers) {
            conference.hasMembers = true;
            readMembers(xml, conference);
        } else {
            xml.skipCurrentElement();
        }
    }
    conferences.append(conference);
}

void ConferenceListDocument::readMembers(QXmlStreamReader &xml, Conference &conference)
{
    while (xml.readNextStartElement()) {
        if (xml.name() == QLatin1String("member"))
            readMember(xml, conference);
        else
            xml.skipCurrentElement();
    }
}

void ConferenceListDocument::readMember(QXmlStreamReader &xml, Conference &conference)
{
    Member member;
    const QXmlStreamAttributes attributes = xml.attributes();
    member.type = attributes.hasAttribute(QLatin1String("type"))
                      ? attributes.value(QLatin1String("type")).toString()
                      : QStringLiteral("caller");
    bool hasFlags = false;
    while (xml.readNextStartElement()) {
        const QStringRef name = xml.name();
        if (name == QLatin1String("id") && !member.hasId) {
            member.hasId = true;
            member.id = elementText(xml);
        } else if (name == QLatin1String("caller_id_number") && !member.hasCallerIdNumber) {
            member.hasCallerIdNumber = true;
            member.callerIdNumber = elementText(xml);
        } else if (name == QLatin1String("flags") && !hasFlags) {
            hasFlags = true;
            readFlags(xml, member);
        } else {
            xml.skipCurrentElement();
        }
    }
    conference.members.append(member);
}

void ConferenceListDocument::readFlags(QXmlStreamReader &xml, Member &member)
{
    bool hasGhost = false;
    bool hasCanSpeak = false;
    bool hasTalking = false;
    while (xml.readNextStartElement()) {
        const QStringRef name = xml.name();
        if (name == QLatin1String("is_ghost") && !hasGhost) {
            hasGhost = true;
            member.ghost = isTrueText(elementText(xml));
        } else if (name == QLatin1String("can_speak") && !hasCanSpeak) {
            hasCanSpeak = true;
            member.canSpeak = isTrueText(elementText(xml));
        } else if (name == QLatin1String("talking") && !hasTalking) {
            hasTalking = true;
            member.talking = isTrueText(elementText(xml));
        } else {
            xml.skipCurrentElement();
        }
    }
}
