#pragma once

#include <QString>

#include "views/directoryentry/UserDirectoryEntry.h"

// A user's file of the server's XML user directory: where it lies, its exact written form and
// how it is read back. Pure functions; the text travels over the file link as it is.
class UserDirectoryFile
{
public:
    // The template with its %1 replaced by the user id; empty when the id is not a user id
    // (it names a file on the server and must stay one file name) or the template is not usable.
    static QString filePath(const QString &fileTemplate, const QString &userId);

    // A template holds "%1" for the user id; without it every user would share one file.
    static bool isUsableTemplate(const QString &fileTemplate);

    // The file text of the entry; empty (and a WARNING line) when the entry's user id is not a
    // user id or a field holds a control character.
    static QString write(const UserDirectoryEntry &entry);

    // Fills entry (which the caller passes fresh) from the text of the file at path; the file
    // must be the one of userId. False with the message for the dispatcher in error.
    static bool read(const QString &text, const QString &userId, const QString &path, UserDirectoryEntry *entry,
                     QString *error);

private:
    static QString roleName(int type);
    static int typeOfRole(const QString &role, int unchanged);
};
