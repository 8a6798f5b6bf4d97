#pragma once

#include <QObject>
#include <QString>

#include "models/ConferenceListDocument.h"

Q_DECLARE_METATYPE(ConferenceListDocument)

// Reads a conference list reply on a worker thread: the text comes in as a copy, the document
// goes back as a copy, so nothing is shared with the models on the GUI thread.
class ConferenceListParser : public QObject
{
    Q_OBJECT

public:
    explicit ConferenceListParser(QObject *parent = nullptr);

public slots:
    void parse(const QString &reply);

signals:
    void parsed(const ConferenceListDocument &document, int status);
};
