/*
 * Registers the document type so that queued connections can carry it, then parses replies and
 * emits document and status.
 */
#include "models/ConferenceListParser.h"

ConferenceListParser::ConferenceListParser(QObject *parent)
    : QObject(parent)
{
    qRegisterMetaType<ConferenceListDocument>();
}

void ConferenceListParser::parse(const QString &reply)
{
    ConferenceListDocument document;
    const ConferenceListDocument::Status status = document.parse(reply);
    emit parsed(document, int(status));
}
