#pragma once

class QString;
class XMLConfig;

// Tells the dispatcher when the configuration file cannot be saved: a line at ERROR in the
// main log (and so in "Лог программы") and one box, once per run of failed saves; a save
// that works again is noted in the main log. A password of an automatic login that cannot be
// stored is told the same way, once, at WARNING.
class ConfigSaveNotice
{
public:
    static void install(XMLConfig &config);

private:
    static void saveErrorChanged(const QString &error);
    static void passwordNotStored(const QString &text);
};
