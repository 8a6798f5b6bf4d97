/*
 * Turns the body of an originate result into the Russian text shown to the user, by looking for a
 * known cause anywhere in it.
 */
#include "models/OriginateJob.h"

QString OriginateJob::failureReason(const QString &body)
{
    // The first cause found wins, in this order.
    static const struct
    {
        const char *cause;
        const char *text;
    } causes[] = {
        {"NO_ANSWER", "Вызываемый пользователь не отвечает"},
        {"USER_BUSY", "Пользователь занят"},
        {"CALL_REJECTED", "Вызов отклонен вызываемым пользователем"},
        {"UNALLOCATED_NUMBER", "Вызываемый пользователь не существует"},
    };
    for (const auto &c : causes) {
        if (body.contains(QLatin1String(c.cause)))
            return QString::fromUtf8(c.text);
    }
    // A body without a known cause is shown whole, so the server's own words are kept.
    return QStringLiteral("Ошибка вызова: ") + body;
}

QString OriginateJob::cancelledText()
{
    return QStringLiteral("Вызов отменён");
}
