#pragma once

#include <QString>

#include <memory>

// The program's register of translation files by language. A switch removes every translator it
// installed before and installs one per file of the new language, in registration order; a
// language without files falls back to "en". Translators that components install themselves are
// never touched.
class Translator {
public:
    static Translator* getInstance();
    virtual ~Translator();

    // Only registers: nothing is loaded before the next switch to `language`.
    void registerTranslation(const QString& language, const QString& path);
    // True when `language` was current already, when there is no application yet, or when its
    // files were installed; false when "en" was installed in its place.
    bool setLanguage(const QString& language);

private:
    Translator();

    struct Private;
    std::unique_ptr<Private> d;
};
