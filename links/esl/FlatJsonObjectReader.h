#pragma once

#include <string>

#include <QByteArray>
#include <QHash>
#include <QMap>
#include <QString>
#include <QVarLengthArray>
#include <QVector>

// Reads a JSON object whose members are all strings (the shape of every Event Socket
// event-json body) straight into a map, several times faster than a QJsonDocument
// round trip. Anything else (another value type, bad syntax, invalid UTF-8, trailing
// bytes) makes read() return false without a verdict, and the caller falls back to
// QJsonDocument, which then decides and reports as usual.
class FlatJsonObjectReader
{
public:
    static bool read(const QByteArray &json, QMap<QString, QString> *object);
    // The same, giving up at once on an object of more than maxMembers members.
    enum Result { Read, NotFlat, TooManyMembers };
    static Result read(const QByteArray &json, QMap<QString, QString> *object, int maxMembers);
    // Where the values of one refilled object stand, kept beside it by the caller: the next
    // object of the same layout is written there without a walk through the map.
    class ValueSlots
    {
    private:
        friend class FlatJsonObjectReader;
        bool fit(const QMap<QString, QString> &object, quint64 layout) const;
        void take(QMap<QString, QString> *object, quint64 layout);

        quint64 layout = 0;
        QVector<QString *> values;
    };

    // Reads into object in place of what it held. An object that nobody else holds and that
    // has the keys of the previous object read keeps its nodes: only its values are set.
    // Unchanged unless Read. valueSlots, when given, belongs to this object alone: every refill of
    // the object passes it.
    static Result refill(const QByteArray &json, QMap<QString, QString> *object, int maxMembers,
                         ValueSlots *valueSlots = nullptr);

private:
    // Events repeat the same few hundred member names, and many members the same value as
    // in the previous event: both are shared instead of allocated again. What is kept
    // between objects is bounded: short names only, a limited number of them, and short
    // last values only, whatever the server sends.
    struct KnownName
    {
        QByteArray bytes;
        QString name;
        QString lastValue;
        std::string lastValueBytes; // lastValue as read (UTF-8), compared without conversion
        QString previousValue;
        std::string previousValueBytes;
        KnownName *next = nullptr;
    };

    // Known names and values stay in their KnownName entry (no reference counting per member).
    struct Member
    {
        const QString &name() const { return known ? known->name : ownName; }
        const QString &value() const { return valueIsLast ? known->lastValue : ownValue; }

        KnownName *known = nullptr;
        bool valueIsLast = false;
        QString ownName;
        QString ownValue;
    };
    typedef QVarLengthArray<Member, 64> Members;

    // The names of the last object read and their key order: the next object of the same
    // layout (a flood of one kind of event) is neither looked up nor sorted again.
    struct Layout
    {
        QVector<const KnownName *> names;
        QVector<int> order;
        // The names in key order with empty values: an object of this layout is a copy of it,
        // made without a search or a rebalancing per member.
        QMap<QString, QString> keys;
        // Counts the layouts: value slots taken under another one no longer fit.
        quint64 generation = 1;
    };

    FlatJsonObjectReader(const char *begin, const char *end, int maxMembers);

    bool readObject(QMap<QString, QString> *object, bool replacing, ValueSlots *valueSlots = nullptr);
    static bool refillValues(const Members &members, const QVector<int> &order, QMap<QString, QString> *object);
    bool readMembers(Members *members);
    static void fillObject(const Members &members, const QVector<int> &order, QMap<QString, QString> *object);
    static const QVector<int> &sortedOrder(const Members &members, bool *sameLayout);
    bool readName(Member *member, const KnownName *expected);
    bool readValue(Member *member);
    bool readString(QString *text);
    const char *findStringEnd(bool *ascii) const;
    bool readEscapedString(const char *start, QString *text);
    bool readEscape(QByteArray *utf8);
    bool readHex4(uint *value);
    void skipWhiteSpace();

    const char *position;
    const char *end;
    int maxMembers;
    bool tooManyMembers = false;

    static KnownName *findKnownName(const char *text, int size);
    static Layout &lastLayout();
};
