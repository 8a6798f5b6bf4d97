/*
 * Builds and reads back the XML text that describes one directory user, and works out the path of
 * the file that holds it. write() and read() are two halves of one format: a change to an element
 * name, an attribute name or the group separator in one must be followed in the other. A user's
 * type passes through roleName() on the way out and typeOfRole() on the way back. Nothing is kept
 * between calls; a refused entry comes out as an empty string, a refused text as false with a
 * message.
 */
#include "mainwindow/operations/UserDirectoryFile.h"

#include <QDebug>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include "links/esl/EslCommands.h"

namespace {

const char kNoStartTag[] = "Ошибка парсинга файла %1: отсутствует стартовый тэг";
const char kInvalidFile[] = "Неверный XML-файл с информацией о настройках пользователя";
const char kOtherUser[] = "Неожиданный идентификатор пользователя в файле %1: ожидалось %2, найдено %3";
const char kTechnicianRights[] = "recordings;settings;control";

// The messages hold Cyrillic as UTF-8 bytes, so they are decoded as such and not by the system's
// locale.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Moves to the next start element; false when an end element, the end of the text or an
// error comes first.
bool nextStartElement(QXmlStreamReader &reader)
{
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartElement:
            return true;
        case QXmlStreamReader::EndElement:
        case QXmlStreamReader::Invalid:
            return false;
        // The document start, comments and the white space between tags are passed over.
        default:
            break;
        }
    }
    return false;
}

} // namespace

QString UserDirectoryFile::filePath(const QString &fileTemplate, const QString &userId)
{
    if (!isUsableTemplate(fileTemplate) || !EslCommands::isUserId(userId))
        return QString();
    return fileTemplate.arg(userId);
}

bool UserDirectoryFile::isUsableTemplate(const QString &fileTemplate)
{
    // "%10" and the like are other markers, which arg() would fill instead.
    static const QRegularExpression marker(QStringLiteral("%1(?![0-9])"));
    return fileTemplate.contains(marker);
}

// An unknown type gives an empty name, on which write() leaves out both role and allow.
QString UserDirectoryFile::roleName(int type)
{
    switch (DirectoryUserType(type)) {
    case DirectoryUserType::Subscriber:
        return QStringLiteral("default");
    case DirectoryUserType::Dispatcher:
        return QStringLiteral("dispatcher");
    case DirectoryUserType::Technician:
        return QStringLiteral("technician");
    default:
        return QString();
    }
}

// A missing or unknown role gives back the value passed in, so read() then leaves the entry's type
// as it was.
int UserDirectoryFile::typeOfRole(const QString &role, int unchanged)
{
    if (role == QLatin1String("default"))
        return int(DirectoryUserType::Subscriber);
    if (role == QLatin1String("dispatcher"))
        return int(DirectoryUserType::Dispatcher);
    if (role == QLatin1String("technician"))
        return int(DirectoryUserType::Technician);
    return unchanged;
}

QString UserDirectoryFile::write(const UserDirectoryEntry &entry)
{
    const QString userId = UserDirectoryEntry::fromUtf8(entry.userId);
    if (!EslCommands::isUserId(userId)) {
        qWarning() << "UserDirectoryFile::write(): refused user id" << userId;
        return QString();
    }
    // XML 1.0 cannot carry most control characters, so the entry is refused whole before a single
    // element is written.
    if (entry.hasControlCharacter()) {
        qWarning() << "UserDirectoryFile::write(): refused control character in the entry of" << userId;
        return QString();
    }

    // Each group is followed by its separator, the last one too: groups a and b become "a;b;".
    // read() skips the empty part this leaves at the end.
    QString groups;
    for (const QString &group : entry.groups)
        groups += group + QLatin1Char(';');

    QString fileText;
    QXmlStreamWriter writer(&fileText);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(4);
    writer.writeStartDocument();
    writer.writeStartElement(QStringLiteral("include"));

    writer.writeStartElement(QStringLiteral("user"));
    writer.writeAttribute(QStringLiteral("id"), userId);
    writer.writeAttribute(QStringLiteral("groups"), groups);
    const QString role = roleName(entry.type);
    // Every known role also gets an allow attribute; it is empty for all but the technician.
    if (!role.isEmpty()) {
        writer.writeAttribute(QStringLiteral("role"), role);
        writer.writeAttribute(QStringLiteral("allow"),
                              entry.type == int(DirectoryUserType::Technician) ? text(kTechnicianRights) : QString());
    }

    writer.writeStartElement(QStringLiteral("params"));
    // An empty element takes the attributes written after it and closes itself at the next element
    // or end tag. The writeEndElement() below therefore closes params, not param; the variables
    // and operators blocks work the same way.
    writer.writeEmptyElement(QStringLiteral("param"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("password"));
    writer.writeAttribute(QStringLiteral("value"), UserDirectoryEntry::fromUtf8(entry.password));
    writer.writeEndElement();

    writer.writeStartElement(QStringLiteral("variables"));
    writer.writeEmptyElement(QStringLiteral("variable"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("user_context"));
    writer.writeAttribute(QStringLiteral("value"), QStringLiteral("default"));
    writer.writeEmptyElement(QStringLiteral("variable"));
    writer.writeAttribute(QStringLiteral("name"), QStringLiteral("effective_caller_id_name"));
    writer.writeAttribute(QStringLiteral("value"), entry.displayName);
    writer.writeEndElement();

    // Without operators the whole block is left out, and read() then simply adds none.
    if (!entry.operators.empty()) {
        writer.writeStartElement(QStringLiteral("operators"));
        for (const OperatorEntry &person : entry.operators) {
            writer.writeEmptyElement(QStringLiteral("operator"));
            writer.writeAttribute(QStringLiteral("name"), UserDirectoryEntry::fromUtf8(person.name));
            writer.writeAttribute(QStringLiteral("telephone"), UserDirectoryEntry::fromUtf8(person.telephone));
        }
        writer.writeEndElement();
    }

    writer.writeEndElement(); // user
    writer.writeEndElement(); // include
    writer.writeEndDocument();
    return fileText;
}

// Walks over the start elements in document order and picks values by element name alone, whatever
// the parent is. The entry is filled as the walk goes, so after false it may be filled in part and
// must be thrown away.
bool UserDirectoryFile::read(const QString &fileText, const QString &userId, const QString &path,
                             UserDirectoryEntry *entry, QString *error)
{
    QXmlStreamReader reader(fileText);
    if (!nextStartElement(reader)) {
        // Text that ends before its first tag, an empty file for instance, gets the message with
        // the path; text that is not XML, such as "abc", gets the general one.
        const bool cutShort = !reader.hasError() || reader.error() == QXmlStreamReader::PrematureEndOfDocumentError;
        *error = cutShort ? text(kNoStartTag).arg(path) : text(kInvalidFile);
        return false;
    }
    // The root's name and attributes are not looked at, but it must hold a child element: for
    // "<include/>" the end tag comes first and the file is refused.
    if (!nextStartElement(reader)) {
        *error = text(kInvalidFile);
        return false;
    }

    do {
        // The reader already stands on the root's first child, hence a loop that tests at its end.
        // Here continue jumps to that test, which also reads the next token, so skipping a token
        // cannot stall the loop.
        if (!reader.isStartElement())
            continue;
        // The name only refers to text inside the reader and holds until the next token is read;
        // whatever goes into the entry is copied.
        const QStringRef name = reader.name();
        const QXmlStreamAttributes attributes = reader.attributes();
        if (name == QLatin1String("user")) {
            const QString id = attributes.value(QLatin1String("id")).toString();
            // The three-argument arg() below fills all markers in one pass, so a "%2" inside the
            // path or the found id would stay as it is.
            if (id != userId) {
                *error = text(kOtherUser).arg(path, userId, id);
                return false;
            }
            entry->userId = UserDirectoryEntry::toUtf8(id);
            const QString groups = attributes.value(QLatin1String("groups")).toString();
            for (const QString &group : groups.split(QLatin1Char(';'), Qt::SkipEmptyParts))
                entry->groups.push_back(group);
            entry->type = typeOfRole(attributes.value(QLatin1String("role")).toString(), entry->type);
        } else if (name == QLatin1String("variable")) {
            if (attributes.value(QLatin1String("name")) == QLatin1String("effective_caller_id_name"))
                entry->displayName = attributes.value(QLatin1String("value")).toString();
        } else if (name == QLatin1String("param")) {
            if (attributes.value(QLatin1String("name")) == QLatin1String("password")) {
                const QString password = attributes.value(QLatin1String("value")).toString();
                entry->password = UserDirectoryEntry::toUtf8(password);
            }
        } else if (name == QLatin1String("operator")) {
            entry->operators.push_back(
                {UserDirectoryEntry::toUtf8(attributes.value(QLatin1String("name")).toString()),
                 UserDirectoryEntry::toUtf8(attributes.value(QLatin1String("telephone")).toString())});
        }
    } while (reader.readNext() != QXmlStreamReader::Invalid && !reader.atEnd());

    // The loop ends both at the end of the document and on broken XML; only the reader's error
    // state tells them apart. A file cut off after the user's data is thus still refused.
    if (reader.hasError()) {
        *error = text(kInvalidFile);
        return false;
    }
    return true;
}
