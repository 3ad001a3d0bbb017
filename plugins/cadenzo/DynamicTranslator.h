#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>

class QMenu;
class QTranslator;

// The process-wide language switch of the calculator: keeps the translation files of each
// language, installs the translators of the chosen one and tells its listeners.
class DynamicTranslator : public QObject {
    Q_OBJECT
public:
    static DynamicTranslator& instance();
    ~DynamicTranslator() override;

    // -1 when the file does not exist (nothing is recorded), else 0.
    int addTranslation(const char* language, const QString& fileName);
    int loadTranslation(const QString& fileName);
    // Built on the first call, without a parent: the host that asks for it owns it.
    QMenu* languageMenu();
    QString language() const { return language_; }

signals:
    void sigNewLanguage(QString language);

public slots:
    bool setLanguage(QString language);

protected slots:
    void languageChanged();
    void updateMenuIcon();

private:
    DynamicTranslator();
    void removeTranslators();

    // std::multimap keeps the files of one language in the order they were added.
    std::multimap<QString, QString> files_;
    QList<QTranslator*> installed_;
    QString language_ = "en";
    QPointer<QMenu> menu_;
};
