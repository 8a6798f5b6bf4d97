#include "links/esl/FlatJsonObjectReader.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "links/esl/Utf8TextAccumulator.h"

namespace {

// Bounds of what stays between objects.
const int kMaxKnownNames = 1024;
const int kMaxKnownNameSize = 64;
const int kMaxLastValueSize = 256;
const int kMaxLayoutMembers = 512;

template <typename Word>
Word loadWord(const char *bytes)
{
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// memcmp(a, b, size) == 0 for the short names and values of events, without a call: word loads
// that stay inside both ranges (the last one overlapping).
inline bool sameBytes(const char *a, const char *b, size_t size)
{
    if (size >= 8) {
        for (size_t i = 0; i + 8 < size; i += 8) {
            if (loadWord<quint64>(a + i) != loadWord<quint64>(b + i))
                return false;
        }
        return loadWord<quint64>(a + size - 8) == loadWord<quint64>(b + size - 8);
    }
    if (size >= 4)
        return loadWord<quint32>(a) == loadWord<quint32>(b)
            && loadWord<quint32>(a + size - 4) == loadWord<quint32>(b + size - 4);
    if (size >= 2)
        return loadWord<quint16>(a) == loadWord<quint16>(b)
            && loadWord<quint16>(a + size - 2) == loadWord<quint16>(b + size - 2);
    return size == 0 || *a == *b;
}

void appendUtf8(QByteArray *utf8, uint code)
{
    if (code < 0x80) {
        utf8->append(char(code));
    } else if (code < 0x800) {
        utf8->append(char(0xC0 | (code >> 6)));
        utf8->append(char(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        utf8->append(char(0xE0 | (code >> 12)));
        utf8->append(char(0x80 | ((code >> 6) & 0x3F)));
        utf8->append(char(0x80 | (code & 0x3F)));
    } else {
        utf8->append(char(0xF0 | (code >> 18)));
        utf8->append(char(0x80 | ((code >> 12) & 0x3F)));
        utf8->append(char(0x80 | ((code >> 6) & 0x3F)));
        utf8->append(char(0x80 | (code & 0x3F)));
    }
}

} // namespace

inline void FlatJsonObjectReader::skipWhiteSpace()
{
    while (position < end && (*position == ' ' || *position == '\t' || *position == '\n' || *position == '\r'))
        ++position;
}

bool FlatJsonObjectReader::read(const QByteArray &json, QMap<QString, QString> *object)
{
    return read(json, object, std::numeric_limits<int>::max()) == Read;
}

FlatJsonObjectReader::Result FlatJsonObjectReader::read(const QByteArray &json, QMap<QString, QString> *object,
                                                        int maxMembers)
{
    FlatJsonObjectReader reader(json.constData(), json.constData() + json.size(), maxMembers);
    if (reader.readObject(object, false))
        return Read;
    return reader.tooManyMembers ? TooManyMembers : NotFlat;
}

FlatJsonObjectReader::Result FlatJsonObjectReader::refill(const QByteArray &json, QMap<QString, QString> *object,
                                                          int maxMembers, ValueSlots *valueSlots)
{
    FlatJsonObjectReader reader(json.constData(), json.constData() + json.size(), maxMembers);
    if (reader.readObject(object, true, valueSlots))
        return Read;
    return reader.tooManyMembers ? TooManyMembers : NotFlat;
}

FlatJsonObjectReader::FlatJsonObjectReader(const char *begin, const char *end, int maxMembers)
    : position(begin)
    , end(end)
    , maxMembers(maxMembers)
{
}

bool FlatJsonObjectReader::readObject(QMap<QString, QString> *object, bool replacing, ValueSlots *valueSlots)
{
    Members members;
    if (!readMembers(&members))
        return false;
    bool sameLayout = false;
    const QVector<int> &order = sortedOrder(members, &sameLayout);
    const Layout &last = lastLayout();
    if (replacing) {
        if (sameLayout && valueSlots && valueSlots->fit(*object, last.generation)) {
            QString *const *value = valueSlots->values.constData();
            for (const int index : order) {
                const QString &read = members.at(index).value();
                if (!(*value)->isSharedWith(read))
                    **value = read;
                ++value;
            }
            return true;
        }
        if (sameLayout && refillValues(members, order, object)) {
            if (valueSlots)
                valueSlots->take(object, last.generation);
            return true;
        }
        object->clear();
    }
    if (order.isEmpty()) {
        for (const Member &member : qAsConst(members))
            object->insert(member.name(), member.value()); // a repeated name keeps its last value
        return true;
    }
    fillObject(members, order, object);
    if (valueSlots)
        valueSlots->take(object, &order == &last.order ? last.generation : 0);
    return true;
}

// The slots were taken from this very object, under the layout now in force, and nobody else
// holds the object's nodes.
bool FlatJsonObjectReader::ValueSlots::fit(const QMap<QString, QString> &object, quint64 current) const
{
    return layout == current && !values.isEmpty() && object.size() == values.size() && object.isDetached()
        && &object.constBegin().value() == values.constFirst();
}

// Layout 0: the object's keys are not those of the layout in force, no slots are kept.
void FlatJsonObjectReader::ValueSlots::take(QMap<QString, QString> *object, quint64 current)
{
    layout = current;
    values.resize(0);
    if (current == 0)
        return;
    values.reserve(object->size());
    for (auto slot = object->begin(); slot != object->end(); ++slot)
        values.append(&slot.value());
}

void FlatJsonObjectReader::fillObject(const Members &members, const QVector<int> &order, QMap<QString, QString> *object)
{
    if (!object->isEmpty()) {
        for (const int index : order)
            object->insert(members.at(index).name(), members.at(index).value());
        return;
    }
    const Layout &last = lastLayout();
    if (&order == &last.order && last.keys.size() == order.size()) {
        *object = last.keys;
        auto slot = object->begin();
        for (const int index : order) {
            slot.value() = members.at(index).value();
            ++slot;
        }
        return;
    }
    // Appending in key order costs one comparison per member instead of a tree search.
    for (const int index : order)
        object->insert(object->constEnd(), members.at(index).name(), members.at(index).value());
}

// The keys of the last layout are shared by every object filled from it: the same string
// data, key by key, is the same set of keys.
bool FlatJsonObjectReader::refillValues(const Members &members, const QVector<int> &order,
                                        QMap<QString, QString> *object)
{
    const Layout &last = lastLayout();
    if (&order != &last.order || object->size() != order.size() || !object->isDetached())
        return false;
    auto key = last.keys.constBegin();
    for (auto slot = object->constBegin(); slot != object->constEnd(); ++slot, ++key) {
        if (slot.key().constData() != key.key().constData())
            return false;
    }
    auto slot = object->begin();
    for (const int index : order) {
        // Most values are the very strings the map already holds (a name's last value).
        const QString &value = members.at(index).value();
        if (!slot.value().isSharedWith(value))
            slot.value() = value;
        ++slot;
    }
    return true;
}

// The members' indices in key order, remembered for the next object with the same names in
// the same order (a flood of one kind of event); empty when names repeat.
const QVector<int> &FlatJsonObjectReader::sortedOrder(const Members &members, bool *sameLayout)
{
    static const QVector<int> none;
    Layout &last = lastLayout();

    *sameLayout = last.names.size() == members.size();
    for (int i = 0; *sameLayout && i < members.size(); ++i)
        *sameLayout = members.at(i).known && members.at(i).known == last.names.at(i);
    if (*sameLayout)
        return last.order;

    QVector<int> order(members.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&members](int a, int b) { return members.at(a).name() < members.at(b).name(); });
    for (int i = 1; i < order.size(); ++i) {
        if (members.at(order.at(i - 1)).name() == members.at(order.at(i)).name())
            return none;
    }
    if (members.size() > kMaxLayoutMembers) {
        ++last.generation;
        last.names.clear();
        last.order.clear();
        last.keys.clear();
        last.names.squeeze();
        last.order.squeeze();
        static thread_local QVector<int> unkept;
        unkept = order;
        return unkept;
    }
    ++last.generation;
    last.names.resize(members.size());
    for (int i = 0; i < members.size(); ++i)
        last.names[i] = members.at(i).known;
    last.order = order;
    last.keys.clear();
    for (const int index : order)
        last.keys.insert(last.keys.constEnd(), members.at(index).name(), QString());
    return last.order;
}

bool FlatJsonObjectReader::readMembers(Members *members)
{
    skipWhiteSpace();
    if (position == end || *position++ != '{')
        return false;
    skipWhiteSpace();
    if (position != end && *position == '}') {
        ++position;
    } else {
        for (;;) {
            Member member;
            skipWhiteSpace();
            const Layout &previous = lastLayout();
            const KnownName *expected = members->size() < previous.names.size() ? previous.names.at(members->size())
                                                                                : nullptr;
            if (!readName(&member, expected))
                return false;
            skipWhiteSpace();
            if (position == end || *position++ != ':')
                return false;
            skipWhiteSpace();
            if (!readValue(&member))
                return false;
            if (members->size() == maxMembers) {
                tooManyMembers = true;
                return false;
            }
            members->append(std::move(member));
            skipWhiteSpace();
            if (position == end)
                return false;
            const char separator = *position++;
            if (separator == '}')
                break;
            if (separator != ',')
                return false;
        }
    }
    skipWhiteSpace();
    return position == end;
}

// The closing quote of a string without escapes that starts at position, or null.
const char *FlatJsonObjectReader::findStringEnd(bool *ascii) const
{
    const auto quote = static_cast<const char *>(std::memchr(position, '"', size_t(end - position)));
    if (!quote)
        return nullptr;
    // Eight bytes at a time (the last word overlapping, a short string padded with a
    // harmless letter): any byte below 0x20, any backslash, any high bit.
    const quint64 ones = 0x0101010101010101ULL;
    const quint64 highBits = 0x8080808080808080ULL;
    quint64 high = 0;
    quint64 special = 0;
    const auto check = [&](quint64 word) {
        const quint64 backslashes = word ^ (ones * '\\');
        special |= (((word - ones * 0x20) & ~word) | ((backslashes - ones) & ~backslashes)) & highBits;
        high |= word;
    };
    const qptrdiff length = quote - position;
    quint64 word = ones * 'a';
    if (length < 8) {
        std::memcpy(&word, position, size_t(length));
        check(word);
    } else {
        for (const char *p = position; quote - p > 8 && !special; p += 8) {
            std::memcpy(&word, p, sizeof word);
            check(word);
        }
        std::memcpy(&word, quote - 8, sizeof word);
        check(word);
    }
    if (special)
        return nullptr;
    *ascii = (high & highBits) == 0;
    return quote;
}

// expected: the name at this place in the previous object; a match skips scan and lookup.
bool FlatJsonObjectReader::readName(Member *member, const KnownName *expected)
{
    if (position == end || *position != '"')
        return false;
    ++position;
    if (expected) {
        // Its bytes were checked when it was first read: plain ASCII, no quote, no escape.
        const int size = expected->bytes.size();
        if (end - position > size && position[size] == '"'
            && sameBytes(position, expected->bytes.constData(), size_t(size))) {
            member->known = const_cast<KnownName *>(expected);
            position += size + 1;
            return true;
        }
    }
    bool ascii = false;
    const char *stop = findStringEnd(&ascii);
    if (!stop || !ascii) {
        --position;
        return readString(&member->ownName);
    }
    const int size = int(stop - position);
    member->known = size <= kMaxKnownNameSize ? findKnownName(position, size) : nullptr;
    if (!member->known)
        member->ownName = QString::fromLatin1(position, size);
    position = stop + 1;
    return true;
}

FlatJsonObjectReader::Layout &FlatJsonObjectReader::lastLayout()
{
    static thread_local Layout last;
    return last;
}

// The shared entry of an ASCII name, made on first sight; null once the table is full.
FlatJsonObjectReader::KnownName *FlatJsonObjectReader::findKnownName(const char *text, int size)
{
    struct Table
    {
        QHash<uint, KnownName *> byHash; // collisions chained through KnownName::next
        std::vector<std::unique_ptr<KnownName>> entries;
    };
    // One per thread: nothing is shared, nothing locked.
    static thread_local Table table;

    uint hash = 2166136261u; // FNV-1a: names are short, a plain loop beats qHashBits here
    for (int i = 0; i < size; ++i)
        hash = (hash ^ static_cast<unsigned char>(text[i])) * 16777619u;
    // Looked up without inserting: a full table must not grow by the names it refuses.
    const auto found = table.byHash.constFind(hash);
    KnownName *const first = found == table.byHash.constEnd() ? nullptr : found.value();
    for (KnownName *entry = first; entry; entry = entry->next) {
        if (entry->bytes.size() == size && std::memcmp(entry->bytes.constData(), text, size_t(size)) == 0)
            return entry;
    }
    if (table.entries.size() >= size_t(kMaxKnownNames))
        return nullptr;
    KnownName *&head = table.byHash[hash];
    table.entries.push_back(std::make_unique<KnownName>());
    KnownName *entry = table.entries.back().get();
    entry->bytes = QByteArray(text, size);
    entry->name = QString::fromLatin1(text, size);
    entry->next = head;
    head = entry;
    return entry;
}

// With a known name, a value without escapes becomes that name's last value, or shares it
// when equal to it or to the value before.
bool FlatJsonObjectReader::readValue(Member *member)
{
    KnownName *known = member->known;
    if (!known)
        return readString(&member->ownValue);
    if (position == end || *position != '"')
        return false;
    const char *start = position + 1;
    if (!known->lastValueBytes.empty()) {
        // Checked when first read: valid UTF-8, no quote, no escape, no control character.
        const size_t size = known->lastValueBytes.size();
        if (size_t(end - start) > size && start[size] == '"' && sameBytes(start, known->lastValueBytes.data(), size)) {
            member->valueIsLast = true;
            position = start + size + 1;
            return true;
        }
    }
    position = start;
    bool ascii = false;
    const char *stop = findStringEnd(&ascii);
    if (!stop) {
        position = start - 1;
        return readString(&member->ownValue);
    }
    if (!ascii && !Utf8TextAccumulator::isUtf8(start, stop))
        return false;
    const int size = int(stop - start);
    if (size > kMaxLastValueSize) {
        member->ownValue = ascii ? QString::fromLatin1(start, size) : QString::fromUtf8(start, size);
        position = stop + 1;
        return true;
    }
    const auto holds = [start, size](const std::string &bytes) {
        return bytes.size() == size_t(size) && sameBytes(bytes.data(), start, size_t(size));
    };
    if (!holds(known->lastValueBytes)) {
        // The value before the last one comes back as often as not (a state and its opposite).
        known->lastValue.swap(known->previousValue);
        known->lastValueBytes.swap(known->previousValueBytes);
        if (!holds(known->lastValueBytes)) {
            known->lastValue = ascii ? QString::fromLatin1(start, size) : QString::fromUtf8(start, size);
            known->lastValueBytes.assign(start, size_t(size));
        }
    }
    member->valueIsLast = true;
    position = stop + 1;
    return true;
}

bool FlatJsonObjectReader::readString(QString *text)
{
    if (position == end || *position != '"')
        return false;
    const char *start = ++position;
    bool ascii = false;
    const char *stop = findStringEnd(&ascii);
    if (!stop) {
        // An escape, a control character or no closing quote: the slow path decides.
        for (const char *p = start; p < end; ++p) {
            if (*p == '\\')
                return readEscapedString(start, text);
            if (*p == '"' || static_cast<unsigned char>(*p) < 0x20)
                return false;
        }
        return false;
    }
    const int size = int(stop - start);
    if (ascii)
        *text = QString::fromLatin1(start, size);
    else if (Utf8TextAccumulator::isUtf8(start, stop))
        *text = QString::fromUtf8(start, size);
    else
        return false;
    position = stop + 1;
    return true;
}

bool FlatJsonObjectReader::readEscapedString(const char *start, QString *text)
{
    QByteArray utf8;
    position = start;
    while (position < end) {
        const unsigned char c = static_cast<unsigned char>(*position);
        if (c == '"') {
            if (!Utf8TextAccumulator::isUtf8(utf8.constData(), utf8.constData() + utf8.size()))
                return false;
            *text = QString::fromUtf8(utf8.constData(), utf8.size()); // keeps an escaped zero
            ++position;
            return true;
        }
        if (c < 0x20)
            return false;
        if (c == '\\') {
            ++position;
            if (!readEscape(&utf8))
                return false;
            continue;
        }
        utf8.append(char(c));
        ++position;
    }
    return false;
}

bool FlatJsonObjectReader::readEscape(QByteArray *utf8)
{
    if (position == end)
        return false;
    const char c = *position++;
    switch (c) {
    case '"':
        utf8->append('"');
        return true;
    case '\\':
        utf8->append('\\');
        return true;
    case '/':
        utf8->append('/');
        return true;
    case 'b':
        utf8->append('\b');
        return true;
    case 'f':
        utf8->append('\f');
        return true;
    case 'n':
        utf8->append('\n');
        return true;
    case 'r':
        utf8->append('\r');
        return true;
    case 't':
        utf8->append('\t');
        return true;
    case 'u':
        break;
    default:
        return false;
    }
    uint code;
    if (!readHex4(&code))
        return false;
    if (code >= 0xD800 && code <= 0xDBFF) {
        uint low;
        if (end - position < 2 || position[0] != '\\' || position[1] != 'u')
            return false;
        position += 2;
        if (!readHex4(&low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
    } else if (code >= 0xDC00 && code <= 0xDFFF) {
        return false;
    }
    appendUtf8(utf8, code);
    return true;
}

bool FlatJsonObjectReader::readHex4(uint *value)
{
    if (end - position < 4)
        return false;
    *value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *position++;
        *value <<= 4;
        if (c >= '0' && c <= '9')
            *value |= uint(c - '0');
        else if (c >= 'a' && c <= 'f')
            *value |= uint(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            *value |= uint(c - 'A' + 10);
        else
            return false;
    }
    return true;
}
