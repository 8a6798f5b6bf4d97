/*
 * Turns the server's XML conference list into the conferences vector in one pass over the reader's
 * tokens. Each opened element gets a role from roleOfChild, judged by the role of its parent;
 * startElement then makes the record or sets a seen mark, and endElement stores the collected
 * text. Records are appended as their elements open, so the conference and member being read are
 * the last ones of their vectors. A parse error empties the vector and sets the error text and
 * position.
 */
#include "models/ConferenceListDocument.h"

#include <QXmlStreamReader>

namespace {

// Letter case is ignored but blanks are not trimmed: "TRUE" gives true, while "1", " true " and an
// empty text give false.
bool isTrueText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
}

// Leans on the order of the Role enumeration: IdText has the value 6 and TalkingText, the last,
// 10. A role added before IdText shifts the boundary, and this number has to move with it.
bool isTextRole(int role)
{
    return role >= 6; // IdText and the roles after it
}

} // namespace

ConferenceListDocument::Status ConferenceListDocument::parse(const QString &document)
{
    // A repeated parse starts from an empty list. The error text and position are not reset, so
    // they mean something only after ParseError.
    conferences.clear();
    // Qt 5 reads a QString as UTF-8; converting the whole reply (megabytes) at once costs more
    // than parsing it, so the reader gets it in slices.
    QXmlStreamReader xml;
    xml.setNamespaceProcessing(false);
    int fed = 0;
    // Hands the reader the next slice and tells whether there was one; false means the document is
    // used up, so a premature end is then a real one.
    const auto feed = [&xml, &document, &fed] {
        if (fed >= document.size())
            return false;
        int length = qMin(32768, document.size() - fed);
        // A slice must not end between the halves of a surrogate pair, as each half alone cannot
        // be converted to UTF-8. With a high surrogate at the cut the slice is 32767 characters
        // long and the pair opens the next one.
        if (fed + length < document.size() && document.at(fed + length - 1).isHighSurrogate())
            --length;
        xml.addData(document.midRef(fed, length).toUtf8());
        fed += length;
        return true;
    };
    // An empty document feeds nothing here, and the loop then ends in ParseError through the
    // premature end.
    feed();

    // One flat pass over the tokens (the reply can hold ten thousand members): a stack of the
    // open elements' roles; the text of a wanted element includes that of its descendants.
    QVector<Role> open;
    open.reserve(16);
    int textDepth = 0; // depth of the element whose text is collected, 0 for none
    bool isConferenceList = false;
    bool ended = false;
    while (!ended) {
        switch (xml.readNext()) {
        case QXmlStreamReader::Invalid:
            // Running out of data is the one error the reader recovers from: after more data it
            // goes on where it stopped, even in the middle of a tag.
            if (xml.error() == QXmlStreamReader::PrematureEndOfDocumentError && feed())
                continue;
            ended = true;
            break;
        case QXmlStreamReader::EndDocument:
            ended = true;
            break;
        case QXmlStreamReader::StartElement: {
            Role role = Ignored;
            if (open.isEmpty()) {
                // Under any other document element every descendant is Ignored too, yet the
                // document is read to its end, so broken XML is still reported as ParseError.
                isConferenceList = xml.name() == QLatin1String("conferences");
                role = isConferenceList ? ConferencesElement : Ignored;
            } else if (textDepth == 0) {
                role = roleOfChild(open.last(), xml);
            }
            open.append(role);
            if (isTextRole(role)) {
                // The depth includes the element just pushed: a member's id sits at 5
                // (conferences, conference, members, member, id) and a flag at 6.
                textDepth = open.size();
                text.clear();
            }
            startElement(role, xml);
            break;
        }
        case QXmlStreamReader::Characters:
            if (textDepth > 0)
                text += xml.text();
            break;
        case QXmlStreamReader::EndElement:
            // Compared before the pop, so only the end of the collecting element matches: with
            // textDepth 5, a child closing at depth 6 leaves the collection running.
            if (open.size() == textDepth)
                textDepth = 0;
            endElement(open.takeLast());
            break;
        default:
            break;
        }
    }
    if (xml.hasError()) {
        conferences.clear();
        errorMessage = xml.errorString();
        errorLine = xml.lineNumber();
        errorColumn = xml.columnNumber();
        return ParseError;
    }
    // The reader stops at the end of the document element; nothing but blanks may follow.
    if (!document.midRef(fed).trimmed().isEmpty()) {
        conferences.clear();
        errorMessage = QStringLiteral("Extra content at end of document.");
        errorLine = xml.lineNumber();
        errorColumn = xml.columnNumber();
        return ParseError;
    }
    // The separate status tells a well-formed reply of another kind from a server that has no
    // conferences; both leave the vector empty.
    return isConferenceList ? Parsed : NoConferencesElement;
}

// The seen marks let the first child of a name win: a second id in the same member is Ignored and
// cannot overwrite the first. Taking the last conference and member is valid because startElement
// appends them when it handles their roles.
ConferenceListDocument::Role ConferenceListDocument::roleOfChild(Role parent, const QXmlStreamReader &xml)
{
    const QStringRef name = xml.name();
    switch (parent) {
    case ConferencesElement:
        return name == QLatin1String("conference") ? ConferenceElement : Ignored;
    case ConferenceElement:
        return name == QLatin1String("members") && !seenMembers ? MembersElement : Ignored;
    case MembersElement:
        return name == QLatin1String("member") ? MemberElement : Ignored;
    case MemberElement: {
        const ConferenceListDocument::Member &member = conferences.last().members.last();
        if (name == QLatin1String("id"))
            return member.hasId ? Ignored : IdText;
        if (name == QLatin1String("caller_id_number"))
            return member.hasCallerIdNumber ? Ignored : CallerIdNumberText;
        if (name == QLatin1String("flags"))
            return seenFlags ? Ignored : FlagsElement;
        return Ignored;
    }
    case FlagsElement:
        if (name == QLatin1String("is_ghost"))
            return seenGhost ? Ignored : IsGhostText;
        if (name == QLatin1String("can_speak"))
            return seenCanSpeak ? Ignored : CanSpeakText;
        if (name == QLatin1String("talking"))
            return seenTalking ? Ignored : TalkingText;
        return Ignored;
    default:
        return Ignored;
    }
}

// Presence is noted at the opening tag, before any text, so an empty id element still sets hasId
// and leaves an empty id.
void ConferenceListDocument::startElement(Role role, const QXmlStreamReader &xml)
{
    switch (role) {
    case ConferenceElement: {
        ConferenceListDocument::Conference conference;
        const QXmlStreamAttributes attributes = xml.attributes();
        conference.hasName = attributes.hasAttribute(QLatin1String("name"));
        conference.name = attributes.value(QLatin1String("name")).toString();
        conferences.append(conference);
        // Without this reset only the first conference of the reply would get its members.
        seenMembers = false;
        break;
    }
    case MembersElement:
        seenMembers = true;
        conferences.last().hasMembers = true;
        break;
    case MemberElement: {
        ConferenceListDocument::Member member;
        const QXmlStreamAttributes attributes = xml.attributes();
        member.type = attributes.hasAttribute(QLatin1String("type"))
            ? attributes.value(QLatin1String("type")).toString()
            : QStringLiteral("caller");
        conferences.last().members.append(member);
        // The marks of the three flags are reset when the flags element opens, since their roles
        // are given out only beneath it.
        seenFlags = false;
        break;
    }
    case FlagsElement:
        seenFlags = true;
        seenGhost = seenCanSpeak = seenTalking = false;
        break;
    case IdText:
        conferences.last().members.last().hasId = true;
        break;
    case CallerIdNumberText:
        conferences.last().members.last().hasCallerIdNumber = true;
        break;
    case IsGhostText:
        seenGhost = true;
        break;
    case CanSpeakText:
        seenCanSpeak = true;
        break;
    case TalkingText:
        seenTalking = true;
        break;
    default:
        break;
    }
}

// Values are stored at the closing tag, when the text is complete. A member without a can_speak
// element keeps the default true, while an empty one gives false.
void ConferenceListDocument::endElement(Role role)
{
    if (!isTextRole(role))
        return;
    ConferenceListDocument::Member &member = conferences.last().members.last();
    switch (role) {
    case IdText:
        member.id = text;
        break;
    case CallerIdNumberText:
        member.callerIdNumber = text;
        break;
    case IsGhostText:
        member.ghost = isTrueText(text);
        break;
    case CanSpeakText:
        member.canSpeak = isTrueText(text);
        break;
    case TalkingText:
        member.talking = isTrueText(text);
        break;
    default:
        break;
    }
}
